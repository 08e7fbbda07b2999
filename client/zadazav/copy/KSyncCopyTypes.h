// The names of the file copy: the scope class that the sync session derives
// from (KSyncSession : ..., public KSyncCopyScope), so that the copy's types
// read KSyncSession::CopyFile::State, KSyncSession::Cache, ...  This header
// only declares them; KSyncCopyScope.h brings in their definitions.
//
// The copy code never includes a session header: what it needs of the session
// object (its work mutex, work condition and parallel copy queue) comes in as
// a CopyWork of references, which the session hands over when a copy starts.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "KCommandFramework/signaturecache/KSignatureFile.h"
#include "zadazav/item/SyncObjectInfo.h"
#include "zadazav/report/KSyncSessionStats.h"

class KSyncCopyScope {
 public:
  // The result of a copy and of each call of the copy driver.  The session's
  // own result type has the same numbers.
  enum CopyReturn : int32_t {
    COPY_RETURN_INVALID = -2,  // never the result of a finished copy
    COPY_RETURN_FAILURE = -1,
    COPY_RETURN_SUCCESS = 0,
    COPY_RETURN_SKIP = 1,      // with a skip reason
    COPY_RETURN_RUNNING = 2,   // the copy goes on in other threads
  };

  class CopyFile {
   public:
    // Two-valued options of a copy, each off (0) or on (1).
    enum Parallel : int32_t { PARALLEL_OFF = 0, PARALLEL_ON = 1 };
    enum ParallelRead : int32_t { PARALLEL_READ_OFF = 0, PARALLEL_READ_ON = 1 };
    enum Subfile : int32_t { SUBFILE_OFF = 0, SUBFILE_ON = 1 };
    enum Patch : int32_t { PATCH_OFF = 0, PATCH_ON = 1 };
    enum HardLink : int32_t { HARD_LINK_OFF = 0, HARD_LINK_ON = 1 };
    enum UpdateHash : int32_t { UPDATE_HASH_OFF = 0, UPDATE_HASH_ON = 1 };
    enum ClientUsed : int32_t { CLIENT_USED_OFF = 0, CLIENT_USED_ON = 1 };
    enum Exclusive : int32_t { EXCLUSIVE_OFF = 0, EXCLUSIVE_ON = 1 };
    enum FirstIO : int32_t { FIRST_IO_OFF = 0, FIRST_IO_ON = 1 };
    enum FinalIO : int32_t { FINAL_IO_OFF = 0, FINAL_IO_ON = 1 };

    // The verdict of a master read that the driver hands to the read-result
    // step (the session's read primitive answers with the same numbers).
    enum ReadVerdict : int32_t { READ_FAILED = -1, READ_DATA = 0, READ_SKIP = 1 };

    class IO;
    class DataIO;
    class DumpIO;
    class Extents;
    struct DataIOLess;
    class State;
    class CallState;
    class Lock;
    class OffsetSleep;
    struct OffsetSleepGreater;

    // The data of one read, shared with the read's result (no copy).
    typedef std::shared_ptr<unsigned char[]> Buffer;
    // What a successful read is handed to: (call, the IO, data, bytes read,
    // the chunk's SHA-1 text or empty).
    typedef std::function<void(CallState&, const std::shared_ptr<IO>&, const Buffer&, int64_t, const std::string&)>
        ReadSuccessHandler;
    // Computes the slave information that the final write sets.
    typedef std::function<SyncObjectInfo::Ptr(const State&)> SetInfoCallback;
    typedef std::shared_ptr<KSignatureBlock_v1> SignaturePtr;
  };

  class Cache;

  // What the copy uses of the session object, which outlives every copy: the
  // work mutex (the copy's lock once it runs in parallel), the work condition
  // (woken when a copy is queued for another worker) and the parallel copy
  // queue.
  struct CopyWork {
    CopyWork(std::mutex& mutex, std::condition_variable& condition,
             std::deque<std::shared_ptr<CopyFile::State>>& queue)
        : mMutex(mutex), mCondition(condition), mQueue(queue) {}

    std::mutex& mMutex;
    std::condition_variable& mCondition;
    std::deque<std::shared_ptr<CopyFile::State>>& mQueue;
  };

  // The text of a copy result ("failure", "success", ...).
  static const char* ToString(CopyReturn value);
};
