// The local copy of a sync task: its paths by task type, the group around
// the cloud sync and the local-copy sync, the helper tasks (commands,
// dependencies, groups, mapped pieces) with safe and parallel on or off and
// on a mounted share, and the checks that leave the cloud sync alone with a
// notice (missing settings, names that would leave their directory level, a
// destination that is not a clean absolute path).
#include <gtest/gtest.h>

#include <memory>

#include "TaskNodes.h"
#include "ZarazOvevOridari/tasks/KCacheRequests.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "support/EventCapture.h"

namespace {

using tasktest::AddChild;
using tasktest::AttributeValues;
using tasktest::MakeNode;
using tasktest::Md5;
using tasktest::Pieces;
using tasktest::Value;
using Strings = std::vector<std::string>;

// Plans sync tasks that carry a local copy and compares the resulting list of definitions, entry
// by entry, with what is expected. A test shapes a task node, mostly through Node, passes it to
// Build and reads the plan back from mList by position, by id prefix or by the local-copy sync's
// hash id. Planning also depends on two process-wide settings, the system name and the pending
// removals, so SetUp fixes both and TearDown clears them. Build replaces mList, so references and
// pointers taken from an earlier plan must not be used after it. The refusal test bypasses Build
// and calls the local-copy step directly, to see its return value and its notices.
class LocalCopyTest : public tasktest::TaskTest {
 protected:
  void SetUp() override {
    tasktest::TaskTest::SetUp();
    KConfigManager::_Set("system_name", "studio-7");
    // A removal entry left in the settings would change the manifest mode that the tests expect,
    // so every test starts without one.
    KConfigManager::_Remove(kcache::kRemovalKey);
    KUtilities::GetScriptsDirectory(mScript);
    mScript += "/LocalCopyHelper.sh";
  }
  void TearDown() override {
    KConfigManager::_Remove("system_name");
    KConfigManager::_Remove(kcache::kRemovalKey);
    tasktest::TaskTest::TearDown();
  }
  // A task node of the type and path with an enabled local copy into the prefix.
  std::unique_ptr<KNode> Node(const std::string& type, const std::string& path, tasktest::Values copy = {},
                              const std::string& prefix = "/Volumes/Backup") {
    auto node = MakeNode("t", "tasks", {{"task_type", type.c_str()}, {"path", path.c_str()}});
    KNode* local = AddChild(*node, "lc", "localcopy", {{"enabled", "1"}, {"dst_path_prefix", prefix.c_str()}});
    for (const auto& value : copy) local->mScalarValues.emplace(value.first, value.second);
    return node;
  }
  // Plans the node into a fresh list as the job's plan does; the ids in order.
  Strings Build(const KNode& node) {
    // The previous list goes away here, and with it whatever At or Find returned from it.
    mList = std::make_unique<KTaskDefinition::TaskDefinitions>();
    auto task = std::make_unique<KTaskDefinition>();
    task->mId = node.mId;
    task->mHashId = node.mId;
    task->mType = "exe";
    KTaskDefinition::TmpPopulateTaskDefinition(mJob.get(), "_S", &node, *task, *mList, false);
    // Ownership depends on the outcome: a task that the planning put into the list is given up
    // here, since deleting it would leave the list with a dangling entry. One that was not
    // inserted is still freed by the unique_ptr.
    if (mList->Contains(task.get())) task.release();
    Strings ids;
    // These are the plain ids, which need not be unique: the cloud sync and the local-copy sync
    // both appear as "t". The hash ids tell them apart.
    for (const KTaskDefinition* t : mList->mTasks) ids.push_back(t->mId);
    return ids;
  }
  // There is no range check, and stepping past the end of the list is undefined, so i must be
  // below the number of planned definitions.
  const KTaskDefinition& At(size_t i) { return **std::next(mList->mTasks.begin(), static_cast<long>(i)); }
  // Returns the first match in list order, or nullptr. A prefix is enough because the helper ids
  // end in a type id and a digest of the relative path.
  const KTaskDefinition* Find(const std::string& idPrefix) {
    for (const KTaskDefinition* t : mList->mTasks)
      if (t->mId.rfind(idPrefix, 0) == 0) return t;
    return nullptr;
  }
  // The local-copy sync's destination ("slave").
  std::string Slave() {
    for (const KTaskDefinition* t : mList->mTasks)
      if (t->mHashId.rfind("local_copy_", 0) == 0) return Value(t->mParameters, "slave");
    return "<none>";
  }

