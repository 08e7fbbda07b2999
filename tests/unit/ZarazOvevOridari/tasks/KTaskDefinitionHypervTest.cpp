// The Hyper-V task sets: the reading of a Hyper-V data-source node (machines
// in value order, the first value of a parameter kept), the hidden server
// listing, the backup group (ids and hash suffix, the configuration share,
// script pieces, data ids, hosts, the sync's node copy, the debug line of a
// machine without an id) and the shadow-copy group of a source path (network
// paths, the job's snapshot, destinations, local copies).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TaskNodes.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"

namespace {

using tasktest::AddChild;
using tasktest::AttributeValues;
using tasktest::MakeNode;
using tasktest::Named;
using tasktest::Names;
using tasktest::Md5;
using tasktest::Pieces;
using tasktest::Value;
using Strings = std::vector<std::string>;

std::string Machines(const KTaskDefinition::VmwareVmSpecs& specs) {
  std::string out;
  for (const auto& spec : specs) out += spec.mUuid + "/" + spec.mName + "/" + spec.mHost + ";";
  return out;
}

std::string Script() {
  std::string path;
  KUtilities::GetScriptsDirectory(path);
  return path + "/HyperVtool.ps1";
}

class HypervTest : public tasktest::TaskTest {
 protected:
  // A cloud job "J" and its Hyper-V source "H".
  void Source(tasktest::Values values) {
    mJob = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/vault"}, {"host", "dav.example"}});
    mTask = AddChild(*mJob, "H", "tasks", values);
    mTask->mScalarValues.emplace("host", "dav.example");
    mTask->mScalarValues.emplace("cache_location", mHome.Path());
  }

