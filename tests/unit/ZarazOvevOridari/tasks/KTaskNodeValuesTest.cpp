// The engine-argument lookup: task over job, "-1" as unset, joined values
// with a one-character separator, and the word test of a longer separator;
// a node's secrets read in the clear, whether kept scrambled or not.
#include <gtest/gtest.h>

#include "KCommandFramework/config/KNodeSecrets.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "unit/ZarazOvevOridari/tasks/TaskNodes.h"

namespace {

TEST(TaskNodeValues, EngineArgumentLookup) {
  struct Case {
    const char* job;  // nullptr: no value in the node
    const char* task;
    const char* separator;
    const char* value;
    bool result;
  };
  const Case cases[] = {
      {nullptr, nullptr, "", "", false},
      {"-1", "-1", "", "", false},
      {"j", nullptr, "", "j", true},
      {"j", "t", "", "t", true},
      {"j", "", "", "", true},  // a task value stops the lookup, even empty
      {"j", "-1", "", "j", true},
      {"a b", "c", " ", "a b c", true},
      {nullptr, "c", " ", "c", true},
      {"a", "", " ", "a", true},
      {"params knowndir", nullptr, " knowndir", "params knowndir", true},
      {"knowndirs", nullptr, " knowndir", "knowndirs", false},
      {"knowndirs knowndir", nullptr, " knowndir", "knowndirs knowndir", true},
      {"", nullptr, " knowndir", "", false},
      {"-1", nullptr, " knowndir", "", false},
      {"knowndir", "x", " params", "knowndir x", false},
  };
  for (const Case& c : cases) {
    auto job = tasktest::MakeNode("J", "job");
    auto task = tasktest::MakeNode("T", "tasks");
    if (c.job) job->mScalarValues.emplace("k", c.job);
    if (c.task) task->mScalarValues.emplace("k", c.task);
    std::string value = "stale";
    const bool result = ktaskdef::GetZadazavArgValue("k", job.get(), task.get(), c.separator, value);
    const std::string label =
        std::string(c.job ? c.job : "-") + "/" + (c.task ? c.task : "-") + "/'" + c.separator + "'";
    EXPECT_EQ(value, c.value) << label;
    EXPECT_EQ(result, c.result) << label;
  }
  std::string value = "stale";
  EXPECT_FALSE(ktaskdef::GetZadazavArgValue("k", nullptr, nullptr, " ", value));
  EXPECT_EQ(value, "");
}

TEST(TaskNodeValues, SecretsReadInTheClear) {
  auto job = tasktest::MakeNode("J", "job");
  job->mScalarValues = {{"pass", knodesecrets::Scrambled("pass", "Job Pw/1")},
                        {"sync_pass", "Stored-Clear-Pw"},  // as an earlier version stored it
                        {"path", knodesecrets::Scrambled("path", "/data")}};
  EXPECT_EQ(ktaskdef::Text(job.get(), "pass"), "Job Pw/1");
  EXPECT_EQ(ktaskdef::Text(job.get(), "sync_pass"), "Stored-Clear-Pw");
  EXPECT_EQ(ktaskdef::Text(job.get(), "path"), "/data");
}

}  // namespace
