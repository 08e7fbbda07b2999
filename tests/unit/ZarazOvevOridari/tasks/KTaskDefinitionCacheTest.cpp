// The engine's caches in the plan: the sub-file, manifest and cache options
// of a sync-engine task under pending cache-removal requests (a request
// belongs to exactly the task its first field names), the tasks of cache
// removal and move jobs (unsafe moves and foreign cache-type switches are
// refused), and the cache maintenance group (moves, removals, caches that
// another configured job still uses).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "TaskNodes.h"
#include "ZarazOvevOridari/tasks/KCacheRequests.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "support/EventCapture.h"

namespace {

using tasktest::AddChild;
using tasktest::LevelV;
using tasktest::MakeNode;
using tasktest::Md5;
using tasktest::Value;
using Strings = std::vector<std::string>;

std::string CacheDirectory(const std::string& base) {
  std::string out;
  KUtilities::GetCacheDirectory("TovriHarbor", base, out);
  return out;
}

class CacheTest : public tasktest::TaskTest {
 protected:
  void SetUp() override {
    tasktest::TaskTest::SetUp();
    KConfigManager::_Remove(kcache::kRemovalKey);
    KConfigManager::_ResetNodes("job");
  }
  void TearDown() override {
    KConfigManager::_Remove(kcache::kRemovalKey);
    KConfigManager::_ResetNodes("job");
    tasktest::TaskTest::TearDown();
  }
  static void Requests(const KConfigManager::StringList& requests) {
    KConfigManager::_Set(kcache::kRemovalKey, requests);
  }
  // The cache options of the node, as "subfile_mode manifest_mode".
  static std::string Modes(const KNode& node, KTaskDefinition* out = nullptr) {
    KTaskDefinition task;
    task.mName = "Documents";
    EXPECT_EQ(KTaskDefinition::AddSubfileManifestAndCacheLocation(node, task), "");
    if (out) out->mParameters = task.mParameters;
    return Value(task.mParameters, "subfile_mode") + " " + Value(task.mParameters, "manifest_mode");
  }
};

TEST_F(CacheTest, OptionsOfAFirstRunAndOfARunWithARequest) {
  KTaskDefinition first;
  auto node = MakeNode("T7", "tasks", {{"subfile_enable", "1"}, {"subfile_min_size", "4096"},
                                       {"manifest", "input_output"}, {"cache_location", "/Volumes/Cache"},
                                       {"host", "vault3.example.com"}});
  EXPECT_EQ(Modes(*node, &first), "input_output input_output");
  EXPECT_EQ(first.mParameters, (KTaskDefinition::StringMap{{"subfile_mode", "input_output"},
                                                           {"subfile_minsize", "4096"},
                                                           {"manifest_mode", "input_output"},
                                                           {"cache_path", "/Volumes/Cache/TovriHarbor/cache"},
                                                           {"cache_volume", "vault3"}}));

  // A later run with the cache moved to the default place and a request.
  Requests({"T7:cloud:manifest:subfile"});
  auto later = MakeNode("T7", "tasks", {{"subfile_enable", "0"}, {"manifest", "input_output"},
                                        {"host", "vault3.example.com"}, {"obs_cache_location", ""}});
  KTaskDefinition task;
  testsupport::EventCapture events;
  {
    LevelV on(true);
    EXPECT_EQ(Modes(*later, &task), "clear output_only");
  }
  EXPECT_EQ(Value(task.mParameters, "cache_path"), CacheDirectory(""));
  EXPECT_EQ(task.mParameters.count("cache_path_obsolete"), 0u);
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()), (Strings{"Clear manifest and subfile: set subfile to clear mode for task Documents",
                            "Clear manifest and subfile: set manifest to output only mode for task Documents"}));

  // The local copy of T7: the request is the cloud's.
  auto local = MakeNode("T7", "tasks", {{"copy_type", "localcopy"}, {"subfile_enable", "0"},
                                        {"manifest", "input_output"}});
  EXPECT_EQ(Modes(*local), "none input_output");
  Requests({"T7:cloud:local:manifest:subfile"});
  EXPECT_EQ(Modes(*local), "none output_only");
}

