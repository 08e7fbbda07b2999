// The worker loop: the order in which a worker takes work, the step taken
// for one item in each state, the admission of directories, the end of the
// walk, pause and shutdown.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KSyncCopyScope.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncReport.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KSyncPassedReason.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

// A trace entry as a text made once (interned, see KSyncPassedReason), for a
// reason that starts here.
#define TRACE_TEXT(name) ([]() -> const kstring& { \
  static const kstring* text = InternedTrace(KSYNC_TRACE(name));  \
  return *text;                                                  \
}())

namespace {

const char kItemDumpPrefix[] = "ProcessItemRelock ";

const kstring* InternedTrace(const char* trace) {
  const kstring* interned = KSyncPassedReason::_Interned(trace);
  return interned ? interned : new kstring(trace);  // made once per call site
}

// The most steps forward one call of ProcessWork takes before it returns.
const int kTurnsPerHold = 16;

// The assertion handlers of a worker.  One handler covers the worker's whole
// call of ProcessWork: it shows the items whose steps run at the time,
// innermost first, and then what the walk looks like (tree and queues), as if
// each item had a first handler of its own pushed over the worker's.  An item
// step only links its item into the worker's handler, which costs nothing; a
// step taken outside ProcessWork pushes a handler of its own.  Handlers are
// first handlers of the thread, pushed on entry and removed on every way out.
class ItemHandlerScope;

class NoItemHandlerScope {
 public:
  NoItemHandlerScope(Info& session, const Session::KProcessWorkState& work)
      : mSession(session), mWork(work), mOuter(tCurrent), mHandle(kassert_push_thread_first_handler(&Call, this, nullptr)) {
    tCurrent = this;
  }
  ~NoItemHandlerScope() {
    kassert_remove_handler(mHandle);
    tCurrent = mOuter;
  }
  NoItemHandlerScope(const NoItemHandlerScope&) = delete;
  NoItemHandlerScope& operator=(const NoItemHandlerScope&) = delete;

  // The worker's handler of this thread when it serves `work`; else null.
  static NoItemHandlerScope* For(const Session::KProcessWorkState& work) {
    return tCurrent && &tCurrent->mWork == &work ? tCurrent : nullptr;
  }
  ItemHandlerScope*& Items() { return mItems; }

 private:
  static void Call(void* self, void*, const kassert_state* state);

  static thread_local NoItemHandlerScope* tCurrent;
  Info& mSession;
  const Session::KProcessWorkState& mWork;
  NoItemHandlerScope* mOuter;
  ItemHandlerScope* mItems = nullptr;  // innermost first
  kassert_handle mHandle;
};

thread_local NoItemHandlerScope* NoItemHandlerScope::tCurrent = nullptr;

class ItemHandlerScope {
 public:
  ItemHandlerScope(Info& session, const Session::SyncItemPtr& item, const Session::KProcessWorkState& work)
      : mSession(session), mItem(item), mWork(work), mWorker(NoItemHandlerScope::For(work)), mHandle(nullptr) {
    if (mWorker) {
      mOuter = mWorker->Items();
      mWorker->Items() = this;
    } else {
      mHandle = kassert_push_thread_first_handler(&Call, this, nullptr);
    }
  }
  ~ItemHandlerScope() {
    if (mWorker)
      mWorker->Items() = mOuter;
    else
      kassert_remove_handler(mHandle);
  }
  ItemHandlerScope(const ItemHandlerScope&) = delete;
  ItemHandlerScope& operator=(const ItemHandlerScope&) = delete;

  void Show(const kassert_state* state) const {
    mSession.LogAssertItemAndAncestorsHandler(state, kItemDumpPrefix, mItem, &mWork);
  }
  ItemHandlerScope* Outer() const { return mOuter; }

