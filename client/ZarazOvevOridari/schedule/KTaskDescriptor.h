// One task of a job as the scheduler and the job runner see it (reached as
// Kchedule::TaskDescriptor): identity, kind, command line, attributes and the
// task's state within the current run of the job. Built by the job manager
// through Kchedule::AddTask; the job runner records states on its private
// clone of the job (Kchedule::SetTaskState).
//
// Attribute keys the schedule reads: "tdependency" (hash id of a task that
// must have completed first), "tnecessity" (hash id of a task whose completion
// makes this one necessary), "exe_group" (tasks sharing a group may run side
// by side), "user"/"pass" (login credentials, Kchedule::SetLoginCredentials),
// "taskmod_id"/"fixed_param_mod" (parameter overrides). Each may repeat.
//
// A plain value type, copied field by field; no locking. The attributes may
// hold a password ("pass") and the command line secrets: never log them
// unmasked.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "ZarazOvevOridari/schedule/KPiecemealCommand.h"

class KTaskDescriptor {
 public:
  using Attributes = std::multimap<std::string, std::string>;

  enum TaskState : int32_t {
    Waiting = 1,    // not started in this run, or put back to run again
    Running = 2,
    Completed = 3,  // the only state that satisfies a dependency or necessity
    Ended = 4,      // failed, stopped or skipped
  };

  // An empty descriptor, the target of Kchedule::NextTask.
  KTaskDescriptor() = default;
  KTaskDescriptor(const std::string& id, const std::string& hashId, const std::string& name,
                  const std::string& kind, const KPiecemealCommand& command, const Attributes& attributes,
                  bool visible)
      : mId(id), mHashId(hashId), mName(name), mKind(kind), mCommand(command), mAttributes(attributes),
        mVisible(visible) {}

  // True for the states that end a run of the task (3 and 4).
  static bool IsCompletionState(TaskState state) { return state == Completed || state == Ended; }

  // The values of an attribute key, in order.
  void AttributeValues(const std::string& key, std::list<std::string>& out) const;
  bool HasAttribute(const std::string& key) const { return mAttributes.count(key) != 0; }

  std::string mId;
  std::string mHashId;  // unique within the job; every lookup goes by it
  std::string mName;    // display name; names a blocking task
  std::string mKind;    // opaque here; the job runner starts the task by it
  KPiecemealCommand mCommand;
  Attributes mAttributes;
  bool mVisible = false;
  TaskState mState = Waiting;
  int32_t mExecutionCount = 0;  // starts since the task last finished
};
