// The sync session of one engine run: KSyncSession is the scope that names
// the tree node, the copy machine's types and the session statistics
// (KSyncSession::SyncItem, KSyncSession::CopyFile::State,
// KSyncSession::KSyncSessionStats ...), and KSyncSession::KSyncSessionInfo is
// the session object itself, which every worker thread of the run shares.
//
// The run driver constructs exactly one KSyncSessionInfo per run, sets it up,
// primes it with the root and runs its worker threads in the worker loop; the
// reporting thread reads GetStats.  This header holds the session's members
// and the decision rules: the action choice (with the recognition of slave
// objects moved aside), the skip, size, age, include and exclude rules, the
// skipped-item notices, the comparisons, the slave information after a write,
// the glob-set tests and the item statistics and error hooks; and the
// retried primitives through which the steps reach the endpoints, with the
// client-used accounting, the new slave information and the copy path rules.
//
// Locking: one work mutex (mWork.mMutex) guards the item tree, the wait
// queues, mWork and its statistics.  An operation's name says how it treats
// it: ...Locked runs with it held and never blocks on I/O; ...Unlocked takes
// it itself; ...Relock receives the worker's KProcessWorkState, holds the lock
// on entry and return and releases it only around blocking operations.
// Operations without such a suffix say what they need.
//
// Reason texts: every call that changes an item takes a reason text and
// passes on that text followed by its own trace entry ("file:line Name, "),
// so that an item's notes tell how each change came about.
//
// Secrets: none.  Item paths go into notices; URLs never do.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/timer/timer.hpp>

#include "KManifest/KChangeList.h"
#include "KManifest/KManifest.h"
#include "KManifest/recordstore/KRecordStoreMerge.h"
#include "zadazav/config/KSyncPeriodic.h"
#include "zadazav/copy/KSyncCopyTypes.h"
#include "zadazav/copy/KSyncSessionCache.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/glob/KSyncGlob.h"
#include "zadazav/item/KClientUsed.h"
#include "zadazav/item/KSyncSessionItem.h"
#include "zadazav/item/KZadAzavError.h"
#include "zadazav/manifest/KSyncManifest.h"
#include "zadazav/report/KSyncSessionStats.h"
#include "zadazav/utils/KSyncPassedReason.h"
#include "platform/kassert.h"

class KSignatureCache;
class KBlockingAPI;
class KEvent;
struct evp_md_ctx_st;
class KSyncConfig;
class KSyncStats;
class KSyncReport;
class KSyncThrottle;
class KShutdownFnList;
namespace KRecordStore {
class ReadAPI;
class WriteAPI;
}  // namespace KRecordStore

// Joins a source position and an operation name into the trace entry that an
// operation appends to the reason text it passes on: "file:line Name, ".
#define KSYNC_STR2(x) #x
#define KSYNC_STR(x) KSYNC_STR2(x)
#define KSYNC_TRACE(name) (__FILE_NAME__ ":" KSYNC_STR(__LINE__) " " name ", ")

class KSyncSession : public KSyncSessionTree, public KSyncSessionStatsScope, public KSyncCopyScope {
 public:
  using KSyncSessionTree::ToString;
  using KSyncCopyScope::ToString;

  // Why an item is held back while its action is chosen.  The final reason
  // gives the action: see UpdateItemActionLocked.
  enum SkipReason : int32_t {
    ZADAZAV_SKIP_REASON_NONE = 0,
    ZADAZAV_SKIP_REASON_NOT_YET_KNOWN = 1,     // something the choice needs is not known yet
    ZADAZAV_SKIP_REASON_SKIP = 2,              // plain skip; the step that chose it gives the report reason
    ZADAZAV_SKIP_REASON_UNSUPPORTED = 3,       // the type cannot be synced
    ZADAZAV_SKIP_REASON_PARENT_EXCLUDED = 4,   // the parent is removed as excluded
    ZADAZAV_SKIP_REASON_EXCLUDED = 5,          // an exclude set or a size or age limit
    ZADAZAV_SKIP_REASON_ERROR = 6,             // the item is in error
    ZADAZAV_SKIP_REASON_INCLUDED = 7,          // excluded, then taken back by an include set
    ZADAZAV_SKIP_REASON_MOVE_FROM = 8,         // went away with a parent moved aside
    ZADAZAV_SKIP_REASON_MOVE_TO = 9,           // a moved-aside slave object or below one
    ZADAZAV_SKIP_REASON_DELETE_EXCLUDED = 10,  // excluded and present on the slave: removed there
  };

  // A side of an item.
  enum ItemCopyIndex : int32_t {
    ZADAZAV_COPY_INDEX_MASTER = 0,
    ZADAZAV_COPY_INDEX_SLAVE = 1,
  };

  // The result of a per-item step.
  enum SyncReturn : int32_t {
    ZADAZAV_SYNC_INVALID = -2,  // no result was set; treated like a failure
    ZADAZAV_SYNC_FAILURE = -1,  // the error is on the thread's error log
    ZADAZAV_SYNC_SUCCESS = 0,
    ZADAZAV_SYNC_SKIPPED = 1,
    ZADAZAV_SYNC_RUNNING = 2,   // a parallel copy of the item goes on in other workers
  };

  // The result of one turn of the worker loop.
  enum WorkReturn : int32_t {
    ZADAZAV_WORK_SHUTDOWN = -3,
    ZADAZAV_WORK_PROGRESS = 0,
    ZADAZAV_WORK_ADVANCED = 1,
    ZADAZAV_WORK_MANIFEST_EOF = 2,
    ZADAZAV_WORK_NONE = 3,
    ZADAZAV_WORK_COMPLETE = 4,
    ZADAZAV_WORK_PAUSED = 5,
    ZADAZAV_WORK_WARNING = 6,
    ZADAZAV_WORK_ERROR = 7,
    ZADAZAV_WORK_FATAL = 8,  // the root could not be processed: the engine ends with 28
  };

  // Shutdown states; they only move forward.
  enum Shutdown : int32_t {
    SHUTDOWN_NOT = 0,
    SHUTDOWN_ASYNC = 1,      // requested: no new work, only the manifest writes drain
    SHUTDOWN_SYNC_DONE = 2,  // no worker busy any more; the next idle one closes the manifest
    SHUTDOWN_COMPLETE = 3,   // the manifest was closed after the request
    SHUTDOWN_FATAL = 4,
  };

  // Wraps one SyncReturn so that handlers with other result types are
  // dispatched alike: an int -1 (or an operation result -1) is a failure,
  // every other int a success.
  class SyncReturnConverter {
   public:
    SyncReturnConverter(SyncReturn value) : mValue(value) {}  // NOLINT: converting on purpose
    SyncReturnConverter(int value) : mValue(value == -1 ? ZADAZAV_SYNC_FAILURE : ZADAZAV_SYNC_SUCCESS) {}  // NOLINT
    operator SyncReturn() const { return mValue; }
    bool operator==(SyncReturn other) const { return mValue == other; }
    bool operator!=(SyncReturn other) const { return mValue != other; }

   private:
    SyncReturn mValue;
  };

  // A slave object renamed aside because its type differs from the
  // master's: the item moved from, the item made for the new name (empty when
  // the rename failed) and the rename status (0 success).
  class Move {
   public:
    Move(const SyncItemPtr& from, const SyncItemPtr& to, int renameStatus)
        : mFrom(from), mTo(to), mRenameStatus(renameStatus) {}
    const SyncItemPtr& GetFrom() const { return mFrom; }
    const SyncItemPtr& GetTo() const { return mTo; }
    int GetRenameStatus() const { return mRenameStatus; }

   private:
    SyncItemPtr mFrom;
    SyncItemPtr mTo;
    int mRenameStatus;
  };
  typedef std::shared_ptr<Move> MovePtr;

  // A worker's hold on the work mutex.  Belongs to one thread.
  //
  // Objects the worker let go of while holding the lock (a completed node,
  // a merged listing) can be handed to ReleaseLater: their last reference
  // then goes, and with it their memory, the next time the worker releases
  // the lock, so that freeing them never keeps the other workers waiting.
  //
  // A worker that finds the lock taken tries again for a short while before
  // it sleeps (LockSpinning): a hold lasts microseconds, and waking a
  // sleeping worker takes longer than that, so workers put to sleep at once
  // would leave the lock idle while they wait for it.
  class KProcessWorkState {
   public:
    explicit KProcessWorkState(std::mutex& mutex) : mLock(mutex, std::defer_lock), mLocked(true) {
      LockSpinning(mLock);
    }
    KProcessWorkState(const KProcessWorkState&) = delete;
    KProcessWorkState& operator=(const KProcessWorkState&) = delete;

    void Lock() {
      LockSpinning(mLock);
      mLocked = true;
    }
    // Takes the mutex of `lock`; spins a short while before it blocks.
    static void LockSpinning(std::unique_lock<std::mutex>& lock);
    void Unlock() {
      mLocked = false;
      mLock.unlock();
      if (!mReleaseLater.empty()) mReleaseLater.clear();
    }
    // Keeps `object` until the lock is next released.  Only what no other
    // thread can reach any more through the tree or the queues.
    void ReleaseLater(std::shared_ptr<void> object) { mReleaseLater.push_back(std::move(object)); }
    // Releases the mutex while waiting; holds it again on return.
    void WaitOn(std::condition_variable& condition) {
      mLocked = false;
      condition.wait(mLock);
      mLocked = true;
    }
    bool GetLocked() const { return mLocked; }
    std::unique_lock<std::mutex>& GetLock() { return mLock; }

   private:
    // declared before mLock: on destruction the lock goes first, then these
    std::vector<std::shared_ptr<void>> mReleaseLater;
    std::unique_lock<std::mutex> mLock;
    bool mLocked;
  };

  // Releases the work lock for a scope (around a blocking operation) and
  // takes it back when the scope ends, also on an exception.  Lock and Unlock
  // inside the scope are idempotent.  A scope begun with the lock already
  // released (a step its caller runs unlocked) leaves it released.
  class KProcessWorkUnlock {
   public:
    explicit KProcessWorkUnlock(KProcessWorkState& state)
        : mState(state), mLocked(state.GetLocked()), mRestore(mLocked) {
      Unlock();
    }
    ~KProcessWorkUnlock() {
      if (mRestore)
        Lock();
      else
        Unlock();
    }
    KProcessWorkUnlock(const KProcessWorkUnlock&) = delete;
    KProcessWorkUnlock& operator=(const KProcessWorkUnlock&) = delete;

    void Unlock() {
      if (!mLocked) return;
      mState.Unlock();
      mLocked = false;
    }
    void Lock() {
      if (mLocked) return;
      mState.Lock();
      mLocked = true;
    }

   private:
    KProcessWorkState& mState;
    bool mLocked;
    bool mRestore;  // the lock was held when the scope began
  };

  class KSyncSessionInfo;
};

class KSyncSession::KSyncSessionInfo : public KSyncSessionStatsSource {
 public:
  // The occasion for which new slave information is built after a write.
  enum NewSlaveAction : int32_t {
    NEW_SLAVE_ACTION_COPY_EXISTING = 0,  // a copy starts and the slave file exists
    NEW_SLAVE_ACTION_COPY_DATA = 1,      // a copy starts: the info that goes with the new data
    NEW_SLAVE_ACTION_FINAL = 2,          // the final attributes written to the slave
    NEW_SLAVE_ACTION_RECORD = 3,         // the info recorded as the slave's state
  };

  // The four work results of the error hook.
  enum ItemErrorResult : int {
    ITEM_ERROR_SUPPRESSED = 0,
    ITEM_ERROR_WARNING = ZADAZAV_WORK_WARNING,
    ITEM_ERROR_ERROR = ZADAZAV_WORK_ERROR,
    ITEM_ERROR_FATAL = ZADAZAV_WORK_FATAL,
  };

