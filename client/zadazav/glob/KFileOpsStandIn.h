// STAND-IN, to be replaced by the file-operation interface (KFileOps and
// KOpSysInfo of the endpoint layer).  It declares only the three endpoint
// questions that the glob lists ask, with the real interface's names and
// signatures, so that KSyncGlob compiles unchanged against the real one.  The
// classes live in their own namespace, so they can never collide with the real
// ones at link time; the aliases at the end are what the glob code names.
// When the real interface lands: delete this file and its aliases, include the
// real header in KSyncGlob.h, and derive the test endpoints in
// tests/unit/zadazav/GlobRulesTest.cpp and tests/test-tool/cmd_glob.cpp from
// the real classes.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace kitems_standin {

class KOpSysInfo {
 public:
  virtual ~KOpSysInfo() {}
  // True when the endpoint is a store reached over the network (WebDAV).
  virtual bool IsRemoteNetworkFileStore() const = 0;
  // Whether `path` (relative to the synchronised root) can be addressed on the
  // endpoint; when `paths` is given, its content is replaced by the
  // endpoint's own forms of the path.
  virtual bool GetAddressablePaths(const std::string& path, std::vector<std::string>* paths) const = 0;
};

class KFileOps {
 public:
  virtual ~KFileOps() {}
  virtual std::shared_ptr<KOpSysInfo> GetSysInfo() const = 0;
};

}  // namespace kitems_standin

using KOpSysInfo = kitems_standin::KOpSysInfo;
using KFileOps = kitems_standin::KFileOps;
