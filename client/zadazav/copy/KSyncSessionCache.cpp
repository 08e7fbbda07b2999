/*
 * Lends open sessions to threads and takes them back, reusing an idle session of the requested
 * path where there is one. GetAccess moves an entry to the active lists, Release moves it to the
 * idle lists and ties it to the releasing thread, and Close empties and unlinks whatever the path
 * holds. A linked entry stands in two lists at once, its path's and the cache-wide one, and
 * remembers its position in both. Methods whose names end in Locked expect their caller to hold
 * the cache's mutex.
 */
#include "zadazav/copy/KSyncSessionCache.h"

#include <atomic>
#include <iterator>

#include "zadazav/copy/KSyncCopyAssert.h"

typedef KSyncCopyScope::Cache Cache;

namespace {

// Records are keyed by number, not by address: a new cache may be built at the address of one that
// ended, and an old record must not match it.
std::atomic<uint64_t> gNextCacheId(1);

// The thread slot: this thread's record of every cache it used, by cache id.
// When the thread ends, each record is detached from its cache if the cache
// still exists.
struct ThreadRecords {
  ~ThreadRecords() {
    for (auto& record : mRecords) {
      // The locked pointer keeps the cache alive through the call; a cache already being destroyed
      // yields null here and detaches its records itself.
      if (Cache::Ptr cache = record.second.first.lock()) cache->DetachThread(record.second.second.get());
    }
  }
  std::map<uint64_t, std::pair<std::weak_ptr<Cache>, std::shared_ptr<Cache::ThreadState>>> mRecords;
};

thread_local ThreadRecords tRecords;

}  // namespace

// ---------------------------------------------------------------- Entry

Cache::EntryPtr Cache::Entry::_Create(const KFileOps::Ptr& endpoint, const SyncObjectInfo& info) {
  EntryPtr entry = std::make_shared<Entry>(info);
  // CreateSession may answer null: the entry then exists with an empty session, so users of
  // GetSession have to test it.
  entry->mSession = endpoint->CreateSession(entry->mInfo);
  return entry;
}

Cache::Entry::Entry(const SyncObjectInfo& info) : mInfo(std::make_shared<SyncObjectInfo>(info)) {}

KFileOpSession::Ptr Cache::Entry::GetSession() const { return std::atomic_load(&mSession); }

void Cache::Entry::Release() {
  if (Ptr cache = mCache.lock()) cache->Release(shared_from_this());
}

void Cache::Entry::Close() {
  if (Ptr cache = mCache.lock()) cache->Close(shared_from_this());
  std::atomic_store(&mSession, KFileOpSession::Ptr());
}

// ---------------------------------------------------------------- Access

Cache::Access& Cache::Access::operator=(const EntryPtr& entry) {
  // The new entry was obtained before this release, so assigning a GetAccess for the path already
  // held yields a different entry; call Release first to be offered the same one.
  Release();
  mEntry = entry;
  return *this;
}

void Cache::Access::Release() {
  if (!mEntry) return;
  mEntry->Release();
  mEntry.reset();
}

void Cache::Access::Close() {
  if (!mEntry) return;
  mEntry->Close();
  mEntry.reset();
}

// ---------------------------------------------------------------- Cache

Cache::Ptr Cache::_Create(const KFileOps::Ptr& endpoint, uint32_t idleLimit) {
  // Shared ownership is required: entries reach the cache through weak_from_this, and without an
  // owner their Release and Close would not find it.
  return std::make_shared<Cache>(endpoint, idleLimit);
}

Cache::Cache(const KFileOps::Ptr& endpoint, uint32_t idleLimit)
    : mEndpoint(endpoint), mIdleLimit(idleLimit), mId(gNextCacheId++) {
  mState.mStats.mEnabled = true;
}

