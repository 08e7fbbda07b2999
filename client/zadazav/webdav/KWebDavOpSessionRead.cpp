// Ranged download, hashing, close, and the range texts shared with uploads.
#include <neon/ne_request.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/algorithm/string.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/neon/KNeonAdapter.h"

namespace {

// Refused reads (offset 27, handle 28), failed GETs, and the reader's
// overflow (15030).
const long long kReadRefusalBase = 193000;
const long long kReadFailureBase = 20000;
const long long kOverflowBase = 15000;

// Block buffers are large (up to buffer_size, 10 MiB by default): a fresh
// one for every block means fresh pages from the system for every byte
// read.  Each thread keeps the last buffer its results let go of and hands
// it out again for a block that fits it.
// (tSpareAlive, trivially destructible, says whether this thread's slot
// exists: a result dropped during thread or process exit frees its buffer.)
thread_local bool tSpareAlive = false;
struct SpareBuffer {
  // The constructor runs once per thread, when that thread's slot is built. Until then the flag is
  // false, so a result dropped on a thread without a slot frees its buffer instead of storing it.
  SpareBuffer() { tSpareAlive = true; }
  // The flag falls before mBytes is destroyed, so a deleter running later in the thread's exit
  // does not store into a dead slot.
  ~SpareBuffer() { tSpareAlive = false; }
  std::unique_ptr<unsigned char[]> mBytes;
  // Allocated size of mBytes, which may exceed what the last caller asked for; 0 while the slot is
  // empty.
  size_t mCapacity = 0;
};
thread_local SpareBuffer tSpare;

// Returns at least `size` bytes, not cleared: a reused buffer still holds bytes of an earlier
// read, so callers must go by the count of bytes delivered.
std::shared_ptr<unsigned char[]> BlockBuffer(size_t size) {
  std::unique_ptr<unsigned char[]> bytes;
  size_t capacity = size;
  // The spare must be large enough but not more than about twice the need. For a size of 1000,
  // capacities 1000 to 2001 fit; a 10 MiB spare is not tied up by a 64 KiB block.
  if (tSpare.mBytes && tSpare.mCapacity >= size && tSpare.mCapacity / 2 <= size) {
    bytes = std::move(tSpare.mBytes);
    // The deleter must know the real allocation size, not `size`; otherwise the recorded capacity
    // would shrink with each smaller reuse.
    capacity = tSpare.mCapacity;
    tSpare.mCapacity = 0;
  } else {
    bytes.reset(new unsigned char[size]);
  }
  // The deleter runs on whichever thread drops the last reference, so a buffer can end up in
  // another thread's slot than the one it came from. If that slot is already filled, the buffer is
  // freed.
  return std::shared_ptr<unsigned char[]>(bytes.release(), [capacity](unsigned char* released) {
    if (tSpareAlive && !tSpare.mBytes) {
      tSpare.mBytes.reset(released);
      tSpare.mCapacity = capacity;
    } else {
      delete[] released;
    }
  });
}

// State of one transfer, used by both ways of reading a body. mBytesRead is the count so far and
// also the next write position in mBuffer; it must never pass mMaxBytes, which the caller sets to
// the number of bytes requested.
struct GetFileCallbackArg {
  std::shared_ptr<unsigned char[]> mBuffer;
  int64_t mBytesRead = 0;
  int64_t mMaxBytes = -1;
  bool mOverflowed = false;
};

// Only reports: the caller must still fail the transfer. mOverflowed keeps the notice to one per
// transfer, however many blocks arrive too many.
void OverflowNotice(GetFileCallbackArg* arg, size_t length) {
  if (!arg->mOverflowed) {
    std::shared_ptr<KEvent> event = KNotice::_BuildVariant(
        kOverflowBase, KTranslationNone, 30,
        KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, __LINE__, true),
        {"", std::to_string(arg->mBytesRead), std::to_string(length), std::to_string(arg->mMaxBytes)});
    if (event->IsValid()) event->Fire();
  }
  arg->mOverflowed = true;
}

