/*
 * Turns the run statistics and the session's figures into lists of named, typed values, sends them
 * as commands and, when the configuration asks for it, dumps them to the sync log. ReportProgress
 * drives it all: it copies the live counters into one snapshot, builds the lists from it, sends
 * and dumps them, and then keeps the snapshot as the base for the next interval's rates. Interim
 * reports cover the time since the last report, the final one the whole run.
 */
#include "zadazav/report/KSyncStatusReporter.h"

#include <chrono>
#include <utility>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/config/KSyncConfig.h"

namespace {

// One notice per value of a statistics dump: the name and the value.
const long long kDumpValueNotice = 264;

const char kSourceFile[] = "KSyncStatusReporter";
// Looked up once during static initialisation, then used for each notice that Dump fires.
const short gEventId = KEventPublisher::_FindOrCreateComponent("status_reporter");

// The sync log's action text of a dump.
const char kDumpAction[] = "Sync Session Stats";
const char kTitle[] = "title";
const char kTaskSession[] = "task_session";

// Must be the same type as KSyncStats::Count, because the getters fill variables of this type
// through non-const references.
typedef unsigned long long Count;

std::string Number(long long value) { return KUtilities::KLLToString(value); }

// The cast to signed keeps values up to 2^63 - 1; a larger one would print as negative.
void Add(std::list<KTaskStat>& list, const char* name, Count value, KTaskStatType type) {
  list.emplace_back(name, Number(static_cast<long long>(value)), type);
}
void AddSigned(std::list<KTaskStat>& list, const char* name, long long value) {
  list.emplace_back(name, Number(value), kStatCount);
}
void AddText(std::list<KTaskStat>& list, const char* name, const std::string& value) {
  list.emplace_back(name, value, kStatString);
}

// A disabled cache adds no entries at all, rather than zeros, so the length of the debug list
// depends on which caches are in use.
void AddCache(std::list<KTaskStat>& list, const KSyncSessionStatsScope::CacheStats& cache, bool master) {
  if (!cache.mEnabled) return;
  AddSigned(list, master ? "masterCacheForcedClose" : "slaveCacheForcedClose", cache.mForcedClose);
  AddSigned(list, master ? "masterCacheFromOtherThread" : "slaveCacheFromOtherThread", cache.mFromOtherThread);
  AddSigned(list, master ? "masterCacheGetAccessCalls" : "slaveCacheGetAccessCalls", cache.mGetAccessCalls);
  AddSigned(list, master ? "masterCacheCreateSessionCalls" : "slaveCacheCreateSessionCalls",
            cache.mCreateSessionCalls);
}

}  // namespace

KSyncStatusReporter::KSyncStatusReporter(const KSyncConfig& config, SessionStatsSource& session, KSyncStats& stats)
    : KSyncStatusReporter(config, session, stats, &_MonotonicSeconds) {}

// Members are initialised in the order of their declaration in the class, whatever this list says:
// mClock has to be declared before mLastReportTime, and that before mStartTime. The parameter
// clock has been moved from, so only mClock may be called. With mNextDumpTime at 0, the first
// report that wants a dump makes one at once on a clock that starts at or above zero.
KSyncStatusReporter::KSyncStatusReporter(const KSyncConfig& config, SessionStatsSource& session, KSyncStats& stats,
                                         Clock clock)
    : mConfig(config),
      mSession(session),
      mStats(stats),
      mCurrent(false),
      mPrevious(false),
      mClock(std::move(clock)),
      mLastReportTime(mClock()),
      mStartTime(mLastReportTime),
      mNextDumpTime(0),
      mDumpInterval(config.GetStatsFlushInterval()),
      mSwapReadWrite(false) {}

KSyncStatusReporter::~KSyncStatusReporter() {}

