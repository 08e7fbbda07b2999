// Tev's schedule form turned into urgency and five columns: the conversion
// table, the edge cases of lists and start times, restore mode and cache
// jobs; every produced five-column text is one the scheduler accepts.
#include <gtest/gtest.h>

#include <memory>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/jobmanager/KScheduleDefinition.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"

namespace {

std::unique_ptr<KNode> JobNode(const KNode::ScalarValues& schedule, const std::string& type = "sync") {
  std::unique_ptr<KNode> job(new KNode("J"));
  job->mType = "job";
  job->mScalarValues.emplace("type", type);
  KNode* child = new KNode("");
  child->mType = "schedule";
  child->mScalarValues = schedule;
  job->AddChild("when", child);
  return job;
}

class ScheduleDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override { KConfigManager::_Remove("mode"); }
  void TearDown() override { KConfigManager::_Remove("mode"); }
};

TEST_F(ScheduleDefinitionTest, TevFormIntoColumns) {
  struct Case {
    KNode::ScalarValues schedule;
    int urgency;
    const char* text;
    bool accepted;  // by the scheduler
  } cases[] = {
      {{{"starttime", "22:30"}, {"interval", "0"}}, 0, "30 22 * * *", true},
      {{{"starttime", "08:05"}, {"interval", "1"}, {"daysofweek", "5,1,3"}}, 0, "05 08 * * 1,3,5", true},
      {{{"starttime", "23:00"}, {"interval", "2"}, {"daysofmonth", "15,1,31,32"}}, 0, "00 23 1,15,31 * *", true},
      {{{"starttime", "06:00"}, {"interval", "3"}, {"hoursofday", "18,0,6,12"}, {"startminute", "15"}},
       0,
       "15 0,6,12,18 * * *",
       true},
      {{{"interval", "4"}, {"minutesofhour", "30,0"}}, 0, "0,30 * * * *", true},
      {{{"starttime", "22:30"}, {"interval", "1"}, {"urgency", "immediate"}, {"daysofweek", "1"}}, 2, "", true},
      // short or bad forms: refused by the scheduler
      {{{"starttime", "22:30"}, {"interval", "1"}}, 0, "30 22", false},
      {{{"starttime", "22:30"}, {"interval", "x"}}, 0, "30 22", false},
      {{{"interval", "0"}}, 0, "", false},
      {{{"starttime", "06:00"}, {"interval", "3"}, {"hoursofday", "18"}, {"startminute", "75"}},
       0,
       "00 06 * * *",
       true},
      {{{"starttime", "06:00"}, {"interval", "3"}, {"hoursofday", "99"}, {"startminute", "15"}}, 0, "15  * * *", false},
      {{{"starttime", "06:00"}, {"interval", "4"}}, 0, "00 06 * * * *", true},
      {{{"starttime", "06:00"}, {"interval", "4"}, {"minutesofhour", "60"}}, 0, "", false},
      {{{"starttime", "22:30"}, {"interval", "0"}, {"urgency", "soon"}}, 0, "30 22 * * *", true},
  };
  for (const Case& c : cases) {
    auto job = JobNode(c.schedule);
    KScheduleDefinition definition("J");
    ASSERT_TRUE(definition.Deserialize(*job));
    EXPECT_TRUE(definition.mValid);
    EXPECT_EQ(static_cast<int>(definition.mUrgency), c.urgency) << c.text;
    EXPECT_EQ(definition.mSchedule, c.text);
    EXPECT_FALSE(definition.mRestore);
    Kchedule entry("J", "J_1", "job", "");
    EXPECT_EQ(entry.SetSchedule(definition.mUrgency, definition.mSchedule), c.accepted) << c.text;
  }
}

TEST_F(ScheduleDefinitionTest, ListsAndStartTimes) {
  struct Case {
    const char* in;
    const char* minutes;
  } lists[] = {{"1 3 5", "1,5"}, {"5,,10", "5"}, {"5,a,7", "5"}, {"10,5,5,60", "5,10"}, {"", ""}};
  for (const auto& c : lists) {
    std::string out = "old";
    KScheduleDefinition::ConvertTevminutesToCronMinutes(c.in, out);
    EXPECT_EQ(out, c.minutes) << c.in;
  }
  std::string days;
  KScheduleDefinition::ConvertTevmonthdaysToCronMonthdays("0,31,3", days);
  EXPECT_EQ(days, "3,31");
  struct Start {
    const char* in;
    const char* out;
  } starts[] = {{"8:5pm", "5 8"}, {"06:30:00", "30 06"}, {":30", ""}, {"8:", ""}, {"8", ""}, {"ab:30", "30 ab"}};
  for (const auto& c : starts) {
    std::string out = "old";
    KScheduleDefinition::ConvertTevstarttimeToCronSpec(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string hours = "kept";
  KScheduleDefinition::ConvertTevhoursToCronHours("1,2", "x", hours);
  EXPECT_EQ(hours, "kept");
}

TEST_F(ScheduleDefinitionTest, RestoreModeCacheJobsAndOtherNodes) {
  auto cache = JobNode({{"starttime", "22:30"}, {"interval", "0"}}, "RemoveCache");
  KScheduleDefinition removal("J");
  ASSERT_TRUE(removal.Deserialize(*cache));
  EXPECT_EQ(removal.mUrgency, Kchedule::kUrgencyMaintenance);
  EXPECT_EQ(removal.mSchedule, "");

  KConfigManager::_Set("mode", "restore");
  auto move = JobNode({{"starttime", "22:30"}, {"interval", "0"}}, "MoveCache");
  KScheduleDefinition restore("J");
  ASSERT_TRUE(restore.Deserialize(*move));
  EXPECT_EQ(restore.mUrgency, Kchedule::kUrgencyImmediate);
  EXPECT_TRUE(restore.mRestore);

  KNode other("J");
  other.mType = "tasks";
  KScheduleDefinition untouched("J");
  EXPECT_FALSE(untouched.Deserialize(other));
  EXPECT_FALSE(untouched.mValid);

  // Of two schedule children the first by name counts.
  KConfigManager::_Remove("mode");
  auto two = JobNode({{"starttime", "01:02"}, {"interval", "0"}});
  KNode* later = new KNode("");
  later->mType = "schedule";
  later->mScalarValues = {{"urgency", "immediate"}};
  two->AddChild("zz", later);
  KScheduleDefinition first("J");
  ASSERT_TRUE(first.Deserialize(*two));
  EXPECT_EQ(first.mSchedule, "02 01 * * *");
}

}  // namespace
