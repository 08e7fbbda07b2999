// The option groups taken from records: exclusions (task record, then the
// system-wide record), inclusions, network throttle schedules and manifest
// interval schedules.
#include <gtest/gtest.h>

#include "TaskNodes.h"
#include "ZarazOvevOridari/tasks/KTaskDefinitionOptions.h"

namespace {

using tasktest::AddChild;
using tasktest::MakeNode;
using tasktest::Pieces;
using Strings = std::vector<std::string>;

// Tests that file a system-wide record rely on it being read together with the task's own record;
// the others work on nodes alone.
class OptionsTest : public tasktest::TaskTest {
 protected:
  // Files a system-wide exclusion node.
  void SystemExclusions(tasktest::Values values) {
    KConfigManager::NodesByType nodes;
    // The map holds plain pointers, so release() gives up ownership here; otherwise the node would
    // be destroyed at the end of this statement and the map would point to freed memory.
    nodes.emplace("src_exclude", MakeNode("sys", "src_exclude", values).release());
    KConfigManager::_AddNodes(nodes);
  }
};

TEST_F(OptionsTest, ExclusionsTaskRecordFirstThenSystemWide) {
  SystemExclusions({{"file", "*.tmp"}, {"min_size", "1"}});
  auto task = MakeNode("t", "tasks");
  // Keys are written in sorted order, "file" before "path", but values of one key in the order
  // they were added, so "b" stays before "a".
  AddChild(*task, "a", "src_exclude", {{"path", "b"}, {"path", "a"}, {"file", "x"}});
  AddChild(*task, "b", "src_exclude", {{"file", "second record, not read"}});
  KTaskDefinition def;
  TmpProcessExcludeArgs(*task, def);
  EXPECT_EQ(Pieces(def.mCommand), (Strings{"exclude_files=\"x\"", "exclude_paths=\"b\"", "exclude_paths=\"a\"",
                                           "exclude_files=\"*.tmp\"", "min_size=\"1\""}));

  for (const char* type : {"klocal", "knetwork"}) {
    auto own = MakeNode("l", "tasks", {{"type", type}});
    AddChild(*own, "a", "src_exclude", {{"file", "x"}});
    KTaskDefinition quiet;
    TmpProcessExcludeArgs(*own, quiet);
    // Empty means that the system-wide exclusions are left out as well, not just the task's own
    // record.
    EXPECT_TRUE(quiet.mCommand.Empty()) << type;
  }
}

TEST_F(OptionsTest, Inclusions) {
  auto task = MakeNode("t", "tasks");
  KTaskDefinition none;
  TmpProcessIncludeArgs(*task, none);
  // Without an inclusion record the general exclusion of "*" must not appear either, since it
  // would leave nothing to copy.
  EXPECT_TRUE(none.mCommand.Empty());

  // Known keys are written under their plural option names, while "other" passes under its own
  // name. The exclusion of all paths and the inclusion of all directories come first.
  AddChild(*task, "i", "src_include", {{"file", "*.doc"}, {"directory", "d"}, {"path", "/p"}, {"other", "o"}});
  KTaskDefinition def;
  TmpProcessIncludeArgs(*task, def);
  EXPECT_EQ(Pieces(def.mCommand), (Strings{"exclude_paths=\"*\"", "include_directories=\"*\"",
                                           "include_directories=\"d\"", "include_files=\"*.doc\"",
                                           "other=\"o\"", "include_paths=\"/p\""}));
}

TEST_F(OptionsTest, NetworkThrottleSchedules) {
  auto job = MakeNode("J", "job", {{"nw_throttle_burst_rate", "2M"}, {"throttle_network_open_loop_ms", "250"}});
  // An end of "00:00" means the midnight that closes the day, so Monday's entry ends on Tuesday
  // and Saturday's, day 6, wraps round to Sunday.
  AddChild(*job, "a", "network_throttle", {{"rate", "1M"}, {"start", "08:00"}, {"end", "00:00"}, {"daysofweek", " 1, 6"}});
  // "0:00" is compared as text and is not taken for midnight, so the end stays on the same day as
  // the start.
  AddChild(*job, "b", "network_throttle", {{"rate", "5M"}, {"start", "01:00"}, {"end", "0:00"}, {"daysofweek", "7,-1,x,"}});
  AddChild(*job, "c", "network_throttle", {{"rate", "9M"}, {"daysofweek", "2"}});  // no times: nothing
  // The task's "-1" does not count as a rate, so the job's "2M" is used; the burst time comes from
  // the task.
  auto task = MakeNode("t", "tasks", {{"nw_throttle_burst_rate", "-1"}, {"nw_throttle_burst_time", "5s"}});
  KTaskDefinition def;
  EXPECT_TRUE(KTaskDefinition::AddNetworkThrottleSettings(*job, *task, def));
  EXPECT_EQ(Pieces(def.mCommand),
            (Strings{"throttle_network=\" rate=1M ,burst_rate=2M ,burst_time=5s ,start=Mon 08:00 ,end=Tue 00:00\"",
                     "throttle_network=\" rate=1M ,burst_rate=2M ,burst_time=5s ,start=Sat 08:00 ,end=Sun 00:00\"",
                     // 7 and -1 are skipped; "x" and the trailing empty item read as Sunday
                     "throttle_network=\" rate=5M ,burst_rate=2M ,burst_time=5s ,start=Sun 01:00 ,end=Sun 0:00\"",
                     "throttle_network=\" rate=5M ,burst_rate=2M ,burst_time=5s ,start=Sun 01:00 ,end=Sun 0:00\"",
                     "throttle_network_open_loop_ms=250"}));

  auto local = MakeNode("l", "tasks", {{"copy_type", "localcopy"}});
  KTaskDefinition none;
  EXPECT_FALSE(KTaskDefinition::AddNetworkThrottleSettings(*job, *local, none));
  EXPECT_TRUE(none.mCommand.Empty());

  auto bare = MakeNode("J", "job", {{"throttle_network_open_loop_ms", "250"}});
  // The open loop value is written only along with at least one schedule; alone it gives no
  // setting and the result false.
  EXPECT_FALSE(KTaskDefinition::AddNetworkThrottleSettings(*bare, *task, none));
  EXPECT_TRUE(none.mCommand.Empty());
}

TEST_F(OptionsTest, ManifestIntervals) {
  auto job = MakeNode("J", "job");
  auto task = MakeNode("t", "tasks");
  KTaskDefinition none;
  EXPECT_FALSE(KTaskDefinition::AddManifestIntervalSettings(*job, *task, none));
  AddChild(*job, "a", "manifest_check_hash_interval", {{"interval", "7"}, {"blackout", "2"}});
  // A record without values still counts and gives an empty pair of quotes. In the record with
  // values the keys are sorted, so "blackout" precedes "interval".
  AddChild(*job, "b", "manifest_slave_meta_interval");
  KTaskDefinition def;
  EXPECT_TRUE(KTaskDefinition::AddManifestIntervalSettings(*job, *task, def));
  EXPECT_EQ(Pieces(def.mCommand),
            (Strings{"manifest_check_hash_interval=\"blackout=2,interval=7\"", "manifest_slave_meta_interval=\"\""}));
}

}  // namespace
