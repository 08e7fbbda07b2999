// The sync-engine task of a task node: ids, endpoints (standard, recovery,
// local copy, data-volume images), engine options, throttle texts,
// placement, descriptions and the cache table (the same endpoints from a
// job whose passwords are kept scrambled); tasks that lack what they sync are
// refused with a notice. Also the log uploads.
#include <gtest/gtest.h>

#include <memory>

#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "TaskNodes.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "support/EventCapture.h"

namespace {

using tasktest::AddChild;
using tasktest::AttributeValues;
using tasktest::MakeNode;
using tasktest::Md5;
using tasktest::Value;
using Strings = std::vector<std::string>;

class SyncTaskTest : public tasktest::TaskTest {
 protected:
  // Builds the task of `node` for `job` into mList (stamp "_S"); the
  // definition, or null when it was left unplaced.
  KTaskDefinition* Build(const KNode& job, const KNode& node, bool pre = false, const std::string& name = "") {
    auto task = std::make_unique<KTaskDefinition>();
    task->mId = node.mId;
    task->mHashId = node.mId;
    task->mType = "exe";
    task->mName = name;
    KTaskDefinition::TmpPopulateTaskDefinition(&job, "_S", &node, *task, mList, pre);
    return mList.Contains(task.get()) ? task.release() : nullptr;
  }
  KTaskDefinition::TaskDefinitions mList;
};

TEST_F(SyncTaskTest, GuardsLeaveTheDefinitionUnplaced) {
  auto job = MakeNode("J", "job");
  auto other = MakeNode("x", "schedule", {{"path", "/a"}});
  EXPECT_EQ(Build(*job, *other), nullptr);

  // A cache request job's task node is the cache builder's alone.
  auto cache = MakeNode("J", "job", {{"type", "RemoveCache"}});
  auto task = MakeNode("t", "tasks", {{"path", "/a"}});
  KTaskDefinition* removal = Build(*cache, *task);
  ASSERT_NE(removal, nullptr);
  EXPECT_EQ(Value(removal->mParameters, "remove_cache"), "");
  EXPECT_EQ(removal->mParameters.count("slave"), 0u);
  mList.mTasks.remove(removal);
  delete removal;

  testsupport::EventCapture events;
  auto pathless = MakeNode("p", "tasks", {{"task_type", "datasource"}});
  EXPECT_EQ(Build(*job, *pathless), nullptr);
  auto restore = MakeNode("R", "job", {{"type", "restore"}});
  auto source = MakeNode("s", "src", {{"path", "/a"}});
  EXPECT_EQ(Build(*restore, *source), nullptr);
  auto notices = testsupport::EventCapture::WithCode(events.Take(), 386);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].fields, (Strings{"J", "p", "the task has no \"path\""}));
  EXPECT_EQ(notices[1].fields, (Strings{"R", "s", "the restore job has no \"dst_path\""}));
  EXPECT_TRUE(mList.mTasks.empty());
}

TEST_F(SyncTaskTest, NamesIdsAndHashIds) {
  auto job = MakeNode("J", "job");
  auto plain = MakeNode("t7", "tasks", {{"path", "/Users"}, {"data_id", "~"}});
  KTaskDefinition* a = Build(*job, *plain);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->mName, "/Users");
  EXPECT_EQ(a->mHashId, "t7_" + Md5("/Users0_S"));
  EXPECT_EQ(a->mDataId, "");

  auto typed = MakeNode("t8", "tasks", {{"path", "/Users"}, {"task_type", "datasource"}, {"data_id", ""}});
  KTaskDefinition* b = Build(*job, *typed);
  EXPECT_EQ(b->mHashId, "10_" + Md5("/Users1_S"));  // one definition already in the list
  EXPECT_EQ(b->mDataId, "101547cfa9919ecd");

  auto given = MakeNode("t9", "tasks", {{"path", "/Users"}, {"task_type", "datasource"}, {"data_id", "D1"}});
  EXPECT_EQ(Build(*job, *given)->mDataId, "D1");

  const bool all[KDebugLevelCount] = {true, true, true};
  const bool usual[KDebugLevelCount] = {true, false, false};
  KEventPublisher::_GetInstance()->SetComponentLevels(ktaskdef::ComponentId(), all);
  testsupport::EventCapture events;
  KTaskDefinition* named = Build(*job, *plain, false, "Logs");
  EXPECT_EQ(named->mName, "Logs");
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            (Strings{"Retaining task's predefined name Logs"}));
  KEventPublisher::_GetInstance()->SetComponentLevels(ktaskdef::ComponentId(), usual);

  auto restore = MakeNode("R", "job", {{"type", "restore"}, {"dst_path", "/back"}});
  auto source = MakeNode("s", "src", {{"path", "/p"}, {"task_type", "datasource"}});
  EXPECT_EQ(Build(*restore, *source)->mHashId, "recover_" + Md5("/p4_S"));
  auto local = MakeNode("l", "tasks", {{"path", "/p"}, {"task_type", "datasource"}, {"copy_type", "localcopy"},
                                       {"dst_path", "/copy"}});
  EXPECT_EQ(Build(*job, *local)->mHashId, "local_copy_10_" + Md5("/p5_S"));
}