// Fractions of a second are cut off, so two calls in the same second give the same value and
// ReportProgress skips the second interim report.
int64_t KSyncStatusReporter::_MonotonicSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void KSyncStatusReporter::ReportProgress(bool final) {
  // All counter values in a report come from this one copy, so they fit together even while other
  // threads go on counting.
  mCurrent.Assign(mStats);
  const int64_t now = mClock();
  // With a start at 100, the last report at 110 and now at 115, an interim report covers 5 seconds
  // and the final one 15.
  const int64_t interval = final ? now - mStartTime : now - mLastReportTime;
  // Leaving before mLastReportTime and mPrevious change means nothing is lost: the bytes counted
  // so far go into the next report's rates. A final report always goes on, even with no time
  // elapsed.
  if (!final && interval <= 0) return;
  // Has to be set before Dump, which reads it as the current time.
  mLastReportTime = now;
  // A final report in the same second as the start has interval 0; dividing by 1 instead avoids a
  // division by zero.
  const int64_t divisor = interval > 0 ? interval : 1;

  std::list<KTaskStat> report;
  std::list<KTaskStat> current;
  BuildLists(divisor, final, report, current);
  SessionStats session;
  mSession.GetStats(&session);
  std::list<KTaskStat> debug;
  _BuildDebugList(session, mConfig.GetSessionId(), debug);

  Send(report);
  Send(debug);
  Dump(final, current, debug);
  // Copies the snapshot and not mStats: bytes counted while the report was being built and sent
  // would otherwise be missing from the next interval's rates.
  mPrevious.Assign(mCurrent);
}

void KSyncStatusReporter::Send(const std::list<KTaskStat>& stats) {
  KCommandObject command(kCommandName);
  KTaskUtils::PackTaskStats(stats, command.mData);
  KCommandProcessor::_Process(command);
}

// Fills report for sending and current for the dump. Names such as "Files" and "Bytes" repeat in
// report, and only the title entry before them tells the sections apart, so the order of the calls
// matters.
void KSyncStatusReporter::BuildLists(int64_t divisor, bool final, std::list<KTaskStat>& report,
                                     std::list<KTaskStat>& current) {
  const KSyncStats& s = mCurrent;
  Count read = 0, written = 0;
  s.GetNetworkTraffic(read, written);
  Count files = 0, directories = 0, bytes = 0;
  s.GetProcessedStats(files, directories, bytes);
  Count syncedFiles = 0, subfileFiles = 0, syncedDirectories = 0, bytesChanged = 0, subfileProcessed = 0,
        subfileTransferred = 0;
  s.GetSyncedStats(syncedFiles, subfileFiles, syncedDirectories, bytesChanged, subfileProcessed, subfileTransferred);
  Count skippedFiles = 0, skippedDirectories = 0, skippedBytes = 0;
  s.GetSkippedStats(skippedFiles, skippedDirectories, skippedBytes);
  Count previousRead = 0, previousWritten = 0;
  mPrevious.GetNetworkTraffic(previousRead, previousWritten);

  // Rates: the whole run's bytes in a final report, else those since the last one.
  const Count readBytes = final ? read : read - previousRead;
  // The unsigned subtraction cannot go below zero as long as mPrevious is an earlier copy of the
  // same growing counters.
  const Count writtenBytes = final ? written : written - previousWritten;
  // With 5000 bytes read now, 2000 at the last report and a divisor of 3, the interim rate is
  // 1000; the remainder of a division is dropped.
  Count readRate = readBytes / static_cast<Count>(divisor);
  Count writeRate = writtenBytes / static_cast<Count>(divisor);
  // The "Bytes" entry under "Transferred" follows the same flag and has to change with it. The
  // dump's curReadBytes and curWriteBytes are not swapped.
  if (mSwapReadWrite) std::swap(readRate, writeRate);
  // 1000 bytes processed and 250 transferred give 750 * 100 / 1000 = 75 percent. The comparison
  // also covers zero processed bytes, so there is no division by zero, and keeps the subtraction
  // from wrapping. Multiplying first matters, as the plain quotient would be cut to 0.
  const Count efficiency =
      subfileTransferred < subfileProcessed ? (subfileProcessed - subfileTransferred) * 100 / subfileProcessed : 0;

  Add(report, "relative_progress", files + directories, kStatCount);
  AddText(report, kTaskSession, mConfig.GetSessionId());
  AddText(report, kTitle, "Time");
  report.emplace_back("Started", Number(s.GetStartTime()), kStatTimestamp);
  // Measured by KSyncStats on its own steady clock at this moment, not by mClock, so a reporter
  // given another clock still shows real elapsed time here.
  report.emplace_back("Duration", Number(s.GetRunTime()), kStatDuration);
  AddText(report, kTitle, "Processed");
  Add(report, "Files", files, kStatCount);
  Add(report, "Directories", directories, kStatCount);
  Add(report, "Bytes processed", bytes, kStatBytes);
  Add(report, "Bytes changed", bytesChanged, kStatBytes);
  AddText(report, kTitle, "Transferred");
  Add(report, "Files", syncedFiles, kStatCount);
  Add(report, "Directories", syncedDirectories, kStatCount);
  Add(report, "Bytes", mSwapReadWrite ? read : written, kStatBytes);
  // Replaces the subfile bytes processed by those transferred: 1000 changed, 400 processed and 100
  // transferred give 700. Unsigned arithmetic makes a wrap in the middle harmless if the final
  // result is not negative.
  Add(report, "Uncompressed bytes", bytesChanged - subfileProcessed + subfileTransferred, kStatBytes);
  AddText(report, kTitle, "Subfile");
  Add(report, "Files", subfileFiles, kStatCount);
  Add(report, "Efficiency", efficiency, kStatPercentage);
  Add(report, "Bytes processed", subfileProcessed, kStatBytes);
  Add(report, "Bytes transferred", subfileTransferred, kStatBytes);
  AddText(report, kTitle, "Skipped");
  Add(report, "Files", skippedFiles, kStatCount);
  Add(report, "Directories", skippedDirectories, kStatCount);
  Add(report, "Bytes", skippedBytes, kStatBytes);
  AddText(report, kTitle, "Rates");
  Add(report, "Read rate", readRate, kStatBytesPerSecond);
  Add(report, "Write rate", writeRate, kStatBytesPerSecond);
  AddText(report, kTitle, "Space");

  // Built apart because the same entries go into both lists; insert copies them, so space can be
  // used twice.
  std::list<KTaskStat> space;
  Add(space, "bytesChangedPadded", s.GetBytesChangedPadded(), kStatCount);
  Add(space, "bytesUsed", s.GetBytesUsed(), kStatCount);
  Add(space, "bytesTotal", s.GetBytesTotal(), kStatCount);
  Add(space, "bytesUsedUnknown", s.GetBytesUsedUnknown(), kStatCount);
  Add(space, "bytesUsedClient", s.GetBytesUsedClient(), kStatCount);
  Add(space, "bytesUsedClientUnknown", s.GetBytesUsedClientUnknown(), kStatCount);
  report.insert(report.end(), space.begin(), space.end());
  AddText(report, kTitle, "Errors");

  Add(current, "curFilesProcessed", files, kStatCount);
  Add(current, "curDirectoriesProcessed", directories, kStatCount);
  Add(current, "curFilesSynced", syncedFiles, kStatCount);
  Add(current, "curDirectoriesSynced", syncedDirectories, kStatCount);
  Add(current, "curReadBytes", read, kStatCount);
  Add(current, "curWriteBytes", written, kStatCount);
  current.insert(current.end(), space.begin(), space.end());
}

