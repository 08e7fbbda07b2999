// The manifest path order and canonical relative paths.
#pragma once

#include "KManifest/manifest/KManifestPathLess.h"