  std::unique_ptr<KNode> mJob;
  KNode* mTask = nullptr;
  KTaskDefinition::TaskDefinitions mList;
};

TEST_F(HypervTest, Params) {
  struct Case {
    const char* what;
    // "type:id" and the child's values (owned here: an initializer list
    // would not outlive the table's construction)
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> children;
    const char* machines;
    const char* parameters;
  } cases[] = {
      {"uuid and name side by side: two machines, name first",
       {{"hyperv_sync:a", {{"vm_uuid", "b"}, {"vm_name", "a"}, {"server", "hv1"}}}},
       "/a/;b//;",
       "server=hv1;"},
      {"the first child's parameter stays",
       {{"hyperv_sync:b", {{"server", "second"}}}, {"hyperv_sync:a", {{"server", "first"}, {"vm_name", "n"}}}},
       "/n/;",
       "server=first;"},
      {"a listed machine with its host; one with only a host is skipped",
       {{"hyperv_vms:m1", {{"vm_uuid", "u"}, {"vm_name", "n"}, {"host", "h"}}}, {"hyperv_vms:m2", {{"host", "h2"}}}},
       "u/n/h;",
       ""},
      {"parameters without a machine", {{"hyperv_sync:a", {{"server", "hv1"}}}, {"other:b", {{"vm_name", "x"}}}}, "",
       "server=hv1;"},
  };
  for (const Case& c : cases) {
    auto node = MakeNode("H", "tasks");
    for (const auto& child : c.children) {
      const size_t colon = child.first.find(':');
      KNode* added = AddChild(*node, child.first.substr(colon + 1), child.first.substr(0, colon));
      for (const auto& value : child.second) added->mScalarValues.emplace(value.first, value.second);
    }
    KTaskDefinition::StringMap parameters{{"stale", "x"}};
    KTaskDefinition::VmwareVmSpecs machines{{"old", "", ""}};
    EXPECT_EQ(KTaskDefinition::GetHypervParams(*node, parameters, machines), *c.machines != '\0') << c.what;
    EXPECT_EQ(Machines(machines), c.machines) << c.what;
    std::string text;
    for (const auto& pair : parameters) text += pair.first + "=" + pair.second + ";";
    EXPECT_EQ(text, c.parameters) << c.what;
  }
}

TEST_F(HypervTest, ServerInfo) {
  ASSERT_TRUE(KTaskDefinition::TmpPopulateHypervServerInfo(nullptr, nullptr, mList));
  ASSERT_EQ(mList.mTasks.size(), 1u);
  const KTaskDefinition& task = *mList.mTasks.front();
  EXPECT_EQ(task.mName, "HyperV Server Info");
  EXPECT_EQ(task.mHashId, "HyperV Server Info");
  EXPECT_EQ(task.mType, "exe");
  std::string application;
  KUtilities::GetExecutableDirectory(application);
  EXPECT_EQ(Pieces(task.mCommand), (Strings{"=" + application + "/PowerShell.exe", "NonInteractive=",
                                            "ExecutionPolicy=Unrestricted", "File=\"" + Script() + "\"",
                                            "op=listvms"}));
  EXPECT_EQ(AttributeValues(task, "param"), "line");
  EXPECT_EQ(AttributeValues(task, "stdio"), "hvserver");
  EXPECT_EQ(Value(task.mUi, "visible"), "false");
  EXPECT_EQ(Value(task.mTev, "no_job_id"), "true");
  EXPECT_EQ(Value(task.mTev, "no_stats"), "true");
  EXPECT_EQ(Value(task.mCacheInfo, "task_desc"), "hyperv informational");
  EXPECT_TRUE(task.mDefinitions.empty());
}

TEST_F(HypervTest, BackupGroup) {
  Source({{"task_type", "hyperv_sync"}, {"config_location", "\\\\srv\\data\\cfg\\vm1"}, {"path", "/keep"}});
  AddChild(*mTask, "s", "hyperv_sync", {{"vm_name", "web"}, {"server", "hv1"}, {"backup_type", "full"}});
  AddChild(*mTask, "v", "hyperv_vms", {{"vm_uuid", "U2"}, {"vm_name", "db"}, {"host", "hv2.example"}});
  KNode* volumes = AddChild(*mJob, "pv", "postsync_snapshot_volumes");
  AddChild(*volumes, "a", "src", {{"task_id", "U2"}, {"data_id", "d-7"}});
  ASSERT_TRUE(KTaskDefinition::TmpPopulateHypervSync(mJob.get(), "_1", mTask, 4, mList));

  const std::string suffix = "_" + Md5("group_hyperv_4");
  // Children in name order: the machine of "s" before that of "v".
  EXPECT_EQ(Names(mList), (Strings{"Hyper-V Backup", "Mount \\\\srv\\data", "Snapshot web", "Mount web", "web",
                                   "Remove snapshot web", "Snapshot db", "Mount db", "db", "Remove snapshot db",
                                   "Unmount \\\\srv\\data"}));
  EXPECT_EQ(mList.mTasks.front()->mHashId, "group_hyperv_4");
  const KTaskDefinition& share = *Named(mList, "Mount \\\\srv\\data");
  EXPECT_EQ(share.mType, "map");
  EXPECT_EQ(share.mHashId, "Mount \\\\srv\\data" + suffix);
  EXPECT_EQ(Value(share.mParameters, "host"), "\\\\srv\\data");
  EXPECT_EQ(Value(share.mParameters, "extant"), "share");

  const KTaskDefinition& snapshot = *Named(mList, "Snapshot db");
  EXPECT_EQ(snapshot.mHashId, "Snapshot db" + suffix);
  EXPECT_EQ(Pieces(snapshot.mCommand), (Strings{"=" + Script(), "vmuuid=\"U2\"", "snapname=Tovri_snapshot",
                                                "op=createsnapmount", "backup_type=\"full\"", "server=\"hv1\""}));
  EXPECT_EQ(AttributeValues(snapshot, "stdio"), "hvsnap");
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_id_s1"), "Mount db" + suffix);
  const KTaskDefinition& mount = *Named(mList, "Mount db");
  EXPECT_EQ(Value(mount.mParameters, "strict"), "laxmap");
  EXPECT_EQ(AttributeValues(mount, "tdependency"), snapshot.mHashId);

  const KTaskDefinition& db = *Named(mList, "db");
  EXPECT_EQ(db.mId, "U2");
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_id"), db.mHashId);
  EXPECT_EQ(AttributeValues(db, "subj_map"), "master|include_paths|exclude_paths");
  EXPECT_EQ(AttributeValues(db, "tdependency"), snapshot.mHashId);
  EXPECT_EQ(Value(db.mUi, "parent"), "group_hyperv_4");
  EXPECT_EQ(Value(db.mCacheInfo, "host"), "hv2.example");
  EXPECT_EQ(Value(db.mCacheInfo, "path"), "/keep");  // the node's own path stays first
  EXPECT_EQ(db.mDataId, "d-7");
  const KTaskDefinition& web = *Named(mList, "web");
  EXPECT_EQ(web.mId, "web");
  EXPECT_EQ(web.mDataId, "21" + Md5("web").substr(0, 14));
  EXPECT_EQ(Value(web.mCacheInfo, "host"), "dav.example");

  const KTaskDefinition& removal = *Named(mList, "Remove snapshot web");
  EXPECT_EQ(Pieces(removal.mCommand), (Strings{"=" + Script(), "vmname=\"web\"", "snapname=Tovri_snapshot",
                                               "op=deletesnapmount", "backup_type=\"full\"", "server=\"hv1\""}));
  EXPECT_EQ(AttributeValues(removal, "stdio"), "generic:HyperVtool.ps1");
  EXPECT_EQ(AttributeValues(removal, "tnecessity"), "Snapshot web" + suffix);
  const KTaskDefinition& unmount = *mList.mTasks.back();
  EXPECT_EQ(unmount.mType, "unmap");
  EXPECT_EQ(Value(unmount.mParameters, "target"), "\\\\srv\\data");
  EXPECT_EQ(AttributeValues(unmount, "tdependency"), share.mHashId);
  EXPECT_EQ(AttributeValues(unmount, "error_state"), "1");
}

TEST_F(HypervTest, ConfigurationShareAndMissingMachines) {
  struct Case {
    const char* location;
    const char* mount;  // "" for no share tasks
  } cases[] = {
      {"\\\\srv\\data\\cfg\\vm1", "Mount \\\\srv\\data"},
      {"\\\\srv\\data", "Mount \\\\srv\\data"},
      {"\\\\srv", "Mount \\\\srv"},
      {"C:\\cfg", ""},
  };
  for (const Case& c : cases) {
    KTaskDefinition::TaskDefinitions list;
    Source({{"config_location", c.location}});
    AddChild(*mTask, "s", "hyperv_sync", {{"vm_name", "web"}, {"vm_uuid", ""}});
    tasktest::LevelV level(true);
    testsupport::EventCapture events;
    ASSERT_TRUE(KTaskDefinition::TmpPopulateHypervSync(mJob.get(), "_1", mTask, 1, list));
    const Strings names = Names(list);
    EXPECT_EQ(names.size(), *c.mount ? 7u : 5u) << c.location;  // the machine without an id gets nothing
    EXPECT_EQ(names.at(1), *c.mount ? c.mount : "Snapshot web") << c.location;
    const Strings lines = testsupport::EventCapture::DebugLines(events.Take());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sync task with unidentified Hyper-V VM missing both UUID and name"),
              1)
        << c.location;
  }
  Source({{"path", "/p"}});
  AddChild(*mTask, "s", "hyperv_sync", {{"server", "hv1"}});
  EXPECT_FALSE(KTaskDefinition::TmpPopulateHypervSync(mJob.get(), "_1", mTask, 1, mList));
  EXPECT_TRUE(mList.mTasks.empty());
}