 private:
  static void Call(void* self, void*, const kassert_state* state) { static_cast<ItemHandlerScope*>(self)->Show(state); }
  Info& mSession;
  const Session::SyncItemPtr& mItem;  // the step's own reference, which keeps it alive
  const Session::KProcessWorkState& mWork;
  NoItemHandlerScope* mWorker;
  ItemHandlerScope* mOuter = nullptr;
  kassert_handle mHandle;
};

void NoItemHandlerScope::Call(void* self, void*, const kassert_state* stateArg) {
  NoItemHandlerScope* scope = static_cast<NoItemHandlerScope*>(self);
  kassert_state state = *stateArg;
  for (const ItemHandlerScope* item = scope->mItems; item; item = item->Outer()) {
    item->Show(&state);
    state.first = 0;
  }
  scope->mSession.LogAssertNoItemHandler(&state, scope->mWork);
}

}  // namespace

// --------------------------------------------------------------- the work lock

namespace {

// How long a worker tries to take a taken work lock before it sleeps on it.
// Long enough to outlast most holds (a directory's merge is the longest),
// short enough that a worker whose lock holder was preempted soon stops
// taking a processor from it.
const std::chrono::microseconds kLockSpin(250);
const int kLockTriesPerClockRead = 64;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Spinning pays only while the holder has a processor of its own, and each
// spinner burns a processor: at most two workers (and never more than one
// fewer than there are processors) try at a time, the others sleep on the
// mutex at once. On 100,000 unchanged files with ten workers, two spinners
// gave most of the gain of seven for about half the extra processor time.
std::atomic<int> gLockSpinners(0);

int LockSpinnersAllowed() {
  static const int allowed = [] {
    // The processors this process may run on (a CPU set may give it fewer
    // than the machine has).
    int processors = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) processors = CPU_COUNT(&set);
    return std::min(processors - 1, 2);
  }();
  return allowed;
}

}  // namespace

void Session::KProcessWorkState::LockSpinning(std::unique_lock<std::mutex>& lock) {
  if (lock.try_lock()) return;
  if (gLockSpinners.fetch_add(1, std::memory_order_relaxed) < LockSpinnersAllowed()) {
    const auto until = std::chrono::steady_clock::now() + kLockSpin;
    do {
      for (int i = 0; i < kLockTriesPerClockRead; ++i) {
        CpuRelax();
        if (lock.try_lock()) {
          gLockSpinners.fetch_sub(1, std::memory_order_relaxed);
          return;
        }
      }
    } while (std::chrono::steady_clock::now() < until);
  }
  gLockSpinners.fetch_sub(1, std::memory_order_relaxed);
  lock.lock();
}

// ------------------------------------------------------------- admission tests

bool Info::GetManifestReadAheadStopped() const {
  const int threshold = mConfig->GetManifestReadAheadThreshold();
  return threshold < 0 || static_cast<int64_t>(threshold) <= mWork.mStats.mSlaveNodesInTree;
}

bool Info::GetDirectoryThreadsAtLimit() const {
  int limit = mConfig->GetMaxParallelDirectoryReads();
  if (limit < 1) limit = 1;
  return mWork.mStats.mProcessDirCount >= static_cast<uint64_t>(limit);
}

bool Info::GetParallelIntraFileEnabled() {
  std::lock_guard<std::mutex> lock(mParallelIntraFileMutex);
  return mParallelIntraFile;
}

void Info::CheckEnableParallelIntraFile() {
  if (!mConfig->GetParallelIntraFileInitial() && !mConfig->GetParallelIntraFileResync()) return;
  std::lock_guard<std::mutex> lock(mParallelIntraFileMutex);
  if (mParallelIntraFile) return;
  if (!(mWork.mManifest.mSlaveReadEOF || !mWork.mManifest.mSlaveRead)) return;
  if (!mWork.mWaitDirectoryRead.empty() || mWork.mStats.mProcessDirCount != 0) return;
  if (mWork.mWaitWork.size() >= 2) return;
  mParallelIntraFile = true;
}

// ------------------------------------------------------------ pause, shutdown

void Info::Pause(bool pause) {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  if (mWork.mPause && !pause) mWork.mWorkCondition.notify_all();
  mWork.mPause = pause;
}

void Info::RequestShutdownAsyncLocked() {
  if (mWork.mShutdown != SHUTDOWN_NOT) return;
  mWork.mShutdown = SHUTDOWN_ASYNC;
  mWork.mWorkCondition.notify_all();
  mWork.mRetrySleepCondition.notify_all();
}