TEST_F(CacheTest, OptionTable) {
  struct Case {
    tasktest::Values values;
    const char* request;  // nullptr: none pending
    const char* modes;
  };
  const Case cases[] = {
      {{}, nullptr, "none input_output"},
      {{{"subfile_enable", "true"}}, nullptr, "none input_output"},
      {{{"subfile_enable", "yes"}}, "t:subfile", "clear input_output"},
      {{{"subfile_enable", "1"}, {"subfile_mode", "none"}}, nullptr, "none input_output"},
      {{{"subfile_enable", "1"}}, "t:subfile", "output_only input_output"},
      {{{"copy_type", "localcopy"}, {"subfile_enable", "1"}}, "t:local:subfile", "input_output input_output"},
      {{{"manifest", "none"}}, "t:manifest", "none none"},
      {{{"manifest", "input_only"}}, "t:manifest", "none output_only"},
      {{}, "t:manifest", "none input_output"},  // no "manifest": no rebuild, no line
      {{{"manifest", "input_only"}}, "t:local:manifest", "none input_only"},
      {{{"manifest", "input_only"}}, "t:tovri:manifest", "none output_only"},
      {{{"manifest", "input_only"}, {"copy_type", "localcopy"}}, "t:manifest", "none output_only"},
      {{{"manifest", "input_only"}, {"copy_type", "localcopy"}}, "t:cloud:manifest", "none input_only"},
      {{{"manifest", "input_only"}, {"subfile_enable", "1"}}, "t:subfile", "output_only input_only"},
      {{{"manifest", "input_only"}, {"subfile_enable", "1"}}, "t:manifest", "input_output output_only"},
  };
  for (const Case& c : cases) {
    auto node = MakeNode("t", "tasks", c.values);
    Requests(c.request ? KConfigManager::StringList{c.request} : KConfigManager::StringList{});
    EXPECT_EQ(Modes(*node), c.modes) << (c.request ? c.request : "-");
  }
  auto sizes = MakeNode("t", "tasks", {{"subfile_min_size", "1"}, {"subfile_max_size", "9"}});
  KTaskDefinition off;
  Modes(*sizes, &off);
  EXPECT_EQ(off.mParameters.count("subfile_minsize") + off.mParameters.count("subfile_maxsize"), 0u);
  sizes->mScalarValues.emplace("subfile_enable", "1");
  KTaskDefinition on;
  Modes(*sizes, &on);
  EXPECT_EQ(Value(on.mParameters, "subfile_maxsize"), "9");
}

// A request belongs to the task its first field names: 12 never to 1 or 112,
// and words inside a task id are no marks.
TEST_F(CacheTest, RequestsMatchTheirTaskExactly) {
  Requests({"12:cloud:manifest", "localdocs:cloud:manifest"});
  for (const char* id : {"1", "112", "12x", "1:2"})
    EXPECT_FALSE(KTaskDefinition::CacheRemovalInNextRun(id, "manifest", true)) << id;
  EXPECT_TRUE(KTaskDefinition::CacheRemovalInNextRun("12", "manifest", true));
  EXPECT_FALSE(KTaskDefinition::CacheRemovalInNextRun("12", "subfile", true));
  EXPECT_FALSE(KTaskDefinition::CacheRemovalInNextRun("localdocs", "manifest", false));
  EXPECT_EQ(kcache::RequestTaskId("17:cloud:manifest"), "17");
  EXPECT_EQ(kcache::RequestTaskId("17"), "17");
}

