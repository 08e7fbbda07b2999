// The copy of a file whose master's second was not over when the step began
// to read it.  File times are compared to the second, so a master written
// again at the same size before its second is over, after or while the
// engine read it, looks to every later run like the version copied, however
// long the copy took.  Such a copy is untrusted: its last write gives the
// slave a time one second before the master's (a temporary carries it before
// it takes the file's name), which makes the next run compare the file
// again, wherever this one is cut short.  It is trusted once the second is
// over and the master still shows what it showed when it was listed.
// This holds whatever the run compares by (hashes, sizes alone): the backup
// outlives the run, and the next one may compare by time.  Stored files
// keep their form: only the time differs.
//
// Runs on the worker that wrote the file, without the work lock; the wait
// holds up that worker only.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KThrottle/blocking/KBlockingAPI.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
const int64_t kSecondMicros = 1000000;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The master as listed and as it is now: the same object, size and times.
bool Unchanged(const SyncObjectInfo::ConstPtr& then, const SyncObjectInfo::ConstPtr& now) {
  if (!then || !now || !then->GetProperties() || !now->GetProperties() || now->GetType() != then->GetType())
    return false;
  struct stat a, b;
  then->GetProperties()->GetStructStat(&a);
  now->GetProperties()->GetStructStat(&b);
  return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim) &&
         a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// `info` with the modification time `seconds` (every other member kept).
SyncObjectInfo::Ptr WithTime(const SyncObjectInfo& info, int64_t seconds) {
  SyncObjectInfo::Ptr out = std::make_shared<SyncObjectInfo>(info);
  if (info.GetProperties()) *out->GetProperties() = *info.GetProperties();
  struct stat st;
  out->GetProperties()->GetStructStat(&st);
  st.st_mtim.tv_sec = static_cast<time_t>(seconds);
  st.st_mtim.tv_nsec = 0;
  out->GetProperties()->SetStructStat(st);
  return out;
}

// The master's stat as listed; false where it has none.
bool ListedStat(const SyncObjectInfo::ConstPtr& master, struct stat* st) {
  if (!master || !master->GetProperties() || master->GetProperties()->GetTimeStampNotForSync()) return false;
  master->GetProperties()->GetStructStat(st);
  return true;
}

}  // namespace

Info::Settle Info::_SettleOf(int64_t mtimeSeconds, int64_t nowMicros, int64_t* deadlineMicros) {
  *deadlineMicros = (mtimeSeconds + 1) * kSecondMicros + kSettleMarginMicros;
  if (nowMicros >= *deadlineMicros) return SETTLE_PAST;
  if (*deadlineMicros - nowMicros <= kSecondMicros + kSettleMarginMicros) return SETTLE_WAIT;
  if (mtimeSeconds - nowMicros / kSecondMicros > kSettleHorizonSeconds) return SETTLE_FAR_AHEAD;
  return SETTLE_AHEAD;
}

std::shared_ptr<KBlockingAPI> Info::SettleClock() {
  return mBlockingAPI ? mBlockingAPI : KBlockingAPIBoost::Create();
}

int64_t Info::StepBeganMicros() { return (SettleClock()->GetTime() - kEpoch).total_microseconds(); }

Info::Settle Info::SettleOfItem(const SyncItemPtr& item, int64_t beganMicros, struct stat* listed,
                                int64_t* deadlineMicros) {
  // Whatever this run compares by, the backup outlives it, and a later run
  // may compare by time: the rule holds in every run.
  if (!ListedStat(item->GetMasterInfo(), listed)) return SETTLE_PAST;
  return _SettleOf(listed->st_mtim.tv_sec, beganMicros, deadlineMicros);
}

boost::optional<int64_t> Info::UntrustedTimeOf(const SyncItemPtr& item, int64_t beganMicros) {
  struct stat st;
  int64_t deadline = 0;
  const Settle settle = SettleOfItem(item, beganMicros, &st, &deadline);
  if (settle == SETTLE_PAST || settle == SETTLE_FAR_AHEAD) return boost::none;
  return static_cast<int64_t>(st.st_mtim.tv_sec) - 1;
}

SyncObjectInfo::Ptr Info::WithUntrustedTime(const SyncItemPtr& item, int64_t beganMicros,
                                            const SyncObjectInfo::Ptr& info, int64_t* mask) {
  const boost::optional<int64_t> earlier = info && info->GetProperties() ? UntrustedTimeOf(item, beganMicros)
                                                                         : boost::none;
  if (!earlier) return info;
  if (mask) *mask |= SYNCPROP_TIMES;
  return WithTime(*info, *earlier);
}

Session::SyncReturn Info::SettleRecentCopyUnlocked(const SyncItemPtr& item, int64_t beganMicros) {
  struct stat st;
  int64_t deadline = 0;
  const Settle settle = SettleOfItem(item, beganMicros, &st, &deadline);
  if (settle == SETTLE_PAST || settle == SETTLE_FAR_AHEAD) return ZADAZAV_SYNC_SUCCESS;
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  const SyncObjectInfo::ConstPtr listed = master;
  const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
  if (!slave || !slave->GetProperties()) return ZADAZAV_SYNC_SUCCESS;
  const int64_t mtime = st.st_mtim.tv_sec;

  const kstring note = KSYNC_TRACE("SettleRecentCopyUnlocked");
  const kstring path = item->GetPath();
  // The slave was written with the earlier time, and its record says so
  // until the master vouches for the copy.
  SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, WithTime(*slave, mtime - 1), note);
  // A store that keeps whole seconds shows no write within one.
  bool settled = false;
  if (settle == SETTLE_WAIT && (st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0)) {
    // The rest of the second, on a clock no time service steps: a wall
    // clock set back meanwhile holds nobody up, and the master is looked at
    // as it is then.
    const int64_t left = std::min(deadline - StepBeganMicros(), kSecondMicros + kSettleMarginMicros);
    if (left > 0) SettleClock()->SleepSteady(boost::posix_time::microseconds(left));
    SyncObjectInfo::Ptr current;
    settled = GetAttributes(*mMasterFO, master, &current, KFileOpSession::NOT_FOUND_OK_ON,
                            KFileOpSession::DO_NOT_LOG_ON, KFileOpSession::ATTRIBUTES_HASHES_OFF,
                            KFileOpSession::INCLUDE_PROPS_ON, nullptr) == 0 &&
              Unchanged(listed, current);
  }
  if (!settled) {
    if (ksyncsession::DebugOn())
      ksyncsession::Debug(__LINE__, path + ": the master's time " + std::to_string(mtime) +
                                        (settle == SETTLE_AHEAD ? " lies ahead of the clock"
                                                                : " does not vouch for the copy taken in its second") +
                                        "; the slave keeps the time " + std::to_string(mtime - 1) +
                                        ", so that the next run compares the file again");
    return ZADAZAV_SYNC_SUCCESS;
  }
  const SyncObjectInfo::Ptr trusted =
      WithTime(*GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, nullptr, NEW_SLAVE_ACTION_FINAL),
               mtime);
  if (ChangeAttributes(*mSlaveFO, trusted, SYNCPROP_TIMES) != 0) return ZADAZAV_SYNC_FAILURE;
  SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, slave, note);
  return ZADAZAV_SYNC_SUCCESS;
}