void Info::RequestShutdownAsyncUnlocked() {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  RequestShutdownAsyncLocked();
}

bool Info::IsShutdownRequested() {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  return mWork.mShutdown != SHUTDOWN_NOT;
}

// ---------------------------------------------------------------- the loop

Session::WorkReturn Info::ProcessWork() {
  WorkReturn result = ZADAZAV_WORK_NONE;
  int turns = 0;
  KProcessWorkState state(mWork.mMutex);
  NoItemHandlerScope handler(*this, state);
  KSyncSessionStats& stats = mWork.mStats;
  for (;;) {
    bool wait = false;
    if (mWork.mShutdown == SHUTDOWN_COMPLETE || mWork.mShutdown == SHUTDOWN_FATAL) {
      result = ZADAZAV_WORK_SHUTDOWN;
    } else if (mWork.mPause) {
      result = ZADAZAV_WORK_PAUSED;
      wait = true;
    } else if (mWork.mComplete) {
      result = ZADAZAV_WORK_COMPLETE;
    } else {
      const bool mayWork = mWork.mShutdown == SHUTDOWN_ASYNC ||
                           (mWork.mShutdown == SHUTDOWN_NOT && mWork.mRoot && !mWork.mRoot->GetSubtreeComplete());
      if (!mayWork) {
        if (stats.mBusyThreads == 0)
          result = EndWalkLocked();
        else
          wait = true;
      } else {
        ++stats.mBusyThreads;
        if (mWork.mShutdown == SHUTDOWN_NOT) {
          // While another worker reads, the read step would find only that;
          // past the read-ahead, with slave nodes still in the tree, it would
          // read nothing.
          if (mWork.mManifest.mSlaveRead && !mWork.mManifest.mSlaveReadEOF && !mWork.mManifest.mSlaveReadActive &&
              mSteps.mReadManifest && (!GetManifestReadAheadStopped() || mWork.mStats.mSlaveNodesInTree == 0))
            result = mSteps.mReadManifest(state);
          if (result == ZADAZAV_WORK_NONE && !mWork.mWaitManifestRead.empty() && !GetManifestReadTopWaitsLocked())
            result = ProcessQueueRelock(state, mWork.mWaitManifestRead, TRACE_TEXT("ProcessWork"));
        }
        // The write queue's top often waits for an earlier item still at
        // work; it is left where it is at once, as a waiting directory is.
        if (result == ZADAZAV_WORK_NONE && !mWork.mWaitManifestWrite.empty() && !GetManifestWriteTopWaitsLocked())
          result = ProcessQueueRelock(state, mWork.mWaitManifestWrite, TRACE_TEXT("ProcessWork"));
        if (mWork.mShutdown == SHUTDOWN_NOT) {
          // A directory that may not be read yet is left where it is at once;
          // its step would only find the same and change nothing.
          if (result == ZADAZAV_WORK_NONE && !mWork.mWaitDirectoryRead.empty() && !GetDirectoryQueueTopWaitsLocked())
            result = ProcessQueueRelock(state, mWork.mWaitDirectoryRead, TRACE_TEXT("ProcessWork"));
          if (result == ZADAZAV_WORK_NONE) result = ProcessCopyFilesRelock(state);
          CheckEnableParallelIntraFile();
          if (result == ZADAZAV_WORK_NONE && !mWork.mWaitWork.empty()) {
            result = ProcessQueueRelock(state, mWork.mWaitWork, TRACE_TEXT("ProcessWork"));
            kassert(result != ZADAZAV_WORK_NONE);
          }
        }
        kassert(stats.mBusyThreads > 0);
        --stats.mBusyThreads;
        if (result == ZADAZAV_WORK_NONE) {
          switch (mWork.mShutdown) {
            case SHUTDOWN_ASYNC:
              if (stats.mBusyThreads == 0)
                mWork.mShutdown = SHUTDOWN_SYNC_DONE;
              else
                wait = true;
              break;
            case SHUTDOWN_NOT:
              wait = true;
              break;
            case SHUTDOWN_FATAL:
              break;
            default:
              kassert(0);
          }
        }
      }
    }
    if (wait) {
      kassert(stats.mBusyThreads > 0 || mWork.mPause);
      ++stats.mSleepingThreads;
      state.WaitOn(mWork.mWorkCondition);
      --stats.mSleepingThreads;
    }
    if (result != ZADAZAV_WORK_NONE) {
      if (result == ZADAZAV_WORK_FATAL && mWork.mShutdown != SHUTDOWN_FATAL) {
        mWork.mShutdown = SHUTDOWN_FATAL;
        mWork.mShutdownCondition.notify_all();
        mWork.mRetrySleepCondition.notify_all();
      }
      // A plain step forward goes on with the next piece of work while the
      // lock is held: handing the lock to another worker after every small
      // step would cost more than the step.  Other results go to the caller.
      if ((result == ZADAZAV_WORK_PROGRESS || result == ZADAZAV_WORK_ADVANCED) && ++turns < kTurnsPerHold) {
        result = ZADAZAV_WORK_NONE;
        continue;
      }
      return result;
    }
  }
}

