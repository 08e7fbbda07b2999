// KJobManager: the hand-off of jobs to the scheduler, task command lines,
// and the job requests ("Job_Audit", start and stop).
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/jobmanager/KScheduleDefinition.h"
#include "ZarazOvevOridari/replies/KRequestAnswer.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/cmdline/KCommandLine.h"

void KJobManager::NotifyKcheduler(const TaskPointer& job, const KScheduleDefinition* schedule, bool audited,
                                  bool& restore) const {
  auto ts = job->mTev.find("job_ts");
  auto entry = std::make_shared<Kchedule>(job->mId, job->mHashId, job->mName,
                                          ts == job->mTev.end() ? std::string() : ts->second);
  for (const TaskPointer& child : job->mChildren) {
    auto found = mTaskTable.find(child->mHashId);
    if (found == mTaskTable.end()) continue;
    const KTask& task = *found->second;
    Kchedule::PiecemealCommand command;
    BuildCmdArgList(command, task);
    Kchedule::Attributes attributes(task.mAttributes.begin(), task.mAttributes.end());
    if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, _Component())) {
      std::string line;
      command.AsString(line);
      KUtilities::SuppressPasswordInCommand(line);
      KFireDebugLine(KDEBUG_V_Level, _Component(), "Scheduling: '" + task.mName + " : " + line + "'", KEVENT_FILE,
                     __LINE__);
    }
    auto notice = task.mAttributes.find("notice_name");
    const std::string& name = notice != task.mAttributes.end() ? notice->second : task.mName;
    entry->AddTask(task.mId, task.mHashId, name, task.mType, command, attributes, task.IsVisibleToUi());
  }

  std::unique_ptr<KScheduleDefinition> loaded;
  if (!schedule) {
    loaded.reset(LoadSchedule(job->mId));
    schedule = loaded.get();
  }
  if (schedule && schedule->mValid) {
    if (!entry->SetSchedule(schedule->mUrgency, schedule->mSchedule))
      KDEBUG_LOG(KDEBUG_V_Level, _Component(),
                 "Schedule not accepted: (" + std::to_string(static_cast<int>(schedule->mUrgency)) + "," +
                     schedule->mSchedule + ")");
    if (!Kcheduler::_AddSchedule(entry, audited)) KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Job not accepted");
    if (schedule->mRestore) restore = true;
  }
}

void KJobManager::BuildCmdArgList(Kchedule::PiecemealCommand& out, const KTask& task) const {
  out.SetPrefixes("-", "--");
  out.SetPrefixes(task.mCommand);
  for (const auto& parameter : task.mParameters) {
    if (parameter.first == "zadazav_args") continue;
    out.Append(parameter.first, parameter.second, !parameter.first.empty());
  }
  auto batch = task.mParameters.find("zadazav_args");
  if (batch != task.mParameters.end() && !batch->second.empty()) out.AppendBatch(batch->second);
  out.Append(task.mCommand);
}

KScheduleDefinition* KJobManager::LoadSchedule(const std::string& jobId) const {
  std::unique_ptr<KScheduleDefinition> definition(new KScheduleDefinition(jobId));
  if (!KConfigManager::_GetNode("job", *definition)) return nullptr;
  return definition.release();
}

bool KJobManager::HandleJobRequest(const KCommandObject& command) {
  auto id = command.mData.find("job_id");
  if (id == command.mData.end()) return false;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  TaskPointer job = LoadJob(id->second);
  bool restore = false;
  NotifyKcheduler(job, nullptr, true, restore);
  return true;
}

bool KJobManager::HandleStartJob(const KCommandObject& command) {
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(mStartMutex);
    if (!mJobsLoaded) held = mStartHeld = true;
  }
  if (!held) {
    StartOneJob(&command);
    return true;
  }
  KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Start request held until the jobs are loaded");
  krequest::Answer(command, krequest::Outcome::kDeferred,
                   "The daemon has not loaded its jobs yet; a job starts once they are loaded.");
  return true;
}

void KJobManager::StartOneJob(const KCommandObject* request) {
  const Kcheduler::StartRequest started = Kcheduler::_StartOneJob();
  if (started.madePending > 0) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Start request: job " + started.firstHashId + " starts");
    KJobStatus job;
    const std::string name = _GetJobStatus(started.firstHashId, job) ? job.mName : started.firstHashId;
    if (request) krequest::Answer(*request, krequest::Outcome::kDone, "Starting job \"" + name + "\".");
  } else if (started.busy) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Start request has no effect: a job runs or is about to start");
    if (request)
      krequest::Answer(*request, krequest::Outcome::kNoEffect,
                       "A job is already running or about to start; no other job was started.");
  } else {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Start request has no effect: no job to start");
    if (request) krequest::Answer(*request, krequest::Outcome::kFailed, "No job to start.");
  }
}

bool KJobManager::HandleStopJob() {
  Kcheduler::_StopEverything(false);
  return true;
}

void KJobManager::_GetNextJobHashId(std::string& hashId) {
  int64_t next = -1;
  hashId.clear();
  Kcheduler::_NextScheduledJob(hashId, next);
}

int64_t KJobManager::_GetNextJobRunTimeMS() {
  std::string hashId;
  int64_t next = -1;
  Kcheduler::_NextScheduledJob(hashId, next);
  return next;
}