// A cache request job's move names the engine's cache paths (no volume is
// passed): it moves the table's cache of its source lying at the table path
// joined with the cache's volume, which the table then names at the new path.
TEST_F(CacheTest, MovedCacheId) {
  const std::map<std::string, std::pair<std::string, std::string>> table = {
      {"datasource#/a#v", {"/old/cache", "/a"}},
      {"datasource#/a#w", {"/elsewhere/cache", "/a"}},
      {"datasource#/b#v", {"/old/cache", "/b"}},
      {"sqlserver#/c#v", {"/old/cache", ""}},
  };
  struct Case {
    const char* path;
    const char* from;
    const char* to;
    const char* id;  // empty: none
    const char* tablePath;
  };
  const Case cases[] = {
      {"/a", "/old/cache/v", "/new/cache/v", "datasource#/a#v", "/new/cache"},
      {"/a", "/elsewhere/cache/w", "/new/cache/w", "datasource#/a#w", "/new/cache"},
      {"/a", "/old/cache/v", "/new/flat", "datasource#/a#v", "/new/flat"},
      {"/c", "/old/cache/v", "/new/cache/v", "sqlserver#/c#v", "/new/cache"},
      // the engine moves nothing of a cache below its volume folder
      {"/a", "/old/cache", "/new/cache", "", ""},
      {"/a", "/old/cache/w", "/new/cache/w", "", ""},
      {"/z", "/old/cache/v", "/new/cache/v", "", ""},
  };
  for (const Case& c : cases) {
    std::string tablePath = "stale";
    EXPECT_EQ(kcache::MovedCacheId(table, c.path, c.from, c.to, tablePath), c.id) << c.path << " " << c.from;
    EXPECT_EQ(tablePath, c.tablePath) << c.path << " " << c.from;
  }
}

TEST_F(CacheTest, ExtractCacheLocation) {
  std::string location = "old", volume = "old";
  KTaskDefinition::ExtractCacheLocation(MakeNode("t", "tasks", {{"host", "vault"}}).get(), false, location, volume);
  EXPECT_EQ(location + "|" + volume, "|vault");
  auto node = MakeNode("t", "tasks", {{"host", ".x"}, {"cache_location", "/Volumes/Cache/"}});
  KTaskDefinition::ExtractCacheLocation(node.get(), true, location, volume);
  EXPECT_EQ(location + "|" + volume, "/Volumes/Cache/TovriHarbor/cache|");
  KTaskDefinition::ExtractCacheLocation(node.get(), false, location, volume);
  EXPECT_EQ(location, "/Volumes/Cache/");
}