  // Keys of the report entry's hash-source attributes.
  static const char* const _mHashSourceMaster;
  static const char* const _mHashSourceSlave;

  // Borrows the three references; performs no I/O.
  KSyncSessionInfo(KSyncConfig& config, KSyncStats& stats, KShutdownFnList& shutdownFnList);
  ~KSyncSessionInfo() override;
  KSyncSessionInfo(const KSyncSessionInfo&) = delete;
  KSyncSessionInfo& operator=(const KSyncSessionInfo&) = delete;

  // A consistent snapshot of the session statistics (takes the work lock).
  void GetStats(KSyncSessionStats* snapshot) override;
  // One more "other" warning in the run statistics; with or without the lock.
  void IncrementOtherWarnings();

  // The extended attributes of the master's objects that the run does not
  // carry (SyncObjectProperties::GetMetaLeftOut), summed over the objects
  // listed or fetched so far: how many objects have some, and how many
  // attributes of each kind.  Takes the work lock.
  struct MetaLeftOut {
    uint64_t mItems = 0;
    uint64_t mAttributes[SyncMetaLeftOut::KIND_COUNT] = {};
  };
  MetaLeftOut GetMetaLeftOut();
  // The names reserved for the engine's temporaries (SetTemporariesAside)
  // met so far: those master listings left out, with the first of their
  // paths in byte order (a user's file at such a name is not copied, and
  // the run names it), and the leftovers of the slave that were removed.
  // Takes the work lock.
  struct TemporaryCounts {
    static const size_t kNamed = 5;  // paths kept of those left out
    uint64_t mLeftOut = 0;
    uint64_t mRemoved = 0;
    std::set<kstring> mLeftOutFirst;
  };
  TemporaryCounts GetTemporaryCounts();
  // How many items the run wrote to the slave without the owner it may not
  // give them (KOpSysInfo::GetOwnersNotCarried).
  uint64_t GetOwnersNotCarried() const;

  // Stops directory reads while too many leaf items wait: false only when the
  // threshold is not negative and the pending leaf count is below it.  Locked.
  bool GetDirectoryReadAheadStopped() const;

  // The per-item handlers the worker loop reaches, one entry per kind of
  // step.  The item steps fill it; tests fill it with their own.  An empty
  // manifest entry means the run reads or writes no manifest.
  struct StepTable {
    // The action steps, before and after an item's children (the item's
    // state tells which); the copy state is set only for a parallel copy.
    std::function<SyncReturnConverter(KProcessWorkState&, const SyncItemPtr&, const std::shared_ptr<CopyFile::State>&)>
        mSync;
    std::function<SyncReturnConverter(KProcessWorkState&, const SyncItemPtr&)> mDelete;
    std::function<SyncReturnConverter(KProcessWorkState&, const SyncItemPtr&)> mSkip;
    // Fetches the attributes of a side still not_yet_known; -1 on failure.
    std::function<int(KProcessWorkState&, const SyncItemPtr&)> mGetNotKnownAttributes;
    // Reads ahead in the previous manifest.
    std::function<WorkReturn(KProcessWorkState&)> mReadManifest;
    // An item in wait_write_manifest: complete it, let it wait, or write its record.
    std::function<WorkReturn(KProcessWorkState&, const SyncItemPtr&)> mWriteManifest;
    // True when mWriteManifest would only let the item wait (nothing would
    // change): the item is not taken for the step.  Null: always taken.
    std::function<bool(const SyncItem&)> mWriteManifestWaits;
    // Closes the manifest input and output at the end of the walk; false on failure.
    std::function<bool()> mCompleteManifest;
  };
  StepTable mSteps;

  // ---- worker loop
  // One turn of a worker: takes the work lock, does the next piece of work
  // or waits for some.  The worker thread calls it until it returns
  // complete or shutdown, and ends the process with 28 on fatal.
  WorkReturn ProcessWork();
  WorkReturn ProcessQueueRelock(KProcessWorkState& state, KSyncItemQueue& queue, const kstring& reason);
  WorkReturn ProcessCopyFilesRelock(KProcessWorkState& state);
  WorkReturn ProcessItemRelock(KProcessWorkState& state, const SyncItemPtr& item, const kstring& reason,
                               const std::shared_ptr<CopyFile::State>& copy);
  WorkReturn ProcessItemOneStepRelock(KProcessWorkState& state, const SyncItemPtr& item, const kstring& reason,
                                      const std::shared_ptr<CopyFile::State>& copy);
  void CheckEnableParallelIntraFile();
  bool GetParallelIntraFileEnabled();
  bool GetManifestReadAheadStopped() const;
  bool GetDirectoryThreadsAtLimit() const;
  // Whether a node in with_meta that waits with the directories may start
  // its step now (the directory reads limit and read-ahead).  Locked.
  enum DirectoryAdmission : int32_t {
    DIRECTORY_NOT_LIMITED = 0,  // its step does not read a directory under the limits
    DIRECTORY_ADMITTED = 1,
    DIRECTORY_ADMITTED_AGAINST_DEADLOCK = 2,  // admitted past the read-ahead, else the walk would stall
    DIRECTORY_WAITS = 3,
  };
  DirectoryAdmission GetDirectoryAdmissionLocked(const SyncItem& item) const;
  // The top of the directory queue is in with_meta and waits (not empty).
  bool GetDirectoryQueueTopWaitsLocked() const;
  // Pauses the workers (true) or lets them go on (false).
  void Pause(bool pause);
  void RequestShutdownAsyncLocked();
  void RequestShutdownAsyncUnlocked();
  bool IsShutdownRequested();

  // ---- item states (Locked)
  void SetItemStateLocked(const SyncItemPtr& item, ItemState state, const kstring& reason);
  void UpdateItemStateLocked(const SyncItemPtr& item, const kstring& reason);
  void UpdateItemStateOneStepLocked(const SyncItemPtr& item, const kstring& reason);
  void LeaveItemStateLocked(const SyncItemPtr& item);
  void EnterItemStateLocked(const SyncItemPtr& item, const kstring& reason);
  void ItemCompleteLocked(const SyncItemPtr& item, const kstring& reason);
  void ItemCompleteMoveLocked(const SyncItemPtr& item);

  // ---- tree building
  SyncItemPtr CreateItem(const kstring& path) const;
  void AddNodeLocked(const SyncItemPtr& dir, const SyncItemPtr& child, const SyncItem::ChildSlot* insert);
  // The child `name` of `dir`, made when missing.  `previous` (a linked
  // child of `dir`, or null) is the insertion hint.
  // `made`, when given, is a node for that child made ahead (unlinked).
  SyncItemPtr GetOrCreateChildRelativeLocked(const SyncItemPtr& dir, const kstring& name,
                                             const SyncItemPtr& previous, const SyncItemPtr& made = SyncItemPtr());
  void AddRootUnlocked();

  // ---- sides, children states, listings, type (Locked)
  void SetItemMasterInfoLocked(const SyncItemPtr& item, ItemCopyState state, const SyncObjectInfo::Ptr& info,
                               const kstring& reason);
  void SetItemSlaveInfoLocked(const SyncItemPtr& item, ItemCopyState state, const SyncObjectInfo::Ptr& info,
                              const kstring& reason);
  void SetItemSlaveInfoUnlocked(const SyncItemPtr& item, ItemCopyState state, const SyncObjectInfo::Ptr& info,
                                const kstring& reason);
  void SetItemSlaveDeletedLocked(const SyncItemPtr& item, const kstring& reason);
  void SetItemSlaveDeletedUnlocked(const SyncItemPtr& item, const kstring& reason);
  void SetItemSlaveInfoFromMasterLocked(const SyncItemPtr& item, SyncItemState dataState, const kstring& reason);
  void SetItemSlaveInfoFromMasterUnlocked(const SyncItemPtr& item, SyncItemState dataState, const kstring& reason);
  void SetMasterChildrenStateLocked(const SyncItemPtr& item, ItemCopyChildrenState state, const kstring& reason);
  void SetSlaveChildrenStateLocked(const SyncItemPtr& item, ItemCopyChildrenState state, const kstring& reason);
  void SetNonexistingChildrenStateLocked(const SyncItemPtr& item, ItemCopyChildrenState newMaster,
                                         ItemCopyChildrenState newSlave, const kstring& reason);
  // A listing: child name to the side's information of the child.
  typedef std::map<kstring, SyncObjectInfo::Ptr> Listing;
  typedef std::shared_ptr<Listing> ListingPtr;
  // Merge a listing of `dir` into the tree.  A name that is empty, "." or
  // "..", or holds '/' or NUL, never enters the tree: it is skipped with
  // notice kRefusedNameNotice (directory, escaped name).
  // What the exclude item and path lists say of a node's path (they look at
  // nothing else), found ahead without the lock: list 0 none, 1 the item
  // list, 2 the path list, with the expression that matched.  mItem stays
  // null when the lists were not matched ahead (one holds a regular
  // expression: those are matched with the lock held).
  struct ExcludeMatch {
    const SyncItem* mItem = nullptr;
    int mList = 0;
    std::string mExpression;
  };
  // Nodes made ahead for a listing's entries, in listing order: null for a
  // name that cannot be an item.
  struct MadeChildren {
    std::vector<SyncItemPtr> mNodes;
    std::vector<ExcludeMatch> mExcludes;
  };
  // `made` (optional) comes from PrepareChildrenUnlocked for this listing;
  // a child that is not in the tree yet takes its node instead of a new one.
  // Without it, `verdicts` (optional) comes from MatchChildrenExcludesUnlocked
  // for this listing: each entry's verdict goes to whichever node takes it.
  void PopulateChildrenMasterInfoLocked(const SyncItemPtr& dir, const ListingPtr& listing, const kstring& reason,
                                        const MadeChildren* made = nullptr,
                                        std::vector<ExcludeMatch>* verdicts = nullptr);
  // The exclude item and path lists' verdicts on the paths of a listing's
  // children of the directory at `dirPath`, in listing order, found without
  // the work lock; empty when the lists are not all plain texts (those are
  // matched with the lock held).  For a directory whose children the
  // manifest reader placed first, so that no nodes are made ahead.
  std::vector<ExcludeMatch> MatchChildrenExcludesUnlocked(const kstring& dirPath, const Listing& listing) const;
  // Makes the nodes of a listing's children of the directory at `dirPath`
  // (path building, canonical form, order key, report entry, and the
  // exclude lists' verdict on the path) without the work lock.
  MadeChildren PrepareChildrenUnlocked(const kstring& dirPath, const Listing& listing) const;
  void PopulateChildrenSlaveInfoLocked(const SyncItemPtr& dir, const ListingPtr& listing, const kstring& reason);
  static bool _IsAcceptableName(const kstring& name);
  void UpdateItemTypeActionStatsLocked(const SyncItemPtr& item, const kstring& reason);
  void UpdateItemTypeLocked(const SyncItemPtr& item, const kstring& reason);
  void ItemTypeActionKnownLocked(const SyncItemPtr& item);

  // ---- assertion dumps (assertion handlers; read-only on the tree)
  void LogAssertItemAndAncestorsHandler(const kassert_state* state, const char* prefix, const SyncItemPtr& item,
                                        const KProcessWorkState* work);
  void LogAssertNoItemHandler(const kassert_state* state, const KProcessWorkState& work);
  void LogAssertItemAndAncestors(const kassert_state* state, const std::string& prefix, SyncItemConstPtr item);
  void LogAssertItem(const kassert_state* state, const std::string& label, const SyncItem& item);
  void LogAssertLeftmostAndAncestors(const kassert_state* state);
  void LogAssertQueueLocked(const kassert_state* state, const std::string& name, const KSyncItemQueue& queue);

