/*
 * Keeps a run's figures in one array of counters under one mutex and writes the run's two text
 * logs. Counting calls add to entries of that array, through Add or AddAndRead, or under a lock of
 * their own when several entries must change together; reading calls copy entries out in the same
 * way. GetInstance makes the shared object and its logs, and LogInit has to run before the event
 * calls, since it sets the name they use for an empty subject. Assign carries a consistent copy of
 * counters and start times into a snapshot object.
 */
#include "zadazav/report/KSyncStats.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>

#include "KCommandFramework/logging/KSimpleLogger.h"
#include "platform/kassert.h"
#include "platform/uri/KWebUrl.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/config/KSyncConfigUri.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace {

// Where the run logs lie (below the logging directory) and their names.
const char kLogSubdirectory[] = "Logs";
const char kSyncLogName[] = "sync";
const char kDiffLogName[] = "diff";

// The counters whose sum is "differences found".
const KSyncStats::Counter kDifferenceCounters[] = {
    KSyncStats::kFileSizesDiffer,        KSyncStats::kFileHashesDiffer,
    KSyncStats::kFileNoMasterHash,       KSyncStats::kFileNoSlaveHash,
    KSyncStats::kFileBinariesDiffer,     KSyncStats::kFileMasterDoesNotExist,
    KSyncStats::kFileSlaveDoesNotExist,  KSyncStats::kFileTimesDiffer,
    KSyncStats::kChangeListNotEmpty,     KSyncStats::kFilterMismatch,
    KSyncStats::kFileInconsistent,       KSyncStats::kDirectoryMasterDoesNotExist,
    KSyncStats::kDirectorySlaveDoesNotExist, KSyncStats::kTypesDiffer,
};

// The first of a level's four error counters; -1 for a level without counters.
int ErrorBase(KZadAzavError::Level level) {
  // UpdateErrorStats and GetErrorStats add 1 to 3 to this base, so the four counters of a level
  // must stay next to each other in the Counter enum: errors take entries 44 to 47, warnings 48 to
  // 51. Entry 0 is a real counter, which is why -1 stands for "none".
  if (level == KZadAzavError::TH_ERROR) return KSyncStats::kErrorFirst;
  if (level == KZadAzavError::TH_WARNING) return KSyncStats::kWarningFirst;
  return -1;
}

// The level's delete-error counters (first, second); false for another level.
bool DeleteErrorCounters(KZadAzavError::Level level, int& first, int& second) {
  // Both indices are named one by one because the enum stores the second counter of each pair
  // ahead of the first, so a base plus one, as used with ErrorBase, would hit the wrong entry. For
  // another level the two outputs stay as the caller set them.
  if (level == KZadAzavError::TH_ERROR) {
    first = KSyncStats::kDeleteErrorFirst;
    second = KSyncStats::kDeleteErrorSecond;
    return true;
  }
  if (level == KZadAzavError::TH_WARNING) {
    first = KSyncStats::kDeleteWarningFirst;
    second = KSyncStats::kDeleteWarningSecond;
    return true;
  }
  return false;
}

// An object built without logs has a null pointer here, while a disabled log still has its logger
// object and is caught by Enabled. The null test must come first.
std::string PathOf(const std::unique_ptr<KSimpleLogger>& log) {
  return log && log->Enabled() ? log->GetPath() : std::string();
}

}  // namespace

std::atomic<KSyncStats*> KSyncStats::_mInstance{nullptr};
boost::mutex KSyncStats::_mSingletonMutex;

// Constructor and destructor are defined here, where KSimpleLogger.h is included, because the
// header only forward-declares that class and unique_ptr needs the full type to delete the logs.
KSyncStatsBase::KSyncStatsBase() {}
KSyncStatsBase::~KSyncStatsBase() {}

