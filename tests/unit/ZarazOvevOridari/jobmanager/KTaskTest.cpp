// Job and task records: the stored form written and read back, the type
// checks of reading, the erase on destruction by the keep flag, and display
// texts.
#include <gtest/gtest.h>

#include "JobManagerHome.h"

namespace {

using jobmanagertest::JobManagerTest;

class TaskRecordTest : public JobManagerTest {};

TEST_F(TaskRecordTest, StoredFormRoundTrip) {
  KTask job("J", "job", "J_1");
  job.mName = "Nightly";
  job.mStatus.mState = 2;
  job.mStatus.mErrorState = 1;
  job.mStatus.mStartTs = -5;
  job.mStatus.mWarningMsg = "careful";
  job.mStatus.mStats = {{"title", "Processed", kStatString}, {"Files", "3", kStatCount}};
  job.mStatus.mKStats = {{"percent_complete", "40"}};
  job.mUi = {{"visible", "true"}};
  job.mCacheInfo = {{"job_type", "sync"}};
  job.mParameters = {{"slave", "https://u:secret@h/x"}};
  for (const char* id : {"C", "A", "B"}) job.mChildren.push_back(std::make_shared<KTask>(id, "exe", id));
  job.mKeepRecord = true;
  for (auto& child : job.mChildren) child->mKeepRecord = true;

  KNode node(job.GetId());
  ASSERT_TRUE(job.Serialize(node));
  EXPECT_EQ(node.mType, "job_status");
  EXPECT_EQ(node.mScalarValues.size(), 13u);
  std::string children;
  for (const auto& child : node.mChildren) children += child.first + " ";
  EXPECT_EQ(children, "cacheInfo children definitions kstats stats tev ui ");
  const KNode& stats = *node.mChildren.at("stats");
  EXPECT_EQ(stats.mScalarValues,
            (KNode::ScalarValues{
                {"11", "title"}, {"12", "Processed"}, {"13", "5"}, {"21", "Files"}, {"22", "3"}, {"23", "0"}}));
  EXPECT_EQ(node.mChildren.at("children")->mScalarValues,
            (KNode::ScalarValues{{"task_A", "1"}, {"task_B", "2"}, {"task_C", "0"}}));
  for (const auto& value : node.mScalarValues) EXPECT_EQ(value.second.find("secret"), std::string::npos);

  KTask back("task_J_1");
  ASSERT_TRUE(back.Deserialize(node));
  back.mKeepRecord = true;
  EXPECT_EQ(back.GetId(), "task_J_1");
  EXPECT_EQ(back.mHashId, "J_1");
  EXPECT_EQ(back.mStatus.mStartTs, -5);
  EXPECT_EQ(back.mStatus.mErrorState, 1);
  EXPECT_EQ(back.mStatus.mWarningMsg, "careful");
  EXPECT_EQ(back.mStatus.mStats, job.mStatus.mStats);
  EXPECT_EQ(back.mStatus.mKStats, job.mStatus.mKStats);
  ASSERT_EQ(back.mChildren.size(), 3u);
  EXPECT_EQ(back.mChildren.front()->GetId(), "task_C");
  EXPECT_EQ(back.mChildren.back()->GetId(), "task_B");
  EXPECT_TRUE(back.mParameters.empty());
}

TEST_F(TaskRecordTest, ReadingChecksTypesMergesMapsAndReadsLeadingDigits) {
  KNode node("task_T");
  node.mType = "task_status";
  node.mScalarValues = {{"start_ts", "12abc"}, {"state", ""}, {"hash_id", "T"}};
  KNode* ui = new KNode("ui");
  ui->mScalarValues = {{"visible", "false"}};
  node.AddChild("ui", ui);

  KTask job("J", "job", "");
  EXPECT_FALSE(job.Deserialize(node));
  KTask snap("S", "snap", "");
  snap.mUi["visible"] = "true";
  snap.mStatus.mStatsErrorFlag = true;
  ASSERT_TRUE(snap.Deserialize(node));
  snap.mKeepRecord = true;
  EXPECT_EQ(snap.mStatus.mStartTs, 12);
  EXPECT_EQ(snap.mStatus.mState, 0);
  EXPECT_EQ(snap.mUi["visible"], "true");
  EXPECT_FALSE(snap.mStatus.mStatsErrorFlag);
  node.mType = "job_status";
  KTask exe("E", "exe", "");
  EXPECT_FALSE(exe.Deserialize(node));
}

TEST_F(TaskRecordTest, DestructionErasesUnlessKept) {
  struct Case {
    const char* type;
    const char* hash;
    bool keep;
    const char* storedAs;
    bool erased;
  } cases[] = {{"job", "J_1", false, "job_status", true},
               {"exe", "T", false, "task_status", true},
               {"Job", "T2", false, "task_status", true},
               {"job", "J_2", true, "job_status", false}};
  for (const Case& c : cases) {
    {
      auto record = std::make_shared<KTask>("x", c.type, c.hash);
      KConfigManager::_AddNode(c.storedAs, *record);
      KConfigManager::_RecordAllNodesOfType(c.storedAs, KTask::kStatsGroup);
      record->mKeepRecord = c.keep;
    }
    EXPECT_EQ(Stored(c.hash, c.storedAs) == nullptr, c.erased) << c.type << " " << c.hash;
  }
}

TEST_F(TaskRecordTest, DisplayTextsAndFlags) {
  auto job = StageJob();
  KTask& task = *job->mChildren.front();
  task.mDefinitions["1"] = "Syncing %name %state %state";
  task.mDefinitions["e2"] = "with Errors";
  task.mStatus.mErrorState = 2;
  std::string out = "unchanged";
  EXPECT_TRUE(KJobManager::_TaskStateToString("hA", 1, out));
  EXPECT_EQ(out, "Syncing A with Errors with Errors");
  out = "unchanged";
  EXPECT_FALSE(KJobManager::_TaskStateToString("hA", 7, out));
  EXPECT_FALSE(KJobManager::_TaskStateToString("nothing", 1, out));
  EXPECT_EQ(out, "unchanged");

  struct Visible {
    const char* value;  // nullptr: no key
    bool visible;
  } visible[] = {{nullptr, true}, {"", true}, {"FALSE", true}, {"false", false}};
  for (const auto& c : visible) {
    KTask record("x", "exe", "");
    if (c.value) record.mUi["visible"] = c.value;
    EXPECT_EQ(record.IsVisibleToUi(), c.visible);
  }
  KTask sync("x", "exe", "");
  sync.mCacheInfo = {{"type", "tasks"}, {"task_desc", "sync tovri "}};
  EXPECT_FALSE(sync.IsSyncToTovriTask());
  sync.mCacheInfo["task_desc"] = "sync tovri";
  EXPECT_TRUE(sync.IsSyncToTovriTask());
}

}  // namespace
