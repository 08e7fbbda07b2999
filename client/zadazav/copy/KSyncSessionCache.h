// The session cache: open file-operation sessions of one endpoint, kept by
// the path of the object they were opened for, so that the worker threads
// copying a file pass after pass, or in parallel, reuse a session instead of
// opening one per operation.  The session object makes one per side when the
// option asks for it; the copy asks it for sessions and closes a file's
// sessions once the file's copy has ended.
//
// Sessions are lent through Access handles.  While a handle holds an entry
// the entry is active; released, it becomes idle and the releasing thread's
// last entry, which that thread gets back first when it asks for the same
// path again.  When the cache holds at least `idle limit` entries, a new
// entry first closes the oldest idle one; when every entry is active the
// cache grows past the limit.
//
// Threading: any thread.  One mutex guards the lists, the path map, the
// thread records and every entry's links; opening a session runs under it.
// Entries and thread records point to the cache only weakly, so a release or
// close after the cache has ended does nothing.  A session taken from an
// entry stays usable by its taker after the entry is closed.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zadazav/copy/KSyncCopyTypes.h"
#include "zadazav/fileops/KFileOps.h"

class KSyncCopyScope::Cache : public std::enable_shared_from_this<Cache> {
 public:
  typedef std::shared_ptr<Cache> Ptr;
  using Stats = KSyncSessionStatsScope::CacheStats;

  // Whether detaching an entry also drops its path once the path has no entry.
  enum ErasePathListsEntry : int32_t { ERASE_PATH_LISTS_ENTRY_OFF = 0, ERASE_PATH_LISTS_ENTRY_ON = 1 };
  // Whether attaching an entry also makes it the calling thread's last entry.
  enum AttachThread : int32_t { ATTACH_THREAD_OFF = 0, ATTACH_THREAD_ON = 1 };

  class Entry;
  class ThreadState;
  typedef std::shared_ptr<Entry> EntryPtr;
  typedef std::list<EntryPtr> EntryList;

  // Idle and active entries, oldest first.
  struct ActiveIdleLists {
    EntryList mIdle;
    EntryList mActive;
    size_t GetSize() const { return mIdle.size() + mActive.size(); }
  };

  // One cached session.
  class Entry : public std::enable_shared_from_this<Entry> {
   public:
    // Copies `info` and opens a session for it on `endpoint`.
    static EntryPtr _Create(const KFileOps::Ptr& endpoint, const SyncObjectInfo& info);
    explicit Entry(const SyncObjectInfo& info);

    // The open session, or empty once closed.
    KFileOpSession::Ptr GetSession() const;
    std::string GetPath() const { return mInfo->GetPath(); }
    // Hand the entry back to its cache (when the cache still exists).  Close
    // also drops this entry's session in any case.
    void Release();
    void Close();

   private:
    friend class Cache;
    // Links of the entry, under the cache's mutex.
    struct State {
      bool mAttached = false;
      EntryList* mPathList = nullptr;
      EntryList::iterator mPathPos;
      EntryList* mAllList = nullptr;
      EntryList::iterator mAllPos;
      ThreadState* mThreadState = nullptr;
    };

    std::weak_ptr<Cache> mCache;  // set when first attached, never changed after
    SyncObjectInfo::Ptr mInfo;
    KFileOpSession::Ptr mSession;  // read and emptied atomically
    State mState;
  };

  // What the cache knows of one thread: the entry it released last.
  class ThreadState {
   public:
    explicit ThreadState(const std::weak_ptr<Cache>& cache) : mCache(cache) {}

   private:
    friend class Cache;
    struct State {
      bool mAttached = false;
      std::list<std::shared_ptr<ThreadState>>::iterator mPosition;
      EntryPtr mLastEntry;  // always idle
    };
    std::weak_ptr<Cache> mCache;
    State mState;
  };

  // A lent session; releases its entry when it ends.
  class Access {
   public:
    Access() {}
    explicit Access(const EntryPtr& entry) : mEntry(entry) {}
    ~Access() { Release(); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    // Releases the entry held before, then holds `entry`.
    Access& operator=(const EntryPtr& entry);

    KFileOpSession::Ptr GetSession() const { return mEntry ? mEntry->GetSession() : KFileOpSession::Ptr(); }
    void Release();
    // Closes every cached session of the entry's path.
    void Close();

   private:
    EntryPtr mEntry;
  };

  static Ptr _Create(const KFileOps::Ptr& endpoint, uint32_t idleLimit);
  Cache(const KFileOps::Ptr& endpoint, uint32_t idleLimit);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The entry to use for the object's path, active; never empty.
  EntryPtr GetAccess(const SyncObjectInfo& info);
  void GetStats(Stats* stats) const;

  void Release(const EntryPtr& entry);
  void Close(const EntryPtr& entry);
  void DetachThread(ThreadState* thread);

 private:
  // The calling thread's record for this cache, made on first use.
  ThreadState* ThreadRecordLocked();
  void AttachEntryLocked(const EntryPtr& entry, bool idle, AttachThread attachThread);
  void DetachEntryLocked(const EntryPtr& entry, ErasePathListsEntry erase);
  void ReleaseLocked(const EntryPtr& entry);
  void CloseLocked(const EntryPtr& entry);
  void CloseListLocked(EntryList& list, ErasePathListsEntry erase);
  void CloseActiveIdleListsLocked(ActiveIdleLists& lists);
  void DetachThreadLocked(ThreadState* thread);

  const KFileOps::Ptr mEndpoint;
  const uint32_t mIdleLimit;
  const uint64_t mId;  // tells this cache's thread records apart

  struct State {
    mutable std::mutex mMutex;
    std::map<std::string, ActiveIdleLists> mPathEntries;
    ActiveIdleLists mAllEntries;
    std::list<std::shared_ptr<ThreadState>> mThreads;
    Stats mStats;
  } mState;
};
