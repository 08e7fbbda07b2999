// The VMware central module. Server listings: pieces folded into one
// "vmware_detail_v1" record at "complete" (machines with all six companions
// only, datastore names, single values only when known), nothing while
// inactive or for an empty listing, a new listing after each record. Disk
// change tracking: which deliveries become stored "VMwareDisk" nodes as
// the snapshot task, its target task and the job end (a change id is kept
// only when the target task completed without errors), the debug lines of
// drops, the incomplete delivery and a save the store refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

KCommandObject Command(const char* name, std::initializer_list<std::pair<const std::string, std::string>> keys) {
  KCommandObject command(name);
  command.mData.insert(keys.begin(), keys.end());
  return command;
}

KCommandObject Piece(std::initializer_list<std::pair<const std::string, std::string>> keys) {
  return Command(KvmwareCentral::kServerInfoCommand, keys);
}

// Machines m<first>.. of a piece, indices from 0, every companion set.
void AddMachines(KCommandObject& piece, int first, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string c = std::to_string(i), n = std::to_string(first + i);
    for (const char* key : {"vmuuid", "vmname", "vmfirm", "vmcent", "vmhost", "vmpool", "vmstor"})
      piece.mData.emplace(key + c, std::string(key + 2) + n);
  }
}

TEST(KvmwareCentral, ThreePiecesMakeOneRecord) {
  handlertest::BucketRecorder buckets;
  KvmwareCentral central;
  central.Init();
  KCommandObject first = Piece({{"apiversion", "7.0.3"}});
  AddMachines(first, 0, 10);
  KCommandObject second = Piece({});
  AddMachines(second, 10, 10);
  KCommandObject last = Piece({{"storename0", "ds1"}, {"storename1", "ds2"}, {"storename2", "ds3"},
                               {"vspherehost", "vc.example"}, {"sysuuid", "u7"}, {"syshost", "esx1"},
                               {"complete", ""}});
  AddMachines(last, 20, 5);
  EXPECT_TRUE(central.Process(first));
  EXPECT_TRUE(central.Process(second));
  EXPECT_TRUE(buckets.Take().empty());
  EXPECT_TRUE(central.Process(last));
  const auto records = buckets.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, "vmware_detail_v1");
  KBucketRecord expected;
  const std::vector<std::pair<const char*, const char*>> fields = {
      {"vm_uuid", "uuid"}, {"vm_name", "name"}, {"vm_firmware", "firm"}, {"vm_datacenter", "cent"},
      {"vm_host_system", "host"}, {"vm_resource_pool", "pool"}, {"vm_datastore", "stor"}};
  for (int n = 0; n < 25; ++n)
    for (const auto& field : fields) expected[field.first].push_back(field.second + std::to_string(n));
  expected["store_name"] = {"ds1", "ds2", "ds3"};
  expected["apiversion"] = {"7.0.3"};
  expected["vspherehost"] = {"vc.example"};
  expected["system_uuid"] = {"u7"};
  expected["system_host_system"] = {"esx1"};
  EXPECT_EQ(records[0].second, expected);
  // The listing is gone with it.
  central.Process(Piece({{"complete", ""}}));
  EXPECT_TRUE(buckets.Take().empty());
}