// Double-checked creation: once the pointer is set, a caller pays for one atomic load and no lock.
// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the finished counters and logs behind it.
KSyncStats* KSyncStats::GetInstance() {
  KSyncStats* instance = _mInstance.load(std::memory_order_acquire);
  if (instance) return instance;
  boost::mutex::scoped_lock lock(_mSingletonMutex);
  // Another thread may have made the object while this one waited for the mutex, so the pointer is
  // read again. Relaxed order is enough because the mutex already orders the two threads. If the
  // constructor throws, the pointer stays null and the next call tries again.
  instance = _mInstance.load(std::memory_order_relaxed);
  if (!instance) {
    instance = new KSyncStats(true);  // lives until the process ends
    _mInstance.store(instance, std::memory_order_release);
  }
  return instance;
}

// The run starts, for both clocks, at the moment of construction; for the shared object that is
// the first GetInstance call.
KSyncStats::KSyncStats(bool createLogs)
    : mStartTime(static_cast<int64_t>(std::time(nullptr))), mStartMonotonicNanos(_MonotonicNanoseconds()) {
  // The array has no initial values of its own, so it must be zeroed before anything is added or
  // read.
  for (Count& counter : mCounters) counter = 0;
  if (createLogs) CreateLogs(*KSyncConfig::GetInstance());
}

// Passes false on so that the process-wide configuration is not consulted and the logs are made
// once, from config alone.
KSyncStats::KSyncStats(KSyncConfig& config) : KSyncStats(false) { CreateLogs(config); }

KSyncStats::~KSyncStats() {}

// A disabled log still gets a logger, which is told so by its flag; the null tests in the log
// calls therefore concern only objects built without logs.
void KSyncStats::CreateLogs(KSyncConfig& config) {
  const int32_t syncRolloff = config.GetSyncLogRolloff();
  const bool syncEnabled = config.GetSyncLogEnabled();
  const int32_t diffRolloff = config.GetDiffLogRolloff();
  // The diff log needs both its own switch and diff-only mode: with the switch on in an ordinary
  // run it stays disabled.
  const bool diffEnabled = config.GetDiffLogEnabled() && config.GetDiffOnly();
  mSyncLog.reset(new KSimpleLogger(kLogSubdirectory, kSyncLogName, syncRolloff, syncEnabled));
  mDiffLog.reset(new KSimpleLogger(kLogSubdirectory, kDiffLogName, diffRolloff, diffEnabled));
}

// The caller must hold both mutexes, as Assign does, whenever other threads may still be counting.
// Because both start times travel with the counters, GetRunTime on a snapshot measures from the
// start of the source's run, and goes on growing after the copy.
KSyncStats& KSyncStats::operator=(const KSyncStats& other) {
  KSyncStatsBase::operator=(other);
  for (int i = 0; i < kCounterCount; ++i) mCounters[i] = other.mCounters[i];
  mStartTime = other.mStartTime;
  mStartMonotonicNanos = other.mStartMonotonicNanos;
  return *this;
}

KSyncStats& KSyncStats::Assign(const KSyncStats& source) {
  // boost::mutex is not recursive, so with the same object on both sides the path below would lock
  // one mutex twice and hang.
  if (this == &source) {
    boost::mutex::scoped_lock lock(mMutex);
    return *this;
  }
  // Lower address first, so that two assignments in opposite directions
  // cannot deadlock.
  std::less<const KSyncStats*> lower;
  // std::less gives a total order over pointers even to unrelated objects, which the plain <
  // operator does not promise.
  boost::mutex& first = lower(this, &source) ? mMutex : source.mMutex;
  boost::mutex& second = lower(this, &source) ? source.mMutex : mMutex;
  boost::mutex::scoped_lock firstLock(first);
  boost::mutex::scoped_lock secondLock(second);
  *this = source;
  return *this;
}

// ---- logs

void KSyncStats::LogInit(const std::string& masterURL, const std::string& slaveURL) {
  if (!mSyncLog && !mDiffLog) return;
  // The event calls read this string without a lock, so LogInit has to be finished before other
  // threads log. The credentials are removed here, while the URLs in the line below have them
  // masked.
  mRootSubject = RemoveCredentialsFromUri(slaveURL);
  const std::string line = "** Starting sync.  Src: " + KUtilities::WebUrlMasked(masterURL, "XXX") +
                           ", Dest: " + KUtilities::WebUrlMasked(slaveURL, "XXX");
  if (mDiffLog) mDiffLog->Log(line, true);
  if (mSyncLog) mSyncLog->Log(line, true);
}

