// The item reporter: turns the report record of each finished sync item
// into at most one notice, the engine's per-item account of a run:
//
//   236  unsupported item                      path, file type
//   237  created or modified and synced        path, file type, action, reason, size, hashes
//   238  skipped                                path, file type, reason, size
//   239  not synced                             path, file type, action, reason, size, hashes
//   240  metadata synced                        path, file type, size, hashes
//   241  deleted                                path, file type number, reason, size
//   243  synced, replacing a slave object of     path, kind replaced, file type, reason
//        another kind (in place of 237)          ("item types differ"), size, hashes
//
// An item the session folded into another's account (a slave object moved
// aside, or one kept or known below it: KSyncReportItem::SetFolded) gives no
// notice when it ended synced; an item with a shown path (below an object
// moved aside) is named by it.
//
// The root's notices name the slave as the run was given it (its relative
// path is empty), without credentials.
//
// An unchanged item gives 238 or 239 only in a verbose run.  A verbose run
// with debug level v on for "zadazav/report" also gets one debug line per
// item ("PATH ACTION REASON").  Each notice is raised only when the event
// dictionary defines it.
//
// It also counts skipped files into the run statistics: every item whose
// report says it was skipped (for a reason other than being unchanged) and
// that is a file or a hard link counts one skipped file with its size, so
// the progress report's "Skipped" section matches the 238 notices of a
// normal run.  Skipped directories are counted where they are skipped.  An
// unsupported item counts one warning (a file, or a directory), so that a
// run which left such an item out does not end as a clean one.
//
// The session creates one reporter per run and calls ReportItem once per
// item, after the item's action step has ended, with the work lock released.
//
// Threading: ReportItem runs on many worker threads at once; it takes no
// lock of its own, writes nothing shared but the run statistics (under their
// lock) and fires events on the calling thread.  Fields carry item paths and
// hashes, never secrets.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zadazav/item/KSyncSessionItem.h"

class KSyncConfig;
class KSyncStats;

class KSyncReport {
 public:
  typedef KSyncSessionTree::SyncItem SyncItem;

  // The state a reporter is allowed to keep (today: nothing but its mutex,
  // which ReportItem does not take).
  class State {
   public:
    std::mutex mMutex;
  };

  // A reporter reading `config` (verbose flag) and counting into the
  // process's run statistics.
  static std::shared_ptr<KSyncReport> _Create(KSyncConfig& config);
  // The same counting into `stats` (tests and tools).
  static std::shared_ptr<KSyncReport> _Create(KSyncConfig& config, KSyncStats& stats);

  KSyncReport(const KSyncConfig& config, KSyncStats& stats);
  KSyncReport(const KSyncReport&) = delete;
  KSyncReport& operator=(const KSyncReport&) = delete;

  // Reports one finished item (creating its record if it has none).  A
  // field still uninitialized fails one desire each; reporting goes on.
  void ReportItem(std::shared_ptr<SyncItem> item);

 private:
  const KSyncConfig& mConfig;
  KSyncStats& mStats;
  State mState;
};

// The size an item's notices show: the master's when the master exists and
// carries properties, else the slave's when it carries properties, else 0.
int64_t GetItemSize(const std::shared_ptr<KSyncSessionTree::SyncItem>& item);
// "M:<master hash>", "S:<slave hash>", both separated by a blank, or
// "<no hash>" when neither side has one.
std::string GetItemHash(const std::shared_ptr<KSyncSessionTree::SyncItem>& item);
// The reason text of a notice: the reason's text, then " (key value, key
// value)" when the record has attributes.
std::string GetReportReasonText(const KSyncReportItem& record);
// The same for `reason` with `attributes`.
std::string ReasonText(KSyncReportItem::Reason reason, const KSyncReportItem::Attributes& attributes);