// Receives the body when the transfer is decompressed. A block is taken whole or not at all: with
// 900 of 1000 bytes read, a block of 100 fits, while one of 101 is refused and nothing of it is
// copied. The nonzero return makes neon abort the response.
int GetFileBlockReader(void* userdata, const char* block, size_t length) {
  auto* arg = static_cast<GetFileCallbackArg*>(userdata);
  kassert(arg);
  if (length == 0) return 0;
  if (arg->mBytesRead + static_cast<int64_t>(length) > arg->mMaxBytes) {
    OverflowNotice(arg, length);
    return -1;
  }
  std::memcpy(arg->mBuffer.get() + arg->mBytesRead, block, length);
  arg->mBytesRead += static_cast<int64_t>(length);
  return 0;
}

// ne_request_dispatch with the body of a 2xx answer read straight into the
// reader's buffer in large blocks (a block reader sees the library's small
// ones, each a system call and a copy); other answers are discarded.  More
// bytes than asked for fail the request, as the block reader does.
int DispatchIntoBuffer(ne_session* session, ne_request* request, GetFileCallbackArg& arg) {
  const size_t kLargest = size_t(1) << 20;
  // Once the buffer is full, one more read is needed to tell the end of the body (0) from surplus
  // bytes. That read lands here, so surplus never touches the result buffer.
  char spill[4096];
  int result;
  // ne_end_request answers NE_RETRY when the request has to be sent again, as after an
  // authentication challenge; any other result ends the loop.
  do {
    result = ne_begin_request(request);
    if (result != NE_OK) break;
    if (ne_get_status(request)->klass == 2) {
      for (;;) {
        const int64_t room = arg.mMaxBytes - arg.mBytesRead;
        char* target = room > 0 ? reinterpret_cast<char*>(arg.mBuffer.get()) + arg.mBytesRead : spill;
        const size_t length = room > 0 ? std::min(static_cast<size_t>(room), kLargest) : sizeof spill;
        const ssize_t got = ne_read_response_block(request, target, length);
        if (got < 0) {
          result = NE_ERROR;
          break;
        }
        if (got == 0) break;
        if (room <= 0) {
          OverflowNotice(&arg, static_cast<size_t>(got));
          ne_set_error(session, "%s", "Response body longer than the range asked for");
          result = NE_ERROR;
          break;
        }
        arg.mBytesRead += got;
      }
      // The breaks above leave only the inner loop. Without this test ne_end_request would
      // overwrite the failure in `result`.
      if (result != NE_OK) break;
    } else {
      // The body of a refusal has to be read off the connection before the request can be ended
      // and repeated.
      result = ne_discard_response(request);
      if (result != NE_OK) break;
    }
    result = ne_end_request(request);
  } while (result == NE_RETRY);
  return result;
}

