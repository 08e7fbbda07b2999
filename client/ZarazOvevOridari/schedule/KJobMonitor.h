// JobMonitor: the one handle through which the rest of the daemon reaches a
// running job, and the payloads it carries to the job's runner.
//
// Who calls it: Kcheduler::StartJob creates the monitor before the runner's
// thread starts and keeps it in its running list; the scheduler asks it
// Stackable, MatchesJobId and Completed, stops (Stop) or curtails (Curtail)
// the job, and offers it payloads (DeliverPayload). The job runner owns the
// other end: it reads Stopped (first) and Curtailed at each pass, waits on
// WaitForStop between passes, drains RetrievePayload until it gives an empty
// pointer, applying each payload to itself (operator() with its
// JobPayloadTarget) outside the monitor's lock, and calls Complete as its
// very last act, after it has sent the job's final state.
//
// Contract: the three flags only ever go from false to true. A payload is
// queued only when its job hash id is the monitor's; nothing is signalled,
// the runner picks payloads up at its next pass, in delivery order. Only Stop
// wakes a runner waiting in WaitForStop. Payloads still queued when the runner
// ends are dropped with the monitor.
//
// Threading: one non-recursive mutex per monitor guards the flags and the
// queue; job id, hash id and the stackable flag are fixed at construction and
// read without it. Lock order: the scheduler's mutex before a monitor's.
// Secrets: a login payload carries a password; it is never logged here.
#pragma once
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ZarazOvevOridari/jobstates/KJobStates.h"
#include "ZarazOvevOridari/schedule/KParameterOverride.h"

// What a payload can do to the job runner that drains it; the job runner
// implements it. Called on the runner's own thread.
class JobPayloadTarget {
 public:
  virtual ~JobPayloadTarget() = default;
  // A login answer for the task (cancelled: the user gave up).
  virtual void HandleJobLogin(const std::string& taskId, bool cancelled, const std::string& user,
                              const std::string& password) = 0;
  // An override for the tasks that the given task names under the attribute
  // key ("taskmod_id" when empty): Kchedule::DistributeCommandlineParameterOverride
  // on the runner's clone of the job.
  virtual void HandleParameterOverride(const std::string& taskHashId, const std::string& attributeKey,
                                       const KParameterOverride& change) = 0;
  // The management server's answer to a restore-point request.
  virtual void HandleTevSnapshotResult(const std::string& taskHashId, KErrorState errorState,
                                       const std::string& code, const std::string& message) = 0;
};

class JobMonitor {
 public:
  // A message for a running job, applied by its runner on the runner's thread.
  // Held by shared pointer: one payload may sit in several queues.
  class Payload {
   public:
    virtual ~Payload() = default;
    virtual void operator()(JobPayloadTarget& runner) = 0;
  };

  class LoginCredentialsPayload : public Payload {
   public:
    LoginCredentialsPayload(const std::string& taskHashId, bool cancelled, const std::string& user,
                            const std::string& password)
        : mTaskHashId(taskHashId), mUser(user), mPassword(password), mCancelled(cancelled) {}
    void operator()(JobPayloadTarget& runner) override {
      runner.HandleJobLogin(mTaskHashId, mCancelled, mUser, mPassword);
    }

   private:
    std::string mTaskHashId;
    std::string mUser;
    std::string mPassword;
    bool mCancelled;
  };

  class ParameterOverridePayload : public Payload {
   public:
    ParameterOverridePayload(const std::string& taskHashId, const std::string& attributeKey,
                             const KParameterOverride& change)
        : mTaskHashId(taskHashId), mAttributeKey(attributeKey), mOverride(change) {}
    void operator()(JobPayloadTarget& runner) override {
      runner.HandleParameterOverride(mTaskHashId, mAttributeKey, mOverride);
    }

   private:
    std::string mTaskHashId;
    std::string mAttributeKey;
    KParameterOverride mOverride;
  };

  class TevSnapshotResultPayload : public Payload {
   public:
    TevSnapshotResultPayload(const std::string& taskHashId, KErrorState errorState, const std::string& code,
                             const std::string& message)
        : mTaskHashId(taskHashId), mErrorState(errorState), mCode(code), mMessage(message) {}
    void operator()(JobPayloadTarget& runner) override {
      runner.HandleTevSnapshotResult(mTaskHashId, mErrorState, mCode, mMessage);
    }

   private:
    std::string mTaskHashId;
    KErrorState mErrorState;
    std::string mCode;
    std::string mMessage;
  };

  JobMonitor(const std::string& jobId, const std::string& jobHashId, bool stackable)
      : mJobId(jobId), mJobHashId(jobHashId), mStackable(stackable) {}
  JobMonitor(const JobMonitor&) = delete;
  JobMonitor& operator=(const JobMonitor&) = delete;

  // ---- fixed at construction (no lock) ----
  const std::string& JobId() const { return mJobId; }
  const std::string& JobHashId() const { return mJobHashId; }
  bool Stackable() const { return mStackable; }
  // Compares the job id, not the hash id.
  bool MatchesJobId(const std::string& jobId) const { return jobId == mJobId; }

  // ---- flags ----
  bool Completed();
  // The runner's last act; wakes nobody.
  void Complete();
  // Asks for a curtailed end; wakes nobody.
  void Curtail();
  bool Curtailed();
  // Asks for an immediate end and wakes a runner in WaitForStop.
  void Stop();
  bool Stopped();
  // The runner's pause between passes: returns at the latest after `pause`,
  // at once when Stop is (or was) called; true when the job is stopped.
  bool WaitForStop(std::chrono::milliseconds pause);

  // ---- payloads ----
  // Queues the payload when the job hash id is this job's; false otherwise.
  bool DeliverPayload(const std::string& jobHashId, const std::shared_ptr<Payload>& payload);
  // The oldest queued payload, removed; empty when none.
  std::shared_ptr<Payload> RetrievePayload();

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  const std::string mJobId;
  const std::string mJobHashId;
  const bool mStackable;
  bool mCompleted = false;
  bool mCurtailed = false;
  bool mStopped = false;
  std::list<std::shared_ptr<Payload>> mPayloads;
};