Session::WorkReturn Info::EndWalkLocked() {
  kassert(!mWork.mComplete);
  kassert(mWork.mShutdown == SHUTDOWN_NOT || mWork.mShutdown == SHUTDOWN_SYNC_DONE);
  if (mWork.mShutdown != SHUTDOWN_SYNC_DONE) {
    kassert((mWork.mRoot && mWork.mStats.mDirectoriesInTree == 1) ||
            (!mWork.mRoot && mWork.mStats.mDirectoriesInTree == 0));
    kassert(mWork.mStats.mLeavesInTree == 0);
    kassert(!mWork.mRoot || mWork.mRoot->GetActive() == 0);
  }
  // what the manifest records as done is on the disk before it is final
  FlushFoldersLeftLocked();
  const bool closed = mSteps.mCompleteManifest ? mSteps.mCompleteManifest() : true;
  if (mWork.mShutdown == SHUTDOWN_NOT) {
    mWork.mComplete = true;
  } else {
    mWork.mShutdown = SHUTDOWN_COMPLETE;
    mWork.mShutdownCondition.notify_all();
    mWork.mRetrySleepCondition.notify_all();
  }
  mWork.mWorkCondition.notify_all();
  return closed ? ZADAZAV_WORK_NONE : ZADAZAV_WORK_ERROR;
}

Info::DirectoryAdmission Info::GetDirectoryAdmissionLocked(const SyncItem& item) const {
  const ItemAction action = item.GetAction();
  const bool directory = WaitsWithDirectories(item);
  const bool hasReader = static_cast<bool>(mWork.mManifest.mSlaveRead);
  const bool hasWriter = static_cast<bool>(mWork.mManifest.mSlaveWrite);
  const bool limited =
      directory && (action == ZADAZAV_ACTION_SYNC ||
                    ((action == ZADAZAV_ACTION_DELETE || action == ZADAZAV_ACTION_DELETE_EXCLUDE) && !hasReader) ||
                    ((action == ZADAZAV_ACTION_SKIP || action == ZADAZAV_ACTION_SKIP_ERROR) && !hasReader &&
                     hasWriter) ||
                    (action == ZADAZAV_ACTION_SKIP_MOVE_TO && hasWriter));
  if (!limited) return DIRECTORY_NOT_LIMITED;
  if (GetDirectoryThreadsAtLimit()) return DIRECTORY_WAITS;
  if (!GetDirectoryReadAheadStopped()) return DIRECTORY_ADMITTED;
  if ((!hasWriter && mWork.mStats.mProcessDirCount == 0 && mWork.mStats.GetLeafItemCount() == 0) ||
      (hasWriter && (item.GetBranch() & ZADAZAV_BRANCH_LEFTMOST)))
    return DIRECTORY_ADMITTED_AGAINST_DEADLOCK;
  return DIRECTORY_WAITS;
}

