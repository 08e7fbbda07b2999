// The copy of a file whose master was written within the last second.  File
// times are compared to the second, so a master written again at the same
// size before its second is over, after the engine read it, looks to every
// later run like the version copied.  Such a copy is trusted once the second
// is over and the master still shows what it showed when it was read; until
// then, and for good where that cannot be told, the slave shows a time one
// second before the master's, which makes the next run compare the file
// again.  Stored files keep their form: only the time differs.
//
// Runs on the worker that wrote the file, without the work lock; the wait
// holds up that worker only.
#include <sys/stat.h>

#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KThrottle/blocking/KBlockingAPI.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The master as read and as it is now: the same object, size and times.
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

}  // namespace

Info::Settle Info::_SettleOf(int64_t mtimeSeconds, int64_t nowMicros, int64_t* deadlineMicros) {
  const int64_t micros = 1000000;
  *deadlineMicros = (mtimeSeconds + 1) * micros + kSettleMarginMicros;
  if (nowMicros >= *deadlineMicros) return SETTLE_PAST;
  if (*deadlineMicros - nowMicros <= micros + kSettleMarginMicros) return SETTLE_WAIT;
  if (mtimeSeconds - nowMicros / micros > kSettleHorizonSeconds) return SETTLE_FAR_AHEAD;
  return SETTLE_AHEAD;
}

Session::SyncReturn Info::SettleRecentCopyUnlocked(const SyncItemPtr& item) {
  // Where times do not decide, nothing rests on them.
  if (!mConfig->GetCheckTime() || mConfig->GetCheckHashes()) return ZADAZAV_SYNC_SUCCESS;
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  const SyncObjectInfo::ConstPtr read = master;
  const SyncObjectInfo::ConstPtr slave = item->GetSlaveInfo();
  if (!read || !read->GetProperties() || read->GetProperties()->GetTimeStampNotForSync() || !slave ||
      !slave->GetProperties())
    return ZADAZAV_SYNC_SUCCESS;
  struct stat st;
  read->GetProperties()->GetStructStat(&st);
  const int64_t mtime = st.st_mtim.tv_sec;

  const std::shared_ptr<KBlockingAPI> clock = mBlockingAPI ? mBlockingAPI : KBlockingAPIBoost::Create();
  const auto now = [&clock] { return (clock->GetTime() - kEpoch).total_microseconds(); };
  int64_t deadline = 0;
  const Settle settle = _SettleOf(mtime, now(), &deadline);
  if (settle == SETTLE_PAST || settle == SETTLE_FAR_AHEAD) return ZADAZAV_SYNC_SUCCESS;

  const kstring note = KSYNC_TRACE("SettleRecentCopyUnlocked");
  const kstring path = item->GetPath();
  const auto stamp = [&](int64_t seconds) {
    return ChangeAttributes(*mSlaveFO,
                            WithTime(*GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, nullptr,
                                                      NEW_SLAVE_ACTION_FINAL),
                                     seconds),
                            SYNCPROP_TIMES) == 0;
  };
  // A run cut short from here on leaves the earlier time behind.
  if (!stamp(mtime - 1)) {
    item->SetSlaveDataInconsistent(note);
    return ZADAZAV_SYNC_FAILURE;
  }
  // A store that keeps whole seconds shows no write within one.
  bool settled = false;
  if (settle == SETTLE_WAIT && (st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0)) {
    const boost::posix_time::ptime end = kEpoch + boost::posix_time::microseconds(deadline);
    while (now() < deadline) clock->SleepUntil(end);
    SyncObjectInfo::Ptr current;
    settled = GetAttributes(*mMasterFO, master, &current, KFileOpSession::NOT_FOUND_OK_ON,
                            KFileOpSession::DO_NOT_LOG_ON, KFileOpSession::ATTRIBUTES_HASHES_OFF,
                            KFileOpSession::INCLUDE_PROPS_ON, nullptr) == 0 &&
              Unchanged(read, current);
  }
  if (settled) {
    if (!stamp(mtime)) {
      SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, WithTime(*slave, mtime - 1), note);
      return ZADAZAV_SYNC_FAILURE;
    }
    return ZADAZAV_SYNC_SUCCESS;
  }
  if (ksyncsession::DebugOn())
    ksyncsession::Debug(__LINE__, path + ": the master's time " + std::to_string(mtime) +
                                      (settle == SETTLE_AHEAD ? " lies ahead of the clock"
                                                              : " does not vouch for the copy taken in its second") +
                                      "; the slave keeps the time " + std::to_string(mtime - 1) +
                                      ", so that the next run compares the file again");
  SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, WithTime(*slave, mtime - 1), note);
  return ZADAZAV_SYNC_SUCCESS;
}