TEST_F(SyncTaskTest, EndpointsAndCredentials) {
  auto job = MakeNode("J", "job", {{"user", "u@x"}, {"pass", "job pw"}, {"host", "jobhost"}, {"dst_prefix", "/vault"}});
  struct Case {
    const char* name;
    tasktest::Values task;
    const char* master;
    const char* slave;
  };
  const Case cases[] = {
      {"own password for the destination", {{"path", "/a b"}, {"pass", "t:pw"}, {"host", "h1"}},
       "/a b", "https://u%40x:t%3apw@h1/vault/a%20b"},
      {"a netapp task's own password is not used", {{"path", "/a"}, {"pass", "t:pw"}, {"task_type", "netapp"}},
       "/a", "https://u%40x:job%20pw@jobhost/vault/a"},
      {"a source prefix without host gets an empty host",
       {{"path", "/a"}, {"prefix", "/src"}, {"user", "su"}, {"pass", "sp"}},
       "https://su:sp@/src/a", "https://u%40x:sp@jobhost/vault/a"},
      {"dst_path over path", {{"path", "/a"}, {"dst_path", "/elsewhere"}}, "/a",
       "https://u%40x:job%20pw@jobhost/vault/elsewhere"},
  };
  // The same with the passwords kept scrambled, as a delivered job keeps them.
  auto scrambledJob = std::make_unique<KNode>(*job);
  knodesecrets::ScrambleTree(*scrambledJob);
  for (const KNode* owner : {job.get(), scrambledJob.get()})
    for (const Case& c : cases) {
      auto node = MakeNode("t", "tasks", c.task);
      if (owner == scrambledJob.get()) knodesecrets::ScrambleTree(*node);
      KTaskDefinition* task = Build(*owner, *node);
      ASSERT_NE(task, nullptr) << c.name;
      EXPECT_EQ(Value(task->mParameters, "master"), c.master) << c.name;
      EXPECT_EQ(Value(task->mParameters, "rawmaster"), c.master) << c.name;
      EXPECT_EQ(Value(task->mParameters, "slave"), c.slave) << c.name;
    }
  auto obsolete = MakeNode("o", "tasks", {{"path", "/a"}, {"path_obsolete", "/old"}, {"dst_path_obsolete", "/was"}});
  KTaskDefinition* task = Build(*job, *obsolete);
  EXPECT_EQ(Value(task->mParameters, "rawmaster_obsolete"), "/old");
  EXPECT_EQ(Value(task->mParameters, "slave_obsolete"), "https://u%40x:job%20pw@jobhost/vault/was");
  EXPECT_EQ(Value(task->mCacheInfo, "data_location"), "/vault/a");
  EXPECT_EQ(AttributeValues(*task, "encrypt_uri"),
            "master,,master_password|rawmaster,,|slave,,slave_password|slave_obsolete,,");
  EXPECT_EQ(AttributeValues(*task, "stdio"), "zadazav");
  EXPECT_EQ(AttributeValues(*task, "recyc"), "suicide");

  auto local = MakeNode("L", "job");  // no dst_prefix: a local destination
  auto node = MakeNode("t", "tasks", {{"path", "/a"}, {"dst_path", "/b"}, {"dst_path_obsolete", "/c"}});
  KTaskDefinition* plain = Build(*local, *node);
  EXPECT_EQ(Value(plain->mParameters, "slave"), "/b");
  EXPECT_EQ(Value(plain->mParameters, "slave_obsolete"), "<absent>");

  auto restore = MakeNode("R", "job", {{"type", "restore"}, {"dst_path", "/back"}, {"user", "ru"}, {"pass", "r/p"},
                                       {"host", "rh"}});
  auto source = MakeNode("s", "src", {{"path", "/p"}, {"prefix", "/vault"}});
  KTaskDefinition* recovered = Build(*restore, *source);
  EXPECT_EQ(Value(recovered->mParameters, "master"), "https://ru:r%2fp@rh/vault/p");
  EXPECT_EQ(Value(recovered->mParameters, "slave"), "/back");
  EXPECT_EQ(Value(recovered->mParameters, "manifest_mode"), "none");
  EXPECT_EQ(Value(recovered->mCacheInfo, "data_location"), "<absent>");
}

