// The job manager's caches between runs: the pending cache-removal requests
// (added, served by completed tasks, dropped at a job's end only when no
// configured job has their task), the cache table (one for every job: a
// job's end corrects only its own caches) and its stored form in "NextJob",
// and the "MoveCache" command (unsafe moves refused).
#include <gtest/gtest.h>

#include "JobManagerHome.h"
#include "ZarazOvevOridari/jobstates/KJobStates.h"
#include "ZarazOvevOridari/tasks/KCacheRequests.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "support/EventCapture.h"
#include "support/Files.h"

namespace {

using jobmanagertest::JobManagerTest;
using Strings = KConfigManager::StringList;
using Table = KTaskDefinition::CacheInfoMap;

class JobManagerCache : public JobManagerTest {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    for (const char* key : {kcache::kRemovalKey, kcache::kTableKey, kcache::kOldTableKey}) KConfigManager::_Remove(key);
  }
  void TearDown() override {
    for (const char* key : {kcache::kRemovalKey, kcache::kTableKey, kcache::kOldTableKey}) KConfigManager::_Remove(key);
    JobManagerTest::TearDown();
  }
  static Strings Requests() {
    Strings values;
    KConfigManager::_Get(kcache::kRemovalKey, values);
    return values;
  }
  static void SetRequests(const Strings& values) { KConfigManager::_Set(kcache::kRemovalKey, values); }
  // The values of a key as the group file "NextJob" holds them.
  Strings Stored(const char* key) {
    KConfigManager::_Remove(key);
    KConfigManager::_Recall(kcache::kNextJobGroup);
    Strings values;
    KConfigManager::_Get(key, values);
    return values;
  }
  // A "target" node of a "RemoveCache" command.
  static KNode* Target(const std::string& task, std::initializer_list<const char*> locations,
                       std::initializer_list<const char*> types, const std::string& nodeType = "target") {
    auto* node = new KNode("n");
    node->mType = nodeType;
    if (!task.empty()) node->mScalarValues.emplace("task", task);
    for (const char* location : locations) node->mScalarValues.emplace("cache_location", location);
    for (const char* type : types) node->mScalarValues.emplace("cache_type", type);
    return node;
  }
  // A task record of the job with its id, kind of run and parameters.
  static KJobManager::TaskPointer Task(const std::string& id, bool cloud, bool localCopy,
                                       KTask::StringMap parameters = {}) {
    auto task = std::make_shared<KTask>(id, "exe", (localCopy ? "local_" : "h") + id);
    task->mName = "Task " + id;
    task->mParameters = parameters;
    if (cloud) task->mCacheInfo = {{"type", "tasks"}, {"task_desc", "sync tovri"}};
    if (localCopy) task->mCacheInfo = {{"copy_type", "localcopy"}, {"task_desc", "sync local"}};
    return task;
  }
  // A job node of the configuration with task nodes of these ids.
  static void Configure(const std::string& jobId, std::initializer_list<const char*> taskIds) {
    auto* job = new KNode(jobId);
    job->mType = "job";
    for (const char* id : taskIds) {
      auto* task = new KNode(id);
      task->mType = "tasks";
      job->AddChild(id, task);
    }
    KConfigManager::_AddNodes({{"job", job}});
  }
};

TEST_F(JobManagerCache, RemoveCacheAddsRequestsPerTask) {
  SetRequests({"112:cloud:manifest", "12:local:manifest", "7:subfile"});
  KCommandObject command("RemoveCache");
  std::unique_ptr<KNode> a(Target("12", {"cloud"}, {"manifest", "subfile"}));
  std::unique_ptr<KNode> b(Target("", {"cloud"}, {"manifest"}));
  std::unique_ptr<KNode> c(Target("7", {}, {"manifest"}, "other"));
  std::unique_ptr<KNode> d(Target("17", {"local"}, {}));
  command.mNodes = {{"a", a.get()}, {"b", b.get()}, {"c", c.get()}, {"d", d.get()}};
  EXPECT_TRUE(mManager->Process(command));
  // 12 replaces its own request, not 112's; no task, no request.
  const Strings expected{"112:cloud:manifest", "7:subfile", "12:cloud:manifest:subfile", "17:local"};
  EXPECT_EQ(Requests(), expected);
  EXPECT_EQ(Stored(kcache::kRemovalKey), expected);

  EXPECT_TRUE(mManager->Process(KCommandObject("RemoveCache")));  // no nodes: nothing happens
  EXPECT_EQ(Requests(), expected);
}

