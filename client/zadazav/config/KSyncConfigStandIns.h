// STAND-INS, to be replaced when their subsystems land.
//
// The engine configuration fills or parses values whose types belong to other
// subsystems that are not in the tree yet: the WebDAV transfer size
// (KWebDavOpSysInfo).  Each stand-in here has the
// interface the configuration uses and only as much behaviour as it needs.
// They live in their own namespace so they can never collide with the real
// classes at link time; the aliases at the end are what the rest of the
// configuration code names.  When a real class lands, delete its stand-in and
// its alias and include the real header instead.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace ksyncconfig_standin {

struct KWebDavOpSysInfo {
  static uint32_t _GetMaxNetworkTransfer() { return 8192; }
};

}  // namespace ksyncconfig_standin

using KWebDavOpSysInfo = ksyncconfig_standin::KWebDavOpSysInfo;

