// Kcheduler: the job table, the evaluation pass and its statistics.
#include "ZarazOvevOridari/schedule/Kcheduler.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/schedule/KScheduleColumns.h"

namespace {

using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

const short gComponent = Kcheduler::_Component();

bool DueEveryPass(Kchedule::Urgency urgency) {
  return urgency == Kchedule::kUrgencyImmediate || urgency == Kchedule::kUrgencyMaintenance;
}

// Cache upkeep: starts by itself at every pass, never on request.
bool IsMaintenance(const Kchedule& job) { return job.GetUrgency() == Kchedule::kUrgencyMaintenance; }

ptime StartOfMinute(const ptime& time) {
  const auto day = time.time_of_day();
  return ptime(time.date(), boost::posix_time::hours(day.hours()) + minutes(day.minutes()));
}

}  // namespace

short Kcheduler::_Component() {
  static const short component = KEventPublisher::_FindOrCreateComponent(kComponentName);
  return component;
}

Kcheduler::KcheduleStatus* Kcheduler::SchedulerStatus(const Kchedule& job) {
  return dynamic_cast<KcheduleStatus*>(job.Status());
}

void Kcheduler::Wake() {
  mWakeRequested = true;
  mWakeCondition.notify_all();
}

// ---- acceptance, replacement and order ----

bool Kcheduler::AddSchedule(std::shared_ptr<Kchedule>& job, bool pending) {
  if (!job) return false;
  auto status = std::make_unique<KcheduleStatus>();
  status->OneShot(DueEveryPass(job->GetUrgency()));
  job->Status(std::move(status));
  std::lock_guard<std::mutex> lock(mMutex);
  mSummaryAt = Now() + seconds(kTimerIntervalSeconds);
  const bool accepted = AddScheduleLockless(job, pending);
  // A job handed back pending (its audit done) starts at the next pass: run
  // that pass now rather than after the rest of the interval.
  if (accepted && pending) Wake();
  return accepted;
}

bool Kcheduler::AddScheduleLockless(std::shared_ptr<Kchedule>& job, bool pending) {
  KcheduleStatus* status = SchedulerStatus(*job);
  if (!job->Valid() || !status) return false;
  if (pending) {
    status->State(KcheduleStatus::Pending);
    job->Audited(true);
  }
  mJobs.remove_if([&job](const std::shared_ptr<Kchedule>& entry) { return entry->JobId() == job->JobId(); });
  UpdateNextTime(*job, Now());

  const ptime& next = job->NextScheduledTime();
  if (next.is_special()) {
    mJobs.push_back(job);
    return true;
  }
  auto it = mJobs.begin();
  while (it != mJobs.end() && !(*it)->NextScheduledTime().is_special() && (*it)->NextScheduledTime() <= next) ++it;
  mJobs.insert(it, job);
  return true;
}

void Kcheduler::UpdateNextTime(Kchedule& job, const ptime& now) {
  ptime from = now;
  auto last = mLastDueMinute.find(job.JobId());
  if (last != mLastDueMinute.end() && last->second + minutes(1) > from) from = last->second + minutes(1);
  job.UpdateScheduledTime(from);
}

void Kcheduler::SortSchedules() {
  JobList all;
  all.swap(mJobs);
  for (auto& job : all) AddScheduleLockless(job, false);
}

void Kcheduler::RescheduleJobs(const ptime& now) {
  bool allStackable = true;
  for (const auto& running : mRunning) allStackable = allStackable && running.monitor->Stackable();

  // Minutes that lie behind us no longer hold any job back.
  for (auto it = mLastDueMinute.begin(); it != mLastDueMinute.end();) {
    if (it->second + minutes(1) <= now)
      it = mLastDueMinute.erase(it);
    else
      ++it;
  }

  bool resort = false;
  for (auto& job : mJobs) {
    const ptime next = job->NextScheduledTime();
    const Kchedule::Urgency urgency = job->GetUrgency();
    const bool due = (!next.is_special() && next <= now) || DueEveryPass(urgency);
    if (!due) continue;
    if (!next.is_special()) {
      mLastDueMinute[job->JobId()] = StartOfMinute(now);
      UpdateNextTime(*job, now);
      resort = true;
    }
    KcheduleStatus* status = SchedulerStatus(*job);
    if (status && status->State() == KcheduleStatus::Idle && (allStackable || DueEveryPass(urgency)))
      status->State(KcheduleStatus::Pending);
  }
  if (resort) SortSchedules();
}

