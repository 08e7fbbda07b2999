// The file copy as the sync session sees it: include this header to get the
// whole KSyncCopyScope (copy results, CopyFile with its state, call state,
// units and passes, the session Cache and CopyWork).  The session derives
// from KSyncCopyScope; see KSyncCopyTypes.h for the scope's contract and
// KSyncCopyState.h for the order in which the copy driver calls the steps.
#pragma once
#include "zadazav/copy/KSyncCopyExtents.h"
#include "zadazav/copy/KSyncCopyIO.h"
#include "zadazav/copy/KSyncCopyState.h"
#include "zadazav/copy/KSyncCopyTypes.h"
#include "zadazav/copy/KSyncSessionCache.h"