TEST(KvmwareCentral, ListingPieces) {
  const KBucketRecord one = {{"vm_uuid", {"u"}},         {"vm_name", {"n"}},          {"vm_firmware", {"f"}},
                             {"vm_datacenter", {"c"}},   {"vm_host_system", {"h"}},   {"vm_resource_pool", {"p"}},
                             {"vm_datastore", {"s"}}};
  struct Case {
    const char* what;
    std::vector<KCommandObject> pieces;
    KBucketRecord record;  // empty: nothing published
  } cases[] = {
      {"a machine without its firmware is dropped",
       {Piece({{"vmuuid0", "u"}, {"vmname0", "n"}, {"vmcent0", "c"}, {"vmhost0", "h"}, {"vmpool0", "p"},
               {"vmstor0", "s"}, {"storename0", "d"}, {"complete", ""}})},
       {{"store_name", {"d"}}}},
      {"a uuid key without an index adds no machine",
       {Piece({{"vmuuid", "u"}, {"vmname", "n"}, {"vmfirm", "f"}, {"vmcent", "c"}, {"vmhost", "h"}, {"vmpool", "p"},
               {"vmstor", "s"}, {"complete", ""}})},
       {}},
      {"a longer index pairs with its first character",
       {Piece({{"vmuuid12", "u"}, {"vmname1", "n"}, {"vmfirm1", "f"}, {"vmcent1", "c"}, {"vmhost1", "h"},
               {"vmpool1", "p"}, {"vmstor1", "s"}, {"complete", ""}})},
       one},
      {"empty companions are companions",
       {Piece({{"vmuuid0", "u"}, {"vmname0", ""}, {"vmfirm0", ""}, {"vmcent0", ""}, {"vmhost0", ""},
               {"vmpool0", ""}, {"vmstor0", ""}, {"complete", ""}})},
       {{"vm_uuid", {"u"}},
        {"vm_name", {""}},
        {"vm_firmware", {""}},
        {"vm_datacenter", {""}},
        {"vm_host_system", {""}},
        {"vm_resource_pool", {""}},
        {"vm_datastore", {""}}}},
      {"an empty listing publishes nothing", {Piece({{"vspherehost", ""}, {"complete", ""}})}, {}},
      {"single values: the last one wins, empty ones are left out",
       {Piece({{"apiversion", "6"}, {"syscent", "dc"}}), Piece({{"apiversion", "7"}, {"sysstor", ""}}),
        Piece({{"complete", "ignored"}})},
       {{"apiversion", {"7"}}, {"system_datacenter", {"dc"}}}},
      {"a listing without complete goes with the next",
       {Piece({{"storename0", "a"}}), Piece({{"storename5", "b"}, {"storenamex", "c"}, {"complete", ""}})},
       {{"store_name", {"a", "b", "c"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handlertest::BucketRecorder buckets;
    KvmwareCentral central;
    central.Init();
    for (const KCommandObject& piece : c.pieces) EXPECT_TRUE(central.Process(piece));
    const auto records = buckets.Take();
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, c.record);
  }
}

TEST(KvmwareCentral, InactiveCommandsAreTakenAndIgnored) {
  handlertest::BucketRecorder buckets;
  KvmwareCentral central;
  KCommandObject piece = Piece({{"complete", ""}});
  AddMachines(piece, 0, 1);
  const KCommandObject disk = Command(KvmwareCentral::kDiskInfoCommand,
                                      {{"job_hashid", "J"}, {"task_hashid", "S"}, {"node_id", "n"}, {"vm_uuid", "u"},
                                       {"vm_name", "v"}, {"snap_name", "s"}, {"disk_key", "1"}, {"change_id", "c"}});
  EXPECT_TRUE(central.Process(piece));  // before Init
  EXPECT_TRUE(central.Process(disk));
  central.Init();
  KCommandObject gathering = Piece({});
  AddMachines(gathering, 0, 1);
  central.Process(gathering);
  central.Process(disk);
  central.Destroy();
  EXPECT_TRUE(central.Process(piece));  // after Destroy
  central.Init();                       // Init empties the listing, not the disk records
  central.Process(Piece({{"complete", ""}}));
  EXPECT_TRUE(buckets.Take().empty());
  EXPECT_EQ(central.PendingDisks().size(), 1u);
  EXPECT_FALSE(central.Process(KCommandObject("hv_sinfo_delivery")));
  EXPECT_EQ(central.GetCommandTypes(), (std::list<std::string>{"vmw_sinfo_delivery", "vmw_disk_delivery", "TaskState"}));
}

// Disk change tracking against a store in a scratch home.
class DiskTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    KConfigManager::_ResetNodes("VMwareDisk");
    testsupport::SetDebugLevels("KvmwareCentral", true);
    mCentral.Init();
  }
  void TearDown() override {
    testsupport::SetDebugLevels("KvmwareCentral", false);
    KConfigManager::_ResetNodes("VMwareDisk");
  }

  static KCommandObject Delivery(const std::string& job, const std::string& task, const std::string& key,
                                 const std::string& changeId) {
    return Command(KvmwareCentral::kDiskInfoCommand,
                   {{"job_hashid", job}, {"task_hashid", task}, {"node_id", "vmdisk_vm-uuid-1_" + key},
                    {"vm_uuid", "vm-uuid-1"}, {"vm_name", "web 01"}, {"snap_name", "Tovri_snapshot"},
                    {"disk_key", key}, {"change_id", changeId}});
  }
  // A task notice; `target` empty: none.
  static KCommandObject Task(const std::string& job, const std::string& task, int state, int error = 0,
                             const std::string& target = std::string()) {
    KCommandObject command = Command(KvmwareCentral::kTaskStateCommand,
                                     {{"job_hashid", job}, {"task_hashid", task}, {"state", std::to_string(state)},
                                      {"error", std::to_string(error)}});
    if (!target.empty()) command.mData.emplace("task_targetid", target);
    return command;
  }
  static KCommandObject Job(const std::string& job, int state) {
    return Command(KvmwareCentral::kTaskStateCommand,
                   {{"job_hashid", job}, {"job_session", "5"}, {"state", std::to_string(state)}, {"error", "0"}});
  }

  // The stored nodes, read back from the group: "id key=change_id".
  static Lines Stored() {
    KConfigManager::_ResetNodes("VMwareDisk");
    KConfigManager::_RecallAllNodesOfType("VMwareDisk", "VMwareDisks");
    KConfigManager::StringList ids;
    KConfigManager::_GetAllNodes("VMwareDisk", ids);
    Lines out;
    for (const std::string& id : ids) {
      std::string key, change;
      KConfigManager::_GetNodeScalarValue({id}, "disk_key", key);
      KConfigManager::_GetNodeScalarValue({id}, "change_id", change);
      out.push_back(id + " " + key + "=" + change);
    }
    return out;
  }

  testsupport::ScratchDir mHome{"vmware_central"};
  KvmwareCentral mCentral;
};

TEST_F(DiskTracking, AChangeIdIsStoredOnlyWhenItsDataWasCopied) {
  const std::string kDrop = "Dropping disk state vmdisk_vm-uuid-1_2000 over incomplete task";
  const std::string kNoTarget = "Dropping disk state vmdisk_vm-uuid-1_2000 over missing target task";
  struct Case {
    const char* what;
    std::vector<KCommandObject> commands;
    Lines stored;
    Lines debug;
  } cases[] = {
      {"snapshot, copy and job completed",
       {Delivery("J1", "S1", "2000", "52 aa/7"), Task("J1", "S1", 2, 0, "D1"), Task("J1", "D1", 2, 0), Job("J1", 2)},
       {"vmdisk_vm-uuid-1_2000 2000=52 aa/7"},
       {}},
      {"the snapshot completed with warnings, the copy without errors",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 1, "D1"), Task("J1", "D1", 2, 0), Job("J1", 3)},
       {"vmdisk_vm-uuid-1_2000 2000=c"},
       {}},
      {"the copy failed",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0, "D1"), Task("J1", "D1", 5, 2), Job("J1", 2)},
       {},
       {kDrop}},
      {"the copy completed with errors",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0, "D1"), Task("J1", "D1", 2, 2), Job("J1", 2)},
       {},
       {kDrop}},
      {"the copy completed with warnings",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0, "D1"), Task("J1", "D1", 2, 1), Job("J1", 2)},
       {},
       {kDrop}},
      {"a rerun of the copy that fails withdraws the confirmation",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0, "D1"), Task("J1", "D1", 2, 0),
        Task("J1", "D1", 2, 2), Job("J1", 2)},
       {},
       {kDrop}},
      {"the job was cancelled before the copy ended",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0, "D1"), Job("J1", 3)},
       {},
       {kDrop}},
      {"the job was cancelled after the copy",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0, "D1"), Task("J1", "D1", 2, 0), Job("J1", 3)},
       {"vmdisk_vm-uuid-1_2000 2000=c"},
       {}},
      {"the snapshot completed without a target",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0), Task("J1", "D1", 2, 0), Job("J1", 2)},
       {},
       {kNoTarget}},
      {"the snapshot failed",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 5, 2, "D1"), Job("J1", 2)},
       {},
       {kDrop}},
      {"a delivery after the snapshot's end is never confirmed",
       {Task("J1", "S1", 2, 0, "D1"), Delivery("J1", "S1", "2000", "c"), Task("J1", "D1", 2, 0), Job("J1", 2)},
       {},
       {kDrop}},
      {"states that change nothing",
       {Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 0), Task("J1", "S1", 1), Task("J1", "S1", 6),
        Command("TaskState", {{"job_hashid", "J1"}, {"task_hashid", "S1"}}), Job("J1", 1),
        Task("J1", "S1", 2, 0, "D1"), Task("J1", "S1", 2, 0), Task("J1", "D1", 2, 0), Job("J1", 2)},
       {"vmdisk_vm-uuid-1_2000 2000=c"},
       {}},
      {"the same disk twice: the later wins",
       {Delivery("J1", "S1", "2000", "old"), Delivery("J1", "S1", "2000", "new"), Task("J1", "S1", 2, 0, "D1"),
        Task("J1", "D1", 2, 0), Job("J1", 2)},
       {"vmdisk_vm-uuid-1_2000 2000=new"},
       {}},
      {"another job's records stay pending",
       {Delivery("J2", "S1", "2001", "x"), Delivery("J1", "S1", "2000", "c"), Task("J1", "S1", 2, 0, "D1"),
        Task("J1", "D1", 2, 0), Job("J1", 2), Job("J3", 3)},
       {"vmdisk_vm-uuid-1_2000 2000=c"},
       {"Job J1 completed with 1 VMware disk status record(s) remaining",
        "Job J3 completed with 1 VMware disk status record(s) remaining"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvmwareCentral central;
    central.Init();
    ::unlink((mHome.Path() + "/VMwareDisks_VMwareDisk.yaml").c_str());
    KConfigManager::_ResetNodes("VMwareDisk");
    testsupport::EventCapture events;
    for (const KCommandObject& command : c.commands) EXPECT_TRUE(central.Process(command));
    EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()), c.debug);
    EXPECT_EQ(Stored(), c.stored);
  }
}

