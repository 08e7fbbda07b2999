// The filter layer: stands over one storage back end and shows the engine a
// stored file as its payload alone.  The stored file is the payload with a
// header in front and a footer behind, as the layer's KFilterOpsConfig asks:
// padding texts, the 512-byte fixed-VHD footer, or the VHDX header region
// (KVHDUtils.h).  On the slave it writes such an image from a raw master
// file; on the master it reads one back as the raw disk.
//
//   KFilterOps         the endpoint; made by the stack builder over a back end
//                      when the side's filter configuration is valid.
//   KFilterOpSysInfo   the endpoint's facts (forwarded from the back end) and
//                      a state record per stored file its sessions name
//                      (the root of a run of one file, and the temporary
//                      that replaces it), which every session of that file
//                      shares: the classification of the stored file
//                      (nonexistent, compatible, incompatible), the header
//                      and footer it holds or is to get, and lengths.
//   KFilterOpSession   the session: attributes, attribute setting, reads and
//                      writes pass (translated); the close, the removal, and
//                      the move and copy of a stored file over another pass
//                      as they are (a temporary holds a whole image: header,
//                      payload and footer, and takes the file's name in one
//                      step); everything else is refused with the reject-all
//                      refusal.
//
// The first operation classifies the stored file (its header and footer are
// read and checked) and the first write after a fresh layout carries the
// header; the write that carries the final flag carries the footer.  A file
// whose header or footer does not match is incompatible: attributes report
// that state, reads fail with the reason (event 247022), and only a write
// that truncates at offset 0 lays it out afresh.
//
// A stored file moved, copied over or removed is classified anew by the
// next operation on its name: its record describes only what the layer
// itself read or wrote there.
//
// Threading: the records' map has a mutex of its own, held only to find or
// drop a record; a state record's mutex guards the whole record; the inner
// attributes call and header and footer reads of a classification run with
// it held, so a stored file is classified once.  Payload writes to a
// compatible file and the back end's reads run without it.  A session is used
// by one thread at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/fileops/layers/KFilterOpsConfig.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"

class KFilterOpSysInfo : public KDelegateOpSysInfo {
 public:
  typedef std::shared_ptr<KFilterOpSysInfo> Ptr;
  typedef std::shared_ptr<unsigned char[]> DataPtr;
  // Builds the failure event of one operation from a text and an error number.
  typedef std::function<std::shared_ptr<KEvent>(const std::string&, int)> ErrorBuilder;

  // One stretch of the stored file held in memory; copies share the bytes.
  class Buffer {
   public:
    Buffer() { Invalidate(); }
    Buffer(int64_t offset, DataPtr data, int64_t length)
        : mValid(true), mOffset(offset), mData(std::move(data)), mLength(length) {}

    void Invalidate();
    bool GetValid() const { return mValid; }
    int64_t GetOffset() const { return mOffset; }
    int64_t GetLength() const;
    const DataPtr& GetData() const;
    std::string GetString() const;
    // Reads `length` bytes at `offset` of the stored file (fewer where the
    // file described by `info` ends) through `session`.
    KOpResult::Ptr Read(const KFileOpSession::Ptr& session, const SyncObjectInfo::Ptr& info, int64_t offset,
                        int64_t length);

    // A new array of `length` bytes: the first bytes of `text`.
    static DataPtr _DataFromString(const std::string& text, uint64_t length);

   private:
    bool mValid;
    int64_t mOffset;
    DataPtr mData;
    int64_t mLength;
  };

  // What the stored file is known to hold, and what still has to be written.
  class HeaderFooter {
   public:
    void SetDirty(const Buffer& buffer) { mDirty = buffer; }
    void WriteComplete() {
      mCommitted = mDirty;
      mDirty.Invalidate();
    }
    KOpResult::Ptr Read(const KFileOpSession::Ptr& session, const SyncObjectInfo::Ptr& info, int64_t offset,
                        int64_t length) {
      return mCommitted.Read(session, info, offset, length);
    }
    int64_t GetCommittedLength() const { return mCommitted.GetValid() ? mCommitted.GetLength() : 0; }
    const Buffer& GetCommitted() const { return mCommitted; }
    const Buffer& GetDirty() const { return mDirty; }