Kcheduler::StartRequest Kcheduler::SetJobsPending(int count) {
  std::lock_guard<std::mutex> lock(mMutex);
  StartRequest result;
  if (count > 0) {
    // A run whose monitor has completed has ended; it stays listed only
    // until the next pass reaps it, and must not swallow a start request.
    // Cache maintenance, running or waiting, is no job the user asked for.
    int running = 0;
    for (const auto& run : mRunning)
      if (!run.monitor->Completed() && !run.maintenance) ++running;
    count = std::max(0, count - running);
    if (count == 0) {
      result.busy = true;
      return result;
    }
    int pending = 0;
    for (const auto& job : mJobs) {
      KcheduleStatus* status = SchedulerStatus(*job);
      if (status && status->State() == KcheduleStatus::Pending && !IsMaintenance(*job)) ++pending;
    }
    count = std::max(0, count - pending);
    if (count == 0) {
      result.busy = true;
      return result;
    }
  }
  for (auto& job : mJobs) {
    if (count == 0) break;
    KcheduleStatus* status = SchedulerStatus(*job);
    if (!status || status->State() != KcheduleStatus::Idle || IsMaintenance(*job)) continue;
    status->State(KcheduleStatus::Pending);
    if (result.madePending++ == 0) result.firstHashId = job->JobHashId();
    --count;
  }
  if (result.madePending > 0) Wake();
  return result;
}

// ---- audit, choice and start ----

void Kcheduler::ScheduleToExecute(const ptime& now, std::list<KCommandObject>& audits) {
  const auto none = mJobs.end();
  auto urgent = none, scheduled = none, other = none, stateless = none;
  for (auto it = mJobs.begin(); it != mJobs.end(); ++it) {
    Kchedule& job = **it;
    KcheduleStatus* status = SchedulerStatus(job);
    if (!status) {
      stateless = it;
      continue;
    }
    if (status->State() != KcheduleStatus::Pending) continue;
    if (!job.Audited()) {
      status->State(KcheduleStatus::Idle);
      KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Auditing pending job " + job.JobHashId());
      audits.emplace_back(kAuditCommand);
      audits.back().mData.emplace(kAuditJobIdKey, job.JobId());
      continue;
    }
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Preparing pending job " + job.JobHashId());
    const Kchedule::Urgency urgency = job.GetUrgency();
    if (urgency == Kchedule::kUrgencyConcurrent || urgency == Kchedule::kUrgencyImmediate) {
      if (urgent == none) urgent = it;
    } else if (urgency == Kchedule::kUrgencyScheduled) {
      if (scheduled == none && mRunning.empty()) scheduled = it;
    } else if (other == none && mRunning.empty()) {
      other = it;
    }
  }

  auto chosenAt = urgent != none ? urgent : scheduled != none ? scheduled : other;
  if (chosenAt == none) {
    if (stateless != none) {
      KDEBUG_LOG(KDEBUG_V_Level, gComponent,
                 "Job ID " + (*stateless)->JobId() +
                     " is somehow missing its status. Now deleting this effectively useless job.");
      mJobs.erase(stateless);
    }
    return;
  }
  std::shared_ptr<Kchedule> chosen = *chosenAt;
  KcheduleStatus* status = SchedulerStatus(*chosen);
  if (status->OneShot()) mJobs.erase(chosenAt);
  chosen->Audited(false);
  status->State(KcheduleStatus::Idle);
  StartJob(chosen);
}

void Kcheduler::CleanUpExpiredJobs() {
  for (auto it = mRunning.begin(); it != mRunning.end();) {
    if (!it->monitor->Completed()) {
      ++it;
      continue;
    }
    if (it->thread && it->thread->joinable()) it->thread->join();
    it = mRunning.erase(it);
  }
}

bool Kcheduler::JobIsRunning(const std::string& jobId) const {
  for (const auto& running : mRunning)
    if (running.monitor->MatchesJobId(jobId)) return true;
  return false;
}

// ---- the pass ----

