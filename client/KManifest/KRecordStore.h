// The record store: records and values, the sequential writer and reader,
// multi-file reading and merging.
#pragma once

#include "KManifest/recordstore/KRecordStoreAPI.h"
#include "KManifest/recordstore/KRecordStoreMerge.h"
#include "KManifest/recordstore/KRecordStoreRead.h"
#include "KManifest/recordstore/KRecordStoreRecord.h"
#include "KManifest/recordstore/KRecordStoreRecordView.h"
#include "KManifest/recordstore/KRecordStoreWrite.h"
