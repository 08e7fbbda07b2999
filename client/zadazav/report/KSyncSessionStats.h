// The sync session's work statistics, as one record: the session keeps one
// under its work lock and hands copies (snapshots) to the progress reporter,
// which shows them in the "Debug" list of every status report.
//
// KSyncSessionStatsScope is a scope base class: KSyncSession derives from it,
// so the names read KSyncSession::KSyncSessionStats, KSyncSession::CacheStats
// (the session cache publishes it as KSyncSession::Cache::Stats) and
// KSyncSession::KSyncSessionStatsSource.  This is the one definition of these
// records; the session, the throttle and the caches fill them.
//
// Threading: plain values without locks.  The session changes its own record
// only with the work lock held; a snapshot belongs to the thread that asked
// for it.  Holds no secrets.
#pragma once
#include <cstdint>

#include "KThrottle/KThrottleStats.h"

class KSyncSessionStatsScope {
 public:
  // The run's three throttles, in this order: network, disk read, disk write.
  class KSyncThrottleStats {
   public:
    KThrottleStats mNetwork;
    KThrottleStats mDiskRead;
    KThrottleStats mDiskWrite;
  };

  // What one cache of open endpoint sessions counts.  A cache turns
  // mEnabled on in its own counters; a session without the cache leaves it
  // off and the report leaves the four counters out.
  class CacheStats {
   public:
    int64_t mForcedClose = 0;         // idle entries closed to make room
    int64_t mFromOtherThread = 0;     // lookups served by another thread's idle entry
    int64_t mGetAccessCalls = 0;      // access calls
    int64_t mCreateSessionCalls = 0;  // sessions opened
    bool mEnabled = false;
  };

  // Every counter zero, throttle and cache statistics empty.
  class KSyncSessionStats {
   public:
    KSyncSessionStats();

    // Leaf items (not directories) whose step has not started yet.
    int64_t GetLeafItemCount() const;

    // items whose step has not started, by kind and action
    int64_t mZadAzav;     // directories to sync
    int64_t mDirDelete;   // directories to delete
    int64_t mItemSync;    // other items to sync
    int64_t mItemDelete;  // other items to delete
    // the tree
    int64_t mDirectoriesInTree;
    int64_t mLeavesInTree;
    int64_t mNodesInTree;
    int64_t mNodesInTreeMax;
    int64_t mMasterNodesInTree;
    int64_t mSlaveNodesInTree;
    int64_t mMasterMaxDirSize;
    int64_t mSlaveMaxDirSize;
    // directory reads and manifest gaps
    int64_t mReadDirectoryToAvoidDeadlock;
    int64_t mReadDirectorySlaveManifestInconsistent;
    int64_t mManifestMissingDirectory;
    int64_t mManifestOmittedEntryUnknownAncestor;
    int64_t mGetAttributesMasterNotKnown;
    int64_t mGetAttributesSlaveNotKnown;
    // filled only in a snapshot: wait-queue sizes and processor time
    int64_t mWaitManifestReadDepth;
    int64_t mWaitManifestWriteDepth;
    int64_t mWaitDirectoryReadDepth;
    int64_t mWaitWorkDepth;
    int64_t mCPUUserMilliseconds;
    int64_t mCPUKernelMilliseconds;
    // filled only in a snapshot, from the throttle and the two caches
    KSyncThrottleStats mThrottleStats;
    CacheStats mMasterCacheStats;
    CacheStats mSlaveCacheStats;
    // workers
    int32_t mBusyThreads;
    int32_t mSleepingThreads;
    uint64_t mProcessDirCount;
    // manifest and resume
    int64_t mManifestReadCount;
    int64_t mManifestWriteCount;
    int64_t mResumeSkipCount;
    // paging of directory entries (reported; nothing pages yet)
    int64_t mMasterDirectoriesPagedOut;
    int64_t mMasterEntriesPagedOut;
    int64_t mMasterDirectoriesPagedIn;
    int64_t mMasterEntriesPagedIn;
    int64_t mSlaveDirectoriesPagedOut;
    int64_t mSlaveEntriesPagedOut;
    int64_t mSlaveDirectoriesPagedIn;
    int64_t mSlaveEntriesPagedIn;
    // run limits (not reported)
    int64_t mItemsCompleted;
    int64_t mFilesCompleted;
    // master read buffers found to hold only zero bytes
    int64_t mZeroPatchBuffers;
  };

  // Where the progress reporter gets its snapshots: the session implements
  // it.  GetStats replaces *snapshot with a consistent copy (taking whatever
  // locks it needs) and may be called from the reporting thread at any time
  // after construction.
  class KSyncSessionStatsSource {
   public:
    virtual ~KSyncSessionStatsSource() {}
    virtual void GetStats(KSyncSessionStats* snapshot) = 0;
  };
};
