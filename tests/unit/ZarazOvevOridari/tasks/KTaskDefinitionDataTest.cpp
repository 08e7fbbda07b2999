// Data ids and the data-volume parameters (from a "volumewise" record, from
// the task's own settings, and the configured override).
#include <gtest/gtest.h>

#include "TaskNodes.h"

namespace {

using tasktest::AddChild;
using tasktest::MakeNode;

class DataVolumeTest : public tasktest::TaskTest {};

TEST(DataIdTest, TypeIdAndDigest) {
  EXPECT_EQ(KTaskDefinition::GenerateDataId("datasource", "/Users"), "101547cfa9919ecd");
  EXPECT_EQ(KTaskDefinition::GenerateDataId("prescript", "/anything"), "14d43cbe74a5d7b9");
  for (const char* type : {"prescript", "postscript", "systemstate", "exchange"})
    EXPECT_EQ(KTaskDefinition::GenerateDataId(type, "/a"), KTaskDefinition::GenerateDataId(type, "/b")) << type;
  EXPECT_NE(KTaskDefinition::GenerateDataId("datasource", "/a"), KTaskDefinition::GenerateDataId("datasource", "/b"));
  const std::string other = KTaskDefinition::GenerateDataId("vmware_restore_vmdk", "vm-1");
  EXPECT_EQ(other.substr(0, 2), "99");
  EXPECT_EQ(other.size(), 16u);
}

TEST_F(DataVolumeTest, FromRecordOrSettings) {
  struct Case {
    const char* name;
    tasktest::Values record;  // a "volumewise" child when not empty
    tasktest::Values task;
    const char* params;
    const char* format;
    bool result;
  };
  const Case cases[] = {
      {"record", {{"alignparts", "1"}, {"format", "vhd"}, {"partitions", "1"}, {"partitions", "2"}, {"zerovolume", "0"}},
       {{"format", "ignored"}}, "alignparts,format=vhd,partitions=1+2", "vhd", true},
      {"record with format 0", {{"format", "0"}, {"modifyid", "1"}}, {}, "modifyid", "0", true},
      {"legacy settings", {}, {{"partitions", "1"}, {"partitions", "3"}, {"format", "img"}, {"combineparts", "0"}, {"modifyid", "1"}},
       "partitions=1+3,format=img,modifyid", "img", true},
      {"partitions only", {}, {{"partitions", "4"}}, "partitions=4", "", true},
      {"nothing", {}, {{"path", "C:"}}, "", "", false},
  };
  for (const Case& c : cases) {
    auto task = MakeNode("v", "tasks", c.task);
    if (c.record.size()) AddChild(*task, "vw", "volumewise", c.record);
    std::string params = "stale", format;
    EXPECT_EQ(KTaskDefinition::GetDataVolumeParams(*task, params, format), c.result) << c.name;
    EXPECT_EQ(params, c.params) << c.name;
    EXPECT_EQ(format, c.format) << c.name;
  }
}

TEST_F(DataVolumeTest, OverrideReplacesOnlyAProducedText) {
  KConfigManager::_Set("volumewise_override", "a,format=img,b");
  auto task = MakeNode("v", "tasks", {{"format", "vhd"}});
  std::string params, format;
  EXPECT_TRUE(KTaskDefinition::GetDataVolumeParams(*task, params, format));
  EXPECT_EQ(params, "a,format=img,b");
  EXPECT_EQ(format, "img");

  KConfigManager::_Set("volumewise_override", "plain");
  format.clear();
  EXPECT_TRUE(KTaskDefinition::GetDataVolumeParams(*task, params, format));
  EXPECT_EQ(params, "plain");
  EXPECT_EQ(format, "vhd");  // the format found before stays

  auto bare = MakeNode("w", "tasks");
  EXPECT_FALSE(KTaskDefinition::GetDataVolumeParams(*bare, params, format));
  EXPECT_EQ(params, "");
}

}  // namespace
