// The job's plan: which task nodes take part and in which order, the
// job-level tasks around them (log uploads, job scripts, restore point,
// manifest uploads, cleanup, cache maintenance) and the settings written on
// the job and every task.
#include <gtest/gtest.h>

#include <memory>

#include "KCommandFramework/logging/KLoggerModule.h"
#include "TaskNodes.h"
#include "support/EventCapture.h"
#include "support/Files.h"

namespace {

using tasktest::AddChild;
using tasktest::AttributeValues;
using tasktest::MakeNode;
using tasktest::Value;
using Strings = std::vector<std::string>;

// Each test sets the mode, builds a job node and compares the ids that Plan returns. Details are
// then read through At, which looks at the plan made last.
class PlanTest : public tasktest::TaskTest {
 protected:
  // Plans the job node; the list of (id) in plan order.
  Strings Plan(const KNode& job) {
    // A new definition for each call, so that no task of an earlier plan remains. References
    // obtained from At before this call are no longer valid after it.
    mJob = std::make_unique<KTaskDefinition>();
    mJob->mId = job.mId;
    EXPECT_TRUE(mJob->Deserialize(job));
    Strings ids;
    for (const KTaskDefinition* task : mJob->mChildren.mTasks) ids.push_back(task->mId);
    return ids;
  }
  // The index must be below the number of planned tasks; nothing here checks it, so tests compare
  // the ids or the size where a plan might be shorter.
  const KTaskDefinition& At(size_t i) { return **std::next(mJob->mChildren.mTasks.begin(), static_cast<long>(i)); }
  // A data task node with a cache below the test's home.
  KNode* Data(KNode& job, const std::string& id, tasktest::Values values) {
    KNode* node = AddChild(job, id, "tasks", values);
    // Keeps the cache path below the test's home, and lets the manifest test compute the same
    // folder for its comparison.
    node->mScalarValues.emplace("cache_location", mHome / "cache");
    return node;
  }

