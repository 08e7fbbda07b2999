// Glob lists: turn one glob into its expression and match one item path.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TestTool.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"
#include "zadazav/glob/KSyncGlob.h"

namespace {

// A local directory tree: addresses a path by its full path under the root,
// or, without a root, by nothing but the root-relative path itself.  Only its
// endpoint information is asked; every file operation is refused.
class GlobToolInfo : public KOpSysInfo {
 public:
  explicit GlobToolInfo(const std::string& root) : KOpSysInfo(root, root), mRoot(root) {}
  bool IsRemoteNetworkFileStore() const override { return false; }
  char GetSlashChar() const override { return '/'; }
  URLType GetType() const override { return URL_TYPE_LOCAL; }
  int64_t GetSupportedProps() const override { return 0; }
  bool GetCanonicalPath(const std::string& path, std::string* out) const override {
    if (out) *out = mRoot.empty() ? path : path.empty() ? mRoot : mRoot + "/" + path;
    return true;
  }
  bool GetAddressablePaths(const std::string& path, std::vector<std::string>* paths) const override {
    if (!paths) return true;
    paths->clear();
    if (!mRoot.empty()) paths->push_back(path.empty() ? mRoot : mRoot + "/" + path);
    return true;
  }

 private:
  std::string mRoot;
};

class GlobToolOps : public KRejectAllOps {
 public:
  explicit GlobToolOps(const std::string& root)
      : KRejectAllOps(root, root, false, '/', URL_TYPE_LOCAL, 0, nullptr, COPY_MASTER,
                      KSynthesizeOpResult::_BoundDesireFailure),
        mInfo(std::make_shared<GlobToolInfo>(root)) {}
  KOpSysInfo::Ptr GetSysInfo() const override { return mInfo; }

 private:
  KOpSysInfo::Ptr mInfo;
};

const char kGlobUsage[] = "glob final|full PATTERN PATH [--root R]";

}  // namespace

// Prints the expression (what matched goes to standard error); exit 0 on a
// match, 1 otherwise.
TESTTOOL_COMMAND(glob, kGlobUsage) {
  std::vector<std::string> rest;
  std::string root;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size())
      root = args[++i];
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 3 || (rest[0] != "final" && rest[0] != "full")) return testtool::Usage(kGlobUsage);
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  std::unique_ptr<KSyncGlob> list;
  if (rest[0] == "final")
    list.reset(new KSyncGlobFinal("test-tool glob"));
  else
    list.reset(new KSyncGlobFull("test-tool glob"));
  std::printf("%s\n", list->GlobToRegex(rest[1]).c_str());
  if (!list->AddGlob(rest[1])) {
    std::fprintf(stderr, "the expression does not compile\n");
    return 1;
  }
  KSyncGlob::OpsPtr ops = std::make_shared<GlobToolOps>(root);
  std::string matched, errors;
  const bool match = list->MatchPath(rest[2], ops, ops, &matched, &errors);
  if (!errors.empty()) std::fprintf(stderr, "could not evaluate: %s\n", errors.c_str());
  if (match) std::fprintf(stderr, "matched: %s\n", matched.c_str());
  return match ? 0 : 1;
}
