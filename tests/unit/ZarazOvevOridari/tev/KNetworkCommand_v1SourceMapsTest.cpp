// Job nodes from the flat keys of a configuration answer: which jobs are
// built, the schedule child, the task per source path (named by the path's
// digest, "order" its position, a repeated path keeping its later task), the
// restore prefix, first values only, and the answer's pairs left alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/crypto/KHashes.h"

namespace {

// The answer with its job nodes built; frees the nodes at the end.
struct Mapped {
  explicit Mapped(std::vector<std::pair<std::string, std::string>> pairs) {
    for (auto& pair : pairs) answer.mData.emplace(pair);
    KNetworkCommand_v1::CreateSourceMaps(answer);
    for (auto& node : answer.mNodes) {
      EXPECT_EQ(node.first, "job");
      owned.emplace_back(node.second);
      jobs.push_back(node.second);
    }
  }
  KCommandObject answer{"ConfigLoaded"};
  std::vector<KNode*> jobs;
  std::vector<std::unique_ptr<KNode>> owned;
};

std::string Value(const KNode& node, const std::string& key) {
  auto found = node.mScalarValues.find(key);
  return found == node.mScalarValues.end() ? "(absent)" : found->second;
}

std::string Hash(const std::string& path) {
  std::string hash;
  KUtilities::HashString(path, hash);
  return hash;
}

TEST(SourceMapsTest, NoJobKeysNoNodes) {
  Mapped mapped({{"status", "1005"}, {"sync_src_path", "/a"}});
  EXPECT_TRUE(mapped.jobs.empty());
  EXPECT_EQ(mapped.answer.mData.size(), 2u);
}

TEST(SourceMapsTest, SyncJobWithScheduleAndTasks) {
  Mapped mapped({{"sync_schedule_id", "J1"},
                 {"sync_user", "u1"},
                 {"sync_user", "u2"},
                 {"sync_pass", "pw"},
                 {"sync_dst_host", "dav.example"},
                 {"ts_modified", "17"},
                 {"starttime", "03:00"},
                 {"daysofweek", "1,2"},
                 {"sync_src_path", "/A"},
                 {"sync_src_path", "/B"},
                 {"sync_src_path", "/A"}});
  ASSERT_EQ(mapped.jobs.size(), 1u);
  const KNode& job = *mapped.jobs[0];
  EXPECT_EQ(job.mId, "J1");
  EXPECT_EQ(job.mType, "job");
  EXPECT_EQ(Value(job, "type"), "sync");
  EXPECT_EQ(Value(job, "user"), "u1") << "first value only";
  EXPECT_EQ(job.mScalarValues.count("user"), 1u);
  EXPECT_EQ(Value(job, "pass"), "pw");
  EXPECT_EQ(Value(job, "host"), "dav.example");
  EXPECT_EQ(Value(job, "ts"), "17");
  EXPECT_EQ(Value(job, "bandwidth"), "(absent)");

  ASSERT_EQ(job.mChildren.size(), 3u) << "the schedule and two tasks";
  const KNode& schedule = *job.mChildren.at("1");
  EXPECT_EQ(schedule.mType, "schedule");
  EXPECT_EQ(schedule.mScalarValues, (KNode::ScalarValues{{"daysofweek", "1,2"}, {"starttime", "03:00"}}));
  // A and B, A again: B's task is "1", A's later one "2".
  const KNode& a = *job.mChildren.at(Hash("/A"));
  const KNode& b = *job.mChildren.at(Hash("/B"));
  EXPECT_EQ(a.mId, Hash("/A"));
  EXPECT_EQ(a.mType, "tasks");
  EXPECT_EQ(Value(a, "path"), "/A");
  EXPECT_EQ(Value(a, "order"), "2");
  EXPECT_EQ(Value(b, "order"), "1");
  EXPECT_EQ(Value(a, "prefix"), "(absent)");
  EXPECT_EQ(Hash("/A").size(), 22u);
}

TEST(SourceMapsTest, BothJobsShareTheCommonKeysSyncFirst) {
  Mapped mapped({{"restore_id", "J"},
                 {"sync_schedule_id", "J"},
                 {"bandwidth", "100"},
                 {"zadazav_args", "--x"},
                 {"restore_src_prefix", "/pre"},
                 {"restore_dst_path", "/dst"},
                 {"restore_src_path", "/r1"},
                 {"restore_src_path", "/r2"}});
  ASSERT_EQ(mapped.jobs.size(), 2u);
  const KNode& sync = *mapped.jobs[0];
  const KNode& restore = *mapped.jobs[1];
  EXPECT_EQ(Value(sync, "type"), "sync");
  EXPECT_EQ(Value(restore, "type"), "restore");
  for (const KNode* job : mapped.jobs) {
    EXPECT_EQ(Value(*job, "bandwidth"), "100");
    EXPECT_EQ(Value(*job, "zadazav_args"), "--x");
  }
  ASSERT_EQ(sync.mChildren.size(), 1u) << "the schedule alone, without values";
  EXPECT_TRUE(sync.mChildren.at("1")->mScalarValues.empty());
  EXPECT_EQ(Value(restore, "path"), "/dst");
  ASSERT_EQ(restore.mChildren.size(), 2u) << "no schedule for a restore";
  for (const char* path : {"/r1", "/r2"}) EXPECT_EQ(Value(*restore.mChildren.at(Hash(path)), "prefix"), "/pre");
  EXPECT_EQ(Value(*restore.mChildren.at(Hash("/r2")), "order"), "1");
}

TEST(SourceMapsTest, AnEmptyJobIdStillMakesAJob) {
  Mapped mapped({{"restore_id", ""}, {"status", "0"}});
  ASSERT_EQ(mapped.jobs.size(), 1u);
  EXPECT_EQ(mapped.jobs[0]->mId, "");
  EXPECT_TRUE(mapped.jobs[0]->mChildren.empty());
}

}  // namespace