  std::unique_ptr<KTaskDefinition> mJob;
};

TEST_F(PlanTest, NotAJobNode) {
  KConfigManager::_Set("mode", "inactive");
  auto node = MakeNode("J", "schedule", {{"type", "sync"}});
  // Plan also expects Deserialize to return true, so a node of another type is no error: it leaves
  // the job without tasks, hash id or active flag.
  EXPECT_EQ(Plan(*node), Strings{});
  EXPECT_EQ(mJob->mHashId, "");
  EXPECT_FALSE(mJob->mActive);
}

TEST_F(PlanTest, FullOrderInSyncMode) {
  KConfigManager::_Set("mode", "sync");
  // This is what brings "Pre Sync" into the plan; the manifest test does without it and has no
  // such task.
  tasktest::PreviousRunCancelled("J");
  auto job = MakeNode("J", "job", {{"type", "sync"}, {"pre_job_script", "pre.sh"}, {"post_job_script", "post.sh"},
                                   {"pre_job_script_dependency", "1"}, {"ts", "42"}, {"dst_prefix", "/v"}});
  // The ids and the orders run against each other on purpose: "b" with order 1 has to come before
  // "a" with order 2.
  Data(*job, "b", {{"path", "/b"}, {"order", "1"}, {"host", "vault1.x"}});
  Data(*job, "a", {{"path", "/a"}, {"order", "2"}, {"host", "vault2.x"}});
  AddChild(*job, "i", "tasks", {{"path", "info.sh"}, {"order", "3"}, {"task_type", "inform"}});
  KNode* snap = AddChild(*job, "p", "postsync_snapshot_volumes");
  AddChild(*snap, "s", "datasource", {{"task_id", "a"}});
  const Strings ids = Plan(*job);
  // Has to stop the test on a wrong size, because the expected list below reads ids[6] and ids[7].
  // These two are taken from the result, and the names after it tell the manifests apart by the
  // first label of each host.
  ASSERT_EQ(ids.size(), 11u);
  EXPECT_EQ(ids, (Strings{"Pre Sync", "tidPreJobScript", "b", "a", "info.sh", "Create Restore Point", ids[6],
                          ids[7], "tidPostJobScript", "tidArtifactHelperScript", "Post Sync"}));
  EXPECT_EQ(At(6).mName, "Manifest vault1");
  EXPECT_EQ(At(7).mName, "Manifest vault2");
  EXPECT_EQ(mJob->mHashId, "J_1700000000");
  EXPECT_EQ(Value(mJob->mTev, "job_ts"), "42");
  EXPECT_EQ(Value(mJob->mCacheInfo, "job_type"), "sync");
  for (const KTaskDefinition* task : mJob->mChildren.mTasks) {
    EXPECT_EQ(Value(task->mTev, "job_ts"), "42") << task->mId;
    // The script cannot wait for itself, "Pre Sync" stands before it, and "Post Sync" does not
    // wait for it either. The other tasks, cleanup included, depend on it.
    const bool exempt = task->mId == "Pre Sync" || task->mId == "Post Sync" || task->mId == "tidPreJobScript";
    EXPECT_EQ(AttributeValues(*task, "tdependency"), exempt ? "" : "tidPreJobScript") << task->mId;
  }
}

TEST_F(PlanTest, InactiveAndJointJobs) {
  KConfigManager::_Set("mode", "inactive");
  auto job = MakeNode("J", "job", {{"type", "sync"}, {"pre_job_script", "pre.sh"}, {"post_job_script", "post.sh"}});
  Data(*job, "t", {{"path", "/t"}});
  // The inactive mode drops the data task only; the job's scripts and the cleanup are still
  // planned.
  EXPECT_EQ(Plan(*job), (Strings{"tidPreJobScript", "tidPostJobScript", "tidArtifactHelperScript"}));
  EXPECT_FALSE(mJob->mActive);
  // The job node has no "ts", and the tasks then carry "0" and not an absent value.
  EXPECT_EQ(Value(At(0).mTev, "job_ts"), "0");

  auto joint = MakeNode("L", "job", {{"type", "joint"}});
  Data(*joint, "t", {{"path", "/t"}});
  EXPECT_EQ(Plan(*joint), (Strings{"t"}));
  // The mode is still "inactive" here, so a joint job is planned and active regardless of it. It
  // also gets no cleanup task.
  EXPECT_TRUE(mJob->mActive);
  EXPECT_EQ(Value(mJob->mTev, "no_job_id"), "true");
  EXPECT_EQ(Value(mJob->mTev, "no_stats"), "true");
}

TEST_F(PlanTest, OrderOfTheTaskNodes) {
  KConfigManager::_Set("mode", "restore");
  KConfigManager::_Set("sync_logs", "false");
  auto job = MakeNode("J", "job", {{"type", "sync"}});
  Data(*job, "a", {{"path", "/a"}, {"order", "1"}});
  Data(*job, "b", {{"path", "/b"}});  // takes the count of nodes entered: 1
  Data(*job, "c", {{"path", "/c"}, {"order", "1"}});
  Data(*job, "d", {{"path", "/d"}, {"order", "12abc"}});
  Data(*job, "e", {{"path", "/e"}, {"order", "x9"}});
  AddChild(*job, "f", "src", {{"path", "/f"}, {"order", "5"}});
  AddChild(*job, "g", "other", {{"path", "/g"}, {"order", "0"}});
  // The orders read as e 0, a 1, b 1, c 1, f 5 and d 12: "x9" has no leading number and counts as
  // 0, and "12abc" counts as 12. Equal orders keep the order of the nodes. Node "g" is left out
  // for its type despite its order 0.
  EXPECT_EQ(Plan(*job), (Strings{"e", "a", "b", "c", "f", "d", "tidArtifactHelperScript"}));

  KConfigManager::_Set("mode", "sync");
  // The same job in another mode loses "f", since nodes of type "src" take part in the restore but
  // not in the sync.
  EXPECT_EQ(Plan(*job), (Strings{"e", "a", "b", "c", "d", "tidArtifactHelperScript"}));
}

TEST_F(PlanTest, LogUploadsAndCacheMaintenance) {
  KConfigManager::_Set("mode", "sync");
  KConfigManager::_Set("sync_logs", "false");
  tasktest::PreviousRunCancelled("J");
  auto job = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/v"}});
  Data(*job, "t", {{"path", "/t"}, {"host", "v.x"}});
  // Switching off the log uploads removes "Post Sync" but not "Pre Sync", which depends on the
  // cancelled earlier run.
  EXPECT_EQ(Plan(*job), (Strings{"Pre Sync", "t", "tidArtifactHelperScript"}));
  // The cache maintenance comes last, in a sync job of the sync mode only.
  KJobManager::_GetInstance()->SetCacheInfoMap({{"x#/gone#v", {"/c", "/gone"}}});
  EXPECT_EQ(Plan(*job).back(), "remove_cache_" + tasktest::Md5("x#/gone#v"));
  EXPECT_EQ(At(3).mId, "group_cache_maintenance");
  auto other = MakeNode("J", "job", {{"type", "other"}, {"dst_prefix", "/v"}});
  Data(*other, "t", {{"path", "/t"}, {"host", "v.x"}});
  EXPECT_EQ(Plan(*other).back(), "t");
  // The job manager is a shared instance, so an entry left behind would add maintenance tasks to
  // the plans that follow.
  KJobManager::_GetInstance()->SetCacheInfoMap({});
  // Without a storage prefix the uploads have no place to go: none is
  // planned, and no task is reported as not run (the job's own tasks run).
  KConfigManager::_Remove("sync_logs");
  testsupport::EventCapture events;
  // A local folder and a complete URL: both give the task a destination of its own, but neither
  // supplies the storage prefix that the uploads need.
  for (const char* destination : {"/copy", "https://dav.example/dav/sample/"}) {
    auto local = MakeNode("J", "job", {{"type", "sync"}});
    Data(*local, "t", {{"path", "/t"}, {"dst_path", destination}});
    EXPECT_EQ(Plan(*local), (Strings{"t", "tidArtifactHelperScript"})) << destination;
  }
  EXPECT_TRUE(testsupport::EventCapture::WithCode(events.Take(), 386).empty());
  KConfigManager::_Set("sync_logs", "false");

  KConfigManager::_Remove("sync_logs");
  auto info = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/v"}});
  AddChild(*info, "i", "tasks", {{"path", "info.sh"}, {"task_type", "inform"}});
  AddChild(*info, "h", "tasks", {{"task_type", "hyperv_serverinfo"}});
  // With information tasks alone there is neither a manifest nor a "Post Sync", although log
  // uploads are no longer switched off. The "hyperv_serverinfo" node has no path and gets a fixed
  // id.
  EXPECT_EQ(Plan(*info), (Strings{"Pre Sync", "HyperV Server Info", "info.sh", "tidArtifactHelperScript"}));

  KConfigManager::_Set("mode", "restore");
  EXPECT_EQ(Plan(*info), (Strings{"HyperV Server Info", "info.sh", "tidArtifactHelperScript"}));
}

TEST_F(PlanTest, ManifestUploads) {
  KConfigManager::_Set("mode", "sync");
  auto job = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/v"}});
  Data(*job, "a", {{"path", "/a"}, {"order", "1"}, {"host", "vault1.x"}});
  // The cache folder is named after the first label of the host, so "vault1.x" and "vault1.y"
  // share it. The upload then goes to the host of the first task, "vault1.x".
  Data(*job, "b", {{"path", "/b"}, {"order", "2"}, {"host", "vault1.y"}});  // same cache: no second upload
  Data(*job, "c", {{"path", "/c"}, {"order", "3"}, {"host", "other.x"}, {"manifest", "none"}});
  EXPECT_EQ(Plan(*job).size(), 6u);  // a, b, c, manifest, cleanup, Post Sync
  const KTaskDefinition& manifest = At(3);
  EXPECT_EQ(manifest.mName, "Manifest");  // one location: no volume in the name
  // Only the beginning is compared; the name, the paths and the descriptions below identify the
  // upload.
  EXPECT_EQ(manifest.mHashId.rfind("Sync Manifest_", 0), 0u);
  std::string root;
  KUtilities::GetCacheDirectory("TovriHarbor", mHome / "cache", root);
  EXPECT_EQ(Value(manifest.mParameters, "master"), root + "/vault1/manifest");
  EXPECT_EQ(Value(manifest.mParameters, "slave"), "https://vault1.x/v/MANIFEST");
  EXPECT_EQ(Value(manifest.mCacheInfo, "task_desc"), "sync manifest");
  EXPECT_EQ(Value(manifest.mDefinitions, "0"), "Sync %name");
  EXPECT_FALSE(testsupport::PathExists(root));  // planning makes no folder
}

TEST_F(PlanTest, RestorePoint) {
  KConfigManager::_Set("mode", "sync");
  KConfigManager::_Set("sync_logs", "false");
  auto job = MakeNode("J", "job", {{"type", "sync"}});
  KNode* snap = AddChild(*job, "p", "postsync_snapshot_volumes");
  AddChild(*snap, "s1", "datasource", {{"task_id", "t"}, {"data_description", "a,b"}, {"task_type_id", "10"}});
  // Becomes the parameter "t" with the text "x:y:z": the first colon separates key and value, the
  // second belongs to the value. The description and the type id of "s1" do not appear in the
  // parameters.
  AddChild(*snap, "s2", "sqlserver", {{"task_id", "t"}, {"x", "y:z"}});
  AddChild(*snap, "s3", "exchange", {{"k", "v"}});
  // The snapshot records alone do not make a plan; the restore point needs at least one planned
  // task, which is added next.
  EXPECT_EQ(Plan(*job), Strings{});  // nothing planned: no restore point

  Data(*job, "t", {{"path", "/t"}});
  EXPECT_EQ(Plan(*job), (Strings{"t", "Create Restore Point", "tidArtifactHelperScript"}));
  const KTaskDefinition& point = At(1);
  EXPECT_EQ(point.mHashId, "Create Restore Point_1700000000");
  EXPECT_EQ(point.mType, "snaptev");
  EXPECT_EQ(AttributeValues(point, "datasource"), "t");
  EXPECT_EQ(AttributeValues(point, "sqlserver"), "t");
  EXPECT_EQ(point.mAttributes.count("exchange"), 1u);  // no "task_id": an empty one
  EXPECT_EQ(AttributeValues(point, "recyc"), "stalled");
  EXPECT_EQ(point.mParameters.size(), 2u);
  EXPECT_EQ(Value(point.mParameters, "t"), "x:y:z");
  // "s3" names no task, so its values are filed under the empty key and not dropped.
  EXPECT_EQ(Value(point.mParameters, ""), "k:v");
  EXPECT_EQ(Value(point.mUi, "visible"), "false");
  EXPECT_EQ(point.mCacheInfo.count("dst_prefix"), 0u);

  auto empty = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/v"}});
  Data(*empty, "t", {{"path", "/t"}});
  AddChild(*empty, "p", "postsync_snapshot_volumes");
  // A snapshot record without children has nothing to record, so no restore point is planned even
  // though a task is.
  EXPECT_EQ(Plan(*empty), (Strings{"t", "tidArtifactHelperScript"}));
}

TEST_F(PlanTest, JobScripts) {
  KConfigManager::_Set("mode", "sync");
  KConfigManager::_Set("sync_logs", "false");
  struct Case {
    const char* script;
    // Read as separate words: "knowndir" keeps only the file name and looks in the scripts
    // directory, "params" cuts the arguments off the program. "knowndirs" is neither and changes
    // nothing, so the match is on whole words.
    const char* convention;
    bool made;
    const char* program;  // relative to the scripts directory when not absolute
  };
  const Case cases[] = {
      {"/opt/s/pre.sh -x", "", true, "/opt/s/pre.sh -x"},
      {"/opt/s/pre.sh -x", "knowndir", true, "pre.sh -x"},
      {"/opt/s/pre.sh -x", "params knowndir", true, "pre.sh"},
      {"/opt/s/pre.sh -x", "params", true, "/opt/s/pre.sh"},
      {"/opt/s/pre.sh -x", "knowndirs", true, "/opt/s/pre.sh -x"},
      {"-x pre.sh", "params", false, ""},
      {"", "", false, ""},
  };
  for (const Case& c : cases) {
    auto job = MakeNode("J", "job", {{"type", "sync"}, {"pre_job_script", c.script}, {"job_script_convention", c.convention}});
    const Strings ids = Plan(*job);
    // The test for an empty list has to come first, because front() on an empty vector is
    // undefined and a refused script may leave no tasks.
    ASSERT_EQ(!ids.empty() && ids.front() == "tidPreJobScript", c.made) << c.script << "/" << c.convention;
    if (!c.made) continue;
    std::string program = c.program;
    if (program[0] != '/') {
      // The call overwrites the variable with the directory, which is why the file name is added
      // from the table again.
      KUtilities::GetScriptsDirectory(program);
      program += std::string("/") + c.program;
    }
    std::string first;
    At(0).mCommand.ValueOfParameter("", first);
    EXPECT_EQ(first, program) << c.script << "/" << c.convention;
    EXPECT_EQ(Value(At(0).mDefinitions, "2"), "Performed %name");
    EXPECT_EQ(Value(At(0).mCacheInfo, "task_desc"), "pre-job script");
  }
}

TEST_F(PlanTest, CleanupRunsTheArtifactHelperOverTheLogs) {
  KConfigManager::_Set("mode", "sync");
  auto job = MakeNode("J", "job", {{"type", "sync"}, {"post_job_script", "post.sh"}});
  Data(*job, "t", {{"path", "/t"}});
  KConfigManager::_Set("sync_logs", "false");
  Plan(*job);
  // The plan is the data task, the post-job script and the cleanup, in positions 0 to 2. With log
  // uploads switched on, further tasks could surround them.
  const KTaskDefinition& cleanup = At(2);
  std::string scripts;
  KUtilities::GetScriptsDirectory(scripts);
  EXPECT_EQ(cleanup.mName, "Cleanup");
  std::string logs;  // the process's log directory, empty while no log module runs
  KLoggerModule::_GetLocalLogDir(logs);
  // The program is the piece without a name, hence the leading "=". The log directory is asked for
  // in the same way as by the planner, so the test holds whatever it is.
  EXPECT_EQ(tasktest::Pieces(cleanup.mCommand), (Strings{"=" + scripts + "/ArtifactHelper.sh", "logdir=" + logs}));
  EXPECT_EQ(AttributeValues(cleanup, "stdio"), "artifactscript");
  EXPECT_EQ(AttributeValues(cleanup, "param"), "line");
  EXPECT_EQ(Value(cleanup.mDefinitions, "1"), "Performing %name");

  for (const char* type : {"RemoveCache", "MoveCache", "joint", "other"}) {
    auto cache = MakeNode("C", "job", {{"type", type}});
    Data(*cache, "t", {{"path", "/t"}});
    // Goes through the whole plan, as the cleanup might otherwise move to another position and go
    // unnoticed.
    for (const std::string& id : Plan(*cache)) EXPECT_NE(id, "tidArtifactHelperScript") << type;
  }
}

TEST_F(PlanTest, RefusedMountSpecificationsAreNotPlanned) {
  KConfigManager::_Set("mode", "sync");
  KConfigManager::_Set("sync_logs", "false");
  auto job = MakeNode("J", "job", {{"type", "sync"}});
  // A path in this form describes a mount. It adds three tasks to its own: a group and a map
  // before it and an unmap after it, which with the cleanup makes the five expected below.
  Data(*job, "good", {{"path", " --source=srv:/e --target=/mnt/e --type=nfs"}, {"order", "1"}, {"dst_path", "/b/e"}});
  // A source beginning with "-" would be read as an option by the mount command, so this node is
  // refused and not planned with a changed source.
  Data(*job, "option", {{"path", " --source=-oremount,rw --target=/mnt/x"}, {"order", "2"}});
  Data(*job, "relative", {{"path", " --source=srv:/e --target=mnt/x"}, {"order", "3"}});
  testsupport::EventCapture events;
  const Strings ids = Plan(*job);
  ASSERT_EQ(ids.size(), 5u);  // group, map, the task, unmap, cleanup
  EXPECT_EQ(ids[2], "good");
  // Each notice holds the job's id, the node's id and the reason, and they come in the order of
  // the nodes, 2 before 3. The good node gives none.
  auto notices = testsupport::EventCapture::WithCode(events.Take(), 386);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].fields, (Strings{"J", "option", "the mount description is refused: its source begins with \"-\""}));
  EXPECT_EQ(notices[1].fields, (Strings{"J", "relative", "the mount description is refused: its mount point is not an absolute path"}));
  // The refused nodes keep what was configured.
  EXPECT_EQ(job->mChildren["option"]->mScalarValues.count("type"), 0u);
}

}  // namespace
