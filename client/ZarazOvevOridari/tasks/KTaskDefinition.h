// The static plan of a job and of each of its tasks. The job manager creates
// an empty definition, sets its id to the job's id and has the configuration
// store fill it from the job's "job" node (Deserialize); the definition's
// child list then holds the job's whole plan in run order: the log uploads,
// the job scripts, the task sets of the job's task nodes (sync-engine tasks,
// network mounts, informational scripts, the builders of other task kinds),
// the restore point, the manifest uploads, the cleanup script and the cache
// maintenance. The job manager copies every definition into a live record and
// deletes the job's definition with its list; nothing is written back, except
// the mount data that GatherDataForNetworkMount records in the job's task
// nodes.
//
// Sources, by concern: KTaskDefinition.cpp (record, list, type ids, groups),
// ...Display.cpp (display texts), ...Plan.cpp (Deserialize and the job-level
// tasks), ...Sync.cpp (the sync-engine task and the log uploads),
// ...Options.cpp (filters, throttle and interval schedules), ...Data.cpp
// (data ids and data-volume parameters), ...Mount.cpp (network mounts and
// storage URLs), ...Script.cpp (script tasks), ...Cache.cpp (the engine's
// caches: options, cache jobs, cache maintenance), ...LocalCopy.cpp (local
// copies), ...NetApp.cpp and ...NetAppConfig.cpp (NetApp task sets and
// their configuration file), ...Vmware.cpp (VMware task sets),
// ...Hyperv.cpp (Hyper-V task sets).
//
// Contract: nothing here fails. Bad or missing configuration leaves a task
// out of the plan (with a notice where the user can act on it) or gives the
// engine the value as configured; the engine validates its options when it
// starts. Inputs refused at plan time: a task node without "path" (a
// restore job without "dst_path"); a mount description that names an option
// as its source or a relative mount point; in a job without "dst_prefix", a
// sync whose destination is not an absolute path (the daemon works in its
// log folder, where a relative destination would land); and the unsafe cache
// and local-copy settings named at their builders below.
//
// Threading: definitions are built, copied and deleted by the thread that
// loads the job (under the configuration store's lock when called through
// KConfigManager::_GetNode); they are never shared and have no lock.
// Secrets: the parameters "master", "slave" and "slave_obsolete" hold storage
// URLs with the job's password; the job runner takes the passwords out before
// the engine starts ("encrypt_uri"). The VMware helper tasks carry the
// vSphere password (escaped) in their command-line pieces, and the
// attribute "fixed_param_mod" of a VMware disk sync or restore an address
// with it. Never log a parameter value, a piece or that attribute.
#pragma once
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KCommandFramework/config/KNodeHelper.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"

class KTaskDefinition : public KNodeHelper {
 public:
  using StringMap = std::map<std::string, std::string>;
  using Attributes = std::multimap<std::string, std::string>;
  using StringList = std::list<std::string>;
  // One entry of the job manager's cache table: the cache path (first) and
  // the source path (second) that the job's last run used.
  using CacheLocation = std::pair<std::string, std::string>;
  // Cache id -> location.
  using CacheInfoMap = std::map<std::string, CacheLocation>;

  // The ordered, owning list of a job's definitions, with three insertion
  // positions: the end of the pre region at the front, the end of the early
  // region right behind it, and a snapshot position. Positions count
  // definitions from the front; a position beyond the end (possible only in
  // a list emptied by a take) inserts at the end.
  class TaskDefinitions {
   public:
    TaskDefinitions() = default;
    TaskDefinitions(const TaskDefinitions&) = delete;
    TaskDefinitions& operator=(const TaskDefinitions&) = delete;
    // Deletes every definition still in the list.
    ~TaskDefinitions();

    // Each takes ownership of the definition it inserts.
    void InsertTaskAtEnd(KTaskDefinition* task);
    void InsertTaskAtBeginning(KTaskDefinition* task);
    void InsertTaskPre(KTaskDefinition* task);
    void InsertTaskEarly(KTaskDefinition* task);
    void InsertTaskSnapshot(KTaskDefinition* task);
    // Right behind / in front of the reference (found by pointer); at the end
    // when the reference is not in the list.
    void InsertTaskAfterTask(KTaskDefinition* task, const KTaskDefinition* reference);
    void InsertTaskBeforeTask(KTaskDefinition* task, const KTaskDefinition* reference);
    // Move every definition of `other` here (behind the reference, or at the
    // end), in its order; `other` ends empty and its positions stay.
    void InsertTasksAfterTaskAndTake(TaskDefinitions& other, const KTaskDefinition* reference);
    void InsertTasksAtEndAndTake(TaskDefinitions& other);
    // Fixes the snapshot position at the current end, once.
    void FixSnapPosition();
    // The number of definitions: the position of the next appended one.
    int32_t CurrentIndex() const;
    // Whether the definition (by pointer) is in the list.
    bool Contains(const KTaskDefinition* task) const;

