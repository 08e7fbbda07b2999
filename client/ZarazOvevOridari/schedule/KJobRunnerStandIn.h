// STAND-IN job runner: the body of a started job's thread until the job
// runner (KuperviseJob) replaces it through Kcheduler::_SetRunnerFactory. It
// starts no task: on its private clone of the job it marks every task running
// and then completed in order, applying the payloads queued on its monitor
// before each task (overrides reach the clone, login answers and restore-
// point results are dropped), ends early when stopped or curtailed, and
// marks the monitor completed as its last act.
//
// Threading: one copy runs on the job's thread; the monitor is shared with
// the scheduler. Secrets: none are kept or logged.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "ZarazOvevOridari/schedule/KJobMonitor.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"

namespace jobrunner_standin {

class JobRunner : public JobPayloadTarget {
 public:
  JobRunner(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job, uint64_t sessionId);
  JobRunner(const JobRunner& other);

  // The thread body.
  void operator()();

  // Drains the monitor's queue, applying each payload in arrival order.
  void HandlePayloads();

  void HandleJobLogin(const std::string& taskId, bool cancelled, const std::string& user,
                      const std::string& password) override;
  void HandleParameterOverride(const std::string& taskHashId, const std::string& attributeKey,
                               const KParameterOverride& change) override;
  void HandleTevSnapshotResult(const std::string& taskHashId, KErrorState errorState, const std::string& code,
                               const std::string& message) override;

  // The factory Kcheduler uses while no job runner is installed.
  static std::function<void()> _Make(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job,
                                     uint64_t sessionId);

  const Kchedule& Job() const { return *mJob; }

 private:
  std::shared_ptr<JobMonitor> mMonitor;
  std::shared_ptr<Kchedule> mJob;  // the private clone; copies of the runner share it
  uint64_t mSessionId;
};

}  // namespace jobrunner_standin

using JobRunner = jobrunner_standin::JobRunner;