TEST_F(JobManagerCache, ACompletedTaskTakesOutWhatItServed) {
  struct Case {
    const char* request;
    bool localCopy;
    KTask::StringMap parameters;
    Strings after;
  };
  const KTask::StringMap rebuilt{{"manifest_mode", "output_only"}};
  const Case cases[] = {
      {"17:cloud:local:manifest", false, rebuilt, {"17:local:manifest"}},
      {"17:local:manifest", true, {{"manifest_mode", "none"}}, {}},
      {"17:tovri:manifest", false, {{"subfile_mode", "clear"}}, {}},
      {"17:cloud:local:manifest", true, {{"manifest_mode", "none"}}, {"17:cloud:manifest"}},
      {"17:cloud:local:manifest", false, {{"manifest_mode", "input_output"}}, {"17:cloud:local:manifest"}},
      {"17:manifest", false, rebuilt, {}},
      // a local copy does not serve the cloud's request
      {"17:cloud:manifest", true, {{"manifest_mode", "none"}}, {"17:cloud:manifest"}},
      // nor one of another task whose id holds 17
      {"117:cloud:manifest", false, rebuilt, {"117:cloud:manifest"}},
  };
  for (const Case& c : cases) {
    SetRequests({c.request});
    mManager->RemoveCacheConfigByTask(Task("17", !c.localCopy, c.localCopy, c.parameters));
    EXPECT_EQ(Requests(), c.after) << c.request << (c.localCopy ? " local" : " cloud");
  }
}

TEST_F(JobManagerCache, AJobsEndDropsOnlyRequestsOfNoConfiguredTask) {
  Configure("J", {"17", "18"});
  Configure("J2", {"12"});
  auto job = std::make_shared<KTask>("J", "job", "J_1");
  job->mChildren = {Task("17", true, false), Task("18", true, false), Task("18", false, true)};
  SetRequests({"17:local:manifest", "17:manifest", "17:cloud:local:manifest", "18:local:manifest", "12:cloud:manifest",
               "99:cloud:manifest", "garbage"});
  mManager->CleanupCacheConfigByJob(job);
  const Strings expected{"17:manifest", "17:cloud:local:manifest", "18:local:manifest", "12:cloud:manifest"};
  EXPECT_EQ(Requests(), expected);
  EXPECT_EQ(Stored(kcache::kRemovalKey), expected);

  // After a cache request job only what no configured job has goes.
  auto move = std::make_shared<KTask>("move_cache", "job", "move_cache_1");
  KConfigManager::_ResetNodes("job");
  Configure("J2", {"12"});
  mManager->CleanupCacheConfigByJob(move);
  EXPECT_EQ(Requests(), Strings{"12:cloud:manifest"});
}

TEST_F(JobManagerCache, TableStoredAndLoaded) {
  mManager->SetCacheInfoMap({{"datasource#/a|b\\c=d#v", {"/cache|x", "/a|b\\c=d"}}, {"abc", {"/c", ""}}});
  mManager->CacheInfoPersistence(true);
  const Strings stored = Stored(kcache::kTableKey);
  EXPECT_EQ(stored, (Strings{"id=abc|path=/c|source=",
                             "id=datasource#/a\\|b\\\\c=d#v|path=/cache\\|x|source=/a\\|b\\\\c=d"}));
  mManager->SetCacheInfoMap({});
  mManager->CacheInfoPersistence(false);
  Table table;
  mManager->GetCacheInfoMap(table);
  EXPECT_EQ(table, (Table{{"datasource#/a|b\\c=d#v", {"/cache|x", "/a|b\\c=d"}}, {"abc", {"/c", ""}}}));

  // Values that lack a field or whose id or path is empty are skipped; the
  // older list is not read while the current one has values.
  KConfigManager::_Set(kcache::kTableKey, Strings{"id=x|path=/p", "id=|path=/p|source=", "id=y|path=/q|source="});
  KConfigManager::_Set(kcache::kOldTableKey, Strings{"Cache Id=old Cache Path=/o"});
  mManager->CacheInfoPersistence(false);
  mManager->GetCacheInfoMap(table);
  EXPECT_EQ(table, (Table{{"y", {"/q", ""}}}));

  KConfigManager::_Remove(kcache::kTableKey);
  KConfigManager::_Set(kcache::kOldTableKey,
                       Strings{"Cache Id=abc Cache Path=/c", "x Cache Id=a Cache Path=/b", "Cache Id=nopath"});
  mManager->CacheInfoPersistence(false);
  mManager->GetCacheInfoMap(table);
  EXPECT_EQ(table, (Table{{"abc", {"/c", ""}}}));

  // An empty table removes the key from the group.
  mManager->SetCacheInfoMap({});
  mManager->CacheInfoPersistence(true);
  EXPECT_EQ(Stored(kcache::kTableKey), Strings{});
}