TEST_F(CacheTest, CacheLocationsThatAreRefused) {
  // A location from the management server that is not a clean absolute
  // path or lies in a system folder: refused, no location given, why said;
  // the root volume, other volumes and no location at all are fine. A task
  // on a network share may name the share's source.
  struct Case {
    const char* location;
    const char* type;  // the task node's "type"
    const char* refusal;  // "" when the location is taken
  };
  const Case cases[] = {
      {"", "", ""},
      {"/", "", ""},
      {"/Volumes/Cache", "", ""},
      {"/var/cache", "", ""},
      {"/library", "", "the cache location \"/library\" lies in the system folder /library"},
      {"/etc", "", "the cache location \"/etc\" lies in the system folder /etc"},
      {"//usr/local/", "", "the cache location \"//usr/local/\" lies in the system folder /usr"},
      {"/lib64/x", "", "the cache location \"/lib64/x\" lies in the system folder /lib64"},
      {"/run", "", "the cache location \"/run\" lies in the system folder /run"},
      {"/etc/../..", "", "the cache location \"/etc/../..\" is not a clean absolute path"},
      {"/srv/./x", "", "the cache location \"/srv/./x\" is not a clean absolute path"},
      {"relative/dir", "", "the cache location \"relative/dir\" is not a clean absolute path"},
      {"nas:/backup/c", "dest_network", ""},
      {"nas:/backup/../c", "dest_network", "the cache location \"nas:/backup/../c\" is not a clean absolute path"},
      {"nas:/backup/c", "", "the cache location \"nas:/backup/c\" is not a clean absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto node = MakeNode("t", "tasks", {{"host", "vault.example"}, {"cache_location", c.location}, {"type", c.type}});
    std::string location = "old", volume, refusal = "old";
    EXPECT_EQ(KTaskDefinition::ExtractCacheLocation(node.get(), true, location, volume, &refusal), !*c.refusal);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(volume, "vault");
    EXPECT_EQ(location, *c.refusal ? std::string() : CacheDirectory(c.location));
    // The task's cache options: nothing written when refused, and so for
    // the obsolete location.
    KTaskDefinition task;
    EXPECT_EQ(KTaskDefinition::AddSubfileManifestAndCacheLocation(*node, task), c.refusal);
    EXPECT_EQ(task.mParameters.empty(), *c.refusal != 0);
    auto obsolete = MakeNode("t", "tasks", {{"obs_cache_location", c.location}, {"type", c.type}});
    KTaskDefinition other;
    const std::string why = KTaskDefinition::AddSubfileManifestAndCacheLocation(*obsolete, other);
    EXPECT_EQ(why.empty(), !*c.refusal) << why;
    if (*c.refusal) {
      EXPECT_EQ(why.find("the obsolete cache location"), 0u) << why;
    }
  }
}

class CacheJobTest : public CacheTest {
 protected:
  // The definition the builder makes of the node, or null when it planned none.
  KTaskDefinition* Build(const KNode& job, const KNode& node) {
    auto task = std::make_unique<KTaskDefinition>();
    task->mId = node.mId;
    task->mHashId = node.mId;
    task->mType = "exe";
    mResult = KTaskDefinition::TmpPopulateCacheRemoval(&job, &node, *task, mList);
    return mList.Contains(task.get()) ? task.release() : nullptr;
  }
  std::string Engine() {
    std::string program;
    KUtilities::GetExecutableDirectory(program);
    return program + "/TovriHarbor_Sync";
  }
  KTaskDefinition::TaskDefinitions mList;
  bool mResult = false;
};

TEST_F(CacheJobTest, MoveAndRemovalTasks) {
  auto move = MakeNode("J", "job", {{"type", "MoveCache"}});
  auto t1 = MakeNode("t1", "tasks", {{"path", "/Users/ana/Documents"}, {"old_cache_location", "/Volumes/Old/cache"},
                                     {"new_cache_location", "/Volumes/New/cache"}, {"host", "a.b"}});
  KTaskDefinition* moved = Build(*move, *t1);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->mHashId, "t1_move_cache_/Users/ana/Documents");
  EXPECT_EQ(moved->mName, "/Users/ana/Documents");
  EXPECT_EQ(moved->mParameters, (KTaskDefinition::StringMap{{"", Engine()},
                                                            {"cache_path", "/Volumes/New/cache"},
                                                            {"master", "/Users/ana/Documents"},
                                                            {"move_cache", ""},
                                                            {"old_cache_path", "/Volumes/Old/cache"}}));
  EXPECT_EQ(tasktest::AttributeValues(*moved, "stdio"), "zadazav");
  EXPECT_EQ(tasktest::AttributeValues(*moved, "notice_name"), "Move Cache for /Users/ana/Documents");
  EXPECT_EQ(Value(moved->mTev, "no_job_id"), "true");
  EXPECT_EQ(Value(moved->mUi, "visible"), "false");
  EXPECT_EQ(Value(moved->mDefinitions, "4"), "Canceled Cache Moving for %name");

  auto removal = MakeNode("R", "job", {{"type", "RemoveCache"}});
  auto t2 = MakeNode("t2", "tasks", {{"path", "/Users/ana/Pictures"}, {"cache_location", "/Volumes/Old/cache"},
                                     {"host", "studio"}});
  KTaskDefinition* removed = Build(*removal, *t2);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->mHashId, "t2_remove_cache_/Users/ana/Pictures");
  EXPECT_EQ(removed->mParameters, (KTaskDefinition::StringMap{{"", Engine()},
                                                              {"cache_volume", "studio"},
                                                              {"manifest_mode", "none"},
                                                              {"master", "/Users/ana/Pictures"},
                                                              {"remove_cache", ""}}));
  EXPECT_EQ(tasktest::AttributeValues(*removed, "notice_name"), "Remove Cache for /Users/ana/Pictures");

  t2->mScalarValues.emplace("cache_type", "manage_subfile");
  t2->mScalarValues.find("host")->second = "vault.example";
  removed = Build(*removal, *t2);
  EXPECT_EQ(Value(removed->mParameters, "manage_subfile"), "");
  EXPECT_EQ(Value(removed->mParameters, "cache_path"), "/Volumes/Old/cache");
  EXPECT_EQ(Value(removed->mParameters, "cache_volume"), "vault");

  // A mount description reads as its share.
  auto shared = MakeNode("t3", "tasks", {{"path", " --source=srv:/export --target=/mnt/x"}});
  EXPECT_EQ(Build(*removal, *shared)->mName, "srv:/export");
  EXPECT_EQ(mList.mTasks.size(), 4u);

  for (const char* type : {"sync", "removecache", ""}) {
    auto other = MakeNode("O", "job", {{"type", type}});
    EXPECT_EQ(Build(*other, *t2), nullptr);
    EXPECT_FALSE(mResult) << type;
  }
}