bool Info::GetDirectoryQueueTopWaitsLocked() const {
  const SyncItemPtr& top = mWork.mWaitDirectoryRead.top();
  return top->GetState() == ZADAZAV_STATE_WITH_META && GetDirectoryAdmissionLocked(*top) == DIRECTORY_WAITS;
}

Session::WorkReturn Info::ProcessQueueRelock(KProcessWorkState& state, KSyncItemQueue& queue, const kstring& reason) {
  if (queue.empty()) return ZADAZAV_WORK_NONE;
  // ProcessItemRelock takes its own reference before the item leaves the queue
  return ProcessItemRelock(state, queue.top(), KSyncPassedReason(GetNotesOn(), reason, KSYNC_TRACE("ProcessQueueRelock")),
                           nullptr);
}

Session::WorkReturn Info::ProcessCopyFilesRelock(KProcessWorkState& state) {
  if (mWork.mWaitCopy.empty()) return ZADAZAV_WORK_NONE;
  const std::shared_ptr<CopyFile::State> copy = mWork.mWaitCopy.front();
  return ProcessItemRelock(state, copy->GetItem(), TRACE_TEXT("ProcessCopyFilesRelock"), copy);
}

Session::WorkReturn Info::ProcessItemRelock(KProcessWorkState& state, const SyncItemPtr& itemArg,
                                            const kstring& reason, const std::shared_ptr<CopyFile::State>& copy) {
  SyncItemPtr item = itemArg;  // the queue may hold the last other reference
  ItemHandlerScope handler(*this, item, state);
  KSyncError::_ClearLog();
  const ItemState before = item->GetState();
  item->IncActive();
  const KSyncPassedReason passed(GetNotesOn(), reason, KSYNC_TRACE("ProcessItemRelock"));
  const WorkReturn result = ProcessItemOneStepRelock(state, item, passed, copy);
  item->DecActive();
  if (item->GetState() != before) UpdateItemStateLocked(item, passed);
  // A completed node has left the tree: this may be its last reference, and
  // freeing it (its notes, both sides' information, its report entry) need
  // not hold up the other workers.
  if (item->GetState() == ZADAZAV_STATE_COMPLETE) state.ReleaseLater(std::move(item));  // the handler is done with it
  return result;
}

bool Info::GetManifestReadTopWaitsLocked() const {
  // The step of an item in wait_read_manifest changes nothing until the
  // reader has passed its path.
  const SyncItem& item = *mWork.mWaitManifestRead.top();
  return item.GetSlaveState() == ZADAZAV_COPY_STATE_INITIAL && !ManifestReaderPassed(item);
}

bool Info::ManifestReaderPassed(const SyncItem& item) const {
  return mWork.mManifest.mSlaveReadEOF ||
         (mWork.mManifest.mLastSlaveReadType != SYNCITEM_TYPE_INVALID &&
          mManifest.mLess(item.GetPath(), mWork.mManifest.mLastSlaveReadPath));
}