TEST_F(SyncTaskTest, DataVolumeImageNames) {
  auto job = MakeNode("J", "job", {{"host", "h"}, {"dst_prefix", "/v"}});
  struct Case {
    const char* path;
    const char* format;  // nullptr: no format setting
    const char* slave;
    const char* former;
  };
  const Case cases[] = {
      {"C:", "img", "VOLUME/C.img", "VOLUME/C.vhd"},
      {"C:", nullptr, "VOLUME/C.vhd", "TOVRI_VOLUME/C.vhd"},
      {"C:", "vhdx", "VOLUME/C.vhdx", "TOVRI_VOLUME/C.vhdx"},
      {"/dev/disk2", "img", "VOLUME/dev/disk2", "VOLUME/dev/disk2"},
      {"/dev/disk2", "vhd", "VOLUME/dev/disk2", "TOVRI_VOLUME/dev/disk2"},
      {":raw", "img", "VOLUME/%3araw", "VOLUME/%3araw"},  // a ":" first is not cut
  };
  for (const Case& c : cases) {
    auto node = MakeNode("v", "tasks", {{"path", c.path}, {"task_type", "datavolume"}, {"dst_path", "/unused"},
                                        {"modifyid", "1"}});
    if (c.format) node->mScalarValues.emplace("format", c.format);
    KTaskDefinition* task = Build(*job, *node);
    EXPECT_EQ(Value(task->mParameters, "slave"), std::string("https://h/v/") + c.slave) << c.path;
    EXPECT_EQ(Value(task->mParameters, "slave_obsolete"), std::string("https://h/v/") + c.former) << c.path;
    EXPECT_NE(Value(task->mParameters, "volumewise"), "<absent>");
  }
}

