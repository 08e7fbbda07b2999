#include "ZarazOvevOridari/schedule/KJobRunnerStandIn.h"

namespace jobrunner_standin {

JobRunner::JobRunner(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job, uint64_t sessionId)
    : mMonitor(monitor), mJob(job.IncompleteExecutableClone()), mSessionId(sessionId) {}

JobRunner::JobRunner(const JobRunner& other) = default;

void JobRunner::operator()() {
  Kchedule::TaskDescriptor task;
  while (!mMonitor->Stopped() && !mMonitor->Curtailed()) {
    HandlePayloads();
    if (!mJob->NextTask(task, true)) break;
    mJob->SetTaskState(task.mHashId, Kchedule::TaskDescriptor::Running);
    mJob->SetTaskState(task.mHashId, Kchedule::TaskDescriptor::Completed);
  }
  mMonitor->Complete();
}

void JobRunner::HandlePayloads() {
  while (std::shared_ptr<JobMonitor::Payload> payload = mMonitor->RetrievePayload()) (*payload)(*this);
}

void JobRunner::HandleJobLogin(const std::string&, bool, const std::string&, const std::string&) {}

void JobRunner::HandleParameterOverride(const std::string& taskHashId, const std::string& attributeKey,
                                        const KParameterOverride& change) {
  mJob->DistributeCommandlineParameterOverride(taskHashId, attributeKey, change);
}

void JobRunner::HandleTevSnapshotResult(const std::string&, KErrorState, const std::string&,
                                        const std::string&) {}

std::function<void()> JobRunner::_Make(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job,
                                       uint64_t sessionId) {
  return JobRunner(monitor, job, sessionId);
}

}  // namespace jobrunner_standin