    std::list<KTaskDefinition*> mTasks;
    uint64_t mPreIndex = 0;
    uint64_t mEarlyIndex = 0;
    uint64_t mSnapshotIndex = 0;
    bool mSnapshotFixed = false;

   private:
    void InsertAt(uint64_t position, KTaskDefinition* task);
  };

  KTaskDefinition();
  KTaskDefinition(const KTaskDefinition&) = delete;
  KTaskDefinition& operator=(const KTaskDefinition&) = delete;
  ~KTaskDefinition() override;

  // Builds the job's plan from its "job" node; true in every case.
  bool Deserialize(const KNode& node) override;
  // Writes nothing; false.
  bool Serialize(KNode& node) override;
  std::string GetId() override { return mId; }

  // ---- shared helpers ----
  // A new group definition (kind "unknown", "task_desc" "group"), owned by
  // the caller until inserted.
  static KTaskDefinition* BaseGroupTask(const std::string& id, const std::string& name);
  // "datasource" -> "10" ... "hyperv_sync" -> "21"; any other type "99".
  static std::string GetTaskTypeId(const std::string& taskType);
  // The reverse; "Unknown" for any other id ("18" and "99" included).
  static std::string GetTaskTypeFromId(const std::string& id);
  // "type" "tasks" and "task_desc" "sync tovri" in mCacheInfo.
  bool IsSyncToTovriTask() const;

  // ---- the job-level tasks (KTaskDefinitionPlan.cpp) ----
  // Appends the hidden "Create Restore Point" task when the list is not
  // empty and the job node lists sources under "postsync_snapshot_volumes".
  static void TmpPopulateTevSnapshot(const KNode* job, const std::string& suffix, TaskDefinitions& list);
  // Plans one task node of the job with the builder of its task type (NetApp,
  // VMware, the informational helpers, or a sync-engine task, whose mount
  // description is read into the node first) at the end of the list; whether
  // it is a data task that was planned. The job's plan and the cache ids of
  // the other configured jobs (KCacheRequests.h) both plan through it.
  static bool PopulateTaskNode(const KNode& job, const std::string& jobId, const std::string& suffix,
                               KNode& taskNode, int order, TaskDefinitions& list);

  // ---- sync-engine tasks (KTaskDefinitionSync.cpp) ----
  // Completes `task` as a sync-engine task from the task node and places it
  // in the list (at the end, in the pre region, or between mount tasks).
  // Leaves it unplaced, the caller's, when a node is missing, the node is no
  // data-source task, the cache builder took the job, or the task lacks the
  // paths it syncs (notice kTaskNotPlannedNotice).
  static void TmpPopulateTaskDefinition(const KNode* job, const std::string& stamp, const KNode* taskNode,
                                        KTaskDefinition& task, TaskDefinitions& list, bool pre);
  // The "Pre Sync" (pre set) or "Post Sync" upload of the local log
  // directory into "LOGS" of the job's destination. Only a job with a
  // storage prefix ("dst_prefix") has a place for it (_HasUploadPlace):
  // without one nothing is planned, and nothing is said.
  static void AddSyncLogTask(const KNode* job, TaskDefinitions& list, bool pre, int order);
  // Whether the job's log and manifest uploads have a place: the folders
  // "LOGS" and "MANIFEST" beside the data under the job's storage prefix. A
  // job without one (local, or a destination URL per task) has none.
  static bool _HasUploadPlace(const KNode* job);

  // ---- engine option groups (KTaskDefinitionOptions.cpp) ----
  // One "throttle_network" piece per day of each "network_throttle" record
  // of the job; true when at least one was appended.
  static bool AddNetworkThrottleSettings(const KNode& job, const KNode& taskNode, KTaskDefinition& task);
  // One piece per "manifest_slave_meta_interval" / "manifest_check_hash_interval"
  // record of the job; true when the job has such a record.
  static bool AddManifestIntervalSettings(const KNode& job, const KNode& taskNode, KTaskDefinition& task);