   private:
    Buffer mCommitted;
    Buffer mDirty;
  };

  struct State {
    State() { InvalidateLocked(); }
    void InvalidateLocked();

    std::mutex mMutex;
    std::string mIncompatibleReason;
    SyncFilterState mState;
    HeaderFooter mHeader;
    int64_t mPayloadLength;
    HeaderFooter mFooter;
    int64_t mFileLength;
  };

  enum UpdateAction : int32_t { UPDATE_ATTRIBUTES = 0, UPDATE_GET = 1, UPDATE_PUT = 2 };

  // The write an UPDATE_PUT update prepares (payload offsets and lengths).
  struct UpdatePut {
    int64_t mOffset;
    int64_t mLength;
    int64_t mFinalLength;
    KFileOpSession::Truncate mTruncate;
  };

  // `readWriteBufferSize` (the engine's buffer size, handed on by the stack
  // builder) cuts payload writes into extents of at most that many bytes.
  KFilterOpSysInfo(KFileOps::Ptr inner, const KFilterOpsConfig& config, int32_t readWriteBufferSize);

  // The state record of the stored file that `info` names, made on first
  // use; the key that names it (its full path below the layer), and the key
  // of a path that a session of `info` names (a move's or copy's target).
  std::shared_ptr<State> StateOf(const SyncObjectInfo::Ptr& info);
  std::string KeyOf(const SyncObjectInfo::Ptr& info) const;
  std::string KeyOf(const SyncObjectInfo::Ptr& info, const std::string& path) const;
  // Drops the record: the next operation classifies what is stored there.
  void Forget(const std::string& key);

  // The operations of the layer's sessions; `slot` is the session's inner
  // session, filled and emptied by the update step.
  KOpResultGetAttribute::Ptr GetAttributes(const SyncObjectInfo::Ptr& info, KFileOpSession::NotFoundOk notFoundOk,
                                           KFileOpSession::DoNotLog doNotLog, KFileOpSession::AttributesHashes hashes,
                                           KFileOpSession::IncludeProps includeProps,
                                           KFileOpSession::Compress compress, KFileOpSession::Ptr* slot);
  KOpResult::Ptr SetAttributes(const SyncObjectInfo::Ptr& info, int64_t mask, const SyncObjectInfo::Ptr& apply,
                               KFileOpSession::Ptr* slot);
  KOpResultGetFile::Ptr GetFile(const SyncObjectInfo::Ptr& info, int64_t offset, int64_t length,
                                KFileOpSession::Compress compress, KFileOpSession::Ptr* slot);
  virtual KOpResult::Ptr PutFile(const SyncObjectInfo::Ptr& info, const unsigned char* data, int64_t length,
                                 int64_t offset, KFileOpSession::Truncate truncate, const std::string& text,
                                 const SyncObjectInfo::Ptr& apply, int64_t finalLength, KFileOpSession::Final final,
                                 KFileOpSession::Compress compress, KFileOpSession::HashMode hashMode,
                                 KFileOpSession::SeekZero seekZero, KFileOpSession::Ptr* slot);
  // The session the operations that pass as they are run on: the layer
  // session's inner one when it has one (the one that wrote is the one that
  // closes), else a fresh one of the back end.
  KFileOpSession::Ptr InnerSession(const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot);
  KOpResult::Ptr CloseFile(const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot);
  KOpResult::Ptr RemoveFile(const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot);
  KOpResult::Ptr MoveFileOver(const SyncObjectInfo::Ptr& info, const std::string& newPath, KFileOpSession::Ptr* slot);
  KOpResult::Ptr CopyFileOver(const SyncObjectInfo::Ptr& info, const std::string& newPath, KFileOpSession::Ptr* slot);

  // The error builders, and the record in the thread's error log; `path`
  // names the stored file.
  std::shared_ptr<KEvent> PutFileError(const std::string& path, const std::string& text, int error) const;
  std::shared_ptr<KEvent> GetFileError(const std::string& path, const std::string& text, int error) const;
  std::shared_ptr<KEvent> GetAttributesError(const std::string& path, const std::string& text, int error) const;
  void PushError(const std::string& operation, const std::string& path, const std::string& text, int code) const;

