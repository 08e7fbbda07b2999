// Reading the values of the configuration nodes that the task definitions
// are built from, the engine arguments a task takes from its node and its
// job's, and the one notice the planning raises. Shared by the sources of
// KTaskDefinition; nothing else needs them.
//
// A node's value of a key is the first value stored under it, a secret in
// the clear (KNodeSecrets.h); an absent key (or a null node) reads as the
// empty text.
//
// Threading: any thread; the nodes belong to the caller.
#pragma once
#include <memory>
#include <string>

#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

class KNode;

namespace ktaskdef {

// The logging component of the job manager's task planning.
extern const char* const kComponent;
// "A task of a job is left out of the plan": job id, task id, why.
constexpr long long kTaskNotPlannedNotice = 386;

bool Has(const KNode* node, const std::string& key);
// The first value into `out`; false (out untouched) when absent.
bool Get(const KNode* node, const std::string& key, std::string& out);
// The first value, or the empty text.
std::string Text(const KNode* node, const std::string& key);
// A task's name as it is shown (notices, records, the server): the
// passwords of the URLs and share sources in it masked.
std::string ShownName(const std::string& name);

// The engine argument `setting` of a task: the task node's value over the
// job node's, a value "-1" counting as none. `value` is emptied first. With
// a separator the job's value comes first and the task's follows behind the
// separator's first character; true when either node had a value. A longer
// separator (" knowndir") asks instead whether the joined value, split at
// its first character, holds the rest as a word.
bool GetZadazavArgValue(const std::string& setting, const KNode* job, const KNode* task,
                        const std::string& separator, std::string& value);

// A virtual machine's own copy of its data-source node for a sync-engine
// task: type "tasks"; "vss_snap" "0" and "path"/"dst_path" `rawMaster`
// beside any values the node has; a non-empty `vmHost` as its only "host".
std::unique_ptr<KNode> MachineSyncNode(const KNode& source, const std::string& rawMaster, const std::string& vmHost);
// The data id that an earlier restore point recorded for a machine: the
// first child of the job's first "postsync_snapshot_volumes" node whose
// "task_id" is `vmId`. False without such a child.
bool RestorePointDataId(const KNode* job, const std::string& vmId, std::string& dataId);

// Hands the definition to the sync-engine builder; true when it was placed
// in the list (else it is deleted and `task` emptied: the builder raised the
// notice why).
bool PlaceSync(const KNode* job, const std::string& suffix, const KNode& node, KTaskDefinition*& task,
               KTaskDefinition::TaskDefinitions& list);

// A virtual machine's sync task in its backup group, run after the machine's
// snapshot task.
struct MachineSync {
  std::string mName;        // shown, and the task's hash id
  std::string mGroupId;     // the group's task, its parent in the interface
  std::string mVmId;        // the machine: the task's id once placed
  std::string mAfter;       // hash id of the snapshot task it depends on
  std::string mDataIdKind;  // the kind a new data id is made for ("vmware_sync")
};
// Places that sync through PlaceSync (from `node`, the machine's copy of its
// data source) and gives it the data id of the machine's restore point, or a
// new one. The placed task, or null when the builder refused it.
KTaskDefinition* PlaceMachineSync(const KNode* job, const std::string& suffix, const KNode& node,
                                  const MachineSync& sync, KTaskDefinition::TaskDefinitions& list);

// The component's id (registered on first use).
short ComponentId();
// Raises kTaskNotPlannedNotice, unless a QuietNotices lives on the thread.
void NoticeTaskNotPlanned(const std::string& jobId, const std::string& taskId, const std::string& why, int line);
// While it lives, the calling thread's plans raise no kTaskNotPlannedNotice
// nor other planning notices (QuietNoticesActive): for plans made only to
// read another job's tasks, whose own plan notices.
class QuietNotices {
 public:
  QuietNotices();
  ~QuietNotices();
  QuietNotices(const QuietNotices&) = delete;
  QuietNotices& operator=(const QuietNotices&) = delete;
};
// Whether a QuietNotices lives on the calling thread.
bool QuietNoticesActive();

}  // namespace ktaskdef
