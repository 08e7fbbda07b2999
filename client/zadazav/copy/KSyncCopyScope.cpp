#include "zadazav/copy/KSyncCopyScope.h"
