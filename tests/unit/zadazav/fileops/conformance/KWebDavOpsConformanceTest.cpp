// The WebDAV back end runs the conformance suite against a stock Apache with
// mod_dav (scripts/dav-apache), started once for the test program on a free
// loopback port; each case gets its own collection, planted and inspected
// in the folder Apache serves (link targets through curl's PROPFIND).
// Skipped when Apache or its WebDAV modules are not installed; an Apache
// that is there but does not start fails every case, with what it said.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "TestPaths.h"
#include "support/EngineSession.h"
#include "support/Files.h"
#include "support/ScriptedOps.h"
#include "unit/zadazav/fileops/conformance/FileOpsConformance.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/webdav/KWebDavOps.h"

namespace conformance {

namespace {

// The one Apache of this test program; stopped at exit.
class Apache {
 public:
  static Apache& Get() {
    static Apache apache;
    return apache;
  }
  bool Running() const { return !mUrl.empty(); }
  // Not running because this machine has no Apache (or no mod_dav).
  bool Missing() const { return mMissing; }
  // Why it is not running: what scripts/dav-apache said.
  const std::string& Error() const { return mError; }
  const std::string& Url() const { return mUrl; }
  const std::string& Data() const { return mData; }

 private:
  // scripts/dav-apache's exit status for an Apache that is not installed.
  static constexpr int kNotInstalled = 3;

  Apache() {
    char dir[] = "/tmp/conformance-dav-XXXXXX";
    if (!mkdtemp(dir)) {
      mError = "cannot make " + std::string(dir);
      return;
    }
    mDir = dir;
    ::chmod(dir, 0711);
    const std::string errors = mDir + "/start.err";
    const std::string command =
        std::string(TOVRI_SOURCE_DIR) + "/scripts/dav-apache start " + mDir + "/apache 2>" + errors;
    int status = -1;
    if (FILE* out = popen(command.c_str(), "r")) {
      char line[512] = {};
      if (fgets(line, sizeof line, out)) mUrl = line;
      status = pclose(out);
    }
    if (status != 0) {
      mUrl.clear();
      mMissing = WIFEXITED(status) && WEXITSTATUS(status) == kNotInstalled;
      std::ifstream in(errors);
      std::ostringstream said;
      said << in.rdbuf();
      const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      mError = "scripts/dav-apache start: exit status " + std::to_string(exitStatus) + ": " + said.str();
    }
    while (!mUrl.empty() && (mUrl.back() == '\n' || mUrl.back() == '\r')) mUrl.pop_back();
    mData = mDir + "/apache/data";
  }
  ~Apache() {
    if (mDir.empty()) return;
    const std::string stop = std::string(TOVRI_SOURCE_DIR) + "/scripts/dav-apache stop " + mDir + "/apache";
    if (system(stop.c_str()) == 0) system(("rm -rf " + mDir).c_str());
  }

  std::string mDir;
  std::string mUrl;
  std::string mData;
  std::string mError;
  bool mMissing = false;
};

class WebDavBackEnd : public BackEnd {
 public:
  WebDavBackEnd() : mConfig(std::make_shared<KSyncConfig>()) {
    static int areas = 0;
    mArea = "case" + std::to_string(++areas);
    MakeDirectory(mArea);
    setenv("KAPPDIR", TOVRI_BIN_DIR, 0);
    testsupport::ConfigureEngine(*mConfig, {});
    mFacts.attributes = true;  // kept as dead properties, as are link targets
    mFacts.symlinks = true;
    mFacts.refuses = {"TruncateFile"};  // no truncate request
    mFacts.strictMissing = false;
  }

  const Facts& GetFacts() const override { return mFacts; }
  KFileOps::Ptr Endpoint(const std::string& root) override {
    const std::string url = Apache::Get().Url() + mArea + "/" + (root.empty() ? std::string() : root + "/");
    auto ops = std::make_shared<KWebDavOps>(url, url, nullptr, KFileOps::COPY_SLAVE, *mConfig);
    EXPECT_EQ(0, ops->Initialize(testsupport::NoShutdownList()));
    return ops;
  }
  void PlantFile(const std::string& path, const std::string& content) override {
    MakeParents(path);
    EXPECT_TRUE(testsupport::WriteFile(At(path), content)) << path;
    ::chmod(At(path).c_str(), 0666);
  }
  void PlantDirectory(const std::string& path) override {
    MakeParents(path);
    MakeDirectory(mArea + "/" + path);
  }
  bool HoldsFile(const std::string& path, std::string* content) const override {
    struct stat st;
    if (::lstat(At(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (content) {
      std::ifstream in(At(path), std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      *content = all.str();
    }
    return true;
  }
  bool HoldsDirectory(const std::string& path) const override {
    struct stat st;
    return ::lstat(At(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // A link is an empty file whose "FileSymlink" property (kept by Apache,
  // read here with curl) holds "soft; TARGET".
  bool HoldsLink(const std::string& path, std::string* target) const override {
    if (!HoldsFile(path, nullptr)) return false;
    const std::string command = "curl -sS -X PROPFIND -H 'Depth: 0' '" + Apache::Get().Url() + mArea + "/" + path + "'";
    std::string answer;
    if (FILE* out = popen(command.c_str(), "r")) {
      char block[4096];
      size_t got;
      while ((got = fread(block, 1, sizeof block, out)) > 0) answer.append(block, got);
      pclose(out);
    }
    const size_t name = answer.find("FileSymlink");
    const size_t start = name == std::string::npos ? name : answer.find('>', name);
    const size_t end = start == std::string::npos ? start : answer.find('<', start);
    if (end == std::string::npos) return false;
    const std::string value = answer.substr(start + 1, end - start - 1);
    if (value.compare(0, 6, "soft; ") != 0) return false;
    if (target) *target = value.substr(6);
    return true;
  }
  bool HoldsNothing(const std::string& path) const override {
    struct stat st;
    return ::lstat(At(path).c_str(), &st) != 0;
  }

 private:
  std::string At(const std::string& path) const { return Apache::Get().Data() + "/" + mArea + "/" + path; }
  // The server's workers may run as another user: planted folders are open.
  static void MakeDirectory(const std::string& relative) {
    const std::string path = Apache::Get().Data() + "/" + relative;
    ::mkdir(path.c_str(), 0777);
    ::chmod(path.c_str(), 0777);
  }
  void MakeParents(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      MakeDirectory(mArea + "/" + path.substr(0, slash));
    }
  }

  Facts mFacts;
  std::string mArea;
  std::shared_ptr<KSyncConfig> mConfig;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(WebDavApache, FileOpsConformance,
                         ::testing::Values(BackEndParam{"WebDavApache",
                                                        []() -> std::unique_ptr<BackEnd> {
                                                          const Apache& apache = Apache::Get();
                                                          if (!apache.Running()) {
                                                            if (!apache.Missing())
                                                              ADD_FAILURE() << "Apache did not start: "
                                                                            << apache.Error();
                                                            return nullptr;
                                                          }
                                                          return std::make_unique<WebDavBackEnd>();
                                                        }}),
                         ParamName);

}  // namespace conformance
