// A stand-in for the copy driver, for the tests of the copy step machine: it
// calls the steps of one copy state in the driver's order and does the I/O
// between them against an in-memory master (file data and, for change-list
// copies, a dump file) and a slave that logs every write.  A small worker
// pool plays the session's workers that take copies from the parallel copy
// queue.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "KManifest/KRecordStore.h"
#include "support/ScriptedOps.h"
#include "zadazav/copy/KSyncCopyScope.h"

namespace copytest {

typedef KSyncCopyScope::CopyFile CopyFile;
typedef CopyFile::State State;
typedef CopyFile::CallState CallState;

inline KSyncSessionTree::SyncItemPtr FileItem(const std::string& path, int64_t size) {
  KSyncSessionTree::SyncItemPtr item = KSyncSessionTree::SyncItem::_Create(path, KSyncSessionTree::ZADAZAV_NOTES_OFF);
  item->SetMasterInfo(KSyncSessionTree::ZADAZAV_COPY_STATE_WITH_PROPERTIES, testsupport::FileInfo(path, size), "test");
  return item;
}

inline KFileOpSession::Ptr ASession(const std::string& path) {
  return std::make_shared<testsupport::FakeSession>(testsupport::FileInfo(path), std::make_shared<testsupport::CallLog>());
}

// One record of a change list: offset, length, dump offset (or -1 for none).
struct ChangeSpec {
  int64_t mOffset;
  int64_t mLength;
  int64_t mDump;
};

// Writes a change-list file and opens a reader on it (empty when that fails).
inline std::shared_ptr<KChangeList::Reader> ChangeList(const std::string& path, const std::vector<ChangeSpec>& changes) {
  KRecordStore::WriteSequential writer(KChangeList::OffsetLess(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
  KStatus status = writer.Open(path, nullptr);
  for (const ChangeSpec& c : changes) {
    if (!status.GetSuccess()) break;
    const boost::optional<int64_t> dump = c.mDump >= 0 ? boost::optional<int64_t>(c.mDump) : boost::none;
    status = writer.Write(KChangeList::Change(c.mOffset, c.mLength, dump, boost::none, KChangeList::FINAL_NO).Marshal());
  }
  if (!writer.Close().GetSuccess() || !status.GetSuccess()) return nullptr;
  auto reader = std::make_shared<KChangeList::Reader>(path);
  if (!reader->Open().GetSuccess()) return nullptr;
  return reader;
}

// The three things a copy uses of the session object.
struct SessionWork {
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::deque<State::Ptr> mQueue;
  KSyncCopyScope::CopyWork Work() { return KSyncCopyScope::CopyWork(mMutex, mCondition, mQueue); }
};

// How a copy state is made; the defaults are a plain whole-file copy.
struct CopyOptions {
  int64_t size = 0;
  int64_t readSize = 1024;
  int64_t start = 0;
  CopyFile::Parallel parallel = CopyFile::PARALLEL_OFF;
  CopyFile::ParallelRead parallelRead = CopyFile::PARALLEL_READ_OFF;
  CopyFile::Patch patch = CopyFile::PATCH_OFF;
  int64_t patchBytes = 10485760;
  uint64_t patchExtents = 2560;
  CopyFile::UpdateHash updateHash = CopyFile::UPDATE_HASH_ON;
  CopyFile::ClientUsed clientUsed = CopyFile::CLIENT_USED_OFF;
  bool dump = false;  // read change-list data from a master dump
  bool serialized = false;
  std::shared_ptr<KChangeList::Reader> changes;
  CopyFile::SetInfoCallback finalInfo;
};

inline State::Ptr MakeState(SessionWork& session, const CopyOptions& o, const std::string& path = "dir/file") {
  const SyncObjectInfo::Ptr dumpInfo = o.dump ? testsupport::FileInfo(path + ".dump") : SyncObjectInfo::Ptr();
  return State::_Create(session.Work(), FileItem(path, o.size), o.parallel, o.parallelRead, CopyFile::SUBFILE_OFF,
                        o.patch, o.patchBytes, o.patchExtents, CopyFile::HARD_LINK_OFF, o.updateHash, o.clientUsed,
                        "differs", o.start, KClientUsed(), "dir/file", o.readSize, testsupport::FileInfo(path, o.size),
                        o.finalInfo, dumpInfo, ASession(path), o.dump ? ASession(path + ".dump") : KFileOpSession::Ptr(),
                        o.serialized ? ASession(path) : KFileOpSession::Ptr(), o.changes);
}

// One slave write as the driver performed it.
struct WriteRecord {
  int64_t mPos;
  int64_t mLength;
  bool mFinal;
  bool mMulti;
};

// The master side of the I/O and the slave's log.  Read hooks may change
// what a read returns; `mFailWrite` makes a write fail.
struct FakeIO {
  std::vector<unsigned char> mData;  // the master file; empty: synthetic bytes
  std::vector<unsigned char> mDump;  // the master dump file
  std::function<int64_t(const CopyFile::IO&)> mReadLength;
  std::function<int32_t(const CopyFile::IO&)> mVerdict;
  std::function<bool(int64_t pos)> mFailWrite;
  std::function<CopyFile::SignaturePtr(int64_t pos)> mSignatureAt;
  std::function<void(int64_t pos, int64_t length)> mDuringWrite;
  bool mParallelCopying = false;  // the session's parallel intra-file switch

  std::mutex mLogMutex;
  std::vector<WriteRecord> mWrites;
  // Every multi-range write as Step 11 described it: start, span, final.
  std::vector<std::tuple<int64_t, int64_t, bool>> mMultiWrites;
  // Every read: the round of the call that made it, its kind, position and
  // size, and (data reads) whether it holds the final range.
  struct ReadRecord {
    int mRound;
    CopyFile::IO::Type mType;
    int64_t mPos;
    int64_t mLength;
    bool mFinal;
  };
  std::atomic<int> mRound{0};
  std::vector<ReadRecord> mReads;
  std::vector<unsigned char> mImage;                // the slave file

  CopyFile::Buffer Read(const CopyFile::IO& io, int64_t length) {
    CopyFile::Buffer buffer(new unsigned char[std::max<int64_t>(length, 1)]);
    const std::vector<unsigned char>& source = io.GetType() == CopyFile::IO::TYPE_DUMP ? mDump : mData;
    if (!source.empty())
      std::memcpy(buffer.get(), source.data() + io.GetPos(), static_cast<size_t>(length));
    else
      std::memset(buffer.get(), 0x5a, static_cast<size_t>(length));
    std::lock_guard<std::mutex> lock(mLogMutex);
    const auto* data = dynamic_cast<const CopyFile::DataIO*>(&io);
    mReads.push_back({mRound.load(), io.GetType(), io.GetPos(), io.GetToRead(), data && data->GetFinal()});
    return buffer;
  }

  KOpResult::Ptr Write(int64_t pos, const unsigned char* data, int64_t length, bool final, bool multi) {
    if (mDuringWrite) mDuringWrite(pos, length);
    if (mFailWrite && mFailWrite(pos)) {
      KSyncError::_PushError("write", "failure", 5, "test", "dir/file", false);
      return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
    }
    std::lock_guard<std::mutex> lock(mLogMutex);
    mWrites.push_back({pos, length, final, multi});
    if (!mData.empty() && data) {
      if (mImage.size() < static_cast<size_t>(pos + length)) mImage.resize(pos + length);
      std::memcpy(mImage.data() + pos, data, static_cast<size_t>(length));
    }
    return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
  }
};

// One call of the copy driver on `state`; the call's result.
inline KSyncCopyScope::CopyReturn RunCall(State& state, FakeIO& io,
                                          const KFileOpSession::Ptr& master = ASession("dir/file"),
                                          const KFileOpSession::Ptr& slave = ASession("dir/file")) {
  CallState callState = state.BeforeMainLoopRequired(master, slave);
  do {
    state.Step0StartMainLoopRequired(callState);
    ++io.mRound;
    const auto& reader = state.GetChangeReader();
    while (callState.GetProceed() && reader && !reader->GetEOF() && state.Step1WantChangeConditional(callState)) {
      KChangeList::Change change;
      const KStatus status = reader->Read(&change);
      state.Step2ReadChangeResult(callState, status, change);
    }
    if (state.Step3WantExtentSignatureConditional(callState) && io.mSignatureAt)
      state.Step4ExtentSignatureResult(callState, io.mSignatureAt(state.GetSubfilePos(callState)));
    if (io.mParallelCopying) state.Step5SetParallelConditional(callState);
    state.Step6GenerateIOsRequired(callState);
    while (std::shared_ptr<CopyFile::IO> unit = state.Step7BeforeReadRequired(callState)) {
      state.ReadStart();
      const int32_t verdict = io.mVerdict ? io.mVerdict(*unit) : CopyFile::READ_DATA;
      const int64_t length = io.mReadLength ? io.mReadLength(*unit) : unit->GetToRead();
      CopyFile::Buffer buffer = io.Read(*unit, length);
      state.ReadEnd();
      state.Step8ReadResult(callState, unit, verdict, buffer, length, "skipped by test", "");
    }
    while (CopyFile::DataIO::Ptr range = state.Step9BeforeClientUsedRequired(callState)) {
      KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
      stats->GetClientUsed() = KClientUsed(0, -1, range->GetToWrite());
      state.Step10ClientUsedResult(callState, range, std::make_shared<KOpResult>(stats));
    }
    int64_t start = 0, span = 0;
    // A multi-range write is never a copy's final write.
    const bool final = false;
    if (auto list = state.Step11BeforeMultiWriteRequired(callState, &start, &span)) {
      {
        std::lock_guard<std::mutex> lock(io.mLogMutex);
        io.mMultiWrites.emplace_back(start, span, final);
      }
      state.WriteStart(start);
      KOpResult::Ptr result;
      for (const KOpPutExtent& extent : *list) {
        result = io.Write(extent.GetOffset(), extent.GetBuffer(), extent.GetBufferLength(),
                          final, true);
        if (!result->GetSuccess()) break;
      }
      state.WriteEnd();
      state.Step12MultiWriteResult(callState, result);
    }
    while (CopyFile::DataIO::Ptr range = state.Step13BeforeWriteRequired(callState)) {
      state.WriteStart(*range);
      KOpResult::Ptr result =
          io.Write(range->GetPos(), range->GetBuf().get(), range->GetToWrite(), range->GetFinal(), false);
      state.WriteEnd();
      state.Step14WriteFileResult(callState, range, result, false, range->GetToWrite());
    }
  } while (state.Step15RestartMainLoopRequired(callState));
  state.AfterMainLoopRequired(callState);
  return callState.GetReturn();
}

// Worker threads of a session that take copies from its parallel copy queue
// and run a driver call on each, collecting the calls' results.
class Workers {
 public:
  Workers(SessionWork& session, FakeIO& io, int count) : mSession(session), mIO(io) {
    for (int i = 0; i < count; ++i) mThreads.emplace_back([this] { Loop(); });
  }
  ~Workers() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mSession.mMutex);
      mStop = true;
    }
    mSession.mCondition.notify_all();
    for (std::thread& thread : mThreads)
      if (thread.joinable()) thread.join();
  }

  std::vector<KSyncCopyScope::CopyReturn> Results() {
    std::lock_guard<std::mutex> lock(mResultMutex);
    return mResults;
  }

 private:
  void Loop() {
    for (;;) {
      State::Ptr state;
      {
        std::unique_lock<std::mutex> lock(mSession.mMutex);
        mSession.mCondition.wait(lock, [this] { return mStop || !mSession.mQueue.empty(); });
        if (mSession.mQueue.empty()) return;
        state = mSession.mQueue.front();
        state->DequeueLocked();
      }
      const KSyncCopyScope::CopyReturn result = RunCall(*state, mIO);
      std::lock_guard<std::mutex> lock(mResultMutex);
      mResults.push_back(result);
    }
  }

  SessionWork& mSession;
  FakeIO& mIO;
  std::vector<std::thread> mThreads;
  bool mStop = false;
  std::mutex mResultMutex;
  std::vector<KSyncCopyScope::CopyReturn> mResults;
};

}  // namespace copytest
