// KLogListener: files the customer-visible lines of running jobs ("LogV2",
// one per line, sent by job statistics) in the job's log bucket
// ("job_log_v1") or the task's ("task_log_v1") as a record of three
// one-element lists, "event_code", "logs" and "severity".
//
// "LogV2" fields (first value counts): "job_hashid"; "task_hashid" (absent
// or empty: "task_hashid" and "job_id" come from the context of
// "session_id", which is then required); "severity", "log", "event_code"
// (required). A task's line goes to its task log unless it is "INFO"; a line
// without task goes to the job log when the context names a job. Process is
// false for a command lacking a required field and for "LogFlush"; true
// otherwise, whether or not the line was kept.
//
// The bucket session comes from one lookup (job hash id, bucket type, owner
// hash id: the task's, or the job's own for the job log), installed by the
// service set-up (the job manager's) or a test; with none installed no line
// is kept. Fill rule: with more than half of the bucket's limit (200) of
// lines waiting only "ERROR" lines are taken, above the limit none.
//
// Threading: the thread that processes "LogV2" (job statistics, holding the
// job manager's lock: the lookup re-enters it). No state of its own; the
// lookup is guarded by a mutex of its own. Secrets: none; lines are not
// logged here.
#pragma once
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "ZarazOvevOridari/bucket/KBucketData.h"

class KBucketSession;

class KLogListener : public KCommandModule {
 public:
  using SessionLookup = std::function<bool(const std::string& jobHashId, const std::string& type,
                                           const std::string& ownerHashId, std::shared_ptr<KBucketSession>& session)>;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override { return {"LogV2", "LogFlush"}; }
  void Init() override {}
  void Destroy() override {}

  void UpdateBucket(const std::string& jobHashId, const std::string& type, const std::string& ownerHashId,
                    KBucketData& record, const std::string& severity);
  // The fill rule.
  static bool PreAddDataCheck(const std::shared_ptr<KBucketSession>& session, const std::string& severity);

  // Installs the lookup (an empty one: none); returns the one before.
  static SessionLookup _SetSessionLookup(SessionLookup lookup);
};