  // ---- data ids and data volumes (KTaskDefinitionData.cpp) ----
  // Task-type id followed by the first 14 hex digits of an MD5 of the source
  // (of the type itself for script, system-state and Exchange tasks).
  static std::string GenerateDataId(const std::string& taskType, const std::string& source);
  // The "volumewise" text and the image format of a data-volume task; true
  // when the text is not empty. `format` is only ever assigned.
  static bool GetDataVolumeParams(const KNode& taskNode, std::string& params, std::string& format);

  // ---- network mounts (KTaskDefinitionMount.cpp) ----
  // Reads a mount description from the task node's "path" (or the
  // local-copy node's "dst_path_prefix") and records the mount in the task
  // node. False, and nothing changed, when the description is refused: its
  // source begins with "-", its text cuts the source (a word the scan
  // skipped or cut right behind it, a quote that ends it early, a password
  // read across one of its ends: KUtilities::CutOfValue), or its mount
  // point is not an absolute path; the caller then leaves the task out,
  // saying why (`why`, when given: words without the description's text,
  // with advice that works where the source is cut).
  static bool GatherDataForNetworkMount(KNode& taskNode, KNode* localCopy, std::string* why = nullptr);
  // Appends group, map, the sync-engine definition and (unless "unmap"
  // says otherwise) unmap, tied by dependencies.
  static void MountNetworkPath(std::string path, std::string mountName, const StringList& parameters, const KNode* job,
                               const KNode* taskNode, KTaskDefinition& task, TaskDefinitions& list);

  // ---- script tasks (KTaskDefinitionScript.cpp) ----
  // A new script task (kind "exe", "param" "line", "stdio" "generic:NAME"),
  // owned by the caller; null when the command line yields no program.
  static KTaskDefinition* BaseScriptTask(const std::string& id, const std::string& name, const std::string& commandLine,
                                         bool forceScriptsDirectory, bool parse);
  // The hidden informational script of an "inform" task node.
  static void TmpPopulateInformationalScript(const KNode* job, const KNode* taskNode, TaskDefinitions& list);

  // ---- placeholders: nothing calls them, they add nothing ----
  static bool TmpPopulateSystemStateBackup(const KNode* job, const KNode* taskNode, TaskDefinitions& list);
  static void TmpPopulateVssComponent(const KNode* job, const KNode* taskNode, const std::string& a,
                                      const std::string& b, const std::string& c, const std::string& d, bool flag,
                                      const StringList& first, const StringList& second, KTaskDefinition* task,
                                      TaskDefinitions& list);
  static bool TmpPopulateSqlServer(const KNode* job, const KNode* taskNode, TaskDefinitions& list);
  static bool TmpPopulateMSExchange(const KNode* job, const KNode* taskNode, TaskDefinitions& list);
  static bool TmpPopulateDiskImage(const KNode* job, const std::string& suffix, const KNode* taskNode,
                                   TaskDefinitions& list, const std::string& text, bool& flag);

  // ---- the engine's caches (KTaskDefinitionCache.cpp) ----
  // The engine's sub-file, manifest and cache options of a sync-engine task
  // (not of a restore), with the pending cache-removal requests applied.
  // Why the task's cache locations are refused (ExtractCacheLocation; then
  // nothing is written and the task is not to be planned), else empty.
  static std::string AddSubfileManifestAndCacheLocation(const KNode& taskNode, KTaskDefinition& task);
  // The node's cache directory (flag set; never empty) or its raw
  // "cache_location" (flag clear), and its cache volume ("host" up to its
  // first "."). Both outputs are emptied first. False, with the location
  // left empty and why in *refusal (when given), when the "cache_location"
  // is refused (ktaskdef::CacheLocationRefusal: not a clean absolute path,
  // or in a system folder; a task whose destination is on a network share
  // may name the share's source, which its run maps onto the mount point);
  // the volume is given all the same.
  static bool ExtractCacheLocation(const KNode* node, bool cacheDirectory, std::string& location,
                                   std::string& volume, std::string* refusal = nullptr);
  // Whether a pending cache-removal request of the task asks for a rebuild
  // of its cache of the kind ("manifest" or "subfile") on the side (cloud,
  // or the local copy; a local copy never clears a sub-file cache).
  static bool CacheRemovalInNextRun(const std::string& taskId, const std::string& kind, bool cloudSide);
  // The task of a "RemoveCache" or "MoveCache" job's task node, appended to
  // the list; false, nothing changed, for any other job. True also when the
  // node is refused (kTaskNotPlannedNotice; nothing appended): a move whose
  // paths are missing, relative or hold "." or "..", a removal without
  // "path" or whose "cache_type" is not an engine cache-type switch.
  static bool TmpPopulateCacheRemoval(const KNode* job, const KNode* taskNode, KTaskDefinition& task,
                                      TaskDefinitions& list);
  // The "Cache Maintenance" group at the end of the job: a move task per
  // cache that the table knows at another path than the configured one, a
  // removal task per table entry that no data task of the job or of another
  // configured job uses. Nothing when there is nothing to do.
  void AddCacheManagementTasks(const CacheInfoMap& cacheTable);