void Kcheduler::ExecuteSchedule(const ptime& now) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mTimerThread && mTimerThread->get_id() != std::this_thread::get_id()) {
      Wake();
      return;
    }
  }
  const ptime second = Now();
  std::list<KCommandObject> audits;
  KCommandObject post;
  ProcessAsyncProcedureCalls();

  Statistics stats;
  bool summary = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    CleanUpExpiredJobs();
    RescheduleJobs(now);
    if (!mSummaryAt.is_special() && second >= mSummaryAt) {
      mSummaryAt = ptime();
      summary = true;
    }
    if (mActive && !mCurtailing) ScheduleToExecute(second, audits);
    CalculateStatistics(stats);
    if (mCurtailing) {
      if (!mRunning.empty()) {
        KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Kcheduler waiting for running job curtailment to complete");
      } else {
        post = mPostCommand;
        if (!mPostCommand.mCommandName.empty()) {
          mPostCommand.mCommandName.clear();
          KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Completing job curtailment with post command");
        }
        mCurtailing = false;
      }
    }
  }

  if (stats.nextStart < 0)
    KConfigManager::_Remove(kNextStartKey);
  else
    KConfigManager::_Set(kNextStartKey, std::to_string(stats.nextStart));

  // Their handlers call back into the scheduler.
  if (!post.mCommandName.empty()) KCommandProcessor::_Process(post);
  for (const auto& audit : audits) KCommandProcessor::_Process(audit);

  if (summary && KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent)) {
    KFireDebugLine(KDEBUG_V_Level, gComponent,
                   std::string("Sync is ") + (stats.running == 0 ? "not " : "") + "running. " +
                       std::to_string(stats.scheduled) + " job(s) scheduled, " + std::to_string(stats.pending) +
                       " pending.",
                   KEVENT_FILE, __LINE__);
    std::lock_guard<std::mutex> lock(mMutex);
    LogSchedule();
  }
}

void Kcheduler::CalculateStatistics(Statistics& out) const {
  out = Statistics();
  out.scheduled = static_cast<int>(mJobs.size());
  out.running = static_cast<int>(mRunning.size());
  for (const auto& job : mJobs) {
    KcheduleStatus* status = SchedulerStatus(*job);
    if (status && status->State() == KcheduleStatus::Pending) ++out.pending;
    if (status && status->OneShot()) continue;
    const ptime& next = job->NextScheduledTime();
    if (next.is_special()) continue;
    if (out.nextTime.is_special() || next < out.nextTime) {
      out.nextTime = next;
      out.nextHashId = job->JobHashId();
    }
  }
  if (!mActive || mCurtailing)
    out.nextStart = -1;
  else if (out.pending > 0)
    out.nextStart = 0;
  else if (out.nextTime.is_special())
    out.nextStart = -1;
  else
    out.nextStart = KScheduleColumns::LocalTimeToEpoch(out.nextTime);
}

bool Kcheduler::JobIsRunning(int seconds) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mRunning.empty()) return true;
  Statistics stats;
  CalculateStatistics(stats);
  if (stats.nextTime.is_special()) return false;
  return stats.nextTime <= Now() + boost::posix_time::seconds(seconds);
}

std::list<std::string> Kcheduler::AuditedJobHashIds() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::list<std::string> out;
  for (const auto& job : mJobs) {
    KcheduleStatus* status = SchedulerStatus(*job);
    if (status && status->State() == KcheduleStatus::Pending && job->Audited()) out.push_back(job->JobHashId());
  }
  return out;
}

void Kcheduler::NextScheduledJob(std::string& jobHashId, int64_t& nextStart) {
  std::lock_guard<std::mutex> lock(mMutex);
  Statistics stats;
  CalculateStatistics(stats);
  jobHashId = stats.nextHashId;
  nextStart = stats.nextStart;
}

// ---- observation ----

bool Kcheduler::Active() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mActive;
}

std::list<std::string> Kcheduler::TableOrder() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::list<std::string> order;
  for (const auto& job : mJobs) order.push_back(job->JobHashId());
  return order;
}

std::string Kcheduler::JobState(const std::string& jobHashId) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& job : mJobs) {
    if (job->JobHashId() != jobHashId) continue;
    KcheduleStatus* status = SchedulerStatus(*job);
    if (!status) return "Stateless";
    return status->State() == KcheduleStatus::Pending ? "Pending" : "Idle";
  }
  return "";
}

int Kcheduler::RunningCount() {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<int>(mRunning.size());
}