// Subject "a/b", text "copied" and detail "new" give "a/b: copied (new)"; an empty detail leaves
// the parentheses out. Only the detail is converted from UTF-8, subject and text go in as given.
void KSyncStats::LogSyncEvent(const std::string& subject, const std::string& text, const std::string& detail) {
  if (!mSyncLog) return;
  std::string line = (subject.empty() ? mRootSubject : subject) + ": " + text;
  if (!detail.empty()) line += " (" + KZadAzavUtils::_FromUTF8(detail) + ")";
  mSyncLog->Log(line, true);
}

void KSyncStats::LogDiffEvent(const std::string& subject, const std::string& text) {
  if (mDiffLog) mDiffLog->Log((subject.empty() ? mRootSubject : subject) + ": " + text, true);
}

std::string KSyncStats::GetSyncLogPath() const { return PathOf(mSyncLog); }
std::string KSyncStats::GetDiffLogPath() const { return PathOf(mDiffLog); }

// ---- counting

void KSyncStats::Add(Counter counter, Count value) {
  boost::mutex::scoped_lock lock(mMutex);
  // The index is not range-checked, so kCounterCount, which only gives the array its size, must
  // not be passed.
  mCounters[counter] += value;
}

// Adding and reading under one lock makes the result the total right after this call's own
// addition. With the counter at 10 and two threads adding 5 and 7, one gets 15 or 17 and the other
// 22; a separate Add and Read could give 22 to both.
KSyncStats::Count KSyncStats::AddAndRead(Counter counter, Count value) {
  boost::mutex::scoped_lock lock(mMutex);
  return mCounters[counter] += value;
}

void KSyncStats::UpdateNetworkTraffic(Count bytesRead, Count bytesWritten) {
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[kNetworkRead] += bytesRead;
  mCounters[kNetworkWritten] += bytesWritten;
}

void KSyncStats::UpdateProcessedStats(Count files, Count directories, Count bytes) {
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[kFilesProcessed] += files;
  mCounters[kDirectoriesProcessed] += directories;
  mCounters[kBytesProcessed] += bytes;
}

// The six arguments share one type, so a swapped pair compiles unnoticed. Processed subfile bytes
// come before transferred ones here, while the enum stores them the other way round.
void KSyncStats::UpdateSyncedStats(Count files, Count subfileFiles, Count directories, Count bytesChanged,
                                   Count subfileBytesProcessed, Count subfileBytesTransferred) {
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[kFilesSynced] += files;
  mCounters[kFilesSyncedSubfile] += subfileFiles;
  mCounters[kDirectoriesSynced] += directories;
  mCounters[kBytesChanged] += bytesChanged;
  mCounters[kSubfileBytesProcessed] += subfileBytesProcessed;
  mCounters[kSubfileBytesTransferred] += subfileBytesTransferred;
}

void KSyncStats::UpdateSkippedStats(Count files, Count directories, Count bytes) {
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[kFilesSkipped] += files;
  mCounters[kDirectoriesSkipped] += directories;
  mCounters[kBytesSkipped] += bytes;
}

// One lock covers both counters, instead of two Add calls, so that a reader cannot see the file
// without its bytes.
void KSyncStats::SkippedFile(Count bytes) {
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[kFilesSkipped] += 1;
  mCounters[kBytesSkipped] += bytes;
}

void KSyncStats::SkippedDirectory() { Add(kDirectoriesSkipped, 1); }