  // ---- local copies (KTaskDefinitionLocalCopy.cpp) ----
  // The local copy of the cloud sync `task` (already in the list) when its
  // node has an enabled "localcopy" child: a group around both syncs, the
  // local-copy sync and its helper tasks behind the cloud sync. False, and
  // nothing changed, without a local copy or when a check fails (then with
  // kTaskNotPlannedNotice).
  static bool TmpPopulateLocalCopy(const KNode* job, const KNode* taskNode, KTaskDefinition& task,
                                   TaskDefinitions& list);

  // ---- NetApp task sets (KTaskDefinitionNetApp.cpp, ...NetAppConfig.cpp) ----
  // Reads the NetApp configuration file at `path`: one server node per server
  // block (its values, "server" first, and its sources as children "0", "1",
  // ...) appended to `servers`. Each source node is a copy of `taskNode`
  // (type "tasks", id its path) with the source's "path", "mount", "user",
  // "pass" and its exclusions ("directory" ".snapshot" first) in its
  // "src_exclude" child. Returns the empty text, or the first error's text
  // with `servers` emptied; a file that group or others may write is refused
  // as "Invalid NetApp Configuration File". The passwords stay in the nodes.
  static std::string LoadAndParseNetAppConfig(const std::string& path, std::vector<KNode>& servers,
                                              const KNode& taskNode);
  // The validation task of the task node's "system_netapp_path" file; when
  // it was read and its values are sound, the group of the file, and per
  // server its check and the tasks of its sources (in source-name order).
  // False, with only the failed validation task appended, when the file
  // was refused: unreadable, broken, a server, source path or mount point
  // that would change what is mounted (a quote or control character, "." or
  // "..", a relative mount point), or a job "user" that gives no plain
  // snapshot name.
  static bool TmpPopulateNetApp(const KNode* job, const KNode* taskNode, TaskDefinitions& list);
  // One source's group: share check, snapshot, the sync of the NFS mount
  // (with its mount tasks) and the snapshot's removal; the snapshot hands
  // its path below ".snapshot" to the sync's "master" when it completes.
  static void GenerateNetAppSyncTasks(const KNode* job, const KNode* source, const KNode* server,
                                      TaskDefinitions& list);

  // ---- VMware task sets (KTaskDefinitionVmware.cpp) ----
  // One virtual machine of a VMware task node: its UUID ("vm_uuid"), its
  // name ("vm_name") and the host that runs it ("host" of a "vmware_vms"
  // child; empty for a machine listed in the "vmware_sync" child).
  class VmwareVmSpec {
   public:
    VmwareVmSpec() = default;
    VmwareVmSpec(const std::string& uuid, const std::string& name, const std::string& host)
        : mUuid(uuid), mName(name), mHost(host) {}
    // The name, else the UUID: the identity shown in task names.
    const std::string& VisibleIdValue() const { return mName.empty() ? mUuid : mName; }
    // The UUID, else the name: the identity the helper is given.
    const std::string& IdParameterValue() const { return mUuid.empty() ? mName : mUuid; }
    // The helper's parameter that carries IdParameterValue: "vmuuid" or "vmname".
    const std::string& IdParameterName() const;
    // Whether the record names a machine at all.
    bool Suitable() const { return !mUuid.empty() || !mName.empty(); }

    std::string mUuid;
    std::string mName;
    std::string mHost;
  };
  using VmwareVmSpecs = std::vector<VmwareVmSpec>;