// Needs at least one digit and accepts no sign or blank. On success `p` stands on the first
// character after the number; on failure `out` is untouched, though `p` may have moved.
bool ParseDecimal(const char*& p, int64_t& out) {
  if (*p < '0' || *p > '9') return false;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // Tested before multiplying, so the arithmetic cannot overflow. After 922337203685477580 a
    // digit 7 still passes and gives INT64_MAX; a digit 8 lowers the limit to 922337203685477579
    // and is refused.
    if (value > (INT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

}  // namespace

bool KWebDavOpSession::_ParseContentRange(const char* value, int64_t& first, int64_t& last) {
  if (!value || std::strncmp(value, "bytes ", 6) != 0) return false;
  const char* p = value + 6;
  while (*p == ' ') ++p;
  int64_t a = 0, b = 0;
  if (!ParseDecimal(p, a) || *p != '-') return false;
  ++p;
  if (!ParseDecimal(p, b) || *p != '/' || b < a) return false;
  first = a;
  last = b;
  return true;
}

// The last position is inclusive: first 100, length 50, total 1000 gives "bytes 100-149/1000".
// `length` must be at least 1, or the end would fall before the start.
std::string KWebDavOpSession::_Range(int64_t first, int64_t length, int64_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(total);
}

std::string KWebDavOpSession::_AppendRange(const std::string& text, int64_t first, int64_t length, int64_t total) {
  return text + " at " + _Range(first, length, total);
}

// Looks up the text after the last dot in upper case, so entries of _mNoCompressExtensions must be
// upper case and without the dot: "a.tar.gz" is looked up as "GZ".
bool KWebDavOpSession::_ShouldSkipFileForCompression(const std::string& path) {
  const std::string::size_type dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  return _mNoCompressExtensions.count(boost::algorithm::to_upper_copy(path.substr(dot + 1))) != 0;
}

// The size recorded in the item's properties, not one asked of the server. It is 0 when there is
// no item or no properties, because `st` starts zeroed.
int64_t KWebDavOpSession::GetKnownSize() const {
  struct stat st = {};
  if (mSyncObjectInfo) {
    SyncObjectProperties::ConstPtr props = static_cast<const SyncObjectInfo&>(*mSyncObjectInfo).GetProperties();
    if (props) props->GetStructStat(&st);
  }
  return static_cast<int64_t>(st.st_size);
}

std::string KWebDavOpSession::GetLocalizedPath(bool directory) const {
  return mSysInfo->LocalizePath(mSyncObjectInfo ? mSyncObjectInfo->GetPath() : std::string(), mLocalized, directory);
}

// mHandleOffset is where the last read started, not where it ended. For a file of 100 bytes, a
// GetFile at 50 for 50 bytes leaves it at 50; only a read starting at 100 meets the second
// condition. An empty file meets it at once.
bool KWebDavOpSession::ShouldCloseHandle() const {
  return (mHandle != -1 && (mHandleFlags & 1) != 0) || mHandleOffset == GetKnownSize();
}

KOpResult::Ptr KWebDavOpSession::CloseFile() {
  mHandle = -1;
  mHandleOffset = 0;
  mHandleFlags = 0;
  return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
}

KOpResultHashFile::Ptr KWebDavOpSession::HashFile(int64_t length, Compress compress, RetryCallback retry,
                                                  ClientUsedCallback clientUsed) {
  return HashFileViaGetFile(length, compress, retry, clientUsed);
}

// Reads one block with a ranged GET. It may deliver less than asked, since the block is capped by
// the buffer size and by the known file size, so callers must advance by the delivered count.
// Success with 0 bytes means there was nothing to read at this offset.
KOpResultGetFile::Ptr KWebDavOpSession::GetFile(int64_t offset, int64_t length, Compress compress) {
  const std::string path = GetLocalizedPath(false);
  const int64_t knownSize = GetKnownSize();
  int64_t delivered = 0, resultOffset = -1;
  std::shared_ptr<unsigned char[]> data;
  // The refusals below leave these defaults alone, so they come back as -1 with OP_RETRY.
  int errorCode = -1;
  KOpRetrySuggest retry = OP_RETRY;
  std::shared_ptr<KEvent> event;
  ne_session* session = nullptr;
  ne_request* request = nullptr;
  ne_decompress* decompress = nullptr;
  // `line` comes from the call, so that the notice names the place of the refusal and not this
  // lambda.
  auto refuse = [&](long long number, const std::string& second, const std::string& third, const char* text,
                    int line) {
    event = KNotice::_CarryVariant(kReadRefusalBase, KTranslationNone, number,
                                   KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line),
                                   {path, second, third, ""});
    KSyncError::_PushError("read file", text, -1, kwebdav::kModule, path, true);
  };

  if (offset < 0) {
    refuse(27, std::to_string(offset), std::to_string(knownSize), "offset is beyond the file bounds", __LINE__);
  } else if (mHandle != -1 && (mHandleFlags & 1) == 0) {
    refuse(28, "0", "0", "not allowed - handle already in use", __LINE__);
  } else {
    if (mHandle == -1) {
      mHandleFlags = 1;
      mHandleOffset = 0;
    }
    mHandleOffset = offset;
    resultOffset = mHandleOffset;
    const int64_t bufferSize = mSysInfo->GetReadWriteBufferSize();
    // With a known size of 25 MiB, a 10 MiB buffer, offset 20 MiB and length -1, the block is 10
    // MiB and `toRead` below comes to 5 MiB.
    int64_t blockSize = length != -1 ? length : std::min(knownSize, bufferSize);
    blockSize = std::min(blockSize, bufferSize);
    // A negative size would turn into a huge one in the cast below.
    if (blockSize < 0) blockSize = 0;
    data = BlockBuffer(static_cast<size_t>(blockSize) + 10);
    const int64_t toRead = mHandleOffset + blockSize > knownSize ? knownSize - mHandleOffset : blockSize;
    if (toRead == 0) {
      // Nothing left to read: no request (a server would not answer the
      // empty range with 206).
      errorCode = 0;
    } else {
      GetFileCallbackArg arg;
      arg.mBuffer = data;
      arg.mMaxBytes = toRead;
      session = GetNeonSession();
      request = ne_request_create(session, "GET", path.c_str());
      if (mSysInfo->GetShouldCompressGet() && !_ShouldSkipFileForCompression(path) && compress == COMPRESS_ON) {
        decompress = tovrineon::ne_decompress_transfer_reader(request, ne_accept_2xx, GetFileBlockReader, &arg);
      }
      ne_add_request_header(request, "Accept-Ranges", "bytes");
      const std::string range =
          "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + toRead - 1);
      ne_add_request_header(request, "Range", range.c_str());
      // A compressed transfer must take the ordinary dispatch: DispatchIntoBuffer would leave the
      // still compressed bytes in the result buffer.
      const int outcome = _RemapNetworkErrors(
          decompress ? ne_request_dispatch(request) : DispatchIntoBuffer(session, request, arg), request);
      const ne_status* status = ne_get_status(request);
      if (outcome == 0 && status->klass == 2) {
        const char* contentRange = ne_get_response_header(request, "Content-Range");
        int64_t first = 0, last = 0;
        const bool parsed = _ParseContentRange(contentRange, first, last);
        std::string problem;
        // Bytes received must match the range the server states: "bytes 100-199/1000" has to bring
        // 100. At offset 0 a plain 200 is acceptable, as its body starts at the right byte; at
        // later offsets only a 206 with exactly the requested range will do.
        if (parsed && arg.mBytesRead != last - first + 1) {
          problem = "Read " + std::to_string(arg.mBytesRead) + " bytes not " + std::to_string(last - first + 1) +
                    " from Content-Range: " + contentRange;
        } else if (offset > 0 && (status->code != 206 || !parsed || first != offset || last != offset + toRead - 1)) {
          // A server that ignored the range would hand back the file's
          // first bytes as if they were these.
          problem = "Expected 206 for " + range + ", got " + std::to_string(status->code) +
                    (contentRange ? std::string(" Content-Range: ") + contentRange : std::string());
        }
        if (!problem.empty()) {
          event = KNotice::_CarryVariant(kReadFailureBase, KTranslationHttp, 0,
                                         KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, __LINE__),
                                         {KTranslationTypeNames[KTranslationHttp], "0", problem, path});
          KSyncError::_PushError("read file", "short read", -1, kwebdav::kModule, problem, true);
          retry = OP_RETRY;
          errorCode = -1;
        } else {
          delivered = arg.mBytesRead;
          errorCode = 0;
        }
      } else {
        std::string text;
        const int number = _GetErrorDetails(outcome, request, session, text);
        event = KNotice::_CarryVariant(kReadFailureBase, KTranslationHttp, number,
                                       KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, __LINE__),
                                       {KTranslationTypeNames[KTranslationHttp], std::to_string(number), text, path});
        KSyncError::_PushError("read file", text, number, kwebdav::kModule, path, true);
        retry = MapNeonErrorToRetrySuggestion(outcome, status->code);
        // A range the server cannot satisfy stays so when asked again, so this overrides the
        // mapped suggestion.
        if (status->reason_phrase && std::strstr(status->reason_phrase, "Requested Range Not Satisfiable")) {
          retry = OP_RETRY_NEVER;
        }
        errorCode = -1;
      }
    }
  }
  // Torn down in reverse order of creation. `status` and `contentRange` point into the request and
  // must not be used once it is destroyed.
  tovrineon::ne_decompress_transfer_destroy(decompress);
  if (request) ne_request_destroy(request);
  // A 2xx answer rejected by the range check also counts as a failure here.
  if (session) ReleaseNeonSession(session, errorCode != 0);

  // Taken before CloseFile resets the fields it depends on.
  const bool close = ShouldCloseHandle();
  if (errorCode != 0 && close) CloseFile();
  if (errorCode == 0) {
    return std::make_shared<KOpResultGetFile>(close, 0, OP_RETRY_NONE, data, delivered, resultOffset, event);
  }
  // A failed read hands out no data and reports the handle as closed, whatever `close` says.
  return std::make_shared<KOpResultGetFile>(true, errorCode, retry, nullptr, -1, -1, event);
}