Cache::~Cache() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  // Weak pointers to the cache have expired by now, which is why the asserts on an entry's owner
  // accept null. Detaching with the erase option empties the path map as well.
  CloseListLocked(mState.mAllEntries.mIdle, ERASE_PATH_LISTS_ENTRY_ON);
  CloseListLocked(mState.mAllEntries.mActive, ERASE_PATH_LISTS_ENTRY_ON);
  kcache_assert(mState.mPathEntries.empty());
  while (!mState.mThreads.empty()) DetachThreadLocked(mState.mThreads.front().get());
}

Cache::EntryPtr Cache::GetAccess(const SyncObjectInfo& info) {
  const std::string path = info.GetPath();
  std::lock_guard<std::mutex> lock(mState.mMutex);
  ThreadState* thread = ThreadRecordLocked();
  EntryPtr chosen;
  if (thread->mState.mLastEntry && thread->mState.mLastEntry->GetPath() == path) {
    chosen = thread->mState.mLastEntry;
  } else {
    auto it = mState.mPathEntries.find(path);
    if (it != mState.mPathEntries.end() && !it->second.mIdle.empty()) {
      chosen = it->second.mIdle.front();
      ++mState.mStats.mFromOtherThread;
    }
  }
  if (!chosen) {
    // The size counts idle and active entries. With limit 2 and one of each, the idle one is
    // closed and the size is 2 again after the creation; with two active entries it grows to 3.
    if (mState.mAllEntries.GetSize() >= mIdleLimit && !mState.mAllEntries.mIdle.empty()) {
      EntryPtr oldest = mState.mAllEntries.mIdle.front();
      std::atomic_store(&oldest->mSession, KFileOpSession::Ptr());
      ++mState.mStats.mForcedClose;
      DetachEntryLocked(oldest, ERASE_PATH_LISTS_ENTRY_ON);
    }
    chosen = Entry::_Create(mEndpoint, info);
    ++mState.mStats.mCreateSessionCalls;
  }
  // The path's lists are kept since the entry goes straight back into them. Detaching also clears
  // the link of the thread that had this as its last entry, so that a last entry is never an
  // active one.
  DetachEntryLocked(chosen, ERASE_PATH_LISTS_ENTRY_OFF);
  AttachEntryLocked(chosen, false, ATTACH_THREAD_OFF);
  ++mState.mStats.mGetAccessCalls;
  return chosen;
}

void Cache::GetStats(Stats* stats) const {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  *stats = mState.mStats;
}

void Cache::Release(const EntryPtr& entry) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  ReleaseLocked(entry);
}

void Cache::Close(const EntryPtr& entry) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  CloseLocked(entry);
}

void Cache::DetachThread(ThreadState* thread) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  DetachThreadLocked(thread);
}

Cache::ThreadState* Cache::ThreadRecordLocked() {
  auto& records = tRecords.mRecords;
  auto found = records.find(mId);
  if (found != records.end() && found->second.second->mState.mAttached) return found->second.second.get();
  // Records of caches that have ended are dropped on the way.
  for (auto it = records.begin(); it != records.end();) {
    if (it->second.first.expired())
      it = records.erase(it);
    else
      ++it;
  }
  std::shared_ptr<ThreadState> record = std::make_shared<ThreadState>(weak_from_this());
  mState.mThreads.push_back(record);
  record->mState.mPosition = std::prev(mState.mThreads.end());
  record->mState.mAttached = true;
  records[mId] = std::make_pair(weak_from_this(), record);
  return record.get();
}