  // ---- item statistics and error hooks (Locked)
  // Right after the item entered "process_before_children_thread".
  void ProcessItemStartUpdateStatsLocked(const SyncItemPtr& item);
  // When the item's after-children step has ended, before its report.  Counts
  // only into the run statistics (which have a lock of their own): a worker
  // whose step left the work lock released calls it so.
  void ProcessItemUpdateStatsLocked(const SyncItemPtr& item);
  // After a failed attribute fetch or step: marks the report entry, reports
  // the thread's last error unless suppressed, and returns an
  // ItemErrorResult.  A failure with no error-log entry counts as an error.
  // The root's failure is fatal (ITEM_ERROR_FATAL: the engine ends with 28)
  // when the root is no folder, or is a folder failing before its children
  // (it could not be read, made or made writable); a root folder failing
  // after its children counts as any item's.
  int ProcessItemErrorLocked(KProcessWorkState& state, const SyncItemPtr& item, const kstring& reason);
  // An item left out for a fault that no failed step of its own reports
  // (a file that changed length while it was copied, a master that
  // describes it inconsistently): reports "'PATH' OPERATION failed with WHY"
  // as a warning and counts the item among those not synced, so that the
  // run ends with warnings.  The thread's error entry is kept.  The caller
  // leaves out an item whose errors the run suppresses.  With or without
  // the work lock.
  void SkippedItemWarning(const SyncItem& item, const kstring& operation, const kstring& why);
  // Whether a failure of `operation` with error number `code` (an error-log
  // entry) is a failure to write: the item's report then says "error
  // writing item" instead of "error reading item".
  static bool _IsWriteFailure(const std::string& operation, int64_t code);

  // ---- action choice (Locked)
  // Chooses the item's action (which must still be invalid) and fills its
  // report action and reason, or leaves everything as it is when the choice
  // must wait for more information.  `stream`, when given, receives the
  // explanation the rules wrote (what the notices and the sync log carry).
  void UpdateItemActionLocked(const SyncItemPtr& item, const kstring& reason, kstring* stream = nullptr);
  // What the item would get if nothing skipped it; may postpone.
  SkipReason GetItemActionNotSkipLocked(const SyncItemPtr& item, SkipReason reason, ItemAction* action,
                                        KSyncReportItem::Action* reportAction,
                                        KSyncReportItem::Reason* reportReason);
  // Turns a deletion into a skip when deletes are disabled, and an excluded
  // item whose master has gone into an ordinary deletion when they are not.
  SkipReason CombineSkipExcludeAndAction(SkipReason reason, ItemAction action,
                                         KSyncReportItem::Reason* reportReason);
  // Never lets the root be deleted: such a choice becomes an error skip.
  SkipReason ItemCorrectRootSkip(const SyncItemPtr& item, SkipReason reason, ItemAction action, kstring& stream,
                                 KSyncReportItem::Reason* reportReason);
  // For the directory step before its children: 0 compare-only and missing,
  // 1 create, 2 exists, 3 compare-only and exists; sets the report reason.
  int SyncDirectoryGetActionSetReasonLocked(const SyncItemPtr& item);
  // Appends " and " when `text` is not empty, then `addition`.
  static void _AppendReason(kstring& text, const kstring& addition);

  // ---- skip rules (Locked); each writes its explanation into `stream`
  SkipReason GetCopyInfoForSkipLocked(const SyncItemPtr& item, ItemCopyIndex index, ItemCopyState* state,
                                      SyncObjectInfo::Ptr* info);
  SkipReason GetInfoForSkipLocked(const SyncItemPtr& item, SyncObjectInfo::Ptr* info);
  SkipReason GetMetaSkipLocked(const SyncItemPtr& item, kstring& stream, KSyncReportItem::Reason* reportReason);
  SkipReason GetItemMustSkipLocked(const SyncItemPtr& item, SkipReason reason, kstring& stream,
                                   KSyncReportItem::Reason* reportReason);

  // ---- include, exclude and post-include sets (Locked)
  SkipReason GetOnExcludeListLocked(const SyncItemPtr& item, kstring& stream, KSyncReportItem::Reason* reportReason);
  SkipReason GetOnIncludeListLocked(const SyncItemPtr& item, kstring& stream, SkipReason reason);
  SkipReason GetOnExcludePostIncludeListLocked(const SyncItemPtr& item, kstring& stream, SkipReason reason);
  SkipReason GetDeleteExcludedLocked(const SyncItemPtr& item, SkipReason reason);

  // ---- skipped-item notice; with or without the work lock
  void ItemSkipped(const SyncItemConstPtr& item, std::string reason);

  // ---- glob-set tests; with or without the work lock
  bool GetOnList(const SyncItem& item, const KSyncGlob& list, std::string* expression = nullptr,
                 std::string* text = nullptr) const;
  bool GetOnList(const SyncObjectInfo& info, const KSyncGlob& list, std::string* expression = nullptr,
                 std::string* text = nullptr) const;
  // The exclude item and path lists compare plain texts only (or are
  // empty): their verdict on a node may then be found ahead, with the lock
  // released.  A regular expression is matched with the merge.
  bool GetExcludeListsPlain() const;
  // Those lists' verdict on `node`, for `verdict` of that node.
  void MatchExcludeLists(const SyncItem& node, ExcludeMatch* verdict) const;
  bool GetSupressErrors(const SyncItem& item) const;
  bool GetSupressErrors(const SyncObjectInfo& info) const;

  // ---- comparisons; with or without the work lock
  typedef std::function<void()> DeferredStats;
  int CompareFileTimes(const SyncItemPtr& item, kstring& reason, DeferredStats& deferred);
  int CompareFileSizes(const SyncItemPtr& item, kstring& reason, DeferredStats& deferred);
  SyncPropMask GetDifferenceMapRaw(const SyncObjectInfo::ConstPtr& master, const SyncObjectInfo::ConstPtr& slave,
                                   kstring* text) const;
  SyncPropMask GetDifferenceMapMasterSlave(const SyncObjectInfo::Ptr& master, const SyncObjectInfo::Ptr& slave,
                                           kstring* text) const;
  SyncPropMask GetDifferenceMapMasterSlave(SyncItem& item, kstring* text) const;
  // The attributes never carried from this master information to the slave,
  // so never a difference either: those the master did not state.  The
  // root's are carried as any folder's.
  static SyncPropMask _NotCarried(const SyncObjectInfo::ConstPtr& master);
  // Whether this run may give a slave item the owner and group of `props`
  // (true without properties or a slave).  An owner it may not set is no
  // difference: no run of this user could mend it.
  bool GetSlaveMaySetOwner(const SyncObjectProperties* props) const;
  // Information about to be recorded as the slave's after a write: an owner
  // the run may not set is not what the slave holds, and is recorded as
  // unknown, so that a run that may set it sees the difference.
  void ForgetOwnerNotCarried(SyncObjectInfo& info) const;
  static SyncPropMask FilterAttributeMask(SyncPropMask map) { return map; }
  bool GetAllowProps(const SyncItemPtr& item, ItemCopyIndex index) const;
  bool GetAllowHash(const SyncItemPtr& item, ItemCopyIndex index) const;
  bool GetCheckHashes(const SyncItemPtr& item) const;
  bool GetRetrieveHashesForCheck(const SyncItemPtr& item) const;

  // ---- slave information after a write; no lock
  void SetNewSlaveInfoChanges(SyncItem& item, const SyncObjectProperties::ConstPtr& slaveProps,
                              NewSlaveAction action, SyncObjectInfo& newInfo) const;
  void SetNewSlaveInfoClientUsed(SyncItem& item, const SyncObjectProperties::ConstPtr& slaveProps,
                                 NewSlaveAction action, const boost::optional<KClientUsed>& written,
                                 SyncObjectInfo& newInfo) const;
  SyncObjectInfo::Ptr FilterPutOrDeleteSlaveInfo(const SyncItemPtr& item, const SyncObjectInfo::Ptr& info,
                                                 KFileOps::FilterAction action) const;

  // ---- retried primitives (no lock: they run with the work lock released)
  // Every primitive acts on one object through a new endpoint session per
  // attempt, repeats an attempt while ShouldRetry grants it, fires the event
  // of the last attempt's result (or its own fallback event) and answers a
  // plain status: 0 done, -1 failed, or the values a primitive names.
  //
  // The retry policy: true when the caller is to try again.  Updates both
  // counts, sleeps the back-off (unless delays are disabled) and writes the
  // debug line "Attempt to PHRASE failed.  Will retry in N seconds.".
  bool ShouldRetry(KOpRetrySuggest suggest, uint32_t& retries, uint32_t& extendedRetries, const char* phrase);
  // Waits up to `seconds` or until the session shuts down; true when it
  // shuts down.  Takes the work lock itself.
  bool SleepWithShutdownCheck(int32_t seconds);
  // Fires `event` unless it is empty, `doNotLog` is on or errors on the
  // object are suppressed (exclude_errors).
  void ErrorOccurred(const SyncObjectInfo& info, const KOpResult::EventPtr& event, KFileOpSession::DoNotLog doNotLog);
  // 0 fetched (or missing with NotFoundOk); -1 failed.  `out` receives the
  // answer's info; a failure's event goes to `eventOut` when given, else
  // through ErrorOccurred.
  int32_t GetAttributes(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncObjectInfo::Ptr* out,
                        KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                        KFileOpSession::AttributesHashes hashes, KFileOpSession::IncludeProps includeProps,
                        KOpResult::EventPtr* eventOut);
  // The same, with NotFoundOk on, for an object whose absence is the answer
  // the run expects (one of its own temporaries, which should be
  // gone): each attempt asks quietly, so that the absence says nothing, and
  // one that fails otherwise is asked once more aloud, reported as any other.
  int32_t GetAttributesExpectingAbsence(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncObjectInfo::Ptr* out,
                                        KFileOpSession::AttributesHashes hashes,
                                        KFileOpSession::IncludeProps includeProps, KOpResult::EventPtr* eventOut);
  int32_t ChangeAttributes(KFileOps& ops, const SyncObjectInfo::Ptr& info, int64_t mask);
  // 0 created, kDirectoryExisted when it was already there, -1 failed. A
  // directory made counts its bytes as changed; the caller marks its item,
  // which counts as synced when it is complete.
  static constexpr int32_t kDirectoryExisted = 69;
  // A name that the slave takes for an entry spelled otherwise
  // (KOpResult::GetNameTakenBy: a file system that does not tell case
  // apart): where the caller asks for that entry's name (`takenBy`, the name
  // in its folder), this value with the name set, nothing reported; else
  // the failure is reported (ReportNameTaken) and the value is -1.
  static constexpr int32_t kNameTaken = 71;
  int32_t CreateDirectoryUnlocked(KFileOps& ops, const SyncObjectInfo::Ptr& info, kstring* takenBy = nullptr);
  // 1 writable, 0 not, kDirectoryMissing not there (not reported),
  // kNotADirectory something else stands there (not reported; its type to
  // `standing` when given), -1 failed.
  static constexpr int32_t kDirectoryMissing = 2;
  static constexpr int32_t kNotADirectory = 3;
  int32_t IsDirectoryWritable(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncItemType* standing = nullptr,
                              kstring* takenBy = nullptr);
  int32_t MakeDirectoryWritable(KFileOps& ops, const SyncObjectInfo::Ptr& info);
  int32_t RemoveDirectory(KFileOps& ops, const SyncObjectInfo::Ptr& info);
  // Removes a file (a symbolic link through the link removal) and, for a
  // file named by a path below the root, its stored block signatures.
  int32_t RemoveFile(KFileOps& ops, const SyncObjectInfo::Ptr& info);
  int32_t RemoveLink(KFileOps& ops, const SyncObjectInfo::Ptr& info);
  int32_t CreateSoftLink(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& target);
  // *refused (when given): the link failed as one the endpoint will never
  // make (KOpResult::GetLinkRefused), where the name may be stored as a
  // file of its own.
  int32_t CreateHardLink(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& existing,
                         bool* refused = nullptr);
  int32_t RenameItem(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath);
  // The file moved over the file at `newPath` in one step, and a copy of the
  // file made at `newPath` (KFileOpSession::MoveFileOver, CopyFileOver).
  // `flushLater`: the folder's entries are flushed by a later FlushFolder
  // (KFileOpSession::MoveFileOverUnflushed).  `through`: the session that
  // holds the file without a name (KFileOpSession::GetClosedUnnamed), which
  // every attempt of the move goes through.
  int32_t MoveFileOver(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath,
                       bool flushLater = false, const KFileOpSession::Ptr& through = nullptr);
  // The move of a new file to `newPath`, a name no listing of its folder
  // held (KFileOpSession::MoveFileToNewName); as MoveFileOver, and
  // kNameTaken where the slave took the name for an entry spelled otherwise.
  int32_t MoveFileToNewName(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath, bool flushLater,
                            const KFileOpSession::Ptr& through, kstring* takenBy);
  int32_t NameTakenOf(const SyncObjectInfo& info, const kstring& path, const kstring& taken, kstring* takenBy);
  int32_t FlushFolder(KFileOps& ops, const SyncObjectInfo::Ptr& dir);
  int32_t CopyFileOver(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath);
  // The hash of the object's first `length` bytes (-1: its recorded size).
  // 0 with `hash` set (and `clientUsed`, when given, the pass's record);
  // -1 with `hash` unchanged and `clientUsed` invalid.
  int32_t GetHash(KFileOps& ops, const SyncObjectInfo::Ptr& info, int64_t length,
                  const KFileOpSession::RetryCallback& retry, const KFileOpSession::ClientUsedCallback& clientUsed,
                  kstring& hash, KClientUsed* clientUsedOut);

