// Change lists: header markers, changes, the offset order and the reader.
#pragma once

#include "KManifest/changelist/KChangeListTypes.h"