// A move lands where its paths read, and the engine gets no switch that the
// configuration names other than the cache-type switches.
TEST_F(CacheJobTest, UnsafeNodesAreNotPlanned) {
  auto move = MakeNode("J", "job", {{"type", "MoveCache"}});
  auto removal = MakeNode("R", "job", {{"type", "RemoveCache"}});
  struct Case {
    const KNode* job;
    tasktest::Values values;
    const char* why;
  };
  const Case cases[] = {
      {move.get(), {{"path", "/a"}, {"new_cache_location", "/n"}}, "the cache move has no \"old_cache_location\""},
      {move.get(), {{"path", "/a"}, {"old_cache_location", "/o"}}, "the cache move has no \"new_cache_location\""},
      {move.get(), {{"old_cache_location", "/o"}, {"new_cache_location", "/n"}}, "the cache move names no \"path\""},
      {move.get(),
       {{"path", "/a"}, {"old_cache_location", "o"}, {"new_cache_location", "/n"}},
       "the old cache location is not a clean absolute path"},
      {move.get(),
       {{"path", "/a"}, {"old_cache_location", "/o"}, {"new_cache_location", "/n/../etc"}},
       "the new cache location is not a clean absolute path"},
      {move.get(),
       {{"path", "/a"}, {"old_cache_location", "/o/./x"}, {"new_cache_location", "/n"}},
       "the old cache location is not a clean absolute path"},
      {removal.get(),
       {{"path", "/a"}, {"cache_type", "allow_delete"}},
       "the cache type is neither \"manage_subfile\" nor \"manage_manifest\""},
      {removal.get(), {{"cache_location", "/c"}}, "the task has no \"path\""},
  };
  for (const Case& c : cases) {
    testsupport::EventCapture events;
    auto node = MakeNode("t", "tasks", c.values);
    EXPECT_EQ(Build(*c.job, *node), nullptr) << c.why;
    EXPECT_TRUE(mResult);
    auto notices = testsupport::EventCapture::WithCode(events.Take(), ktaskdef::kTaskNotPlannedNotice);
    ASSERT_EQ(notices.size(), 1u) << c.why;
    EXPECT_EQ(notices[0].fields, (Strings{c.job->mId, "t", c.why}));
  }
  EXPECT_TRUE(mList.mTasks.empty());
}

