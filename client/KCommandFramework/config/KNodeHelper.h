// KNodeHelper, the interface of objects stored as configuration nodes, is
// declared beside KNode.
#pragma once
#include "KCommandFramework/config/KNode.h"