  // ---- client-used accounting (no lock)
  // The slave's count of one written range; its event, if any, is fired.
  KOpResult::Ptr ClientUsed(KFileOps& ops, const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero);
  // Whether the item's slave file lacks a valid client-used record.
  bool GetMigrateClientUsed(const SyncItem& item) const;
  // The client-used callback of a master hash pass: the slave's count of the
  // chunk's bytes below `limit`; a failed count becomes a success that
  // carries the failure's statistics.
  KOpResult::Ptr MigrateClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                                   KFileOpSession::Truncate truncate, int64_t limit, KFileOpSession::Final final,
                                   KFileOpSession::SeekZero seekZero);

  // ---- new slave information (no lock of its own; see the callers)
  // The information the slave is to hold for `action`; `mask`, when given,
  // receives the supported properties in which it differs from the slave.
  SyncObjectInfo::Ptr GetNewSlaveInfo(const SyncItemPtr& item, SyncItemState dataState,
                                      const boost::optional<KClientUsed>& clientUsed, int64_t bytesChanged,
                                      int64_t* mask, NewSlaveAction action);

  // ---- copy paths and sub-file rules (no lock)
  // The key of a path's (an item's) signatures: runs of '/' collapsed.
  static kstring _GetSignaturePath(const kstring& path);
  static kstring _GetSignaturePath(const SyncItem& item);
  // Where the item's change list lies: option change_list, joined with the
  // signature path when the root is a directory.
  kstring GetChangeListPath(const SyncItem& item);
  bool FileSubjectToSubfilePatching(int64_t size);
  // No name of the slave holds part of a file as if it were the file: the
  // copy writes the temporary beside it (the path with its last component
  // made KZadAzavUtils::GetReplacementName), which is moved into place once
  // the new data are complete, over the earlier version where there is one.
  // Whether the item's copy does: the slave holds a file there or nothing
  // (inside the tree, or as the root of a run of one file where the slave
  // endpoint names the folder that holds it).
  static kstring _GetTemporaryPath(const kstring& path);
  bool GetReplacesThroughTemporary(const SyncItem& item) const;
  // Where a replacement writes.  Inside the tree, paths below the root; the
  // root of a run of one file has no folder in the tree, and both paths are
  // then the slave endpoint's full paths (KOpSysInfo::GetBesideRootPath),
  // with the temporary's signatures beside the root's
  // (KSignatureCache::_BesideRootKey).
  struct Replacement {
    SyncObjectInfo::PathType mPathType = SyncObjectInfo::PATH_RELATIVE;
    kstring mTemporary;      // the temporary's path
    kstring mFile;           // the file's path, the target of the move
    kstring mSignaturePath;  // the temporary's key in the signature cache
  };
  // False, with `out` untouched, where the item has no place for one.
  bool GetReplacement(const SyncItem& item, Replacement* out) const;
  // The name of the root's temporary, should the root be a file; empty
  // where the slave endpoint names no folder that holds its root.
  kstring GetRootTemporaryName() const;
  // The slave file's information named as the replacement names it.
  static SyncObjectInfo::Ptr _ReplacedFileInfo(const SyncObjectInfo::Ptr& slave, const Replacement& replacement);
  bool GetWantParallelIntraFile(const SyncItem& item, CopyFile::Subfile subfile) const;

  // ---- file data, the copy driver and its start, resume and the content
  // comparisons (KSyncSessionData.cpp, ...Copy.cpp, ...CopyStart.cpp,
  // ...Content.cpp); all without the work lock.
  // Reads [offset, offset + length) through the caller's session, with the
  // retry frame: 0 with `data` and `got` set (got may be short, 0 at the
  // end), -1 with both untouched.
  int32_t ReadFile(KFileOpSession::Ptr& session, int64_t offset, int64_t length, CopyFile::Buffer* data,
                   int64_t* got);
  // One extent through the caller's session, retried; the last attempt's result.
  KOpResult::Ptr WriteFile(const KFileOps& ops, const KFileOpSession::Ptr& session, const unsigned char* data,
                           int64_t length, int64_t offset, KFileOpSession::Truncate truncate, const kstring& text,
                           const SyncObjectInfo::Ptr& setInfo, int64_t fileSize, KFileOpSession::Final final,
                           KFileOpSession::HashMode hashMode, KFileOpSession::Compress compress,
                           KFileOpSession::SeekZero seekZero);
  // Several extents, or one delta, in a single attempt.
  KOpResult::Ptr MultiWriteFile(const KFileOpSession::Ptr& session, const std::vector<KOpPutExtent>& extents,
                                int64_t start, int64_t length, KFileOpSession::Truncate truncate,
                                const SyncObjectInfo::Ptr& setInfo, int64_t fileSize, KFileOpSession::Final final,
                                KFileOpSession::HashMode hashMode, KFileOpSession::Compress compress,
                                KFileOpSession::SeekZero seekZero);
  KOpResult::Ptr PatchFile(const KFileOpSession::Ptr& session, const unsigned char* delta, int64_t deltaLength,
                           int64_t offset, int64_t rangeLength, KFileOpSession::Truncate truncate, const kstring& text,
                           const SyncObjectInfo::Ptr& setInfo, int64_t fileSize, KFileOpSession::Final final,
                           KFileOpSession::HashMode hashMode, KFileOpSession::SeekZero seekZero);
  // A master read that repeats empty reads up to `limit` times: 0 data, -1
  // failed or broken, 1 skip as busy (`reason` set to "File length changed").
  int32_t ReadMaster(const SyncItemPtr& item, const kstring& verb, uint32_t limit, KFileOpSession::Ptr& session,
                     int64_t offset, int64_t length, CopyFile::Buffer* data, int64_t* got, kstring* reason);
  int32_t ZeroReads(const SyncItemPtr& item, const kstring& verb, kstring* reason);
  // -1 attributes unreadable, 0 size as recorded, 1 size changed.
  int32_t CompareOriginalToCurrentMasterLength(const SyncItemPtr& item);
  // One thread's share of a copy (see KSyncSessionCopy.cpp).
  // `temporaryKept` (where given): the copy ended in this call, failed for
  // want of space, and its temporary stays (CopyFileGiveTemporaryBack).
  SyncReturn CopyFile(const std::shared_ptr<CopyFile::State>& copy, CopyFile::HardLink* hardLink, kstring* diffReason,
                      uint64_t* dataProcessed, kstring* skipReason, bool* temporaryKept = nullptr);
  KFileOpSession::Ptr _CopyFileGetSession(KFileOps& ops, const std::shared_ptr<Cache>& cache,
                                          const KFileOpSession::Ptr& session, const SyncObjectInfo::Ptr& info,
                                          Cache::Access* access);
  static KFileOpSession::Truncate CopyFileGetTruncate(const CopyFile::State& state, const CopyFile::CallState& call,
                                                      int64_t position, CopyFile::FinalIO final);
  // The attributes the copy's last write gives the slave: the master's, with
  // the earlier time of an untrusted copy (UntrustedTimeOf, as of the
  // state's GetBegan), so that a temporary takes the file's name with it.
  SyncObjectInfo::Ptr CopyFileGetFinalInfo(const CopyFile::State& state, const SyncItemPtr& item);
  // After a failed copy: what the copy wrote (`written`, the temporary or,
  // where the file is written in place, the file) is removed when it holds
  // nothing (a new file created, nothing written), and in a restore
  // (--restore, or a remote master onto a local slave), where the slave is
  // what its user reads; otherwise one holding part of the data stays for
  // the next run to resume.  `created`: the slave had no file at the name
  // (else only a restore removes anything).  Local slaves only.  The
  // thread's error entry is kept.
  void CopyFileRemoveFailedSlave(const SyncItemPtr& item, const SyncObjectInfo::Ptr& written, bool created);
  // Whether the thread's error entry is a slave that ran out of space (or of
  // its quota): ENOSPC or EDQUOT, which the WebDAV back end also records for
  // a store's 507 Insufficient Storage.
  static bool _FailedForWantOfSpace();
  // After a copy into a temporary failed for want of space, on a local disk
  // or a remote store, or after a remote store refused the attributes of a
  // temporary that was not moved (`attributesRefused`)
  // (KSyncSessionCopyRoom.cpp): the temporary is removed (it cannot be
  // finished, and the space it holds serves the other copies), with its
  // block signatures, where the file it was to replace stands as it was
  // (`replacedStands`, CopyFileMoveIntoPlace), which then keeps its earlier
  // version.  Otherwise the temporary stays, for the next run to take up or
  // remove as any leftover, and the answer is true.  A removal that fails is
  // reported, not repeated.  The thread's error entry is kept.
  bool CopyFileGiveTemporaryBack(const SyncItemPtr& item, const SyncObjectInfo::Ptr& temporary, bool replacedStands,
                                 bool attributesRefused);
  // Before a file is compared, where a remote store shows nothing at its
  // name (KSyncSessionCopyRoom.cpp): a temporary there that carries the mark
  // of its copy's last write holds a whole copy of the file, and is its
  // copy on the store (a store that removed the file before it refused the
  // temporary's move left it so).  It is moved over the name, before
  // anything else is written, and the item's slave becomes the file it
  // shows there, which the step then compares with the master.  1 taken
  // up; 0 nothing to take up; -1 the move failed or the name does not show
  // the temporary's data (the file's error; the temporary stays).
  // `looked` is set where the temporary's name was looked at, and `found`
  // to what stands there unless it was taken up, for the resume check.
  int32_t TakeUpKeptTemporaryUnlocked(const SyncItemPtr& item, SyncObjectInfo::Ptr* found, bool* looked);
  // The sub-file efficiency figure in percent: the share of the file not uploaded.
  static int32_t _CopyEfficiency(int64_t uploaded, int64_t fileSize);
  // the driver's steps of one range: the chunk SHA-1 of a read, a delta patch
  // against a stored signature, and storing a written range's signature
  std::string ChunkSha1(const unsigned char* data, int64_t length);
  KOpResult::Ptr PatchRange(CopyFile::State& state, CopyFile::CallState& call, CopyFile::DataIO& range,
                            const KSignatureBlock_v1& signature, const KFileOpSession::Ptr& slaveSession,
                            KFileOpSession::Truncate truncate, int64_t masterSize, KFileOpSession::Final final,
                            KFileOpSession::HashMode hashMode, KFileOpSession::SeekZero seekZero, int64_t readSize,
                            const kstring& path, const KOpResult::Ptr& lastWrite);
  void StoreSignature(const std::string& signaturePath, const CopyFile::DataIO& range, uint64_t blockSize,
                      uint64_t strongSize, int64_t readSize, const kstring& path);
  // `resumeInTemporary`: the resume offset is one in the temporary of a
  // replacement (CheckForResumeOfReplacement), not in the slave file.
  // `beganMicros`: when the file's step began to read its master, on the
  // run's clock (StepBeganMicros); -1 for now.  `temporaryKept`: as
  // CopyFile's.
  SyncReturn CopyFileStart(const SyncItemPtr& item, int64_t resumeOffset, const KClientUsed& clientUsed,
                           CopyFile::HardLink hardLink, const kstring& diffReason,
                           const std::shared_ptr<KChangeList::Reader>& changeReader, uint64_t* dataProcessed,
                           kstring* skipReason, bool resumeInTemporary = false, int64_t beganMicros = -1,
                           bool* temporaryKept = nullptr);
  // CopyFileStart for a fresh copy on a slave that may run out of space
  // (KSyncSessionCopyRoom.cpp): a copy whose temporary was given back for
  // want of space while other copies wrote beside it is copied again whole
  // and alone, once those have ended.
  SyncReturn CopyFileStartWithRoom(const SyncItemPtr& item, int64_t resumeOffset, const KClientUsed& clientUsed,
                                   CopyFile::HardLink hardLink, const kstring& diffReason,
                                   const std::shared_ptr<KChangeList::Reader>& changeReader, uint64_t* dataProcessed,
                                   kstring* skipReason, bool resumeInTemporary, int64_t beganMicros);
  // Whether the store keeps none of the file's attributes of ours (owner,
  // mode, time) for `slave`: a move over it loses none.
  static bool _StatesNoAttributes(const SyncObjectInfo::ConstPtr& slave);
  // After a temporary whose attributes the store refused was moved into
  // place (KSyncSessionReplace.cpp): the attributes of the copy's last write
  // written under the file's name, with the retry policy; 0 when done.
  int32_t CopyFileAttributesUnderName(const SyncItemPtr& item, const CopyFile::State& state);
  // The end of a successful copy into a temporary (the state's initial
  // info): the data written through `session` (and the cached sessions of
  // `access`) flushed; the temporary, once the store shows that it holds
  // what was sent (its size, and its hash where the store keeps one),
  // moved over the slave file; then the file under its name shows the same
  // and the temporary is gone.  0; or -1, the failure reported as an error
  // of the file.  `moveSent` tells whether the move was asked for: until
  // then the slave file holds its earlier version still, after it a failure
  // leaves unknown which version it holds.  Where the session that wrote
  // the temporary states it closed it holding what was sent
  // (KFileOpSession::GetClosedWrittenSize: writes and moves that are the
  // kernel's own), the move alone, its answer believed.  `replacedStands`
  // tells, after a failure, whether the file to be replaced still stands as
  // it was (nothing stood there, the move was not sent or was the kernel's
  // own, or the store shows the file with its earlier identity): else the
  // temporary may be the only copy of the file on the store.
  int32_t CopyFileMoveIntoPlace(const SyncItemPtr& item, const CopyFile::State& state,
                                const KFileOpSession::Ptr& session, Cache::Access& access, bool* moveSent,
                                bool* replacedStands);
  // The move of the state's temporary over the replacement's file (the
  // folder's flush left to the folder's end, inside the tree); `moveSent`
  // set as it is asked for.  `through`: the session holding the temporary
  // without a name, which gives it the file's name.  MoveFileOver's value.
  int32_t CopyFileSendMove(const SyncItemPtr& item, const CopyFile::State& state, const Replacement& replacement,
                           bool* moveSent, const KFileOpSession::Ptr& through = nullptr);
  // The content hash of what the copy sent, where it is known: the one its
  // transfer computed, else the master's recorded one; empty otherwise.
  static std::string _CopyFileSentHash(const CopyFile::State& state, SyncItem& item);
  // 1 resume at *offset, 0 no resume, -1 a needed hash failed.  The slave
  // file checked is `candidate` when given (the temporary of a replacement;
  // its hash is then not the item's, and it may hold the whole file: the
  // offset is then the master's size), else the item's slave.
  int32_t CheckForResume(const SyncItemPtr& item, KFileOpSession::SeekZero seekZero, int64_t* offset,
                         KClientUsed* clientUsed, const SyncObjectInfo::Ptr& candidate = nullptr);
  // The resume check of a replacement: the temporary an earlier copy left is
  // resumed when its data are the master's head (*inTemporary set); one that
  // cannot be is removed with its block signatures, and the slave file
  // itself is checked as by CheckForResume.  The values are CheckForResume's.
  // `looked`, where given: what this step found at the temporary's name
  // already (TakeUpKeptTemporaryUnlocked), which is not asked for again.
  int32_t CheckForResumeOfReplacement(const SyncItemPtr& item, KFileOpSession::SeekZero seekZero, int64_t* offset,
                                      KClientUsed* clientUsed, bool* inTemporary,
                                      const SyncObjectInfo::Ptr* looked = nullptr);
  // Removes what stands at the temporary's name of `replacement` (`found`),
  // a temporary with its block signatures; RemoveFile's value.
  int32_t RemoveTemporary(const Replacement& replacement, const SyncObjectInfo::Ptr& found);
  // What stands at the temporary's name of `replacement`, where something
  // may (TakeTemporaryUnlocked); empty when nothing does, or the store could
  // not be asked.
  SyncObjectInfo::Ptr LookAtTemporaryUnlocked(const Replacement& replacement);
  // For a file whose temporary no listing of this run shows
  // (mTemporariesMaybeLeft), when its step copies nothing (or deletes it):
  // what stands at the temporary's name is removed, as a listing's leftover
  // would be.  The thread's error entry is kept.
  void RemoveLeftTemporaryUnlocked(const SyncItemPtr& item);
  // -1 not comparable, 0 equal, 1 different.
  int BinaryCompareFiles(const SyncItemPtr& item);
  // True when the data must be treated as different.
  bool CompareBinary(const SyncItemPtr& item, kstring& reason, DeferredStats& matchFn);
  // Which sides without a recorded hash the hash comparison hashes.
  enum HashReads : int32_t {
    HASH_READS_CHEAP = 0,  // only a side that hashes cheaply (GetInexpensiveHash)
    HASH_READS_ANY = 1,    // any side, reading its data where it cannot hash cheaply
  };
  // 0 hashes equal, 1 otherwise.  A hash check that was asked for
  // (GetCheckHashes) reads with HASH_READS_ANY: a server that keeps no hashes
  // (a stock WebDAV server) has its file read and hashed, so that equal data
  // are found equal instead of being sent again on every run.
  int CompareFileHashesGetUsed(const SyncItemPtr& item, kstring& reason, DeferredStats& matchFn,
                               KFileOpSession::SeekZero seekZero, KClientUsed* usedOut, HashReads reads);

  // ---- set-up, priming and the per-item steps (KSyncSessionSetup.cpp,
  // ...Prime.cpp, ...Steps*.cpp)
  // Set-up and priming run once each on the run driver's thread before any
  // worker exists; an empty result is success, else the failure event
  // (customer-visible) that the driver fires once more before it ends the
  // run with 27 (set-up) or 12 (priming).
  class SlaveObsolete;
  typedef std::map<kstring, SlaveObsolete> SlaveObsoleteMap;
  std::shared_ptr<KEvent> Initialize();
  std::shared_ptr<KEvent> InitializeSlaveAncestors();
  std::shared_ptr<KEvent> InitializeSlaveObsolete(KShutdownFnList& shutdownFnList);
  std::shared_ptr<KEvent> InitializeSlaveObsoleteSlaves(KShutdownFnList& shutdownFnList, SlaveObsoleteMap* slaves);
  // Refusals before set-up writes anything: a local master and slave of
  // which one lies in the other (or both are one folder, also through
  // symbolic links), and a slave filter over a master that is a directory.
  std::shared_ptr<KEvent> InitializeRefusePair();
  // Takes the lock of the source's manifest files (a file beside them,
  // held until the session ends); fails when another run holds it.
  std::shared_ptr<KEvent> InitializeSourceLock(const kstring& location, const kstring& basename);
  // The path an existing or future local object has with every symbolic
  // link resolved: the longest existing leading part resolved, the rest
  // appended (relative paths taken from the working directory).
  static std::string _ResolvedLocalPath(const std::string& path);
  // How the resolved paths `inner` and `outer` meet: 0 apart, 1 the same
  // path, 2 `inner` lies inside `outer`.
  static int _PathNesting(const std::string& inner, const std::string& outer);
  // Opens the previous and the new manifest; 0 success.
  int InitializeManifest(const kstring& location, const kstring& basename);
  // The prefix the four manifest files and the lock file share.
  kstring ManifestPrefix(const kstring& location, const kstring& basename) const;
  // The root item with both roots' information; the failure's event, or
  // null.  `unreadable`, when given, tells of a failure whether a root
  // cannot be read at all: its server answered about another object (a
  // redirect to another path), as a root listing so answered ends the run
  // (28).
  std::shared_ptr<KEvent> PrimeThePump(bool* unreadable = nullptr);
  // Points the step table at the handlers below.
  void InstallItemSteps();

  // the step dispatch: by action, then by type and state (Relock)
  typedef int32_t OpRet;
  enum SkipDelete : int32_t { SKIP_DELETE_OFF = 0, SKIP_DELETE_ON = 1 };
  // A regular file's fresh step after its children returns with the lock
  // released: the caller settles the item's accounting and report before it
  // takes the lock back (one hold fewer per file).  Every other step returns
  // with the lock held.
  SyncReturn ProcessSyncItemRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                   const std::shared_ptr<CopyFile::State>& copy);
  OpRet ProcessSkipItemRelock(KProcessWorkState& state, const SyncItemPtr& item);
  int ProcessDeleteItemRelock(KProcessWorkState& state, const SyncItemPtr& item);
  // attributes of sides still not_yet_known: -1 failed, 0 absent, 1 known
  int GetNotKnownAttributesRelock(KProcessWorkState& state, const SyncItemPtr& item, const kstring& reason);
  int GetNotKnownCopyAttributesRelock(KProcessWorkState& state, const SyncItemPtr& item, ItemCopyIndex index,
                                      KFileOpSession::NotFoundOk notFoundOk, const kstring& reason);
  // directories
  OpRet ProcessSyncDirectoryBeforeChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item);
  OpRet ProcessSyncDirectoryAfterChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item);
  OpRet ProcessSkipDirectoryRelock(KProcessWorkState& state, const SyncItemPtr& item);
  // 1 made (or found made), 2 the slave's folder under a name the master
  // no longer holds, renamed (TakeUpOtherSpellingUnlocked), -1 failed, or
  // kRefused where the slave takes the name for another item's (reported).
  int SyncDirectoryCreateRelock(KProcessWorkState& state, const SyncItemPtr& item);
  static constexpr int kRefused = -2;
  // Before a folder below the root is made where no listing of this run
  // looked (the manifest says the slave lacks it): anything but a folder at
  // its name is removed by that name, as a type change replaces it, and the
  // item says what it replaced.  1, or -1 when the look or the removal
  // failed (reported), or kRefused where what stands there is another
  // item's under a spelling of its own (reported; nothing removed).
  int ClearFolderNameRelock(KProcessWorkState& state, const SyncItemPtr& item);
  // 1 listed (the map goes to `out`), 0 not found, -1 failed.  The work lock
  // is released for the whole listing.  Listings of the master and the
  // slave leave out the names of the engine's temporaries
  // (SetTemporariesAside): the master's are counted, the slave's go to
  // `temporaries` when given.
  typedef std::vector<SyncObjectInfo::Ptr> Temporaries;
  int GetDirListingRelock(KProcessWorkState& state, KFileOps& ops, const SyncObjectInfo::Ptr& dir, ListingPtr* out,
                          KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                          KFileOpSession::AttributesHashes hashes, KFileOpSession::IncludeProps includeProps,
                          Temporaries* temporaries = nullptr);
  // The same, called without the work lock.
  int GetDirListingUnlocked(KFileOps& ops, const SyncObjectInfo::Ptr& dir, ListingPtr* out,
                            KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                            KFileOpSession::AttributesHashes hashes, KFileOpSession::IncludeProps includeProps,
                            Temporaries* temporaries = nullptr);
  void GetDirListingEntry(Listing& listing, const kstring& name, const SyncObjectInfo::Ptr& info) const;
  // Moves the entries named as the engine's temporaries out of a listing,
  // to `temporaries` when given, and says how many: a name reserved for
  // them (KZadAzavUtils::IsReservedName, whatever stands there, whether or
  // not a file of its head does), and a file whose name is the replacement
  // name of a long-named file beside it (cut before its suffix).  Any other
  // name, whatever its form, stays an item.
  static size_t SetTemporariesAside(Listing& listing, Temporaries* temporaries);
  // Whether a master listing of a folder holds the file whose temporary is
  // at `temporaryPath` (in that folder).
  static bool MasterListsFileOf(const Listing& master, const kstring& temporaryPath);
  // Temporaries a slave directory's listing showed (KSyncSessionReplace.cpp):
  // kept with the directory until its children are done; a replacement of
  // one of its files takes its own out.  Then the rest are removed, with
  // their files' block signatures (left by copies that were interrupted and
  // not taken up again), and the directory's deletion removes all of them;
  // each removed counts in TemporaryCounts.  A whole copy of a file that
  // the store shows nothing at the name of stays, unless the run deletes
  // files whose master is gone and the master has none at that name
  // (KeepsLostFileUnlocked).  `masterFolder`: whether the master has the
  // folder; `master`: its listing, where the run has one (none where the
  // master has the folder means any of its files may be there).  Nothing
  // of this in a compare-only run.
  void KeepTemporariesLocked(const kstring& dirPath, Temporaries&& temporaries, bool masterFolder,
                             const Listing* master);
  // Whether a temporary left in a folder of a remote store holds a whole
  // copy (the mark of its copy's last write) of a file that the store
  // shows nothing at the name of, in a run that keeps what its master no
  // longer has, or where the master may still have the file
  // (`masterMayHave`), whatever became of that file's step: that copy may
  // be the file's only one, and no removal of leftovers takes it.  Also
  // true where the store could not be asked.  The thread's error entry is
  // kept (KSyncSessionCopyRoom.cpp).
  bool KeepsLostFileUnlocked(const SyncObjectInfo::Ptr& temporary, bool masterMayHave);
  // False when the temporary cannot be there: its folder was listed by this
  // run without it, or made by this run.
  bool TakeTemporaryUnlocked(const kstring& path);
  // One more leftover removed (takes the work lock).
  void CountRemovedTemporary();
  // Master entries a listing left out (takes the work lock).
  void CountLeftOutTemporaries(const Temporaries& left);
  void RemoveTemporariesRelock(KProcessWorkState& state, const kstring& dirPath);
  // The slave folders that files were moved into without a flush
  // (mUnflushed): each is flushed once, when its children are done (a
  // failed flush is the directory's error: -1), and those still waiting
  // when the walk ends, so that what the manifest records as done is on the
  // disk before the manifest is final.
  void UnflushedFolderLocked(const kstring& dirPath);
  int32_t FlushFolderRelock(KProcessWorkState& state, const kstring& dirPath);
  void FlushFoldersLeftLocked();
  void IncrementProcessDirCountLocked() { ++mWork.mStats.mProcessDirCount; }
  void DecrementProcessDirCountLocked() { --mWork.mStats.mProcessDirCount; }
  // files: a fresh step or a share of a parallel copy (KSyncSessionStepsFile.cpp)
  SyncReturn ProcessSyncFileRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                   const std::shared_ptr<CopyFile::State>& copy);
  // The fresh step after the hard-link test: change list, comparisons,
  // attributes or copy; the outputs feed the step's accounting.  `began`:
  // when the step began to read the master (StepBeganMicros).
  SyncReturn SyncFileFresh(const SyncItemPtr& item, KFileOpSession::SeekZero seekZero, CopyFile::HardLink hardLinkRole,
                           int64_t began, kstring& reason, DeferredStats& matchFn,
                           std::shared_ptr<KChangeList::Reader>& changeReader, bool& synced, bool& fileDiffers,
                           bool& attributesChanged, SyncPropMask& differences, uint64_t& processed,
                           kstring& skipReason);
  // A slave file written from a master whose modification time was not yet
  // a whole second in the past when the step began to read it
  // (KSyncSessionSettle.cpp): the master may have been written again within
  // that second at the same size, after or while the engine read it, and
  // later runs that compare sizes and times would never see it, however
  // long the copy took.  Such a copy is untrusted: its last write gives the
  // slave a time one second earlier than the master's (a temporary carries
  // it before it takes the file's name), so that a run cut short anywhere
  // leaves a slave the next run compares again.  Once the second is over
  // the master is stated again: where it shows the same size, times (with
  // their nanoseconds), change time and inode as when it was listed, the
  // slave and its record get the master's time.  Otherwise, and for good
  // when it cannot be told (the master changed, its store keeps whole
  // seconds, its time lay ahead of this computer's clock), the earlier
  // time stays.  The wait is at most a second and a little, measured on a
  // steady clock; a time more than kSettleHorizonSeconds ahead is taken as
  // set on purpose, not written by a clock, and trusted as before.  The
  // clock is the run's (mBlockingAPI).
  //
  // StepBeganMicros: the run's clock now, microseconds since the epoch.
  int64_t StepBeganMicros();
  std::shared_ptr<KBlockingAPI> SettleClock();
  // The earlier time an untrusted copy of `item` carries, for a step that
  // began reading at `beganMicros`; none where the copy is trusted (the
  // master's second was over, or its time is set far ahead), whatever this
  // run compares by: a later run may compare by time.
  boost::optional<int64_t> UntrustedTimeOf(const SyncItemPtr& item, int64_t beganMicros);
  // `info`, the attributes a write gives the slave of `item`, as an
  // untrusted copy's: a fresh info with the earlier time, and `mask` (where
  // given) asking for the times; `info` itself where the copy is trusted.
  SyncObjectInfo::Ptr WithUntrustedTime(const SyncItemPtr& item, int64_t beganMicros, const SyncObjectInfo::Ptr& info,
                                        int64_t* mask);
  // After the slave's last write: trusts an untrusted copy once the master
  // vouches for it.  Without the work lock; -1 when the slave's time could
  // not be set (its back end has reported why).
  SyncReturn SettleRecentCopyUnlocked(const SyncItemPtr& item, int64_t beganMicros);
  enum Settle {
    SETTLE_PAST,       // the second is over: trusted
    SETTLE_WAIT,       // the second ends by the deadline: wait, then look again
    SETTLE_AHEAD,      // ahead of the clock: not to be told in this run
    SETTLE_FAR_AHEAD,  // beyond the horizon: a time set, trusted
  };
  static const int64_t kSettleMarginMicros = 50000;    // file times lag the clock by a tick
  static const int64_t kSettleHorizonSeconds = 86400;  // a clock ahead by up to a day
  // The verdict for a master time of `mtimeSeconds` at `nowMicros` (both
  // since the epoch); *deadlineMicros gets the end of the wait.
  static Settle _SettleOf(int64_t mtimeSeconds, int64_t nowMicros, int64_t* deadlineMicros);
  // The verdict on a copy of `item` whose step began reading at
  // `beganMicros`, with the master's stat as listed (*listed) and the end of
  // the wait; SETTLE_PAST where the master states none.
  Settle SettleOfItem(const SyncItemPtr& item, int64_t beganMicros, struct stat* listed, int64_t* deadlineMicros);
  // symbolic and hard links
  int ProcessSyncSymLinkRelock(KProcessWorkState& state, const SyncItemPtr& item);
  // A hard-link group of the master, keyed by (device, inode, link count,
  // size, modification time), so that members must agree: the slave
  // path of its first member, how that member ended (0 running, 1 done,
  // -1 failed or skipped), the hash its slave side then has (the data of
  // the slave file the later members share) and the waits of later members.
  struct InodeInfo {
    explicit InodeInfo(const kstring& path) : mPath(path) {}
    kstring mPath;
    uint64_t mCount = 0;
    int mOutcome = 0;
    kstring mHash;
    std::condition_variable mCondition;
  };
  typedef std::tuple<uint64_t, uint64_t, uint64_t, int64_t, int64_t> InodeKey;
  // True when the item is a later member and the first member's copy
  // succeeded: `peer` names the first member and `hash` is the hash of its
  // slave file (empty when it has none).  False with `peer` = `path` for the
  // first member (which notifies when its copy ends), with `peer` empty for
  // a later member of a group whose first copy failed.  Without the work
  // lock; may wait for the first member.
  bool FindHardLinkPeerUnlocked(const InodeKey& inode, const kstring& path, kstring& peer, kstring& hash);
  // The first member's copy has ended (`succeeded` tells how; `hash`: its
  // slave side's hash then).
  void NotifyHardLinkPeers(const InodeKey& inode, bool succeeded, const kstring& hash);
  // In a compare-only run, the name of the item's hard-link group that its
  // other names are judged against; empty outside one, or for a file in no
  // group.  It is chosen by name, not by the order in which workers reach
  // the names: the first name of the group in the item's folder whose
  // slave object is not known to be missing, else the first name (a group
  // whose names are in several folders takes the choice made in the first
  // folder looked at).  A compare writes nothing, so the other names need
  // not wait for it.  With the work lock.
  kstring GetCompareReferenceLocked(const SyncItemPtr& item);
  // Links a later member to its peer's slave file (a slave object that
  // already is that file stays, its side taking the master's information).
  // In a compare-only run a slave file of its own at the name counts as a
  // difference, and *compareAsFile asks the caller to judge it as a file
  // too (its slave side is then what the slave shows).  *asFile: the slave
  // refused the link as one it will never make (a file system without hard
  // links, a file with as many names as it may have), and the caller stores
  // the name as a file of its own; 0 is returned, and the item's slave side
  // says what stands at its name.
  int SyncHardLink(const SyncItemPtr& item, const kstring& peer, bool* compareAsFile, bool* asFile);
  // A local slave's file or link at `path` replaced by a hard link to
  // `existing`: the link made at the name's temporary, then moved over it
  // (a stale temporary there removed first).  0, or the failure (reported;
  // `refused` as CreateHardLink tells it), the name's object left as it was.
  int32_t ReplaceByHardLinkUnlocked(const SyncObjectInfo::Ptr& master, const kstring& path, const kstring& existing,
                                    bool* refused);
  // Whether the slave keeps hard links, asked for a later member whose peer
  // has its slave file at `peer`: what the slave endpoint has learnt, or
  // else what a look at that file teaches it (once a run), since an
  // endpoint learns it from the server's own statements and a run may reach
  // its first link before it has heard any.  Without the work lock.
  bool GetSlaveKeepsHardLinksUnlocked(const kstring& peer);
  // What the slave holds at `path` (with properties), null when nothing is
  // there or the read failed.  Without the work lock.
  SyncObjectInfo::Ptr FindSlaveObjectUnlocked(const kstring& path);
  // Whether the slave file of a regular file whose data the step found
  // equal must become a file of its own (a copy through its temporary)
  // before anything is written to it: its record was written from another
  // master file (unless `hashed`: the step found the data equal by their
  // hashes, no attribute is to be written and no more names share the slave
  // file than the master file has), or other names share it that no longer
  // stand for the same master file, or may; `writes`: the step would write
  // attributes.  A name in no group on either side keeps its file at once.
  // May look at the slave, and may give the item's record the master's
  // inode and link count once a look has shown them right.  Without the
  // work lock.
  bool GetLeavesBackupGroupUnlocked(const SyncItemPtr& item, bool writes, bool hashed);
  // For a name whose record (of `recordedInode`) the step keeps for the
  // master file `masterFile`: whether no other master file kept a record of
  // that inode in this run (on the master file's device).  Two master files
  // keeping the backup file of one earlier master file would share it: the
  // one that comes second leaves it.  Without the work lock.
  bool GetClaimsRecordedFileUnlocked(uint64_t recordedInode, const std::pair<uint64_t, uint64_t>& masterFile);
  // For a name whose slave side a listing gave, on the slave file `listed`
  // of `links` names, standing for the master file `masterFile` of
  // `masterLinks` names: whether the name must leave the slave file, since
  // names of other master files share it, or some of its names are not
  // listed yet and the master file has fewer names or other data (both
  // files are read and hashed).  Without the work lock.
  bool GetSplitsListedBackupFileUnlocked(const SyncItemPtr& item, const std::pair<uint64_t, uint64_t>& listed,
                                         uint64_t links, const std::pair<uint64_t, uint64_t>& masterFile,
                                         uint64_t masterLinks);
  // For the first name reached of a master file with several names, whose
  // slave side a listing gave: whether the listings so far show the master
  // file's names on more than one slave file (a name joined the group),
  // where the slave keeps hard links.  Nothing then tells which of those
  // files holds the master's data.  Without the work lock.
  bool GetJoinsListedBackupFilesUnlocked(const SyncItemPtr& item);
  // Whether the size and time of a name whose data the step is to judge
  // tell nothing of them, so that its data are compared: its record names
  // another master file (a file renamed over it, two names swapped, a tree
  // whose files all have new inodes; whether a name in a group keeps its
  // slave file GetLeavesBackupGroupUnlocked judges), or its listed slave file has fewer names
  // than its master file while some of the master file's names are not
  // listed yet (a name may have joined a group whose other names are in
  // folders still to come).  Without the work lock.
  bool GetSizeAndTimeUntrustedUnlocked(const SyncItemPtr& item);
  // Notes the slave files with several names of one folder's listings, each
  // name with the master file it stands for, and the slave files that the
  // names of each master file with several names are on, and how many of
  // those master files' names were listed.  Work lock held.
  void NoteListedBackupFilesLocked(const Listing& master, const Listing& slave);
  // A listed slave file found to hold the master's data stands for the
  // master file: the item's slave side takes the master's inode and link
  // count, which its record keeps, so that the next run tells by the record
  // whether the name still stands for that file.  Without the work lock.
  void SetSlaveStandsForMasterUnlocked(const SyncItemPtr& item);
  // moves, and slave files and links replaced by another type
  int ProcessSyncItemMoveBeforeChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item);
  // names the slave takes for others (KSyncSessionSpelling.cpp): the error
  // of the item of `type` at `path` whose name the slave took for the entry
  // `standing` beside it ("?" or empty: one it could not tell)
  void ReportNameTaken(const kstring& path, const kstring& standing, SyncItemType type);
  // The type of what the endpoint holds at `path` (INVALID: nothing, or it
  // could not be asked); without the work lock.
  SyncItemType TypeAtUnlocked(KFileOps& ops, const kstring& path);
  // For an item of `type` whose new name the slave took for the entry
  // `standing`: 1 where that entry is the item under a name the master no
  // longer holds, renamed to the item's (or kept under its own, with a
  // warning), so that the step goes on with it as the item's slave; -1 where
  // it is another item, the error reported.  Without the work lock.
  int32_t TakeUpOtherSpellingUnlocked(const SyncItemPtr& item, const kstring& standing, SyncItemType type);
  // For an item the master no longer holds, before anything of it is
  // removed or kept: whether a name the master holds (*masterName) is that
  // item on the slave, or a folder of the slave it lies in, the two names
  // one entry there.  Only names that fold alike are asked about; the
  // master's names of a folder are listed once (mWork.mMasterNames), and an
  // answer the endpoints gave is kept for the run (mWork.mStandsFor).
  bool MasterNameStandsForRelock(KProcessWorkState& state, const SyncItemPtr& item, kstring* masterName);
  // Such an item: its slave side taken back (a folder's with what the
  // manifest still has below it), no line of its own
  // (KSyncReportItem::SetFolded).
  void FoldIntoMasterNameLocked(const SyncItemPtr& item, const kstring& masterName);
  // The master's names of a folder that is done.
  void ForgetMasterNamesLocked(const kstring& dirPath);
  struct MasterNames;
  // The master's names of the folder at `dirPath`, listed once while its
  // item is under way (mWork.mMasterNames); null where it could not be
  // listed.  Without the work lock.
  std::shared_ptr<const MasterNames> MasterNamesUnlocked(const kstring& dirPath);
  int ProcessSyncItemReplaceBeforeChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item);
  // Removes the slave's file, link or special file `slave` by its name (no
  // link followed, nothing opened), where an object of another type is to
  // take it, and counts it as deleted; RemoveFile's or RemoveLink's value.
  int32_t RemoveInTheWayUnlocked(const SyncObjectInfo::Ptr& slave);
  void ProcessSkipItemMoveFromLocked(const SyncItemPtr& item);
  void ProcessSkipItemMoveToLocked(const SyncItemPtr& item);
  // deletions
  int ProcessDeleteDirectoryRelock(KProcessWorkState& state, const SyncItemPtr& item, SkipDelete skipDelete);
  int ProcessDeleteFileOrLinkAfterChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                                 SkipDelete skipDelete);

  // set-up results: the run's clock interface, a SHA-1 context fed
  // `buffer_size` zero bytes (the copy finalises copies of it), hard links
  std::shared_ptr<KBlockingAPI> mBlockingAPI;
  std::shared_ptr<evp_md_ctx_st> mZeroBufferSha1;
  // The zero-buffer context, prepared on first use (a run that meets no
  // buffer of zeros never pays for hashing one); any thread may ask.
  std::once_flag mZeroBufferOnce;
  const evp_md_ctx_st* GetZeroBufferSha1();
  std::mutex mInodeMutex;
  std::map<InodeKey, std::shared_ptr<InodeInfo>> mInodeMap;
  // The names GetCompareReferenceLocked chose, by group.  Under the work lock.
  std::map<InodeKey, kstring> mCompareReferences;
  // The slave files of this run that several names share, by the (device,
  // inode) the slave shows, each with the (device, inode) of the master file
  // of the name that kept it: a name of another master file sharing one
  // leaves it.  Under mInodeMutex.
  typedef std::pair<uint64_t, uint64_t> FileIdentity;
  std::map<FileIdentity, FileIdentity> mBackupFiles;
  // The records this run kept, by (master device, the inode the record
  // names), each with the master file it was kept for
  // (GetClaimsRecordedFileUnlocked).  Under mInodeMutex.
  std::map<FileIdentity, FileIdentity> mRecordedFiles;
  // The slave files with several names that this run's listings showed, by
  // the (device, inode) listed: how many of their names were listed, the
  // master file of those that have one, and whether they stand for more
  // than one.  Under its mutex, which is taken last and held for no other
  // lock.
  struct ListedBackupFile {
    uint64_t mNamesListed = 0;
    FileIdentity mMaster{0, 0};
    bool mSplit = false;
  };
  struct FileIdentityHash {
    size_t operator()(const FileIdentity& file) const { return std::hash<uint64_t>()(file.first * 31 + file.second); }
  };
  std::unordered_map<FileIdentity, ListedBackupFile, FileIdentityHash> mListedBackupFiles;
  // The master files with several names that this run's listings showed,
  // by (device, inode): the slave file their first listed name is on,
  // whether another listed name is on another one, and how many of their
  // names were listed.  Under the same mutex.
  struct ListedMasterFile {
    FileIdentity mBackup{0, 0};
    bool mSpread = false;
    uint64_t mNamesListed = 0;  // its names in the master's listings so far
  };
  std::unordered_map<FileIdentity, ListedMasterFile, FileIdentityHash> mListedMasterFiles;
  std::mutex mListedBackupFilesMutex;
  // Whether the run has said that its slave keeps no hard links.
  std::atomic<bool> mHardLinksRefusedNoticed{false};
  // Whether a look has asked the slave if it keeps hard links (under its
  // mutex, held across that one look so that no later member decides
  // before its answer).
  std::mutex mHardLinksLookMutex;
  bool mHardLinksLooked = false;

  // ---- members
  KFileOps::Ptr mMasterFO;
  KFileOps::Ptr mSlaveFO;
  KFileOps::Ptr mMasterDumpFO;
  std::shared_ptr<Cache> mMasterCache;
  std::shared_ptr<Cache> mSlaveCache;

  // manifest settings of the run (filled by InitializeManifest; read only
  // once the workers run)
  struct {
    KManifest::PathLess mLess;
    // seek of a resumed run: items not after this path are skipped
    bool mResumeSkipActive = false;
    kstring mResumeSkipPath;
    KSyncPeriodic mCheckHashInterval;
    // the header of the manifest this run writes; null when none is written
    boost::shared_ptr<KSyncManifest::Header> mHeader;
    KSyncManifest::Mode mMode = KSyncManifest::MODE_INVALID;
    KSyncManifest::Resume mResume = KSyncManifest::RESUME_NONE;
    bool mResumeCleanOnly = false;
    KSyncPeriodic mResetInterval;
    KSyncPeriodic mSlaveMetaInterval;
    kstring mDirectory;
    kstring mPreviousPath;
    kstring mCurrentPath;
    kstring mNewPath;
    kstring mMergePath;
  } mManifest;

  // ---- manifest life cycle (KSyncSessionManifest*.cpp)
  // What opening an existing manifest file that cannot be read does.
  enum InitializeManifestError : int32_t {
    ZADAZAV_MANIFEST_ERROR_REPORT = 0,  // notice, keep the file
    ZADAZAV_MANIFEST_ERROR_REMOVE = 1,  // remove it and take it as absent
  };
  // One directory of the chain under which the latest manifest entry lay.
  class OpenDirectory {
   public:
    explicit OpenDirectory(const SyncItemPtr& dir) : mDir(dir) {}
    const SyncItemPtr& GetDir() const { return mDir; }
    void SetRecentChild(const SyncItemPtr& child) {
      // the same child again, as each entry below it is placed: no new reference
      if (mRecentChild.owner_before(child) || child.owner_before(mRecentChild)) mRecentChild = child;
    }
    // The last child placed, while it is still in the tree; else null.
    SyncItemPtr GetRecentChild();

   private:
    SyncItemPtr mDir;
    std::weak_ptr<SyncItem> mRecentChild;
  };
  typedef std::list<std::shared_ptr<OpenDirectory>> OpenDirectoryList;
  // -1 when the file's existence cannot be told, else 0 (look at the state).
  int InitializeManifestReader(KSyncManifest::ReadState& state, const kstring& path, InitializeManifestError policy);
  // A temporary output without a header was left by a run that ended before
  // it recorded anything (a crash right after its creation): the slave is
  // still the one the current manifest describes.  Renamed to
  // `unusablePath`, so that the resume and the set-up go on as after a
  // completed run.
  void InitializeManifestSetAside(const kstring& unusablePath);
  int InitializeManifestResume();
  int InitializeManifestResumeMerge(boost::shared_ptr<const KRecordStore::Record>* resume);
  int InitializeManifestResumeMigrate(boost::shared_ptr<const KRecordStore::Record>* resume);
  KStatus UnmarshalAndMergeHeaders(const std::vector<std::string>& files, const KRecordStore::KeyValueMapVector& in,
                                   KRecordStore::KeyValueMap* out);
  // Reads a whole manifest file once: record CRCs, path order (each path
  // once, each one a path the walk can place) and the file digest.
  KStatus VerifyManifestFile(const kstring& path) const;
  // The same pass, which also keeps the records unmarshalled (each with its
  // line) in *kept, in path order, for the walk to place without reading the
  // file again: all of them when the file holds at most `keep` records that
  // all unmarshal to objects, else none (a larger file would only hold them
  // in memory early, and the walk reads a bad record itself and reports it).
  // With `nodes`, also the node of each kept record's item, made ahead
  // outside the work lock (null for the root's record).
  // With `names`, also names in the root that the file records (each empty
  // when it records none): that of its first record, and the first and the
  // last folder that holds anything the file records.
  struct RootNames {
    kstring mFirst;
    kstring mFirstFolder;
    kstring mLastFolder;
  };
  KStatus VerifyManifestFile(const kstring& path, size_t keep, std::deque<SyncObjectInfo::Ptr>* kept,
                             std::deque<SyncItemPtr>* nodes = nullptr, RootNames* names = nullptr) const;
  // What the slave's root holds of what the manifest records there, asked at
  // set-up without retries or reports (a failure the walk meets again is
  // reported there): the objects `names` gives are looked up, and only when
  // the first is not there is the root listed, so that an ordinary run lists
  // nothing of the slave.  A folder looked up that is not there goes to
  // `lacking`.
  enum SlaveRootContent : int32_t {
    SLAVE_ROOT_UNKNOWN = 0,  // not told: not a folder, or the question failed
    SLAVE_ROOT_MISSING = 1,
    SLAVE_ROOT_EMPTY = 2,    // nothing but the engine's own temporaries
    SLAVE_ROOT_HOLDS = 3,
    SLAVE_ROOT_LACKS = 4,    // holds something, but not the first or last folder
  };
  SlaveRootContent GetSlaveRootContentUnlocked(const RootNames& names, kstring* lacking);
  // The report of a failed manifest operation: the notice of errno family
  // `base` (fields "errno", number, text, path), the error or warning pushed
  // for module "KSyncSession" and reported.
  enum ManifestReportLevel : int32_t { MANIFEST_REPORT_WARNING = 0, MANIFEST_REPORT_ERROR = 1 };
  static void ReportManifestFailure(long long base, const char* operation, const KStatus& status, const kstring& path,
                                    ManifestReportLevel level, int line);
  // Points the manifest entries of the step table at the handlers below.
  void InstallManifestSteps();
  WorkReturn ProcessWorkReadManifestRelock(KProcessWorkState& state);
  WorkReturn ProcessWorkReadManifestOneRelock(KProcessWorkState& state);
  // Places one entry; `made`, when given, is the node for the entry's own
  // item made ahead (used only when the tree has none yet), and `exclude`
  // (optional) the exclude lists' verdict on it, found with it.
  WorkReturn ProcessWorkNextManifestEntryReadLocked(const SyncObjectInfo::Ptr& entry,
                                                    const SyncItemPtr& made = SyncItemPtr(),
                                                    const ExcludeMatch* exclude = nullptr);
  void CloseManifestOpenDirectoriesLocked(OpenDirectoryList::iterator from, const kstring& reason);
  // A folder the manifest vouches for that the slave does not hold (deleted
  // behind the engine's back), met by its step before its master is listed:
  // the nodes placed below it are dropped (they carry nothing but what the
  // manifest recorded), its slave side becomes missing with no children, and
  // no later record at or below it is placed.  Its step then makes it again
  // and fills it from the master.  Not the root.
  void ForgetGoneSlaveFolderLocked(const SyncItemPtr& dir, const kstring& reason);
  // `path` is such a folder or lies below one.
  bool GetInGoneSlaveFolderLocked(std::string_view path) const;
  // The write rule for an item in wait_write_manifest, and the write of the
  // records taken with it (`item` is the first of them).
  WorkReturn ProcessItemWriteManifestLocked(KProcessWorkState& state, const SyncItemPtr& item);
  // What the write step does with an item in wait_write_manifest.
  enum ManifestWriteTurn {
    MANIFEST_WRITE_NO_RECORD,          // completes with no record
    MANIFEST_WRITE_WAITS,              // may not be written yet
    MANIFEST_WRITE_ANCESTOR_NOT_KNOWN, // completes, counted as omitted
    MANIFEST_WRITE_RECORD,             // its record is taken (unless the batch is full)
  };
  ManifestWriteTurn GetManifestWriteTurnLocked(const SyncItem& item) const;
  // The write queue's top would only wait (see mWriteManifestWaits).
  bool GetManifestWriteTopWaitsLocked() const;
  WorkReturn ProcessItemWriteManifestRelock(KProcessWorkState& state, const SyncItemPtr& item);
  WorkReturn ProcessWorkCompleteManifestLocked();

  // The work block: everything in it is guarded by mMutex.
  class MWork {
   public:
    std::mutex mMutex;
    std::condition_variable mWorkCondition;
    SyncItemPtr mRoot;
    KSyncItemQueue mWaitManifestRead;
    KSyncItemQueue mWaitManifestWrite;
    KSyncItemQueue mWaitDirectoryRead;
    KSyncItemQueue mWaitWork;
    std::deque<std::shared_ptr<CopyFile::State>> mWaitCopy;
    KSyncSessionStats mStats;
    std::condition_variable mShutdownCondition;
    // wakes the retry back-offs (SleepWithShutdownCheck) on every shutdown request
    std::condition_variable mRetrySleepCondition;
    int32_t mShutdown = SHUTDOWN_NOT;
    bool mPause = false;
    bool mComplete = false;
    // run-time manifest state
    struct Manifest {
      boost::shared_ptr<KRecordStore::ReadAPI> mSlaveRead;
      bool mSlaveReadActive = false;
      bool mSlaveReadEOF = false;
      int32_t mSlaveReadStatus = 0;
      SyncItemType mLastSlaveReadType = SYNCITEM_TYPE_INVALID;
      kstring mLastSlaveReadPath;
      boost::shared_ptr<KRecordStore::WriteSequential> mSlaveWrite;
      // whether a write step is writing records; with mWriteBatch under
      // mWriteBatchMutex (taken inside the work lock, or alone by the writer)
      bool mSlaveWriteActive = false;
      std::mutex mWriteBatchMutex;
      // the chain of directories whose manifest entries are being read
      std::list<std::shared_ptr<OpenDirectory>> mOpenDirectories;
      // the first failure of reading, unmarshalling or closing the input
      KStatus mSlaveReadFailure = KStatus::_Success();
      // records of completed items waiting for the write that follows (item,
      // slave information), in path order, and whether a write step is
      // taking them (under the work lock)
      std::vector<std::pair<SyncItemPtr, SyncObjectInfo::Ptr>> mWriteBatch;
      bool mWriteBatchTaking = false;
      // every record of the input, unmarshalled in path order by set-up's
      // check of the whole file, or none: when there are some, they are
      // placed instead of the input being read
      std::deque<SyncObjectInfo::Ptr> mPreRead;
      // for each of mPreRead, the node of its item made ahead, or null
      std::deque<SyncItemPtr> mPreReadNodes;
      // the slave root as priming found it when a manifest is read (null
      // when it does not exist): its record takes from it the attributes
      // the store does not hold, which the record cannot vouch for
      SyncObjectInfo::Ptr mSlaveRootSeen;
      // the folders ForgetGoneSlaveFolderLocked took back from the manifest
      std::set<kstring, std::less<>> mGoneFolders;
    } mManifest;
    // slave objects moved aside, by the path moved from and the path moved to
    struct {
      std::map<kstring, MovePtr> mFrom;
      std::map<kstring, MovePtr> mTo;
    } mMove;
    // temporaries of replacements seen in slave listings, by directory path
    std::map<kstring, Temporaries> mTemporaries;
    // the paths of those whose file the master may have, in a run on a
    // remote store that deletes what the master no longer has
    std::set<kstring> mTemporariesOfMasterFiles;
    // the slave folders this run listed or made, whose temporaries are all
    // in mTemporaries (until taken or removed)
    std::set<kstring> mTemporariesKnown;
    // files whose temporary may stand where no listing of this run shows
    // it: in a run that reads the manifest, those whose record says that
    // their last copy failed once it had written (the run lists none of
    // their folders); taken by their file or deletion steps (the root of a
    // run of one file, never listed, needs no entry)
    std::set<kstring> mTemporariesMaybeLeft;
    // the master's names of folders that lost a name or where a new name
    // was found taken (MasterNamesUnlocked), and the answers about names
    // that fold alike with one of them (MasterNameStandsForRelock)
    std::map<kstring, std::shared_ptr<const MasterNames>> mMasterNames;
    std::map<kstring, kstring> mStandsFor;
    // slave folders that files were moved into without a flush, by
    // directory path: each is flushed once its children are done, and those
    // left when the walk ends before the manifest is closed
    std::set<kstring> mUnflushed;
    // while a merge sets the master side of a node made ahead: what the
    // exclude lists say of it (GetOnExcludeListLocked)
    const ExcludeMatch* mExcludeHint = nullptr;
    // counted as each item's master side gets its properties (once per item)
    MetaLeftOut mMetaLeftOut;
    // counted as master listings leave temporaries out and leftovers go
    TemporaryCounts mTemporaryCounts;
  } mWork;

  std::mutex mParallelIntraFileMutex;
  bool mParallelIntraFile = false;

  // the fresh copies and their retries alone (CopyFileStartWithRoom), under
  // the room's own mutex
  struct CopyRoom {
    std::mutex mMutex;
    std::condition_variable mCondition;
    int32_t mWriting = 0;   // fresh copies under way
    uint64_t mStarted = 0;  // fresh copies started in the run
    int32_t mWaiting = 0;   // copies waiting to be retried alone
    bool mAlone = false;    // a retry alone is under way
  } mCopyRoom;

  // the process's signature cache; null in runs that keep no signatures
  KSignatureCache* mSignatureCache = nullptr;

  KSyncConfig* mConfig;
  KSyncStats* mSyncStats;
  KShutdownFnList* mShutdownFnList;
  // The descriptor holding the lock of the source's manifest files, -1 when
  // none is held; closed (the lock released) when the session ends.
  int mSourceLockFd = -1;
  std::shared_ptr<KSyncThrottle> mThrottle;
  std::shared_ptr<KSyncReport> mReport;
  boost::timer::cpu_timer mTimer;  // processor time since construction

 private:
  // Writes the sync-log line of a decision.
  void LogDecision(const SyncItem& item, const kstring& stream);
  bool GetDeleteExtraFilesDisabled() const;
  // The queue an item waits in during wait_get_attributes and with_meta.
  KSyncItemQueue& WorkQueueOf(const SyncItem& item);
  static bool WaitsWithDirectories(const SyncItem& item);
  // Whether the manifest reader has gone past the item's path.
  bool ManifestReaderPassed(const SyncItem& item) const;
  // The read queue's top would only wait: the reader has not passed it.
  bool GetManifestReadTopWaitsLocked() const;
  WorkReturn RunHandlerRelock(KProcessWorkState& state, const SyncItemPtr& item, const kstring& reason,
                              const std::shared_ptr<CopyFile::State>& copy, ItemState next, bool afterChildren);
  WorkReturn EndWalkLocked();
  bool GetNotesOn() const;
  // The attribute fetch of GetAttributes; with `quietFirst` each attempt
  // asks with DoNotLog on before it asks as `doNotLog` says.  `foreign`,
  // when given, tells of a failure whether the answer was about another
  // object (KOpResultGetAttribute::GetAnswerIsForeign, or an answer naming
  // another path).
  int32_t FetchAttributes(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncObjectInfo::Ptr* out,
                          KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog, bool quietFirst,
                          KFileOpSession::AttributesHashes hashes, KFileOpSession::IncludeProps includeProps,
                          KOpResult::EventPtr* eventOut, bool* foreign = nullptr);
};