class MaintenanceTest : public CacheTest {
 protected:
  // A cloud-sync definition as the sync builder describes one.
  static KTaskDefinition* CloudSync(const std::string& path, const std::string& volume, const std::string& cachePath,
                                    const std::string& volumewise = "") {
    auto* task = new KTaskDefinition;
    task->mId = path;
    task->mCacheInfo = {{"type", "tasks"},           {"task_desc", "sync tovri"}, {"path", path},
                        {"cache_volume", volume},    {"cache_path", cachePath},
                        {"cache_id", kcache::CacheId("datasource", path, "", volume)}};
    if (!volumewise.empty()) task->mParameters["volumewise"] = volumewise;
    return task;
  }
  Strings Ids() {
    Strings ids;
    for (const KTaskDefinition* task : mJob.mChildren.mTasks) ids.push_back(task->mId);
    return ids;
  }
  const KTaskDefinition& At(size_t i) { return **std::next(mJob.mChildren.mTasks.begin(), static_cast<long>(i)); }
  KTaskDefinition mJob;
};

TEST_F(MaintenanceTest, MovesThenRemovalsInOneGroup) {
  mJob.mId = "J";
  mJob.mChildren.InsertTaskAtEnd(CloudSync("/Users/ana/Documents", "studio", "/Volumes/New/cache", "format=vhdx"));
  mJob.mChildren.InsertTaskAtEnd(CloudSync("/Users/ana/Pictures", "studio", "/Volumes/New/cache"));
  mJob.mChildren.InsertTaskAtEnd(CloudSync("/Users/ana/Documents", "studio", "/Volumes/Other/cache"));
  const std::string documents = "datasource#/Users/ana/Documents#studio";
  testsupport::EventCapture events;
  LevelV on(true);
  mJob.AddCacheManagementTasks({{documents, {"/Volumes/Old/cache", "/Users/ana/Documents"}},
                                {"datasource#/Users/ana/Songs#studio", {"/Volumes/Old/cache", "/Users/ana/Songs"}},
                                {"/Users/ana/Old#studio", {"/c", ""}},
                                {"datasource##studio", {"/c", ""}},
                                {"broken", {"/Volumes/Old/cache", ""}}});
  const std::string move = "move_cache_" + Md5(documents);
  EXPECT_EQ(Ids(), (Strings{"/Users/ana/Documents", "/Users/ana/Pictures", "/Users/ana/Documents",
                            "group_cache_maintenance", move, "remove_cache_" + Md5("/Users/ana/Old#studio"),
                            "remove_cache_" + Md5("datasource#/Users/ana/Songs#studio")}));
  EXPECT_EQ(At(3).mName, "Cache Maintenance");
  EXPECT_EQ(Value(At(3).mCacheInfo, "task_desc"), "group");
  const KTaskDefinition& moving = At(4);
  EXPECT_EQ(moving.mHashId, move);
  EXPECT_EQ(moving.mName, "/Users/ana/Documents from /Volumes/Old/cache to /Volumes/New/cache");
  EXPECT_EQ(Value(moving.mParameters, "old_cache_path"), "/Volumes/Old/cache");
  EXPECT_EQ(Value(moving.mParameters, "cache_path"), "/Volumes/New/cache");
  EXPECT_EQ(Value(moving.mParameters, "volumewise"), "format=vhdx");
  EXPECT_EQ(Value(moving.mParameters, "manifest_mode"), "none");
  EXPECT_EQ(Value(moving.mParameters, "move_cache"), "");
  EXPECT_EQ(Value(moving.mUi, "parent"), "group_cache_maintenance");
  EXPECT_EQ(Value(moving.mCacheInfo, "task_type"), "move_cache");
  EXPECT_EQ(Value(moving.mCacheInfo, "cache_id"), documents);
  EXPECT_EQ(Value(moving.mDefinitions, "1"), "Moving Cache for %name");
  const KTaskDefinition& songs = At(6);
  EXPECT_EQ(songs.mName, "/Users/ana/Songs at /Volumes/Old/cache");
  EXPECT_EQ(Value(songs.mParameters, "master"), "/Users/ana/Songs");
  EXPECT_EQ(Value(songs.mParameters, "cache_volume"), "studio");
  EXPECT_EQ(Value(songs.mParameters, "remove_cache"), "");
  EXPECT_EQ(songs.mParameters.count("volumewise"), 0u);
  EXPECT_EQ(Value(songs.mCacheInfo, "cache_path"), "/Volumes/Old/cache");
  Strings lines;
  for (const std::string& line : testsupport::EventCapture::DebugLines(events.Take()))
    if (line.rfind("Skipping", 0) == 0) lines.push_back(line);
  EXPECT_EQ(lines, (Strings{"Skipping cache deletion of corrupt entry \"broken\"",
                            "Skipping cache deletion of corrupt entry \"datasource##studio\""}));
}

