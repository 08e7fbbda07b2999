// What the manifest read state takes from the engine configuration (the raw
// slave URL and the credential-free URLs of the slaves named obsolete), and
// the configurations the read-state tests run with.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zadazav/config/KSyncConfig.h"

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
  EXPECT_EQ(config->GetRawSlaveURL(), "https://dav.example/slave");
  std::set<std::string> obsolete;
  for (const KSyncConfig::SlaveObsoleteSpec& spec : config->GetSlaveObsoletes()) obsolete.insert(spec.mRawURL);
  EXPECT_EQ(obsolete,
            (std::set<std::string>{"https://dav.example/old1", "https://dav.example/old2"}));
}

}  // namespace