void KSyncStatusReporter::_BuildDebugList(const SessionStats& w, const std::string& sessionId,
                                          std::list<KTaskStat>& out) {
  AddText(out, kTitle, "Debug");
  AddText(out, kTaskSession, sessionId);
  AddSigned(out, "mZadAzav", w.mZadAzav);
  AddSigned(out, "mDirDelete", w.mDirDelete);
  AddSigned(out, "mItemSync", w.mItemSync);
  AddSigned(out, "mItemDelete", w.mItemDelete);
  AddSigned(out, "mDirectoriesInTree", w.mDirectoriesInTree);
  AddSigned(out, "mLeavesInTree", w.mLeavesInTree);
  AddSigned(out, "mNodesInTree", w.mNodesInTree);
  AddSigned(out, "mNodesInTreeMax", w.mNodesInTreeMax);
  AddSigned(out, "mMasterNodesInTree", w.mMasterNodesInTree);
  AddSigned(out, "mSlaveNodesInTree", w.mSlaveNodesInTree);
  AddSigned(out, "mMasterMaxDirSize", w.mMasterMaxDirSize);
  AddSigned(out, "mSlaveMaxDirSize", w.mSlaveMaxDirSize);
  AddSigned(out, "mReadDirectoryToAvoidDeadlock", w.mReadDirectoryToAvoidDeadlock);
  AddSigned(out, "mReadDirectorySlaveManifestInconsistent", w.mReadDirectorySlaveManifestInconsistent);
  AddSigned(out, "mManifestMissingDirectory", w.mManifestMissingDirectory);
  AddSigned(out, "mManifestOmittedEntryUnknownAncestor", w.mManifestOmittedEntryUnknownAncestor);
  AddSigned(out, "mGetAttributesMasterNotKnown", w.mGetAttributesMasterNotKnown);
  AddSigned(out, "mGetAttributesSlaveNotKnown", w.mGetAttributesSlaveNotKnown);
  AddSigned(out, "mWaitManifestReadDepth", w.mWaitManifestReadDepth);
  AddSigned(out, "mWaitManifestWriteDepth", w.mWaitManifestWriteDepth);
  AddSigned(out, "mWaitDirectoryReadDepth", w.mWaitDirectoryReadDepth);
  AddSigned(out, "mWaitWorkDepth", w.mWaitWorkDepth);
  AddSigned(out, "mCPUUserMilliseconds", w.mCPUUserMilliseconds);
  AddSigned(out, "mCPUKernelMilliseconds", w.mCPUKernelMilliseconds);
  AddSigned(out, "mBusyThreads", w.mBusyThreads);
  AddSigned(out, "mSleepingThreads", w.mSleepingThreads);
  AddSigned(out, "mProcessDirCount", static_cast<long long>(w.mProcessDirCount));
  AddSigned(out, "mManifestReadCount", w.mManifestReadCount);
  AddSigned(out, "mManifestWriteCount", w.mManifestWriteCount);
  AddSigned(out, "mResumeSkipCount", w.mResumeSkipCount);
  // The figure covers the disk-read part of the throttle statistics alone.
  out.emplace_back("diskOpsRunning", KUtilities::KIntToString(w.mThrottleStats.mDiskRead.mOpsRunning), kStatCount);
  AddSigned(out, "mMasterDirectoriesPagedOut", w.mMasterDirectoriesPagedOut);
  AddSigned(out, "mMasterEntriesPagedOut", w.mMasterEntriesPagedOut);
  AddSigned(out, "mMasterDirectoriesPagedIn", w.mMasterDirectoriesPagedIn);
  AddSigned(out, "mMasterEntriesPagedIn", w.mMasterEntriesPagedIn);
  AddSigned(out, "mSlaveDirectoriesPagedOut", w.mSlaveDirectoriesPagedOut);
  AddSigned(out, "mSlaveEntriesPagedOut", w.mSlaveEntriesPagedOut);
  AddSigned(out, "mSlaveDirectoriesPagedIn", w.mSlaveDirectoriesPagedIn);
  AddSigned(out, "mSlaveEntriesPagedIn", w.mSlaveEntriesPagedIn);
  AddSigned(out, "mZeroPatchBuffers", w.mZeroPatchBuffers);
  AddCache(out, w.mMasterCacheStats, true);
  AddCache(out, w.mSlaveCacheStats, false);
}