TEST_F(DiskTracking, StoredNodesKeepTheirFormAndOthersStay) {
  mCentral.Process(Delivery("J1", "S1", "2000", "52 aa/7"));
  mCentral.Process(Task("J1", "S1", 2, 0, "D1"));
  mCentral.Process(Task("J1", "D1", 2, 0));
  mCentral.Process(Job("J1", 2));
  struct stat info = {};
  ASSERT_EQ(::stat((mHome.Path() + "/VMwareDisks_VMwareDisk.yaml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  KConfigManager::Pairs values;
  KConfigManager::_GetNodeScalarValues({"vmdisk_vm-uuid-1_2000"}, values);
  EXPECT_EQ(values, (KConfigManager::Pairs{{"change_id", "52 aa/7"},
                                           {"disk_key", "2000"},
                                           {"snap_name", "Tovri_snapshot"},
                                           {"vm_name", "web 01"},
                                           {"vm_uuid", "vm-uuid-1"}}));
  // A later job with another disk of the machine: both stored, the first untouched.
  mCentral.Process(Delivery("J2", "S1", "2001", "9"));
  mCentral.Process(Task("J2", "S1", 2, 0, "D1"));
  mCentral.Process(Task("J2", "D1", 2, 0));
  mCentral.Process(Job("J2", 2));
  EXPECT_EQ(Stored(), (Lines{"vmdisk_vm-uuid-1_2000 2000=52 aa/7", "vmdisk_vm-uuid-1_2001 2001=9"}));
  EXPECT_TRUE(mCentral.PendingDisks().empty());
}

TEST_F(DiskTracking, AnIncompleteDeliveryIsRefused) {
  testsupport::EventCapture events;
  for (const char* key : {"job_hashid", "task_hashid", "node_id", "vm_uuid", "vm_name", "snap_name", "disk_key",
                          "change_id"}) {
    KCommandObject delivery = Delivery("J1", "S1", "2000", "c");
    delivery.mData.find(key)->second.clear();
    mCentral.Process(delivery);
    delivery.mData.erase(key);
    mCentral.Process(delivery);
  }
  EXPECT_TRUE(mCentral.PendingDisks().empty());
  Lines notices;
  for (const testsupport::Fired& event : testsupport::EventCapture::Notices(events.Take())) {
    EXPECT_EQ(event.Value(KEvent::kSourceFile), "kvmwarecentral");
    notices.push_back(std::to_string(event.code) + " " + event.fields.at(0));
  }
  EXPECT_EQ(notices, Lines(16, "253001 Incomplete VMware disk change tracking notification received"));
}

TEST_F(DiskTracking, ASaveTheStoreRefusesIsReported) {
  // A folder where the group's node file belongs: it cannot be written.
  ASSERT_EQ(::mkdir((mHome.Path() + "/VMwareDisks_VMwareDisk.yaml").c_str(), 0700), 0);
  testsupport::EventCapture events;
  for (const std::string key : {"2000", "2001"}) mCentral.Process(Delivery("J1", "S1", key, "c"));
  mCentral.Process(Task("J1", "S1", 2, 0, "D1"));
  mCentral.Process(Task("J1", "D1", 2, 0));
  mCentral.Process(Job("J1", 2));
  Lines notices;
  for (const testsupport::Fired& event : testsupport::EventCapture::Notices(events.Take()))
    notices.push_back(std::to_string(event.code) + " " + event.fields.at(0));
  EXPECT_EQ(notices, Lines{"253001 Failed to save VMware disk status for 2 disk(s)"});
  EXPECT_TRUE(mCentral.PendingDisks().empty());
}

}  // namespace
