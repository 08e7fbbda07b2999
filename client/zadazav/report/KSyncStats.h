// The run statistics of one engine run: objects and bytes processed, synced,
// skipped and deleted, network traffic, storage use on the slave, the kinds
// of differences found between master and slave, and errors and warnings by
// level.  It also owns the engine's two plain-text run logs: the sync log
// (what was done to each item; off unless the configuration enables it) and
// the diff log (the differences a compare-only run finds).
//
// One process-wide instance (GetInstance, made with its logs on first use,
// after the engine configuration has been read) that every worker thread,
// the reporting thread and the main thread count into and read.  The status
// reporter keeps snapshots made without logs and refreshes them with Assign.
//
// Contract: every counting and reading call takes the object's mutex once,
// for one short critical section, so the values of one call are consistent
// with each other.  Counters only grow and wrap at 2^64 unchecked.  The log
// calls never take the statistics mutex; each log serialises its own lines;
// a missing or disabled log swallows its lines.
//
// Times: the start time is wall-clock seconds (shown to users as "Started");
// GetRunTime measures on the monotonic clock, so a clock set back during a
// run does not make the run time jump.
//
// Secrets: LogInit masks the passwords in the URLs it writes ("XXX").
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/thread/mutex.hpp>

#include "zadazav/item/KZadAzavError.h"

class KSimpleLogger;
class KSyncConfig;

class KSyncStatsBase {
 public:
  virtual ~KSyncStatsBase();

 protected:
  KSyncStatsBase();
  // Copies nothing: the mutex and the logs stay the target's.
  KSyncStatsBase& operator=(const KSyncStatsBase&) { return *this; }

  // Guards every counter of the derived class.
  mutable boost::mutex mMutex;
  std::unique_ptr<KSimpleLogger> mSyncLog;
  std::unique_ptr<KSimpleLogger> mDiffLog;
  // What the logs call the root (whose relative path is empty): the slave
  // as LogInit was given it, without credentials.
  std::string mRootSubject;
};

class KSyncStats : public KSyncStatsBase {
 public:
  // The counters, in their storage order; copies keep this order.
  enum Counter : int {
    kNetworkRead,
    kNetworkWritten,
    kFilesProcessed,
    kDirectoriesProcessed,
    kBytesProcessed,
    kBytesChanged,
    kSubfileBytesTransferred,
    kSubfileBytesProcessed,
    kFilesSynced,
    kFilesSyncedSubfile,
    kDirectoriesSynced,
    kBytesChangedPadded,
    kBytesUsed,
    kBytesTotal,
    kBytesUsedUnknown,
    kBytesUsedClient,
    kBytesUsedClientUnknown,
    kBytesSkipped,
    kFilesSkipped,
    kDirectoriesSkipped,
    kFileSizesMatch,
    kFileHashesMatch,
    kFileBinaryCompareMatch,
    kFileTimesMatch,
    kFileChangeListEmpty,
    kFileSizesDiffer,
    kFileHashesDiffer,
    kFileNoMasterHash,
    kFileNoSlaveHash,
    kFileBinariesDiffer,
    kFileMasterDoesNotExist,
    kFileSlaveDoesNotExist,
    kFileTimesDiffer,
    kChangeListNotEmpty,
    kFilterMismatch,
    kFileInconsistent,
    kFileMetasDiffer,
    kDirectoryMasterDoesNotExist,
    kDirectorySlaveDoesNotExist,
    kDirectoryMetasDiffer,
    kTypesDiffer,
    kFilesDeleted,
    kBytesDeleted,
    kDirectoriesDeleted,
    kErrorFirst,
    kErrorSecond,
    kErrorThird,
    kErrorFourth,
    kWarningFirst,
    kWarningSecond,
    kWarningThird,
    kWarningFourth,
    kOtherWarnings,
    kSkippedWarningItems,
    kDeleteErrorSecond,
    kDeleteErrorFirst,
    kDeleteWarningSecond,
    kDeleteWarningFirst,
    // folders made on the slave before their contents, and those of them
    // complete (counted processed and synced): the difference stands on the
    // slave while its contents are under way
    kDirectoriesMade,
    kMadeDirectoriesCompleted,
    kCounterCount
  };

  typedef unsigned long long Count;

  // The process-wide instance, created with its logs on first use.
  static KSyncStats* GetInstance();

  // Counters zero, start time now; with createLogs the two logs are made
  // from the process's engine configuration.
  explicit KSyncStats(bool createLogs);
  // Counters zero, start time now, the two logs made from `config`.
  explicit KSyncStats(KSyncConfig& config);
  ~KSyncStats() override;
  KSyncStats(const KSyncStats&) = delete;
  // Copies the counters and the start times (no lock: see Assign).
  KSyncStats& operator=(const KSyncStats& other);
  // The copy under both objects' mutexes, lower address first.
  KSyncStats& Assign(const KSyncStats& source);

  // ---- the run logs (no statistics lock)
  // "** Starting sync.  Src: MASTER, Dest: SLAVE" in both logs, passwords masked.
  void LogInit(const std::string& masterURL, const std::string& slaveURL);
  // "SUBJECT: TEXT" or "SUBJECT: TEXT (DETAIL)" in the sync log; an empty
  // SUBJECT (the root) is written as the slave LogInit named.
  void LogSyncEvent(const std::string& subject, const std::string& text, const std::string& detail);
  // "SUBJECT: TEXT" in the diff log; an empty SUBJECT as above.
  void LogDiffEvent(const std::string& subject, const std::string& text);
  // Today's file of each log; empty when the log is missing or disabled.
  std::string GetSyncLogPath() const;
  std::string GetDiffLogPath() const;