// The two missing-hash arguments feed the same counters as FileNoMasterHash and FileNoSlaveHash,
// and both are listed in kDifferenceCounters: a call with noMasterHash 2 raises GetDifferences by
// 2. One missing hash must be counted through only one of these ways.
void KSyncStats::UpdateMatchStats(Count sizesMatch, Count hashesMatch, Count noMasterHash, Count noSlaveHash,
                                  Count binaryCompareMatches) {
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[kFileSizesMatch] += sizesMatch;
  mCounters[kFileHashesMatch] += hashesMatch;
  mCounters[kFileNoMasterHash] += noMasterHash;
  mCounters[kFileNoSlaveHash] += noSlaveHash;
  mCounters[kFileBinaryCompareMatch] += binaryCompareMatches;
}

void KSyncStats::UpdateDeletedStats(Count files, Count directories, Count bytes) {
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[kFilesDeleted] += files;
  mCounters[kDirectoriesDeleted] += directories;
  mCounters[kBytesDeleted] += bytes;
}

void KSyncStats::DirectoryMade() { Add(kDirectoriesMade, 1); }

// Pass made as true only for a folder that DirectoryMade has counted, or GetDoneSoFar subtracts
// more than was added. With made true and synced false, the folder drops out of the synced total
// it had been in since DirectoryMade.
void KSyncStats::DirectoryCompleted(bool synced, bool made) {
  boost::mutex::scoped_lock lock(mMutex);
  ++mCounters[kDirectoriesProcessed];
  if (synced) ++mCounters[kDirectoriesSynced];
  if (made) ++mCounters[kMadeDirectoriesCompleted];
}

// The four values go to consecutive entries from the level's base: an error call with 1, 0, 2, 0
// raises entry 44 by 1 and entry 46 by 2.
void KSyncStats::UpdateErrorStats(KZadAzavError::Level level, Count first, Count second, Count third,
                                  Count fourth) {
  kdesire_msg(level != KZadAzavError::TH_UNKNOWN, "the error level must not be TH_UNKNOWN");
  const int base = ErrorBase(level);
  const bool handled = base >= 0;
  if (handled) {
    boost::mutex::scoped_lock lock(mMutex);
    mCounters[base] += first;
    mCounters[base + 1] += second;
    mCounters[base + 2] += third;
    mCounters[base + 3] += fourth;
  }
  // This stands outside the block above so that the mutex is already released when the check runs.
  kdesire(handled);
}

void KSyncStats::UpdateDeleteErrors(KZadAzavError::Level level, Count first, Count second) {
  int firstCounter = 0;
  int secondCounter = 0;
  // A level without delete counters is dropped silently here, whereas UpdateErrorStats runs a
  // check on it.
  if (!DeleteErrorCounters(level, firstCounter, secondCounter)) return;
  boost::mutex::scoped_lock lock(mMutex);
  mCounters[firstCounter] += first;
  mCounters[secondCounter] += second;
}

KSyncStats::Count KSyncStats::AddBytesChangedPadded(Count bytes) { return AddAndRead(kBytesChangedPadded, bytes); }
KSyncStats::Count KSyncStats::AddBytesUsed(Count bytes) { return AddAndRead(kBytesUsed, bytes); }
KSyncStats::Count KSyncStats::AddBytesTotal(Count bytes) { return AddAndRead(kBytesTotal, bytes); }
KSyncStats::Count KSyncStats::AddBytesUsedUnknown(Count bytes) { return AddAndRead(kBytesUsedUnknown, bytes); }
KSyncStats::Count KSyncStats::AddBytesUsedClient(Count bytes) { return AddAndRead(kBytesUsedClient, bytes); }
KSyncStats::Count KSyncStats::AddBytesUsedClientUnknown(Count bytes) {
  return AddAndRead(kBytesUsedClientUnknown, bytes);
}
KSyncStats::Count KSyncStats::IncrementOtherWarnings() { return AddAndRead(kOtherWarnings, 1); }
KSyncStats::Count KSyncStats::IncrementSkippedWarningItems() { return AddAndRead(kSkippedWarningItems, 1); }