  // The update step every operation runs first, with the state mutex held.
  KOpResult::Ptr UpdateLocked(State& state, const SyncObjectInfo::Ptr& info, UpdateAction action,
                              const UpdatePut* put, const ErrorBuilder& error, KFileOpSession::Ptr* slot);
  KOpResult::Ptr UpdateInvalidLocked(State& state, const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot);
  KOpResult::Ptr UpdateInvalidHeaderLocked(State& state, const KFileOpSession::Ptr& session,
                                           const SyncObjectInfo::Ptr& stored);
  KOpResult::Ptr UpdateInvalidFooterLocked(State& state, const KFileOpSession::Ptr& session,
                                           const SyncObjectInfo::Ptr& stored);
  KOpResult::Ptr UpdateInvalidVhdxLocked(State& state, const KFileOpSession::Ptr& session,
                                         const SyncObjectInfo::Ptr& stored);
  KOpResult::Ptr UpdatePutLocked(State& state, const SyncObjectInfo::Ptr& info, const UpdatePut& put,
                                 const ErrorBuilder& error, KFileOpSession::Ptr* slot);
  void UpdateIncompatibleLocked(State& state, const std::string& reason);

  // Write extents of at most the buffer size each.
  void AppendExtent(std::vector<KOpPutExtent>& extents, int64_t offset, const unsigned char* data,
                    int64_t length) const;
  void AppendExtent(std::vector<KOpPutExtent>& extents, const Buffer& buffer) const;

  static KOpResult::Ptr _Success();

  const KFilterOpsConfig& GetConfig() const { return mConfig; }
  int64_t GetExtentSize() const { return mExtentSize; }
  // For tests: the classification and lengths of the record of `path`
  // (below the root; "" the root) under its mutex.
  SyncFilterState GetFilterState(const std::string& path);
  int64_t GetPayloadLength(const std::string& path);

 private:
  KFilterOpsConfig mConfig;
  int32_t mReadWriteBufferSize;
  // The write extent size: the buffer size clamped to 1 .. 2^31-1 (it is a
  // signed 32-bit value).
  int64_t mExtentSize;
  KFileOps::Ptr mInnerOps;
  std::mutex mStatesMutex;
  std::map<std::string, std::shared_ptr<State>> mStates;
};

class KFilterOpSession : public KRejectAllOpSession {
 public:
  KFilterOpSession(KFilterOpSysInfo::Ptr sysInfo, SyncObjectInfo::Ptr info, std::shared_ptr<KSyncThrottle> throttle,
                   const KSynthesizeRejectResult& builder);

  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                           IncludeProps includeProps, Compress compress) override;
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override;
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override;
  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override;
  KOpResult::Ptr CloseFile() override;
  KOpResult::Ptr RemoveFile() override;
  KOpResult::Ptr MoveFileOver(const std::string& newPath) override;
  KOpResult::Ptr CopyFileOver(const std::string& newPath) override;

 private:
  KFilterOpSysInfo::Ptr mSysInfo;
  SyncObjectInfo::Ptr mInfo;
  KFileOpSession::Ptr mSession;
};

class KFilterOps : public KFileOps {
 public:
  // `inner` must exist; `readWriteBufferSize` as for KFilterOpSysInfo.
  KFilterOps(KFileOps::Ptr inner, const KFilterOpsConfig& config, int32_t readWriteBufferSize,
             KSynthesizeOpResult::FailureHook hook);

  // Links the back end to this layer, then initialises it.
  int32_t Initialize(KShutdownFnList& shutdownList) override;
  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  KOpResult::Ptr InitializeDirectory() override { return mInnerOps->InitializeDirectory(); }
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                 FilterAction action, Copy copy, SyncObjectInfo::Ptr info) override {
    return mInnerOps->FilterInfo(config, master, slave, action, copy, info);
  }
  // Hashing through this layer is never cheap.
  bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) override { return false; }
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override {
    return ClientUsedUnknown(data, length, offset, truncate, totalSize, final);
  }

  const KFilterOpSysInfo::Ptr& GetFilterSysInfo() const { return mSysInfo; }
  const KFileOps::Ptr& GetInner() const { return mInnerOps; }

 private:
  KFileOps::Ptr mInnerOps;
  KFilterOpSysInfo::Ptr mSysInfo;
  KSynthesizeRejectResult mRejectResult;
};