void Cache::AttachEntryLocked(const EntryPtr& entry, bool idle, AttachThread attachThread) {
  Ptr owner = entry->mCache.lock();
  kcache_assert(!owner || owner.get() == this);
  if (!owner) entry->mCache = weak_from_this();
  entry->mState.mAttached = true;

  // References into std::map and std::list survive changes to other elements, so the list pointers
  // and positions stored in the entry hold until it is detached.
  ActiveIdleLists& pathLists = mState.mPathEntries[entry->GetPath()];
  EntryList& pathList = idle ? pathLists.mIdle : pathLists.mActive;
  EntryList& allList = idle ? mState.mAllEntries.mIdle : mState.mAllEntries.mActive;
  pathList.push_back(entry);
  entry->mState.mPathList = &pathList;
  entry->mState.mPathPos = std::prev(pathList.end());
  allList.push_back(entry);
  entry->mState.mAllList = &allList;
  entry->mState.mAllPos = std::prev(allList.end());

  if (attachThread == ATTACH_THREAD_ON) {
    ThreadState* thread = ThreadRecordLocked();
    // The two links are kept as a pair: the former last entry stays idle for other requests but
    // must lose its pointer to this thread, or detaching it would reset the newer entry's link.
    if (thread->mState.mLastEntry && thread->mState.mLastEntry != entry)
      thread->mState.mLastEntry->mState.mThreadState = nullptr;
    thread->mState.mLastEntry = entry;
    entry->mState.mThreadState = thread;
    kcache_assert(entry->mState.mThreadState);
  }
}

void Cache::DetachEntryLocked(const EntryPtr& entryArg, ErasePathListsEntry erase) {
  const EntryPtr entry = entryArg;  // the lists may hold the last other reference
  if (!entry->mState.mAttached) return;
  Ptr cache = entry->mCache.lock();
  kcache_assert(!cache || cache.get() == this);
  Entry::State& state = entry->mState;
  if (state.mPathList) state.mPathList->erase(state.mPathPos);
  if (state.mAllList) state.mAllList->erase(state.mAllPos);
  state.mPathList = nullptr;
  state.mAllList = nullptr;
  if (state.mThreadState) {
    state.mThreadState->mState.mLastEntry.reset();
    state.mThreadState = nullptr;
  }
  if (erase == ERASE_PATH_LISTS_ENTRY_ON) {
    auto it = mState.mPathEntries.find(entry->GetPath());
    if (it != mState.mPathEntries.end() && !it->second.GetSize()) mState.mPathEntries.erase(it);
  }
  state.mAttached = false;
}

void Cache::ReleaseLocked(const EntryPtr& entry) {
  // A closed entry is no longer the cache's: its release does nothing.
  if (!entry->mState.mAttached) return;
  DetachEntryLocked(entry, ERASE_PATH_LISTS_ENTRY_ON);
  AttachEntryLocked(entry, true, ATTACH_THREAD_ON);
}

void Cache::CloseLocked(const EntryPtr& entry) {
  if (!entry->mState.mAttached) return;
  Ptr cache = entry->mCache.lock();
  kcache_assert(!cache || cache.get() == this);
  auto it = mState.mPathEntries.find(entry->GetPath());
  if (it == mState.mPathEntries.end()) return;
  // The detaches must not erase the path here: the last one would destroy the lists while they are
  // being walked. The map entry goes afterwards.
  CloseActiveIdleListsLocked(it->second);
  mState.mPathEntries.erase(it);
}

void Cache::CloseListLocked(EntryList& list, ErasePathListsEntry erase) {
  while (!list.empty()) {
    EntryPtr entry = list.front();
    std::atomic_store(&entry->mSession, KFileOpSession::Ptr());
    DetachEntryLocked(entry, erase);
  }
}

void Cache::CloseActiveIdleListsLocked(ActiveIdleLists& lists) {
  CloseListLocked(lists.mIdle, ERASE_PATH_LISTS_ENTRY_OFF);
  CloseListLocked(lists.mActive, ERASE_PATH_LISTS_ENTRY_OFF);
}

void Cache::DetachThreadLocked(ThreadState* thread) {
  if (!thread->mState.mAttached) return;
  // Taken before the erase: the list may hold the last reference to the record, which is still
  // written to below.
  const std::shared_ptr<ThreadState> keep = *thread->mState.mPosition;
  mState.mThreads.erase(thread->mState.mPosition);
  if (thread->mState.mLastEntry) thread->mState.mLastEntry->mState.mThreadState = nullptr;
  thread->mState.mLastEntry.reset();
  thread->mState.mAttached = false;
}