// One table for all jobs: a job's end corrects its own caches and the
// outcome of its move and removal tasks; other jobs' entries stay.
TEST_F(JobManagerCache, AJobsEndCorrectsItsOwnCaches) {
  auto sync = [](const std::string& id, const std::string& cacheId, const std::string& path) {
    auto task = Task(id, true, false);
    task->mCacheInfo["cache_id"] = cacheId;
    task->mCacheInfo["cache_path"] = path;
    task->mCacheInfo["path"] = "/" + id;
    return task;
  };
  auto maintenance = [](const std::string& kind, const std::string& cacheId, int state, int error) {
    auto task = std::make_shared<KTask>(kind + cacheId, "exe", kind + "_" + cacheId);
    task->mCacheInfo = {{"task_type", kind}, {"cache_id", cacheId}, {"cache_path", "/old"}};
    task->mStatus.mState = state;
    task->mStatus.mErrorState = error;
    return task;
  };
  mManager->SetCacheInfoMap({{"moved", {"/old", "/moved"}},
                             {"stuck", {"/old", "/stuck"}},
                             {"removed", {"/old", "/removed"}},
                             {"kept", {"/old", "/kept"}},
                             {"other-job", {"/other", "/o"}}});
  auto job = std::make_shared<KTask>("J", "job", "J_1");
  job->mChildren = {sync("a", "moved", "/new"),
                    sync("b", "stuck", "/new"),
                    sync("c", "fresh", "/new"),
                    sync("d", "fresh", "/second"),  // the first task of an id wins
                    maintenance("move_cache", "moved", KTASK_COMPLETED, KERROR_NONE),
                    maintenance("move_cache", "stuck", KTASK_COMPLETED, KERROR_WARNINGS),
                    maintenance("remove_cache", "removed", KTASK_COMPLETED, KERROR_NONE),
                    maintenance("remove_cache", "kept", KTASK_FAILED, KERROR_ERRORS),
                    maintenance("remove_cache", "unknown", KTASK_FAILED, KERROR_ERRORS)};
  mManager->Enter(job);
  mManager->UpdateCacheTables(job);
  Table table;
  mManager->GetCacheInfoMap(table);
  EXPECT_EQ(table, (Table{{"moved", {"/new", "/a"}},
                          {"stuck", {"/old", "/stuck"}},
                          {"fresh", {"/new", "/c"}},
                          {"kept", {"/old", "/kept"}},
                          {"unknown", {"/old", ""}},
                          {"other-job", {"/other", "/o"}}}));
  EXPECT_EQ(Stored(kcache::kTableKey).size(), 6u);

  // A job without cloud-sync tasks (a cache request job) changes nothing.
  mManager->UpdateCacheTables(std::make_shared<KTask>("move_cache", "job", "m_1"));
  Table after;
  mManager->GetCacheInfoMap(after);
  EXPECT_EQ(after, table);
}

TEST_F(JobManagerCache, MoveCacheAddsOneJobOrIsRefused) {
  testsupport::EventCapture events;
  KCommandObject refused("MoveCache");
  refused.mData = {{"path", "/Users/ana"}, {"old_cache_location", "/old"}, {"new_cache_location", "new"}};
  EXPECT_TRUE(mManager->Process(refused));
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes("job", ids);
  EXPECT_TRUE(ids.empty());
  auto notices = testsupport::EventCapture::WithCode(events.Take(), ktaskdef::kTaskNotPlannedNotice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].fields,
            (std::vector<std::string>{"move_cache", "path", "the new cache location is not a clean absolute path"}));

  for (const char* to : {"/first", "/second"}) {
    KCommandObject move("MoveCache");
    move.mData = {{"path", "/Users/ana"}, {"old_cache_location", "/old"}, {"new_cache_location", to}};
    EXPECT_TRUE(mManager->Process(move));
  }
  ids.clear();
  KConfigManager::_GetAllNodes("job", ids);
  EXPECT_EQ(ids, Strings{"move_cache"});
  std::unique_ptr<KNode> job(KConfigManager::_GetNodeCopy({"move_cache"}));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->mType, "job");
  EXPECT_EQ(ktaskdef::Text(job.get(), "type"), "MoveCache");
  ASSERT_EQ(job->mChildren.size(), 1u);
  const KNode* tasks = job->mChildren.begin()->second;
  EXPECT_EQ(job->mChildren.begin()->first + " " + tasks->mId + " " + tasks->mType, "tasks path tasks");
  EXPECT_EQ(tasks->mScalarValues, (KNode::ScalarValues{{"path", "/Users/ana"},
                                                       {"old_cache_location", "/old"},
                                                       {"new_cache_location", "/second"}}));
}

}  // namespace
