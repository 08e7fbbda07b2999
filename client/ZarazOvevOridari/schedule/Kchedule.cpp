#include "ZarazOvevOridari/schedule/Kchedule.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/text/KTextUtilities.h"

namespace {

const short gComponent = Kchedule::_Component();
// A schedule was accepted whose days never come (no allowed month has an
// allowed day): the job will never run by it. Fields: the job's name, the
// schedule text.
const long long kNeverDueNotice = 272;

}  // namespace

short Kchedule::_Component() {
  static const short component = KEventPublisher::_FindOrCreateComponent(kComponentName);
  return component;
}

Kchedule::Kchedule(const std::string& jobId, const std::string& jobHashId, const std::string& name,
                   const std::string& timeStamp)
    : mJobId(jobId), mJobHashId(jobHashId), mName(name), mTimeStamp(timeStamp) {}

Kchedule::~Kchedule() = default;

bool Kchedule::Valid() const {
  return !mTasks.empty() && (mScheduleAccepted || UnscheduledUrgency(mUrgency));
}

bool Kchedule::SetSchedule(Urgency urgency, const std::string& text) {
  mUrgency = urgency;
  mColumns.Clear();
  mNextScheduledTime = boost::posix_time::ptime();
  mScheduleAccepted = false;
  if (text.empty()) return UnscheduledUrgency(urgency);

  std::string reason;
  if (!mColumns.Parse(text, reason)) {
    if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent)) {
      std::string line;
      KUtilities::Utf8ToKstring("incomprehensible schedule '" + text + "' " + reason, line);
      KFireDebugLine(KDEBUG_V_Level, gComponent, line, KEVENT_FILE, __LINE__);
    }
    return false;
  }
  mScheduleAccepted = true;
  if (!mColumns.EverComesDue())
    KNotice::_Fire(kNeverDueNotice, KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__), {mName, text});
  UpdateScheduledTime(boost::posix_time::second_clock::local_time());
  return true;
}

void Kchedule::UpdateScheduledTime(const boost::posix_time::ptime& now) {
  NextScheduledTimeFrom(now, mNextScheduledTime);
}

void Kchedule::NextScheduledTimeFrom(const boost::posix_time::ptime& from,
                                     boost::posix_time::ptime& out) const {
  out = mColumns.NextTimeFrom(from);
}

void Kchedule::NextScheduledDateFrom(const boost::gregorian::date& from, boost::gregorian::date& out) const {
  out = mColumns.NextDateFrom(from);
}

std::unique_ptr<Kchedule> Kchedule::IncompleteExecutableClone() const {
  auto clone = std::make_unique<Kchedule>(mJobId, mJobHashId, mName, mTimeStamp);
  clone->mUrgency = mUrgency;
  clone->mAudited = mAudited;
  clone->mColumns = mColumns;
  clone->mNextScheduledTime = mNextScheduledTime;
  clone->mScheduleAccepted = mScheduleAccepted;
  clone->mTasks.reserve(mTasks.size());
  for (const auto& task : mTasks) clone->mTasks.push_back(std::make_unique<TaskDescriptor>(*task));
  return clone;
}