TEST_F(HypervTest, ShadowCopyGroup) {
  const Strings shadow = {"Hyper-V: /Volumes/Data/VMs", "Shadow Copy", "Hyper-V: /Volumes/Data/VMs",
                          "Remove Shadow Copy"};
  struct Case {
    const char* what;
    const char* path;
    const char* type;
    const char* vssSnap;  // "" for none
    bool group;           // the shadow-copy group around the sync
    Strings names;
  } cases[] = {
      {"local path", "/Volumes/Data/VMs", "", "", true, shadow},
      {"vss_snap 0", "/Volumes/Data/VMs", "", "0", true, shadow},
      {"vss_snap -1", "/Volumes/Data/VMs", "", "-1", true, shadow},
      {"job snapshot", "/Volumes/Data/VMs", "", "1", false, {"Hyper-V: /Volumes/Data/VMs"}},
      // The sync-engine builder mounts a share source around its sync.
      {"backslash share",
       "\\\\filer\\vms\\vm1",
       "",
       "",
       false,
       {"Network Drive Sync \\\\filer\\vms\\vm1", "\\\\filer\\vms\\vm1", "Hyper-V: \\\\filer\\vms\\vm1",
        "\\\\filer\\vms\\vm1"}},
      {"slash share", "//filer/vms/vm1", "", "", false, {"Hyper-V: //filer/vms/vm1"}},
      {"network type",
       "/Volumes/Data/VMs",
       "network",
       "",
       false,
       {"Network Drive Sync /Volumes/Data/VMs", "/Volumes/Data/VMs", "Hyper-V: /Volumes/Data/VMs", "/Volumes/Data/VMs"}},
      {"slash then backslash", "/\\x", "", "", true, {"Hyper-V: /\\x", "Shadow Copy", "Hyper-V: /\\x", "Remove Shadow Copy"}},
  };
  for (const Case& c : cases) {
    KTaskDefinition::TaskDefinitions list;
    Source({{"path", c.path}});
    if (*c.type) mTask->mScalarValues.emplace("type", c.type);
    if (*c.vssSnap) mJob->mScalarValues.emplace("vss_snap", c.vssSnap);
    ASSERT_TRUE(KTaskDefinition::TmpPopulateHyperV(mJob.get(), mTask, list, "Job snapshot")) << c.what;
    EXPECT_EQ(Names(list), c.names) << c.what;
    const std::vector<KTaskDefinition*> tasks(list.mTasks.begin(), list.mTasks.end());
    const KTaskDefinition* found = nullptr;
    for (const KTaskDefinition* task : tasks)
      if (task->mId == "H" && task->mType == "exe") found = task;
    ASSERT_NE(found, nullptr) << c.what;
    const KTaskDefinition& sync = *found;
    // A backslash is an ordinary name byte in the destination's address.
    std::string escaped;
    for (const char* p = c.path; *p; ++p) escaped += *p == '\\' ? std::string("%5c") : std::string(1, *p);
    EXPECT_EQ(Value(sync.mParameters, "slave"), "https://dav.example/vault/Hyper-V/" + escaped) << c.what;
    const std::string start = std::string(c.path).substr(0, 2);
    const bool network = *c.type || start == "//" || start == "\\\\";
    EXPECT_EQ(AttributeValues(sync, "subj_snap"), network ? "" : "master") << c.what;
    if (c.group) {
      ASSERT_EQ(tasks.size(), 4u) << c.what;
      const std::string group = "Group Hyper-V_" + Md5(c.path);
      EXPECT_EQ(tasks[0]->mHashId, group) << c.what;
      EXPECT_EQ(tasks[1]->mHashId, "Hyper-V snapshot_" + Md5(c.path)) << c.what;
      EXPECT_EQ(tasks[1]->mType, "snap") << c.what;
      EXPECT_EQ(AttributeValues(*tasks[1], "error_state"), "1") << c.what;
      EXPECT_EQ(AttributeValues(sync, "tdependency"), tasks[1]->mHashId) << c.what;
      EXPECT_EQ(Value(sync.mUi, "parent"), group) << c.what;
      EXPECT_EQ(tasks[3]->mHashId, "Hyper-V unsnapshot_" + Md5(c.path)) << c.what;
      EXPECT_EQ(tasks[3]->mType, "unsnap") << c.what;
      EXPECT_EQ(AttributeValues(*tasks[3], "tdependency"), tasks[1]->mHashId) << c.what;
    } else {
      for (const KTaskDefinition* task : tasks) EXPECT_NE(task->mType, "snap") << c.what;
      // (a share source waits on its mount, in the builder's group)
      if (network) {
        EXPECT_EQ(AttributeValues(sync, "tdependency").find("Job snapshot"), std::string::npos) << c.what;
      } else {
        EXPECT_EQ(AttributeValues(sync, "tdependency"), "Job snapshot") << c.what;
        EXPECT_EQ(Value(sync.mUi, "parent"), "<absent>") << c.what;
      }
    }
  }
}