  // ---- counting
  void UpdateNetworkTraffic(Count bytesRead, Count bytesWritten);
  void UpdateProcessedStats(Count files, Count directories, Count bytes);
  void UpdateSyncedStats(Count files, Count subfileFiles, Count directories, Count bytesChanged,
                         Count subfileBytesProcessed, Count subfileBytesTransferred);
  void UpdateSkippedStats(Count files, Count directories, Count bytes);
  void SkippedFile(Count bytes);
  void SkippedDirectory();
  void UpdateMatchStats(Count sizesMatch, Count hashesMatch, Count noMasterHash, Count noSlaveHash,
                        Count binaryCompareMatches);
  void UpdateDeletedStats(Count files, Count directories, Count bytes);
  // A folder made on the slave before its contents (DoneSoFar counts it from
  // now on), and a folder complete: one processed directory, synced too with
  // `synced`, and with `made` no longer under way; in one count, so that a
  // reading never sees it twice or not at all.
  void DirectoryMade();
  void DirectoryCompleted(bool synced, bool made);
  // Levels 10 (warning) and 20 (error) count; any other level counts nothing
  // and fails a desire (level 0 twice).
  void UpdateErrorStats(KZadAzavError::Level level, Count first, Count second, Count third, Count fourth);
  void UpdateDeleteErrors(KZadAzavError::Level level, Count first, Count second);
  // Each adds and returns the counter's new value.
  Count AddBytesChangedPadded(Count bytes);
  Count AddBytesUsed(Count bytes);
  Count AddBytesTotal(Count bytes);
  Count AddBytesUsedUnknown(Count bytes);
  Count AddBytesUsedClient(Count bytes);
  Count AddBytesUsedClientUnknown(Count bytes);
  Count IncrementOtherWarnings();
  Count IncrementSkippedWarningItems();
  // One each.
  void FileSizesMatch();
  void FileHashesMatch();
  void FileBinaryCompareMatch();
  void FileTimesMatch();
  void FileChangeListEmpty();
  void FileSizesDiffer();
  void FileHashesDiffer();
  void FileNoMasterHash();
  void FileNoSlaveHash();
  void FileBinariesDiffer();
  void FileMasterDoesNotExist();
  void FileSlaveDoesNotExist();
  void FileTimesDiffer();
  void ChangeListNotEmpty();
  void FilterMismatch();
  void FileInconsistent();
  void FileMetasDiffer();
  void DirectoryMasterDoesNotExist();
  void DirectorySlaveDoesNotExist();
  void DirectoryMetasDiffer();
  void TypesDiffer();

  // ---- reading
  void GetNetworkTraffic(Count& bytesRead, Count& bytesWritten) const;
  void GetProcessedStats(Count& files, Count& directories, Count& bytes) const;
  void GetSyncedStats(Count& files, Count& subfileFiles, Count& directories, Count& bytesChanged,
                      Count& subfileBytesProcessed, Count& subfileBytesTransferred) const;
  void GetSkippedStats(Count& files, Count& directories, Count& bytes) const;
  void GetDeletedStats(Count& files, Count& directories, Count& bytes) const;
  void GetMatchStats(Count& sizesMatch, Count& hashesMatch, Count& noMasterHash, Count& noSlaveHash,
                     Count& binaryCompareMatches) const;
  // Four zeros (two) for a level other than 10 and 20.
  void GetErrorStats(KZadAzavError::Level level, Count& first, Count& second, Count& third, Count& fourth) const;
  void GetDeleteErrors(KZadAzavError::Level level, Count& first, Count& second) const;
  Count GetBytesChangedPadded() const { return Read(kBytesChangedPadded); }
  Count GetBytesUsed() const { return Read(kBytesUsed); }
  Count GetBytesTotal() const { return Read(kBytesTotal); }
  Count GetBytesUsedUnknown() const { return Read(kBytesUsedUnknown); }
  Count GetBytesUsedClient() const { return Read(kBytesUsedClient); }
  Count GetBytesUsedClientUnknown() const { return Read(kBytesUsedClientUnknown); }
  Count GetOtherWarnings() const { return Read(kOtherWarnings); }
  Count GetSkippedWarningItems() const { return Read(kSkippedWarningItems); }
  // What an interrupted run has done so far, read at once: the processed,
  // synced and deleted items (files and directories) with the folders made
  // whose contents are still under way, which stand on the slave already
  // (counted as processed and synced).
  void GetDoneSoFar(Count& processed, Count& synced, Count& deleted) const;
  Count GetObjectsProcessed() const;
  Count GetFilesSynced() const;
  // The content differences (metadata differences not included).
  Count GetDifferences() const;
  Count GetMetaDifferences() const;
  // Any one counter (tests and tools).
  Count Read(Counter counter) const;

  // Wall-clock seconds since the epoch when the run started.
  int64_t GetStartTime() const { return mStartTime; }
  // Whole seconds since the start, on the monotonic clock.
  int64_t GetRunTime() const;
  // The monotonic clock in nanoseconds, as GetRunTime reads it.
  static int64_t _MonotonicNanoseconds();

 private:
  void CreateLogs(KSyncConfig& config);
  void Add(Counter counter, Count value);
  Count AddAndRead(Counter counter, Count value);

  Count mCounters[kCounterCount];
  int64_t mStartTime;           // wall clock, seconds
  int64_t mStartMonotonicNanos;  // monotonic clock, nanoseconds

  static std::atomic<KSyncStats*> _mInstance;  // never deleted
  static boost::mutex _mSingletonMutex;
};