Session::WorkReturn Info::ProcessItemOneStepRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                                   const kstring& reason, const std::shared_ptr<CopyFile::State>& copy) {
  if (copy) {
    kassert(!mWork.mWaitCopy.empty() && mWork.mWaitCopy.front() == copy);
    kassert(copy->GetItem() == item);
    kassert(item->GetState() == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL);
  }
  if (item->GetQueue()) kassert(item->GetQueue()->top() == item);
  const KSyncPassedReason passed(GetNotesOn(), reason, KSYNC_TRACE("ProcessItemOneStepRelock"));
  switch (item->GetState()) {
    case ZADAZAV_STATE_INITIAL:
    case ZADAZAV_STATE_GET_ATTRIBUTES_THREAD:
      return ZADAZAV_WORK_ERROR;

    case ZADAZAV_STATE_WAIT_READ_MANIFEST: {
      kassert(item->GetMasterState() != ZADAZAV_COPY_STATE_INITIAL);
      kassert(mWork.mManifest.mSlaveRead);
      kassert(item->GetQueue());
      if (item->GetSlaveState() == ZADAZAV_COPY_STATE_INITIAL && ManifestReaderPassed(*item)) {
        const SyncItemPtr parent = item->GetParent();
        SyncObjectInfo::ConstPtr parentSlave = parent ? parent->GetSlaveInfo() : nullptr;
        const SyncItemState parentData = parentSlave && parentSlave->GetProperties()
                                             ? parentSlave->GetProperties()->GetDataState()
                                             : SYNCITEM_STATE_INVALID;
        const bool unsure = mWork.mManifest.mSlaveReadStatus != 0 || parentData == SYNCITEM_STATE_INCONSISTENT;
        SetItemSlaveInfoLocked(item, unsure ? ZADAZAV_COPY_STATE_NOT_YET_KNOWN : ZADAZAV_COPY_STATE_DOES_NOT_EXIST,
                               nullptr, passed);
      }
      if (item->GetMasterState() == ZADAZAV_COPY_STATE_INITIAL || item->GetSlaveState() == ZADAZAV_COPY_STATE_INITIAL)
        return ZADAZAV_WORK_NONE;
      const bool fetch = item->GetMasterState() == ZADAZAV_COPY_STATE_NOT_YET_KNOWN ||
                         item->GetSlaveState() == ZADAZAV_COPY_STATE_NOT_YET_KNOWN;
      SetItemStateLocked(item, fetch ? ZADAZAV_STATE_WAIT_GET_ATTRIBUTES : ZADAZAV_STATE_WITH_META, passed);
      return ZADAZAV_WORK_ADVANCED;
    }

    case ZADAZAV_STATE_WAIT_GET_ATTRIBUTES: {
      SetItemStateLocked(item, ZADAZAV_STATE_GET_ATTRIBUTES_THREAD, passed);
      WorkReturn result = ZADAZAV_WORK_PROGRESS;
      kassert(mSteps.mGetNotKnownAttributes);
      if (mSteps.mGetNotKnownAttributes(state, item) == -1)
        result = static_cast<WorkReturn>(ProcessItemErrorLocked(state, item, passed));
      SetItemStateLocked(item, ZADAZAV_STATE_WITH_META, passed);
      return result;
    }

    case ZADAZAV_STATE_WITH_META: {
      kassert(item->GetAction() != ZADAZAV_ACTION_INVALID);
      kassert(item->GetQueue());
      const DirectoryAdmission admission = GetDirectoryAdmissionLocked(*item);
      if (admission == DIRECTORY_WAITS) {
        kassert(item->GetQueue() != &mWork.mWaitWork);
        return ZADAZAV_WORK_NONE;
      }
      if (admission == DIRECTORY_ADMITTED_AGAINST_DEADLOCK) ++mWork.mStats.mReadDirectoryToAvoidDeadlock;
      SetItemStateLocked(item, ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD, passed);
      ProcessItemStartUpdateStatsLocked(item);
      return RunHandlerRelock(state, item, passed, copy, ZADAZAV_STATE_WAIT_CHILDREN_AND_SELF_DISCOVERY, false);
    }

    case ZADAZAV_STATE_CHILDREN_COMPLETE:
      kassert(item->GetChildrenComplete());
      SetItemStateLocked(item, ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD, passed);
      return RunHandlerRelock(state, item, passed, copy,
                              mWork.mManifest.mSlaveWrite ? ZADAZAV_STATE_WAIT_WRITE_MANIFEST : ZADAZAV_STATE_COMPLETE,
                              true);

    case ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL:
      return RunHandlerRelock(state, item, passed, copy,
                              mWork.mManifest.mSlaveWrite ? ZADAZAV_STATE_WAIT_WRITE_MANIFEST : ZADAZAV_STATE_COMPLETE,
                              true);

    case ZADAZAV_STATE_WAIT_WRITE_MANIFEST:
      if (mSteps.mWriteManifest) return mSteps.mWriteManifest(state, item);
      SetItemStateLocked(item, ZADAZAV_STATE_COMPLETE, passed);
      return ZADAZAV_WORK_PROGRESS;

    case ZADAZAV_STATE_INVALID:
      kassert(0);
      return ZADAZAV_WORK_ERROR;

    default:
      return ZADAZAV_WORK_NONE;
  }
}