TEST_F(HypervTest, LocalCopyNameAndOwnDestination) {
  struct Case {
    const char* first;   // "enabled" of the first local-copy child ("" for none)
    const char* second;  // of a second one
    const char* name;
  } cases[] = {
      {"1", "0", "/srv/vms"},
      {"0", "1", "Hyper-V: /srv/vms"},
      {"", "", "Hyper-V: /srv/vms"},
  };
  for (const Case& c : cases) {
    KTaskDefinition::TaskDefinitions list;
    Source({{"path", "/srv/vms"}, {"dst_path", "/own"}});
    mJob->mScalarValues.emplace("vss_snap", "1");
    if (*c.first) AddChild(*mTask, "lc1", "localcopy", {{"enabled", c.first}, {"dst_path", "/copy1"}});
    if (*c.second) AddChild(*mTask, "lc2", "localcopy", {{"enabled", c.second}, {"dst_path", "/copy2"}});
    ASSERT_TRUE(KTaskDefinition::TmpPopulateHyperV(mJob.get(), mTask, list, "S")) << c.first;
    const KTaskDefinition* sync = nullptr;
    for (const KTaskDefinition* task : list.mTasks)
      if (task->mId == "H") sync = task;
    ASSERT_NE(sync, nullptr) << c.first;
    EXPECT_EQ(sync->mName, c.name) << c.first;
    EXPECT_EQ(Value(sync->mParameters, "slave"), "https://dav.example/vault/own") << c.first;  // the node's own
  }
}

}  // namespace
