// The secrets of configuration node trees: which keys count, the marked
// scramble of a whole tree and its reading back, and values in the clear (as
// an earlier version stored them) read as they are.
#include <gtest/gtest.h>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KNodeSecrets.h"

namespace {

TEST(NodeSecrets, KeysScrambledAndReadBack) {
  struct Case {
    const char* key;
    const char* value;
    bool scrambled;
  } cases[] = {
      {"pass", "Job Pw/1 @:%", true},
      {"sync_pass", "Sync-Pw-2", true},
      {"restore_pass", "Restore-Pw-3", true},
      {"runasp", "RunAs-Pw-4", true},
      {"vsphereupass", "Vs@:/ %+pw", true},
      {"pass", "", false},  // nothing to hide
      {"user", "ann", false},
      {"path", "/data", false},
  };
  for (const Case& c : cases) {
    const std::string kept = knodesecrets::Scrambled(c.key, c.value);
    EXPECT_EQ(kept != c.value, c.scrambled) << c.key;
    if (c.scrambled) {
      EXPECT_EQ(kept.find(c.value), std::string::npos) << c.key;
      EXPECT_EQ(kept.rfind(knodesecrets::kScrambledMarker, 0), 0u) << c.key;
    }
    EXPECT_EQ(knodesecrets::Clear(c.key, kept), c.value) << c.key;
    // A value in the clear reads as it is.
    EXPECT_EQ(knodesecrets::Clear(c.key, c.value), c.value) << c.key;
  }
}

TEST(NodeSecrets, TheWholeTreeIsScrambled) {
  KNode job("J");
  job.mType = "job";
  job.mScalarValues = {{"pass", "Job-Pw"}, {"user", "ann"}};
  auto* source = new KNode("S");
  source->mType = "tasks";
  source->mScalarValues = {{"pass", "Src-Pw"}, {"pass", "Src-Pw-2"}, {"path", "/a"}};
  job.mChildren.emplace("S", source);
  auto* vm = new KNode("vm");
  vm->mType = "vmware_sync";
  vm->mScalarValues = {{"vsphereupass", "Vm-Pw"}};
  source->mChildren.emplace("vm", vm);

  knodesecrets::ScrambleTree(job);
  std::vector<std::string> clear;
  for (const KNode* node : {static_cast<const KNode*>(&job), static_cast<const KNode*>(source),
                            static_cast<const KNode*>(vm)})
    for (const auto& pair : node->mScalarValues) {
      EXPECT_EQ(pair.second.find("Pw"), std::string::npos) << pair.first;
      clear.push_back(knodesecrets::Clear(pair.first, pair.second));
    }
  EXPECT_EQ(clear, (std::vector<std::string>{"Job-Pw", "ann", "Src-Pw", "Src-Pw-2", "/a", "Vm-Pw"}));
}

}  // namespace
