// STAND-IN, to be replaced by the engine run-reporting subsystem's own
// KSyncReportItem (client/zadazav/KSyncReport.h).  It holds only what the sync
// tree node uses of it: a default-constructed per-item report entry and its
// one-line text form (the text a fresh entry prints).  When the real record
// lands, delete this file and include the real header in KSyncSessionItem.h.
// The class lives in its own namespace, so it can never collide with the real
// one at link time; the alias at the end is what the tree node names.
#pragma once
#include <string>

namespace kitems_standin {

class KSyncReportItem {
 public:
  KSyncReportItem() {}
  std::string ToKString(const std::string& /*prefix*/, bool /*flag*/) const {
    return "{ type=uninitialized, action=uninitialized, reason=uninitialized, "
           "result=uninitialized, attributes={  } }";
  }
};

}  // namespace kitems_standin

using KSyncReportItem = kitems_standin::KSyncReportItem;