TEST_F(SyncTaskTest, EngineOptions) {
  auto job = MakeNode("J", "job", {{"zadazav_args", "--foo"}, {"diable_disable_temporal_assert_log", "false"},
                                   {"disk_throttle_rate", "10m"}, {"threads", "-1"}});
  auto task = MakeNode("t", "tasks", {{"path", "/a"}, {"zadazav_args", "--bar"}, {"threads", "3"},
                                      {"maximum_retries", "5"}, {"upload_chunksize", "64K"},
                                      {"deletion_policy", "delete"}, {"rate", "1M"}, {"start", "08:00"},
                                      {"cpu_throttle_thread_count", "2"}, {"task_type", "sqlserver"},
                                      {"sql_instance", "MSSQL"}});
  KConfigManager::_Set("proxy_server", "proxy.example:3128");
  KTaskDefinition* t = Build(*job, *task);
  const auto& p = t->mParameters;
  EXPECT_EQ(Value(p, "zadazav_args"), "--check_time  --foo --bar");
  EXPECT_EQ(Value(p, "disable_temporal_assert_log"), "<absent>");
  EXPECT_EQ(Value(p, "threads"), "3");
  EXPECT_EQ(Value(p, "max_retries"), "5");
  EXPECT_EQ(Value(p, "b"), "64K");
  EXPECT_EQ(Value(p, "allow_delete"), "");
  EXPECT_EQ(Value(p, "initdir"), "");
  EXPECT_EQ(Value(p, "proxy"), "proxy.example:3128");
  EXPECT_EQ(Value(p, "throttle_disk_read_iops"), " rate=10m ,burst_rate= ,burst_time= ,start= ,end=");
  EXPECT_EQ(Value(p, "throttle_network"), " rate=1M ,burst_rate= ,burst_time= ,start=08:00 ,end=");
  EXPECT_EQ(Value(p, "throttle_cpu_threads"), " ,count=2 ,start=08:00 ,end=");
  EXPECT_EQ(Value(t->mCacheInfo, "sql_instance"), "MSSQL");
  EXPECT_EQ(tasktest::Pieces(t->mCommand), (Strings{"--exclude_files=\"*.trn\""}));
  std::string program;
  KUtilities::GetExecutableDirectory(program);
  EXPECT_EQ(Value(p, ""), program + "/TovriHarbor_Sync");

  auto full = MakeNode("F", "job", {{"sync_type", "full"}, {"diable_disable_temporal_assert_log", "-1"}});
  auto bare = MakeNode("b", "tasks", {{"path", "/a"}, {"task_type", "sqlserver"}, {"copy_type", "localcopy"},
                                      {"dst_path", "/c"}});
  KTaskDefinition* f = Build(*full, *bare);
  EXPECT_EQ(Value(f->mParameters, "zadazav_args"), "--check_hashes ");
  EXPECT_EQ(Value(f->mParameters, "disable_temporal_assert_log"), "");
  EXPECT_TRUE(f->mCommand.Empty());
  for (const char* key : {"throttle_disk_read_iops", "throttle_network", "threads", "allow_delete"})
    EXPECT_EQ(f->mParameters.count(key), 0u) << key;
}

TEST_F(SyncTaskTest, RestoreRunHasNoCacheOptions) {
  auto job = MakeNode("J", "job", {{"restore_type", "x"}});
  auto node = MakeNode("t", "tasks", {{"path", "/a"}, {"task_type", "datasource"}, {"host", "v1.example"},
                                      {"manifest", "input_output"}});
  KTaskDefinition* task = Build(*job, *node);
  EXPECT_EQ(Value(task->mParameters, "manifest_mode"), "none");
  for (const char* key : {"cache_path", "cache_volume", "subfile_mode"})
    EXPECT_EQ(task->mParameters.count(key), 0u) << key;
  EXPECT_EQ(task->mCacheInfo.count("data_location"), 0u);
  EXPECT_EQ(task->mCacheInfo.count("cache_id"), 0u);
  EXPECT_EQ(Value(task->mCacheInfo, "task_desc"), "sync tovri");
}

TEST_F(SyncTaskTest, CacheIdAndCacheTable) {
  auto job = MakeNode("J", "job");
  auto node = MakeNode("t", "tasks", {{"path", "/Users"}, {"task_type", "datasource"}, {"host", "vault3.example.com"}});
  node->mScalarValues.emplace("cache_location", mHome / "new");
  std::string configured;
  KUtilities::GetCacheDirectory("TovriHarbor", mHome / "new", configured);
  KJobManager::_GetInstance()->SetCacheInfoMap({{"datasource#/Users#vault3", {"/Volumes/Old", "/Users"}}});
  KTaskDefinition* task = Build(*job, *node);
  EXPECT_EQ(Value(task->mCacheInfo, "cache_id"), "datasource#/Users#vault3");
  EXPECT_EQ(Value(task->mCacheInfo, "cache_path"), configured);
  EXPECT_EQ(Value(task->mParameters, "cache_path"), "/Volumes/Old");
  EXPECT_EQ(Value(task->mCacheInfo, "cache_volume"), "vault3");
  EXPECT_EQ(Value(task->mCacheInfo, "type"), "tasks");
  EXPECT_EQ(Value(task->mCacheInfo, "sync_type"), "");
  EXPECT_EQ(Value(task->mCacheInfo, "host"), "vault3.example.com");
  EXPECT_TRUE(task->IsSyncToTovriTask());

  auto local = MakeNode("l", "tasks", {{"path", "/Users"}, {"task_type", "datasource"}, {"copy_type", "localcopy"},
                                       {"dst_path", "/copy"}, {"host", "vault3.example.com"}});
  KTaskDefinition* copy = Build(*job, *local);
  EXPECT_EQ(Value(copy->mParameters, "condition"), "local");
  EXPECT_EQ(Value(copy->mCacheInfo, "task_desc"), "sync local");
  EXPECT_EQ(Value(copy->mCacheInfo, "copy_type"), "localcopy");
  EXPECT_EQ(copy->mCacheInfo.count("cache_id"), 0u);
  EXPECT_FALSE(copy->IsSyncToTovriTask());
}