Session::WorkReturn Info::RunHandlerRelock(KProcessWorkState& state, const SyncItemPtr& item, const kstring& reason,
                                           const std::shared_ptr<CopyFile::State>& copy, ItemState next,
                                           bool afterChildren) {
  const std::string desireOn = mConfig->GetKDesireOnPrePath();
  if (!desireOn.empty() && item->GetPath().find(desireOn) != kstring::npos) kdesire_msg(0, "kdesireon_pre");
  if (copy) copy->DequeueLocked();
  SyncReturnConverter step(ZADAZAV_SYNC_FAILURE);
  switch (item->GetAction()) {
    case ZADAZAV_ACTION_SYNC:
      kassert(mSteps.mSync);
      step = mSteps.mSync(state, item, copy);
      break;
    case ZADAZAV_ACTION_DELETE:
    case ZADAZAV_ACTION_DELETE_EXCLUDE:
      kassert(mSteps.mDelete);
      step = mSteps.mDelete(state, item);
      break;
    case ZADAZAV_ACTION_SKIP:
    case ZADAZAV_ACTION_SKIP_ERROR:
    case ZADAZAV_ACTION_SKIP_MOVE_FROM:
    case ZADAZAV_ACTION_SKIP_MOVE_TO:
      kassert(mSteps.mSkip);
      step = mSteps.mSkip(state, item);
      break;
    case ZADAZAV_ACTION_INVALID:
      kassert(0);
  }
  const SyncReturn stepResult = step;
  // A step may come back with the lock released (a regular file's step after
  // its children).  Its item's accounting and report then go on without it
  // when nothing else needs it: a plain result, children states already
  // settled, no detail log line.
  if (!state.GetLocked() &&
      (!afterChildren || stepResult == ZADAZAV_SYNC_FAILURE || stepResult == ZADAZAV_SYNC_INVALID ||
       stepResult == ZADAZAV_SYNC_RUNNING || !item->GetMasterChildrenDetermined() ||
       !item->GetSlaveChildrenDetermined() || mConfig->GetDetailLogOnComplete()))
    state.Lock();
  if (!state.GetLocked()) {
    ProcessItemUpdateStatsLocked(item);
    if (mReport) mReport->ReportItem(item);
    state.Lock();
    SetItemStateLocked(item, next, reason);
    return ZADAZAV_WORK_PROGRESS;
  }
  if (item->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL)
    SetSlaveChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_NOT_KNOWN, reason);
  if (item->GetMasterChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL) {
    const bool masterDirectory = item->GetHasMasterInfo() && item->GetMasterInfo()->GetType() == SYNCITEM_TYPE_DIRECTORY;
    SetMasterChildrenStateLocked(item, masterDirectory ? ZADAZAV_COPY_CHILDREN_NOT_KNOWN : ZADAZAV_COPY_CHILDREN_KNOWN,
                                 reason);
  }
  kassert(item->GetMasterChildrenDetermined());
  kassert(item->GetSlaveChildrenDetermined() ||
          (item->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_MANIFEST_READ && mWork.mManifest.mSlaveRead &&
           (mWork.mManifest.mLastSlaveReadType == SYNCITEM_TYPE_INVALID ||
            mManifest.mLess(mWork.mManifest.mLastSlaveReadPath, item->GetPath()))));
  WorkReturn result = ZADAZAV_WORK_PROGRESS;
  if (stepResult == ZADAZAV_SYNC_FAILURE || stepResult == ZADAZAV_SYNC_INVALID)
    result = static_cast<WorkReturn>(ProcessItemErrorLocked(state, item, reason));
  if (stepResult == ZADAZAV_SYNC_RUNNING) return result;
  if (afterChildren) {
    ProcessItemUpdateStatsLocked(item);
    const bool detail = mConfig->GetDetailLogOnComplete();
    if (detail || mReport) {
      const std::string text = detail ? item->ToKString(std::string(), false) : std::string();
      KProcessWorkUnlock unlock(state);
      if (detail) ksyncsession::Debug(__LINE__, text);
      if (mReport) mReport->ReportItem(item);
    }
  }
  SetItemStateLocked(item, next, reason);
  return result;
}