  // Reads a VMware task node: from its "vmware_sync" children the helper's
  // parameters ("vspherehost", "vsphereuname", "vsphereupass" in the clear,
  // "configdir" and every other value but the machines; stored credentials
  // fill a missing user or password) and machines, from its "vmware_vms"
  // children further machines; from the configuration the Java runtime, the
  // helper's class path and the trust store with its (decrypted) password.
  // Every output is emptied first; true when at least one machine was found.
  static bool GetVmwareParams(const KNode& taskNode, StringMap& helperParameters, VmwareVmSpecs& vmSpecs,
                              std::string& javaExecutable, std::string& classPath, std::string& trustStore,
                              std::string& trustStorePassword);
  // The hidden "VMware Server Info" task that lists the server's machines
  // and datastores; true. Only the connection parameters reach the helper.
  static bool TmpPopulateVmwareServerInfo(const KNode* job, const KNode* taskNode, TaskDefinitions& list);
  // The "VMware Backup" group: per machine snapshot, configuration staging,
  // disk sync, snapshot removal and staging clean-up, and the "Change
  // Tracking" upload behind the last machine unless "changetracking" is "1".
  // False, nothing added, when the node names no machine.
  static bool TmpPopulateVmwareSync(const KNode* job, const std::string& suffix, const KNode* taskNode, int order,
                                    TaskDefinitions& list);
  // The "VMware Restore" group of one disk into the node's first machine:
  // preparation, "Create disk" when "disksize" is given, and the restore.
  // Without a machine the restore to a local disk file (its result).
  static bool TmpPopulateVmwareRestoreVmdkVcenter(const KNode* job, const KNode* taskNode, int order,
                                                  TaskDefinitions& list);
  // The restore of the disk into the local file "dst_path"; false, nothing
  // added, without "path" or "dst_path".
  static bool TmpPopulateVmwareRestoreVmdkLocal(const KNode* job, const KNode* taskNode, int order,
                                                TaskDefinitions& list);

  // ---- Hyper-V task sets (KTaskDefinitionHyperv.cpp) ----
  // Reads a Hyper-V data-source node: from its "hyperv_sync" children the
  // script's parameters (every value but the machines; the first value of a
  // name stays) and machines, from its "hyperv_vms" children further
  // machines. Both outputs are emptied first; true when a machine was found.
  static bool GetHypervParams(const KNode& taskNode, StringMap& hypervParameters, VmwareVmSpecs& vmSpecs);
  // The hidden "HyperV Server Info" task that lists the server's machines
  // through the helper script; true.
  static bool TmpPopulateHypervServerInfo(const KNode* job, const KNode* taskNode, TaskDefinitions& list);
  // The "Hyper-V Backup" group: the configuration share's mount, per machine
  // snapshot, mount, sync and snapshot removal, the share's unmount. False,
  // nothing added, when the node names no machine. Not called by the plan.
  static bool TmpPopulateHypervSync(const KNode* job, const std::string& suffix, const KNode* taskNode, int order,
                                    TaskDefinitions& list);
  // The sync task of a Hyper-V source into "Hyper-V/PATH": alone for a
  // network source or behind the job's snapshot (`snapshotDependency`) when
  // "vss_snap" is "1", else in a shadow-copy group. True. Not called by the
  // plan.
  static bool TmpPopulateHyperV(const KNode* job, const KNode* taskNode, TaskDefinitions& list,
                                const std::string& snapshotDependency);

  // ---- load time ----
  // Fixes the time (seconds since the epoch) that Deserialize takes as the
  // load time, for reproducible plans (test-tool plan --stamp); 0 returns to
  // the clock. Set it before jobs are loaded; not for concurrent use.
  static void _SetLoadTime(time_t seconds);

  std::string mId;
  std::string mHashId;
  std::string mDataId;
  std::string mType;
  std::string mName;
  bool mActive = true;
  StringMap mDefinitions;  // display texts: "name", "0".."5", "e1", "e2"
  StringMap mParameters;   // engine options; "" the program, "zadazav_args" free text
  Kchedule::PiecemealCommand mCommand;
  Attributes mAttributes;
  StringMap mUi;         // "visible", "parent"
  StringMap mTev;        // "job_ts", "no_job_id", "no_stats"
  StringMap mCacheInfo;  // descriptions: "type", "task_desc", "path", "cache_id", ...
  TaskDefinitions mChildren;

 private:
  static time_t _mLoadTime;
};

// Writes the standard display texts (and "visible") into a job's definition
// (isJob) or a task's; for a job also its display name and "no_stats".
void TmpAddPrettyDefinitions(const KNode* job, KTaskDefinition* task, bool isJob);

// The local form of a configured path: the path unchanged.
void GenerateLocalPath(const std::string& path, std::string& out);

// The key under which a job's definition marks suppressed statistics.
extern const char* const _gStatSuppression;

// The VMware helper's parameters that identify a machine.
extern const std::string _gVmwareWebApiVmUuidParameter;  // "vmuuid"
extern const std::string _gVmwareWebApiVmNameParameter;  // "vmname"