TEST_F(MaintenanceTest, NothingToDoAddsNoGroup) {
  mJob.mChildren.InsertTaskAtEnd(CloudSync("/a", "v", "/c"));
  mJob.AddCacheManagementTasks({});
  mJob.AddCacheManagementTasks({{"datasource#/a#v", {"/c", "/a"}}});
  EXPECT_EQ(Ids(), Strings{"/a"});
  // Letter case and a trailing "/" are other paths.
  mJob.AddCacheManagementTasks({{"datasource#/a#v", {"/c/", "/a"}}});
  EXPECT_EQ(Ids().size(), 3u);
}

TEST_F(MaintenanceTest, VmwareEntries) {
  struct Case {
    const char* id;
    const char* source;
    const char* master;  // nullptr: no task
  };
  const Case cases[] = {
      {"vmware_sync#VMWARE#v", "", nullptr},
      {"vmware_sync#VMWARE#v", "VMWARE", nullptr},
      {"vmware_sync#VMWARE#v", "/vm/disk1", "/vm/disk1"},
      {"vmware_sync#VMWARE/uuid#v", "VMWARE", "VMWARE/uuid"},
  };
  for (const Case& c : cases) {
    KTaskDefinition job;
    job.AddCacheManagementTasks({{c.id, {"/c", c.source}}});
    if (!c.master) {
      EXPECT_TRUE(job.mChildren.mTasks.empty()) << c.source;
      continue;
    }
    ASSERT_EQ(job.mChildren.mTasks.size(), 2u) << c.source;
    EXPECT_EQ(Value(job.mChildren.mTasks.back()->mParameters, "master"), c.master);
  }
}

// One table serves all jobs: a cache that another configured job's task
// syncs with is not this job's to remove.
TEST_F(MaintenanceTest, AnotherJobsCacheStays) {
  auto other = MakeNode("J2", "job", {{"type", "sync"}});
  AddChild(*other, "t12", "tasks", {{"path", "/b"}, {"task_type", "datasource"}, {"host", "v.example"}});
  AddChild(*other, "mounted", "tasks",
           {{"path", " --source=srv:/e --target=/mnt/e"}, {"task_type", "datasource"}, {"host", "v"}});
  auto restore = MakeNode("R", "job", {{"type", "restore"}});
  AddChild(*restore, "r", "tasks", {{"path", "/r"}, {"task_type", "datasource"}, {"host", "v"}});
  auto self = MakeNode("J", "job", {{"type", "sync"}});
  AddChild(*self, "gone", "tasks", {{"path", "/gone"}, {"task_type", "datasource"}, {"host", "v"}});
  KConfigManager::_AddNodes({{"job", other.release()}, {"job", restore.release()}, {"job", self.release()}});
  mJob.mId = "J";
  mJob.AddCacheManagementTasks({{"datasource#/b#v", {"/c", "/b"}},
                                {"datasource#srv:/e#v", {"/c", "srv:/e"}},
                                {"datasource#/r#v", {"/c", "/r"}},
                                {"datasource#/gone#v", {"/c", "/gone"}}});
  EXPECT_EQ(Ids(), (Strings{"group_cache_maintenance", "remove_cache_" + Md5("datasource#/gone#v"),
                            "remove_cache_" + Md5("datasource#/r#v")}));
  EXPECT_EQ(kcache::ConfiguredTaskIds(), (std::set<std::string>{"gone", "mounted", "r", "t12"}));
}

}  // namespace