void KSyncStats::FileSizesMatch() { Add(kFileSizesMatch, 1); }
void KSyncStats::FileHashesMatch() { Add(kFileHashesMatch, 1); }
void KSyncStats::FileBinaryCompareMatch() { Add(kFileBinaryCompareMatch, 1); }
void KSyncStats::FileTimesMatch() { Add(kFileTimesMatch, 1); }
void KSyncStats::FileChangeListEmpty() { Add(kFileChangeListEmpty, 1); }
// The calls from here to TypesDiffer reach GetDifferences only through the kDifferenceCounters
// table, or GetMetaDifferences for the two metadata kinds. A new kind of difference therefore
// needs an entry there as well as a counter.
void KSyncStats::FileSizesDiffer() { Add(kFileSizesDiffer, 1); }
void KSyncStats::FileHashesDiffer() { Add(kFileHashesDiffer, 1); }
void KSyncStats::FileNoMasterHash() { Add(kFileNoMasterHash, 1); }
void KSyncStats::FileNoSlaveHash() { Add(kFileNoSlaveHash, 1); }
void KSyncStats::FileBinariesDiffer() { Add(kFileBinariesDiffer, 1); }
void KSyncStats::FileMasterDoesNotExist() { Add(kFileMasterDoesNotExist, 1); }
void KSyncStats::FileSlaveDoesNotExist() { Add(kFileSlaveDoesNotExist, 1); }
void KSyncStats::FileTimesDiffer() { Add(kFileTimesDiffer, 1); }
void KSyncStats::ChangeListNotEmpty() { Add(kChangeListNotEmpty, 1); }
void KSyncStats::FilterMismatch() { Add(kFilterMismatch, 1); }
void KSyncStats::FileInconsistent() { Add(kFileInconsistent, 1); }
void KSyncStats::FileMetasDiffer() { Add(kFileMetasDiffer, 1); }
void KSyncStats::DirectoryMasterDoesNotExist() { Add(kDirectoryMasterDoesNotExist, 1); }
void KSyncStats::DirectorySlaveDoesNotExist() { Add(kDirectorySlaveDoesNotExist, 1); }
void KSyncStats::DirectoryMetasDiffer() { Add(kDirectoryMetasDiffer, 1); }
void KSyncStats::TypesDiffer() { Add(kTypesDiffer, 1); }

// ---- reading

KSyncStats::Count KSyncStats::Read(Counter counter) const {
  boost::mutex::scoped_lock lock(mMutex);
  return mCounters[counter];
}

void KSyncStats::GetNetworkTraffic(Count& bytesRead, Count& bytesWritten) const {
  boost::mutex::scoped_lock lock(mMutex);
  bytesRead = mCounters[kNetworkRead];
  bytesWritten = mCounters[kNetworkWritten];
}

void KSyncStats::GetDoneSoFar(Count& processed, Count& synced, Count& deleted) const {
  boost::mutex::scoped_lock lock(mMutex);
  // A folder made but not complete counts as one item in both totals. After DirectoryMade the
  // difference is 1 - 0, so processed is 1; DirectoryCompleted(true, true) then raises the
  // directory counters to 1 and the difference falls to 1 - 1, so processed stays 1.
  const Count underWay = mCounters[kDirectoriesMade] - mCounters[kMadeDirectoriesCompleted];
  processed = mCounters[kFilesProcessed] + mCounters[kDirectoriesProcessed] + underWay;
  synced = mCounters[kFilesSynced] + mCounters[kDirectoriesSynced] + underWay;
  deleted = mCounters[kFilesDeleted] + mCounters[kDirectoriesDeleted];
}

void KSyncStats::GetProcessedStats(Count& files, Count& directories, Count& bytes) const {
  boost::mutex::scoped_lock lock(mMutex);
  files = mCounters[kFilesProcessed];
  directories = mCounters[kDirectoriesProcessed];
  bytes = mCounters[kBytesProcessed];
}