void KSyncStatusReporter::Dump(bool final, const std::list<KTaskStat>& current, const std::list<KTaskStat>& debug) {
  // The termination switch counts only in the final report; the other two allow dumps throughout
  // the run.
  const bool wanted = mConfig.GetVerbose() || mConfig.GetShowStats() || (final && mConfig.GetShowTerminationStats());
  if (!wanted) return;
  // The final dump ignores the waiting time. With an interval of 60 and a dump at 100, a report at
  // 130 is passed over and one at 160 dumps again, since 160 is not greater than 160.
  if (!final && mNextDumpTime > mLastReportTime) return;
  // Counted from this dump and not from the time it was due, so a late dump moves the later ones
  // back instead of causing several in a row.
  mNextDumpTime = mLastReportTime + mDumpInterval;

  std::string text = "\n*** Begin ***\n";
  // Pointers in the initialiser list avoid copying the two lists.
  for (const std::list<KTaskStat>* list : {&current, &debug}) {
    for (const KTaskStat& stat : *list) {
      text += "\t" + stat.mName + ":" + stat.mValue + "\n";
      // Fired for each value even when the sync log is disabled, so listeners to the notices do
      // not depend on the log.
      KNotice::_Fire(kDumpValueNotice, KNoticeOrigin(gEventId, kSourceFile, __LINE__), {stat.mName, stat.mValue});
    }
  }
  text += "*** End ***";
  // The dump text is passed as the subject, so the log shows it first, followed by ": " and the
  // action text. It has to go through mStats, because mCurrent and mPrevious were built without
  // logs and would drop it.
  mStats.LogSyncEvent(text, kDumpAction, std::string());
}
