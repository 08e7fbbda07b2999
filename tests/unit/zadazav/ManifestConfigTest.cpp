// The manifest read state's view of the engine configuration, and the
// configurations the read-state tests run with.  Kept in its own file: the
// configuration's header is not included together with the manifest's.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zadazav/config/KSyncConfig.h"
#include "zadazav/manifest/KSyncManifestConfig.h"

// A configuration initialised with `rawSlave` and the obsolete slave URLs
// (kept for the whole test program).
const KSyncConfig* ManifestTestConfig(const std::string& rawSlave, const std::vector<std::string>& obsoletes) {
  static std::vector<std::unique_ptr<KSyncConfig>> keep;
  std::vector<std::string> words = {"TovriHarbor_Sync", "-m", "/master", "-s", "/slave", "--rawslave", rawSlave};
  for (const std::string& url : obsoletes) {
    words.push_back("--slave_obsolete");
    words.push_back(url);
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  keep.emplace_back(new KSyncConfig());
  KConfigResult result = keep.back()->Initialize(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(result.GetResultValue(), KConfigResult::kRun) << result.GetArgument() << ": " << result.GetReason();
  return keep.back().get();
}

namespace {

TEST(ManifestConfig, RawSlaveAndObsoleteSlavesWithoutCredentials) {
  const KSyncConfig* config = ManifestTestConfig(
      "https://dav.example/slave", {"https://user:secret@dav.example/old1", "https://dav.example/old2"});
  EXPECT_EQ(KSyncManifestConfig::GetRawSlaveURL(*config), "https://dav.example/slave");
  EXPECT_EQ(KSyncManifestConfig::GetObsoleteRawSlaveURLs(*config),
            (std::set<std::string>{"https://dav.example/old1", "https://dav.example/old2"}));
}

}  // namespace