void KSyncStats::GetSyncedStats(Count& files, Count& subfileFiles, Count& directories, Count& bytesChanged,
                                Count& subfileBytesProcessed, Count& subfileBytesTransferred) const {
  boost::mutex::scoped_lock lock(mMutex);
  files = mCounters[kFilesSynced];
  subfileFiles = mCounters[kFilesSyncedSubfile];
  directories = mCounters[kDirectoriesSynced];
  bytesChanged = mCounters[kBytesChanged];
  subfileBytesProcessed = mCounters[kSubfileBytesProcessed];
  subfileBytesTransferred = mCounters[kSubfileBytesTransferred];
}

void KSyncStats::GetSkippedStats(Count& files, Count& directories, Count& bytes) const {
  boost::mutex::scoped_lock lock(mMutex);
  files = mCounters[kFilesSkipped];
  directories = mCounters[kDirectoriesSkipped];
  bytes = mCounters[kBytesSkipped];
}

void KSyncStats::GetDeletedStats(Count& files, Count& directories, Count& bytes) const {
  boost::mutex::scoped_lock lock(mMutex);
  files = mCounters[kFilesDeleted];
  directories = mCounters[kDirectoriesDeleted];
  bytes = mCounters[kBytesDeleted];
}

void KSyncStats::GetMatchStats(Count& sizesMatch, Count& hashesMatch, Count& noMasterHash, Count& noSlaveHash,
                               Count& binaryCompareMatches) const {
  boost::mutex::scoped_lock lock(mMutex);
  sizesMatch = mCounters[kFileSizesMatch];
  hashesMatch = mCounters[kFileHashesMatch];
  noMasterHash = mCounters[kFileNoMasterHash];
  noSlaveHash = mCounters[kFileNoSlaveHash];
  binaryCompareMatches = mCounters[kFileBinaryCompareMatch];
}

void KSyncStats::GetErrorStats(KZadAzavError::Level level, Count& first, Count& second, Count& third,
                               Count& fourth) const {
  const int base = ErrorBase(level);
  // The outputs are set to zero so that the caller's variables hold a defined value for every
  // level; no counter is read, so no lock is needed.
  if (base < 0) {
    first = second = third = fourth = 0;
    return;
  }
  boost::mutex::scoped_lock lock(mMutex);
  first = mCounters[base];
  second = mCounters[base + 1];
  third = mCounters[base + 2];
  fourth = mCounters[base + 3];
}

void KSyncStats::GetDeleteErrors(KZadAzavError::Level level, Count& first, Count& second) const {
  int firstCounter = 0;
  int secondCounter = 0;
  if (!DeleteErrorCounters(level, firstCounter, secondCounter)) {
    first = second = 0;
    return;
  }
  boost::mutex::scoped_lock lock(mMutex);
  first = mCounters[firstCounter];
  second = mCounters[secondCounter];
}

KSyncStats::Count KSyncStats::GetObjectsProcessed() const {
  boost::mutex::scoped_lock lock(mMutex);
  return mCounters[kFilesProcessed] + mCounters[kDirectoriesProcessed];
}

KSyncStats::Count KSyncStats::GetFilesSynced() const {
  boost::mutex::scoped_lock lock(mMutex);
  return mCounters[kFilesSynced] + mCounters[kFilesSyncedSubfile];
}

KSyncStats::Count KSyncStats::GetDifferences() const {
  boost::mutex::scoped_lock lock(mMutex);
  Count sum = 0;
  // The sum counts findings, not items: an item for which two of the listed counters rise adds
  // two.
  for (Counter counter : kDifferenceCounters) sum += mCounters[counter];
  return sum;
}

KSyncStats::Count KSyncStats::GetMetaDifferences() const {
  boost::mutex::scoped_lock lock(mMutex);
  return mCounters[kFileMetasDiffer] + mCounters[kDirectoryMetasDiffer];
}

int64_t KSyncStats::GetRunTime() const {
  // Integer division drops the fraction, so 1,999,999,999 nanoseconds give 1 second.
  return (_MonotonicNanoseconds() - mStartMonotonicNanos) / 1000000000LL;
}

// The zero point of the steady clock is unspecified, so a value has meaning only as a difference
// from another one read here, not as a date.
int64_t KSyncStats::_MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