  std::unique_ptr<KNode> mJob = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/dav"}, {"host", "h"}});
  std::unique_ptr<KTaskDefinition::TaskDefinitions> mList;
  std::string mScript;
};

TEST_F(LocalCopyTest, SafeAndParallelDataSource) {
  // Neither "safe" nor "parallel" is set, so this is the default plan: the copy is written to an
  // in-progress folder first, and the definitions share an execution group, except the cleanup.
  auto node = Node("datasource", "/Users/alice/Documents");
  const Strings ids = Build(*node);
  const std::string relative = "system_root/Users/alice/Documents";
  // The 10 is the type id of "datasource", and the digest covers the relative path only, not the
  // destination or the system name. The group and the helper tasks all end in this tag.
  const std::string tag = "10_" + Md5(relative);
  const std::string group = "Sync datasource_" + tag;
  ASSERT_EQ(ids, (Strings{group, "t", "prepare_current_" + tag, "t", "make_current_" + tag, "lc_cleanup_" + tag}));
  EXPECT_EQ(At(0).mName, "Sync /Users/alice/Documents");
  EXPECT_EQ(Value(At(0).mCacheInfo, "task_desc"), "group");

  const KTaskDefinition& cloud = At(1);
  EXPECT_EQ(cloud.mName, "/Users/alice/Documents to Cloud");
  EXPECT_EQ(Value(cloud.mUi, "parent"), group);
  EXPECT_EQ(AttributeValues(cloud, "exe_group"), group);

  const std::string base = "/Volumes/Backup/SYNC_LOCAL/studio-7";
  const std::string inProgress = base + "/studio-7_datasource_InProgress";
  // Destinations have a counterpart in an older layout. For the copy itself the top folder
  // differs, TovriLocal instead of SYNC_LOCAL; for the cache below, the top folder stays and only
  // SYNC_CACHE turns into TOVRI_CACHE.
  const std::string oldInProgress = "/Volumes/Backup/TovriLocal/studio-7/studio-7_datasource_InProgress";
  const KTaskDefinition& sync = At(3);
  EXPECT_EQ(sync.mHashId.rfind("local_copy_10_", 0), 0u);
  EXPECT_EQ(sync.mName, "/Users/alice/Documents to /Volumes/Backup");
  EXPECT_EQ(Value(sync.mUi, "parent"), group);
  EXPECT_EQ(Value(sync.mParameters, "slave"), inProgress + "/" + relative);
  EXPECT_EQ(Value(sync.mParameters, "slave_obsolete"), oldInProgress + "/" + relative);
  EXPECT_EQ(Value(sync.mParameters, "cache_path"), base + "/SYNC_CACHE/TovriHarbor/cache");
  EXPECT_EQ(Value(sync.mParameters, "cache_path_obsolete"), base + "/TOVRI_CACHE/TovriHarbor/cache");
  EXPECT_EQ(Value(sync.mParameters, "manifest_mode"), "none");
  EXPECT_EQ(Value(sync.mParameters, "subfile_mode"), "none");
  EXPECT_EQ(Value(sync.mParameters, "allow_delete"), "");
  EXPECT_EQ(Value(sync.mParameters, "initdir"), "");
  EXPECT_EQ(AttributeValues(sync, "exe_group"), group);
  // The dependencies form the chain prepare, sync, make_current. This link keeps the sync from
  // starting before the in-progress folder has been prepared.
  EXPECT_EQ(AttributeValues(sync, "tdependency"), "prepare_current_" + tag);
  EXPECT_EQ(Value(sync.mCacheInfo, "task_desc"), "sync local");
  EXPECT_EQ(Value(sync.mDefinitions, "1"), "Syncing %name");

  const KTaskDefinition& prepare = At(2);
  EXPECT_EQ(prepare.mName, "Prepare for Local Copy");
  EXPECT_EQ(Pieces(prepare.mCommand), (Strings{"=" + mScript, "-c=prepare", "-t=\"" + inProgress + "\"",
                                                "-m=\"" + oldInProgress + "\""}));
  EXPECT_EQ(prepare.mCommand.ShortPrefix() + prepare.mCommand.LongPrefix(), "--");
  EXPECT_EQ(AttributeValues(prepare, "tdependency"), "preverifyPS");
  EXPECT_EQ(AttributeValues(prepare, "param"), "line");
  EXPECT_EQ(AttributeValues(prepare, "exe_group"), group);
  // The destination is a plain local path, so no argument has to be mapped to a mount.
  // MountedDestination shows the same task with a list here.
  EXPECT_EQ(AttributeValues(prepare, "subj_map"), "");
  EXPECT_EQ(Value(prepare.mUi, "parent"), group);
  EXPECT_EQ(Value(prepare.mCacheInfo, "task_desc"), "localcopy prepare");
  EXPECT_EQ(Value(prepare.mDefinitions, "1"), "%name in progress");

  const KTaskDefinition& update = At(4);
  // The final path is handed over in two parts: ".../system_root/Users/alice" as -t and
  // "Documents" as -n, while -s is the folder the sync has just filled.
  EXPECT_EQ(Pieces(update.mCommand),
            (Strings{"=" + mScript, "-c=makeCurrent", "-s=\"" + inProgress + "/" + relative + "\"",
                     "-t=\"" + base + "/system_root/Users/alice\"", "-n=\"Documents\""}));
  // The dependency uses the hash id; the plain id "t" would not say whether the cloud sync or the
  // local one is meant.
  EXPECT_EQ(AttributeValues(update, "tdependency"), sync.mHashId);
  EXPECT_EQ(AttributeValues(update, "exe_group"), group);
  const KTaskDefinition& cleanup = At(5);
  EXPECT_EQ(Pieces(cleanup.mCommand), (Strings{"=" + mScript, "-c=cleanup", "-t=\"" + inProgress + "\""}));
  // The cleanup hangs on the prepare task alone, not on the sync or on make_current, and it stays
  // outside the execution group.
  EXPECT_EQ(AttributeValues(cleanup, "tdependency"), prepare.mHashId);
  EXPECT_EQ(AttributeValues(cleanup, "exe_group"), "");
}

TEST_F(LocalCopyTest, NotSafeNotParallelKeepsItsManifest) {
  auto node = Node("datasource", "/data", {{"safe", "0"}, {"parallel", "true"}, {"manifest", "input_only"}});
  // A second enabled local copy, added later and with a lower id than "lc". Only one of the two is
  // planned: the list has a single local sync, and its destination is the one from "lc".
  AddChild(*node, "aa", "localcopy", {{"enabled", "true"}, {"dst_path_prefix", "/elsewhere"}});
  const Strings ids = Build(*node);
  ASSERT_EQ(ids.size(), 4u);  // group, cloud, prepare, sync
  // With "safe" off the sync writes straight to the final path. There is no in-progress folder in
  // it, and so no make_current or cleanup task either.
  const std::string destination = "/Volumes/Backup/SYNC_LOCAL/studio-7/system_root/data";
  EXPECT_EQ(Slave(), destination);
  const KTaskDefinition& sync = At(3);
  EXPECT_EQ(Value(sync.mParameters, "manifest_mode"), "input_only");
  EXPECT_EQ(Value(sync.mParameters, "slave_obsolete"), "/Volumes/Backup/TovriLocal/studio-7/system_root/data");
  // "parallel" is true here, and no definition gets an execution group. In the default plan above,
  // the group's id is set as exe_group.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(AttributeValues(At(i), "exe_group"), "") << ids[i];
  EXPECT_EQ(Pieces(At(2).mCommand),
            (Strings{"=" + mScript, "-c=prepare", "-s=\"/data\"", "-t=\"" + destination + "\"",
                     "-m=\"/Volumes/Backup/TovriLocal/studio-7/system_root/data\""}));

  // A pending removal of the local manifest rebuilds it.
  KConfigManager::_Set(kcache::kRemovalKey, KConfigManager::StringList{"t:local:manifest"});
  Build(*node);
  // The entry names the task "t", and output_only takes the place of the input_only configured on
  // the node. At(3) reads the new list, since Build has run again.
  EXPECT_EQ(Value(At(3).mParameters, "manifest_mode"), "output_only");
}

TEST_F(LocalCopyTest, RelativePathsByTaskType) {
  struct Case {
    const char* type;
    const char* path;
    tasktest::Values values;
    const char* relative;
    const char* obsolete;  // the obsolete destination's relative part
    const char* group;
  };
  // The rows fix how the relative part is derived. A NetApp path loses its colon, so
  // "filer1:/vol/data" becomes "filer1/vol/data", unless dst_path replaces it. "E:" becomes "E"
  // plus the format's extension, vhd by default, while "/dev/disk2" has no trailing colon and gets
  // no extension. The img format is special: its older location is VOLUME/E.vhd, not a name below
  // TOVRI_VOLUME. A datasource path is appended without a separator, hence "system_roota/b".
  const Case cases[] = {
      {"sqlserver", "db", {{"sql_backup_type", "mdb"}}, "SQL Server/whole", "SQL Server/whole", "Sync SQL"},
      {"sqlserver", "db", {{"sql_instance", "MSSQL"}}, "SQL Server/MSSQL", "SQL Server/MSSQL", "Sync MSSQL"},
      {"systemstate", "s", {}, "Windows System State", "Windows System State", "Sync System State Backup"},
      {"exchange", "x", {}, "Exchange", "Exchange", "Sync MS Exchange"},
      {"netapp", "filer1:/vol/data", {}, "NetApp/filer1/vol/data", "NetApp/filer1/vol/data", "Sync filer1:/vol/data"},
      {"netapp", "filer1:/vol/data", {{"dst_path", "f/v"}}, "NetApp/f/v", "NetApp/f/v", "Sync filer1:/vol/data"},
      {"datavolume", "E:", {}, "VOLUME/E.vhd", "TOVRI_VOLUME/E.vhd", "Sync Image E:"},
      {"datavolume", "E:", {{"format", "img"}}, "VOLUME/E.img", "VOLUME/E.vhd", "Sync Image E:"},
      {"datavolume", "E:", {{"format", "vhdx"}}, "VOLUME/E.vhdx", "TOVRI_VOLUME/E.vhdx", "Sync Image E:"},
      {"datavolume", "/dev/disk2", {{"format", "vhdx"}}, "VOLUME//dev/disk2", "TOVRI_VOLUME//dev/disk2",
       "Sync Image /dev/disk2"},
      {"hyperv", "vm1", {}, "Hyper-V/vm1", "Hyper-V/vm1", "Sync Hyper-V vm1"},
      {"datasource", "a/b", {}, "system_roota/b", "system_roota/b", "Sync a/b"},
      {"other", "/o", {}, "/o", "/o", "Sync /o"},
  };
  for (const Case& c : cases) {
    // With "safe" off, Slave() is the final path, so it can be compared without the in-progress
    // folder.
    auto node = Node(c.type, c.path, {{"safe", "0"}});
    for (const auto& value : c.values) node->mScalarValues.emplace(value.first, value.second);
    Build(*node);
    const std::string current = "/Volumes/Backup/SYNC_LOCAL/studio-7";
    std::string expected = current, obsolete = "/Volumes/Backup/TovriLocal/studio-7";
    KUtilities::AppendDirectory(expected, c.relative, '/');
    KUtilities::AppendDirectory(obsolete, c.obsolete, '/');
    EXPECT_EQ(Slave(), expected) << c.type << " " << c.path;
    EXPECT_EQ(At(0).mName, c.group) << c.type;
    // The digest is taken from the relative part exactly as the table has it, so a changed
    // derivation of that path also changes the group's id.
    EXPECT_EQ(At(0).mId, std::string("Sync ") + c.type + "_" + KTaskDefinition::GetTaskTypeId(c.type) + "_" +
                             Md5(c.relative));
    // The sync is the last entry only because this plan has neither the tasks of a safe copy nor
    // an unmap behind it.
    const KTaskDefinition* sync = mList->mTasks.back();
    EXPECT_EQ(Value(sync->mParameters, "slave_obsolete"), obsolete) << c.type << " " << c.path;
  }
}

TEST_F(LocalCopyTest, RootOfAShareAndADataVolumeImage) {
  // A network source's root: the destination ends behind the system name.
  auto root = Node("datasource", "/", {}, "/Volumes/Backup");
  root->mScalarValues.emplace("type", "network");
  root->mScalarValues.emplace("dst_path", "/share");
  Build(*root);
  const KTaskDefinition* update = Find("make_current_");
  ASSERT_NE(update, nullptr);
  // The in-progress folder is itself the source, with nothing appended. The final path
  // SYNC_LOCAL/studio-7 is split at its last component, so the system name ends up as -n.
  EXPECT_EQ(Pieces(update->mCommand),
            (Strings{"=" + mScript, "-c=makeCurrent", "-s=\"/Volumes/Backup/SYNC_LOCAL/studio-7/studio-7_datasource_InProgress\"",
                     "-t=\"/Volumes/Backup/SYNC_LOCAL\"", "-n=\"studio-7\""}));
  const KTaskDefinition* sync = nullptr;
  for (const KTaskDefinition* t : mList->mTasks)
    if (t->mHashId.rfind("local_copy_", 0) == 0) sync = t;
  ASSERT_NE(sync, nullptr);
  // Only the source is listed, because it is the network side here; the destination is a local
  // folder.
  EXPECT_EQ(AttributeValues(*sync, "subj_map"), "master");

  // A data-volume image keeps its container in the copy as in the cloud.
  auto image = Node("datavolume", "/dev/E:", {}, "/Volumes/Backup");
  image->mScalarValues.emplace("format", "vhdx");
  Build(*image);
  // Both syncs must carry the same filter, the cloud one at index 1 and the local one at index 3.
  // The colon of "/dev/E:" gives way to the extension, which makes "E.vhdx".
  EXPECT_EQ(Value(At(1).mParameters, "slave_filter"), "mode=vhdx");
  EXPECT_EQ(Value(At(3).mParameters, "slave_filter"), "mode=vhdx");
  EXPECT_EQ(Value(At(3).mParameters, "slave"),
            "/Volumes/Backup/SYNC_LOCAL/studio-7/studio-7_datavolume_InProgress/VOLUME//dev/E.vhdx");
}

TEST_F(LocalCopyTest, MountedDestination) {
  auto node = Node("datasource", "/data", {}, " --source=srv:/backup --target=/mnt/lc --type=nfs");
  const Strings ids = Build(*node);
  // The six definitions of a safe copy plus three for the mount: an inner group, the map and the
  // unmap. The unmap comes last, behind the helper tasks that still work on the share.
  ASSERT_EQ(ids.size(), 9u);
  Strings kinds;
  for (const KTaskDefinition* t : mList->mTasks) kinds.push_back(t->mType);
  EXPECT_EQ(kinds, (Strings{"unknown", "exe", "unknown", "map", "exe", "exe", "exe", "exe", "unmap"}));
  EXPECT_EQ(Value(At(3).mParameters, "host"), "srv:/backup");
  const KTaskDefinition& sync = At(5);
  // The path starts with the share, "srv:/backup", not with the mount point "/mnt/lc". The
  // subj_map attribute below names the parameters that hold such a path.
  EXPECT_EQ(Value(sync.mParameters, "slave"),
            "srv:/backup/SYNC_LOCAL/studio-7/studio-7_datasource_InProgress/system_root/data");
  EXPECT_EQ(Value(At(3).mParameters, "target"), "/mnt/lc");
  EXPECT_EQ(AttributeValues(sync, "subj_map"), "slave|slave_obsolete|cache_path|cache_path_obsolete");
  // The groups are nested: the sync and the prepare task sit in the mount's group, which sits in
  // the task's own group.
  EXPECT_EQ(Value(sync.mUi, "parent"), ids[2]);
  EXPECT_EQ(Value(At(2).mUi, "parent"), ids[0]);
  EXPECT_EQ(AttributeValues(At(4), "subj_map"), "-s|-t|-m");
  EXPECT_EQ(AttributeValues(At(6), "subj_map"), "-s|-t");
  EXPECT_EQ(AttributeValues(At(7), "subj_map"), "-t");
  EXPECT_EQ(Value(At(4).mUi, "parent"), ids[2]);
  // The prepare task waits for the mount as the sync did.
  EXPECT_EQ(AttributeValues(At(4), "tdependency"), "preverifyPS|" + At(3).mHashId);
  // Several values of one attribute are joined with "|". The sync waits for the map and for the
  // prepare task, where without a mount it waits for the prepare task only.
  EXPECT_EQ(AttributeValues(sync, "tdependency"), At(3).mHashId + "|" + At(4).mHashId);
}

// A failed check leaves the cloud sync as it was, without a group, and says
// so: names that would leave their directory level and destinations that
// are not clean absolute paths are refused.
TEST_F(LocalCopyTest, FailedChecksLeaveTheCloudSyncAlone) {
  struct Case {
    const char* type;
    tasktest::Values values;  // of the task node; "path" "-" removes the path
    tasktest::Values copy;
    const char* systemName;
    const char* why;
  };
  // The SQL instance and the system name must be a single path component, so "a/b" is refused as
  // well as "..". The NetApp path may have several components and is refused only for "." or "..".
  // The row with an empty system name relies on the job having no "user" value yet.
  const Case cases[] = {
      {"datasource", {{"path", "-"}}, {}, "studio-7", "no local copy: the task has no source path"},
      {"sqlserver", {}, {}, "studio-7", "no local copy: the task has no SQL instance"},
      {"sqlserver", {{"sql_instance", "../x"}}, {}, "studio-7", "no local copy: the SQL instance is not one path component"},
      {"netapp", {{"dst_path", "a/../../b"}}, {}, "studio-7",
       "no local copy: the NetApp destination path holds \".\" or \"..\""},
      {"datasource", {}, {{"dst_path_prefix", ""}}, "studio-7", "no local copy: the task has no destination"},
      {"datasource", {}, {{"dst_path_prefix", "backup"}}, "studio-7",
       "no local copy: the destination is not an absolute path without \".\" or \"..\""},
      {"datasource", {}, {{"dst_path_prefix", "/Volumes/../etc"}}, "studio-7",
       "no local copy: the destination is not an absolute path without \".\" or \"..\""},
      {"datasource", {}, {{"dst_path_prefix", " --source=-o --target=/mnt"}}, "studio-7",
       "no local copy: its mount description is refused: its source begins with \"-\""},
      {"datasource", {}, {}, "", "no local copy: no system name is known"},
      {"datasource", {}, {}, "..", "no local copy: the system name is not one path component"},
      {"datasource", {}, {}, "a/b", "no local copy: the system name is not one path component"},
  };
  for (const Case& c : cases) {
    KConfigManager::_Set("system_name", c.systemName);
    auto node = MakeNode("t", "tasks", {{"task_type", c.type}, {"path", "/data"}});
    for (const auto& value : c.values) {
      if (std::string(value.second) == "-")
        node->mScalarValues.erase(value.first);
      else
        node->mScalarValues.emplace(value.first, value.second);
    }
    KNode* local = AddChild(*node, "lc", "localcopy", {{"enabled", "1"}});
    // The default destination is added only if the case brings no values of its own, so an empty
    // or relative dst_path_prefix from the table is the one that gets checked.
    if (!c.copy.size()) local->mScalarValues.emplace("dst_path_prefix", "/Volumes/Backup");
    for (const auto& value : c.copy) local->mScalarValues.emplace(value.first, value.second);
    KTaskDefinition::TaskDefinitions list;
    auto* cloud = new KTaskDefinition;
    cloud->mName = "cloud";
    // Name and parent get recognisable values because a successful local copy rewrites both; any
    // change made before a check fails would show below.
    cloud->mUi["parent"] = "outer";
    list.InsertTaskAtEnd(cloud);
    testsupport::EventCapture events;
    // The step is called directly, since Build does not report whether a local copy was planned.
    EXPECT_FALSE(KTaskDefinition::TmpPopulateLocalCopy(mJob.get(), node.get(), *cloud, list)) << c.why;
    EXPECT_EQ(list.mTasks.size(), 1u) << c.why;
    EXPECT_EQ(cloud->mName, "cloud");
    EXPECT_EQ(Value(cloud->mUi, "parent"), "outer");
    EXPECT_TRUE(cloud->mAttributes.empty());
    auto notices = testsupport::EventCapture::WithCode(events.Take(), ktaskdef::kTaskNotPlannedNotice);
    ASSERT_EQ(notices.size(), 1u) << c.why;
    // The notice carries the job's id, the task's id and the reason, in this order.
    EXPECT_EQ(notices[0].fields, (Strings{"J", "t", c.why}));
  }
  // No enabled local copy is no failure: nothing to say.
  KConfigManager::_Set("system_name", "studio-7");
  KTaskDefinition::TaskDefinitions list;
  auto* cloud = new KTaskDefinition;
  list.InsertTaskAtEnd(cloud);
  testsupport::EventCapture events;
  auto plain = Node("datasource", "/data");
  plain->mChildren["lc"]->mScalarValues.find("enabled")->second = "0";
  // A disabled copy returns false just like a failed check, so only the absence of a notice tells
  // the two apart.
  EXPECT_FALSE(KTaskDefinition::TmpPopulateLocalCopy(mJob.get(), plain.get(), *cloud, list));
  EXPECT_TRUE(testsupport::EventCapture::Notices(events.Take()).empty());

  // The job's user stands in for a missing system name.
  KConfigManager::_Set("system_name", "");
  // This must stay behind the loop above: with a user on the job, the case with the empty system
  // name would find a substitute and no longer be refused.
  mJob->mScalarValues.emplace("user", "ana");
  Build(*Node("datasource", "/data", {{"safe", "0"}}));
  EXPECT_EQ(Slave(), "/Volumes/Backup/SYNC_LOCAL/ana/system_root/data");
}

}  // namespace
