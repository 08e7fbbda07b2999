/*
 * Makes a local endpoint behave like a distant one: its sessions wrap local sessions and may
 * delay, shorten, refuse or record a call before passing it on. Sessions share one state object
 * with the endpoint that made them, so a setting changed during a test also reaches sessions
 * already open. A patch is turned back into full bytes by ApplyRsyncDelta and then written as an
 * ordinary put. The calls themselves use up the failure counters, so the order of writes decides
 * which one is refused.
 */
#include "support/RemoteOps.h"

#include <librsync.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/text/KTextUtilities.h"

namespace testsupport {

namespace {

class RemoteSysInfo : public KOpSysInfo {
 public:
  // The base is built before mLocal, so `*local` is read before the pointer is moved from; it must
  // not be null.
  explicit RemoteSysInfo(KOpSysInfo::Ptr local) : KOpSysInfo(*local), mLocal(std::move(local)) {}
  bool IsRemoteNetworkFileStore() const override { return true; }
  char GetSlashChar() const override { return mLocal->GetSlashChar(); }
  URLType GetType() const override { return mLocal->GetType(); }
  int64_t GetSupportedProps() const override { return mLocal->GetSupportedProps(); }
  bool GetCanonicalPath(const std::string& path, std::string* out) const override {
    return mLocal->GetCanonicalPath(path, out);
  }

 private:
  KOpSysInfo::Ptr mLocal;
};

std::string Sha1Hex(const unsigned char* data, int64_t length) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(data, static_cast<size_t>(length), digest);
  std::string hex;
  KUtilities::BufferToHexString(digest, SHA_DIGEST_LENGTH, hex);
  return hex;
}

class RemoteSession : public KDelegateOpSession {
 public:
  RemoteSession(KFileOpSession::Ptr wrapped, std::shared_ptr<RemoteOps::State> ops, KFileOps::Ptr local,
                SyncObjectInfo::Ptr info)
      : KDelegateOpSession(std::move(wrapped)), mOps(std::move(ops)), mLocal(std::move(local)), mInfo(std::move(info)) {}

  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override {
    mOps->Delay();
    const RemoteOps::Reads reads = mOps->mReads.load();
    if (reads == RemoteOps::Reads::kEmpty)
      return std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, KOpResultGetFile::DataPtr(), 0, offset,
                                                KOpResult::EventPtr());
    // Half, rounded down: 7 bytes asked become 3. One byte stays one, since half of it would be an
    // empty read, which is kEmpty's case.
    if (reads == RemoteOps::Reads::kShort && length > 1) length /= 2;
    return KDelegateOpSession::GetFile(offset, length, compress);
  }

  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override {
    mOps->Delay();
    return KDelegateOpSession::HashFile(length, compress, std::move(retry), std::move(clientUsed));
  }

  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override {
    mOps->Delay();
    // Taken before the hash check, so a put with a wrong chunk hash also uses up one step of the
    // skip or fail count.
    if (mOps->TakeWriteFailure()) return Refused();
    if (!chunkHash.empty() && Sha1Hex(data, length) != chunkHash) return Refused();
    mOps->Record({offset, length, "put", truncate == TRUNCATE_ON, hashMode, !chunkHash.empty()});
    return KDelegateOpSession::PutFile(data, length, offset, truncate, chunkHash, info, totalSize, final, compress,
                                       hashMode, seekZero);
  }

  KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset, int64_t rangeLength,
                              Truncate truncate, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                              Compress compress, HashMode hashMode, SeekZero seekZero) override {
    mOps->Delay();
    if (mOps->TakeWriteFailure()) return Refused();
    // One entry for each extent, though the whole call took one step from the failure counters:
    // three extents give three "multi" entries.
    for (const KOpPutExtent& e : extents)
      mOps->Record({e.GetOffset(), e.GetBufferLength(), "multi", truncate == TRUNCATE_ON, hashMode});
    return KDelegateOpSession::MultiPutFile(extents, startOffset, rangeLength, truncate, info, totalSize, final,
                                            compress, hashMode, seekZero);
  }

  KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                           Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                           Final final, Compress compress, HashMode hashMode, SeekZero seekZero) override {
    mOps->Delay();
    mOps->Record({offset, rangeLength, "patch", truncate == TRUNCATE_ON, hashMode, !chunkHash.empty()});
    if (mOps->TakePatchFailure()) return Refused();
    std::string basis;
    // A separate session on the local endpoint reads the basis, so neither the call delay nor the
    // SetReads mode applies to it; a shortened basis would spoil the rebuild.
    const KFileOpSession::Ptr reader = mLocal->CreateSession(mInfo);
    if (!reader) return Refused();
    const KOpResultGetFile::Ptr read = reader->GetFile(offset, rangeLength, COMPRESS_OFF);
    // A failed or empty read leaves the basis empty instead of refusing: a delta of literal data
    // alone still applies, while one that copies from the basis fails in ApplyRsyncDelta.
    if (read->GetStatus() == 0 && read->GetResultLength() > 0)
      basis.assign(reinterpret_cast<const char*>(read->GetResultData().get()),
                   static_cast<size_t>(read->GetResultLength()));
    std::string rebuilt;
    // The size is checked even when no chunk hash came: a delta that decodes to 90 bytes for a
    // 100-byte range is refused before anything is written.
    if (!ApplyRsyncDelta(basis, patch, patchLength, &rebuilt) || static_cast<int64_t>(rebuilt.size()) != rangeLength)
      return Refused();
    if (!chunkHash.empty() &&
        Sha1Hex(reinterpret_cast<const unsigned char*>(rebuilt.data()), static_cast<int64_t>(rebuilt.size())) !=
            chunkHash)
      return Refused();
    // Goes to the wrapped session, because this class's own PutFile would delay again, record a
    // second "put" and could use up a write failure.
    return mWrapped->PutFile(reinterpret_cast<const unsigned char*>(rebuilt.data()), rangeLength, offset,
                                       truncate, chunkHash, info, totalSize, final, compress, hashMode, seekZero);
  }

 private:
  static KOpResult::Ptr Refused() {
    return std::make_shared<KOpResult>(true, EIO, OP_RETRY_NEVER, KOpResult::EventPtr());
  }

  std::shared_ptr<RemoteOps::State> mOps;
  KFileOps::Ptr mLocal;
  SyncObjectInfo::Ptr mInfo;
};

// librsync calls this for each copy command. `pos` counts from the start of the patched range, not
// of the file. With a 10-byte basis, pos 8 and 5 bytes asked, *len becomes 2; a further request at
// pos 10 gets RS_INPUT_ENDED, which ends the patch as failed.
rs_result CopyFromBasis(void* opaque, rs_long_t pos, size_t* len, void** buf) {
  const std::string& basis = *static_cast<const std::string*>(opaque);
  if (pos < 0 || static_cast<size_t>(pos) >= basis.size()) {
    *len = 0;
    return RS_INPUT_ENDED;
  }
  *len = std::min(*len, basis.size() - static_cast<size_t>(pos));
  std::memcpy(*buf, basis.data() + pos, *len);
  return RS_DONE;
}

}  // namespace

// KDelegateOps is initialised first, so mWrapped is already usable here although `local` has been
// moved from.
RemoteOps::RemoteOps(KFileOps::Ptr local)
    : KDelegateOps(std::move(local)), mSysInfo(std::make_shared<RemoteSysInfo>(mWrapped->GetSysInfo())) {}

KFileOpSession::Ptr RemoteOps::CreateSession(SyncObjectInfo::Ptr info) {
  KFileOpSession::Ptr session = mWrapped->CreateSession(info);
  return session ? std::make_shared<RemoteSession>(session, mState, mWrapped, info) : session;
}

// Lowers the count by one unless it is already used up. A failed exchange reloads `left`, so two
// threads racing for a count of 1 cannot both win.
bool RemoteOps::State::Take(std::atomic<int>& count) {
  int left = count.load();
  while (left > 0)
    if (count.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

void RemoteOps::State::Delay() const {
  const int64_t delay = mDelay.load();
  if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
}

void RemoteOps::State::Record(const RemoteWrite& write) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWrites.push_back(write);
}

std::vector<RemoteWrite> RemoteOps::Writes() const {
  std::lock_guard<std::mutex> lock(mState->mMutex);
  return mState->mWrites;
}

void RemoteOps::ClearWrites() {
  std::lock_guard<std::mutex> lock(mState->mMutex);
  mState->mWrites.clear();
}

bool ApplyRsyncDelta(const std::string& basis, const unsigned char* delta, int64_t length, std::string* out) {
  rs_job_t* job = rs_patch_begin(CopyFromBasis, const_cast<std::string*>(&basis));
  rs_buffers_t buffers = {};
  buffers.next_in = const_cast<char*>(reinterpret_cast<const char*>(delta));
  buffers.avail_in = static_cast<size_t>(length);
  // The whole delta is in memory, so the end of input is declared at once; a delta cut short then
  // ends in an error instead of asking for more input forever.
  buffers.eof_in = 1;
  char chunk[65536];
  rs_result result;
  do {
    buffers.next_out = chunk;
    buffers.avail_out = sizeof chunk;
    result = rs_job_iter(job, &buffers);
    // avail_out is the room left over, so the difference is what this round wrote. A 150000-byte
    // result takes at least three rounds. Output is appended, so `out` should start empty.
    out->append(chunk, sizeof chunk - buffers.avail_out);
  } while (result == RS_BLOCKED);
  rs_job_free(job);
  return result == RS_DONE;
}

}  // namespace testsupport