TEST_F(SyncTaskTest, Placement) {
  auto job = MakeNode("J", "job");
  mList.InsertTaskAtEnd(new KTaskDefinition);  // something already planned
  auto plain = MakeNode("p", "tasks", {{"path", "/a"}});
  KTaskDefinition* pre = Build(*job, *plain, true);
  EXPECT_EQ(mList.mTasks.front(), pre);
  auto knetwork = MakeNode("k", "tasks", {{"path", "/a"}, {"type", "knetwork"}});
  EXPECT_EQ(mList.mTasks.back(), Build(*job, *knetwork, true));
  auto local = MakeNode("l", "tasks", {{"path", "\\\\srv\\share"}, {"copy_type", "localcopy"}, {"dst_path", "/c"}});
  EXPECT_EQ(mList.mTasks.back(), Build(*job, *local, true));
  EXPECT_EQ(mList.mTasks.size(), 4u);

  auto share = MakeNode("s", "tasks", {{"path", "\\\\srv\\share"}});
  KTaskDefinition* mounted = Build(*job, *share);
  ASSERT_EQ(mList.mTasks.size(), 8u);  // group, map, the task, unmap
  EXPECT_EQ(*std::prev(mList.mTasks.end(), 2), mounted);
  EXPECT_EQ(AttributeValues(*mounted, "subj_map"), "master");

  auto destination = MakeNode("d", "tasks", {{"path", "/a"}, {"type", "dest_network"}});
  KTaskDefinition* toShare = Build(*job, *destination);
  EXPECT_EQ(AttributeValues(*toShare, "subj_map"), "slave|slave_obsolete|cache_path|cache_path_obsolete");
  EXPECT_EQ(AttributeValues(*toShare, "stdio"), "zadazav");
}

TEST_F(SyncTaskTest, LogUploads) {
  auto job = MakeNode("J", "job", {{"host", "dav.example"}, {"dst_prefix", "/vault"}, {"user", "u"}, {"pass", "p"}});
  KTaskDefinition::AddSyncLogTask(job.get(), mList, false, 8);
  KTaskDefinition::AddSyncLogTask(job.get(), mList, true, 0);
  ASSERT_EQ(mList.mTasks.size(), 2u);
  const KTaskDefinition* pre = mList.mTasks.front();
  const KTaskDefinition* post = mList.mTasks.back();
  EXPECT_EQ(pre->mHashId, "Pre Sync_" + Md5("Logs1"));
  EXPECT_EQ(post->mHashId, "Post Sync_" + Md5("Logs0"));
  EXPECT_EQ(post->mName, "Logs");
  EXPECT_EQ(Value(post->mParameters, "slave"), "https://u:p@dav.example/vault/LOGS");
  EXPECT_EQ(Value(post->mParameters, "allow_delete"), "");
  EXPECT_EQ(Value(post->mParameters, "manifest_mode"), "none");
  EXPECT_EQ(Value(post->mParameters, "subfile_mode"), "none");
  EXPECT_EQ(Value(post->mCacheInfo, "task_desc"), "sync log");
  EXPECT_EQ(Value(post->mCacheInfo, "sync_type"), "klocal");
  EXPECT_EQ(Value(post->mDefinitions, "1"), "Syncing %name");
  EXPECT_EQ(post->mDataId, "");
  EXPECT_FALSE(post->IsSyncToTovriTask());
}

}  // namespace
