// Uploads: whole or chunked PUT, multi-range MODIFY, PATCH-APPLY, and the
// truncate that the storage cannot do on its own.
#include <neon/ne_request.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavPropset.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace {

// Refusals handed to the failure builders.
const int32_t kOutsideBounds = 27;
const int32_t kHandleInUse = 28;
const int32_t kNoData = 32;
// What a plain server cannot do, as it would answer it.
const int32_t kNotImplemented = 501;
// Truncate: family 12000, by errno.
const long long kTruncateBase = 12000;
// The properties every upload carries (all but the link target).
const long long kUploadPropsMask = 0x1EF;
// zlib counts in 32 bits.
const int64_t kMaxCompressedInput = int64_t(1) << 32;
// The longest "Properties" value a request carries.  A stock Apache refuses
// a header line (folded lines counted together) longer than 8190 bytes
// (LimitRequestFieldSize) with 400, and servers and proxies that bound the
// whole header block commonly allow 8 KiB; 4 KiB of properties leaves room
// for the request line, the authorization and the other upload headers
// under both.  Longer properties (large extended attributes) follow the
// upload in a PROPPATCH.
const size_t kMaxPropertiesHeader = 4096;

// Whether `data` holds a line that would end a MODIFY part early.
bool HoldsDelimiter(const unsigned char* data, int64_t length) {
  const std::string delimiter = std::string("--") + KWebDavOpSession::kBoundary;
  const auto* begin = reinterpret_cast<const char*>(data);
  if (length >= static_cast<int64_t>(delimiter.size()) && std::memcmp(begin, delimiter.data(), delimiter.size()) == 0)
    return true;
  const std::string inner = "\r\n" + delimiter;
  return memmem(begin, static_cast<size_t>(length), inner.data(), inner.size()) != nullptr;
}

}  // namespace

bool KWebDavOpSession::_AddPropertiesHeader(ne_request* request, const std::string& props) {
  // The value's line breaks go out as CR LF and a blank (a folded header
  // line): a bare LF inside a header is refused by servers.
  std::string folded;
  folded.reserve(props.size() + 16);
  for (size_t i = 0; i < props.size(); ++i) {
    if (props[i] == '\n' && (i == 0 || props[i - 1] != '\r')) folded += '\r';
    folded += props[i];
  }
  if (folded.size() > kMaxPropertiesHeader) return false;
  ne_add_request_header(request, "Properties", folded.c_str());
  return true;
}

std::vector<unsigned char> KWebDavOpSession::_BuildMultiPartBody(const std::vector<KOpPutExtent>& extents,
                                                                 int64_t fileSize) {
  std::vector<std::string> headers;
  size_t total = 0;
  bool first = true;
  for (const KOpPutExtent& extent : extents) {
    kassert(extent.GetBufferLength() > 0);
    std::string header = first ? "" : "\r\n";
    header += std::string("--") + kBoundary + "\r\n";
    header += "Content-Range: " + _Range(extent.GetOffset(), extent.GetBufferLength(), fileSize) + "\r\n\r\n";
    total += header.size() + static_cast<size_t>(extent.GetBufferLength());
    headers.push_back(std::move(header));
    first = false;
  }
  const std::string closing = std::string("\r\n--") + kBoundary + "--\r\n";
  total += closing.size();
  std::vector<unsigned char> body;
  body.reserve(total);
  for (size_t i = 0; i < extents.size(); ++i) {
    body.insert(body.end(), headers[i].begin(), headers[i].end());
    body.insert(body.end(), extents[i].GetBuffer(), extents[i].GetBuffer() + extents[i].GetBufferLength());
  }
  body.insert(body.end(), closing.begin(), closing.end());
  return body;
}

KOpResult::Ptr KWebDavOpSession::PutFile(const unsigned char* data, int64_t length, int64_t offset,
                                         Truncate truncate, const std::string& chunkSha1, SyncObjectInfo::Ptr info,
                                         int64_t fileSize, Final final, Compress compress, HashMode hashMode,
                                         SeekZero seekZero) {
  return PutFileChunk("PUT", data, length, HeaderMap(), offset, length, chunkSha1, truncate, info, fileSize, final,
                      compress, hashMode, seekZero, _PutError);
}

KOpResult::Ptr KWebDavOpSession::MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t offset,
                                              int64_t rangeLength, Truncate truncate, SyncObjectInfo::Ptr info,
                                              int64_t fileSize, Final final, Compress compress, HashMode hashMode,
                                              SeekZero seekZero) {
  bool separate = !mSysInfo->IsStorageServer();
  for (const KOpPutExtent& extent : extents) {
    kassert(extent.GetBufferLength() > 0);
    if (!separate && HoldsDelimiter(extent.GetBuffer(), extent.GetBufferLength())) separate = true;
  }
  if (separate && !extents.empty() && offset >= -1) {
    // One ranged PUT per extent; the last carries the truncate and final
    // options of the whole range.
    KOpResult::Ptr result;
    KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
    for (size_t i = 0; i < extents.size(); ++i) {
      const bool last = i + 1 == extents.size();
      const KOpPutExtent& extent = extents[i];
      result = PutFileChunk("PUT", extent.GetBuffer(), extent.GetBufferLength(), HeaderMap(), extent.GetOffset(),
                            extent.GetBufferLength(), "", last ? truncate : TRUNCATE_OFF, info, fileSize,
                            last ? final : FINAL_OFF, compress, hashMode, SeekZero(), _MultiPutError);
      stats->Sum(result->GetStats());
      if (result->GetStatus() != 0) return result;
    }
    return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE, stats);
  }
  std::vector<unsigned char> body = _BuildMultiPartBody(extents, fileSize);
  HeaderMap headers;
  headers["Content-Type"] = std::string("multipart/byteranges; boundary=") + kBoundary;
  static const unsigned char kEmpty = 0;
  return PutFileChunk("MODIFY", body.empty() ? &kEmpty : body.data(), static_cast<int64_t>(body.size()), headers,
                      offset, rangeLength, "", truncate, info, fileSize, final, compress, hashMode, seekZero,
                      _MultiPutError);
}

KOpResult::Ptr KWebDavOpSession::PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset,
                                           int64_t rangeLength, Truncate truncate, const std::string& chunkSha1,
                                           SyncObjectInfo::Ptr info, int64_t fileSize, Final final,
                                           Compress compress, HashMode hashMode, SeekZero seekZero) {
  if (!mSysInfo->IsStorageServer()) {
    // A plain server cannot apply a delta: fail at once so that the caller
    // sends the range whole.
    std::shared_ptr<KEvent> event =
        _PatchError(_AppendRange("PATCH-APPLY needs the storage server's extensions", offset, rangeLength, fileSize),
                    kNotImplemented, GetLocalizedPath(false), offset, patchLength, rangeLength);
    if (mHandle != -1 && (mHandleFlags & 2) != 0) CloseFile();
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER, event);
  }
  HeaderMap headers;
  headers["Patch-Length"] = std::to_string(patchLength);
  return PutFileChunk("PATCH-APPLY", patch, patchLength, headers, offset, rangeLength, chunkSha1, truncate, info,
                      fileSize, final, compress, hashMode, seekZero, _PatchError);
}

KOpResult::Ptr KWebDavOpSession::TruncateFile(int64_t) {
  const std::string path = GetLocalizedPath(false);
  std::shared_ptr<KEvent> event = KNotice::_CarryVariant(
      kTruncateBase, KTranslationErrno, ENOSYS, KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, __LINE__),
      {KTranslationTypeNames[KTranslationErrno], std::to_string(ENOSYS), KWebDavUtils::ErrnoToString(ENOSYS), path});
  KSyncError::_PushWarning("truncate", "failure", -1, kwebdav::kModule, path, true);
  return std::make_shared<KOpResult>(false, -1, OP_RETRY_NEVER, event);
}

int64_t KWebDavOpSession::GetServerSize(const std::string& path) {
  ne_session* session = GetNeonSession();
  ne_request* request = ne_request_create(session, "HEAD", path.c_str());
  const int outcome = _RemapNetworkErrors(ne_request_dispatch(request), request);
  int64_t size = -1;
  if (outcome == 0) {
    if (const char* length = ne_get_response_header(request, "Content-Length")) {
      char* end = nullptr;
      errno = 0;
      const long long value = std::strtoll(length, &end, 10);
      if (errno == 0 && end != length && *end == '\0' && value >= 0) size = value;
    }
  }
  ne_request_destroy(request);
  // A missing file (404) leaves the connection fit for reuse.
  ReleaseNeonSession(session, outcome > 0);
  return size;
}

KOpResult::Ptr KWebDavOpSession::PutFileChunk(const std::string& method, const unsigned char* data, int64_t length,
                                              const HeaderMap& extraHeaders, int64_t offset, int64_t rangeLength,
                                              const std::string& chunkSha1, Truncate truncate,
                                              SyncObjectInfo::Ptr info, int64_t fileSize, Final final,
                                              Compress compress, HashMode hashMode, SeekZero seekZero,
                                              const FailureBuilder& failureBuilder) {
  const std::string path = GetLocalizedPath(false);
  auto bound = [&](const std::string& message, int32_t code) {
    return failureBuilder(message, code, path, offset, length, rangeLength);
  };
  int32_t code = -1;
  KOpRetrySuggest retry = OP_RETRY;
  std::shared_ptr<KEvent> event;
  KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
  ne_session* session = nullptr;
  ne_request* request = nullptr;
  bool propertiesFollow = false;

  if (offset < -1) {
    event = bound("offset is outside file bounds", kOutsideBounds);
  } else if (!data) {
    event = bound("zero byte read", kNoData);
  } else if (mHandle != -1 && (mHandleFlags & 2) == 0) {
    event = bound("not allowed - handle already in use", kHandleInUse);
  } else {
    if (mHandle == -1) {
      mHandle = 1;
      mHandleFlags = 2;
      mHandleOffset = 0;
    }
    if (offset != -1 && offset != mHandleOffset) mHandleOffset = offset;
    const int64_t writeOffset = mHandleOffset;
    const bool plain = !mSysInfo->IsStorageServer();
    int64_t staleSize = -1;
    if (plain && truncate != TRUNCATE_OFF && writeOffset > 0) {
      // A plain server keeps what lies past the write: refuse rather than
      // leave a stale tail.
      const int64_t serverSize = GetServerSize(path);
      if (serverSize > writeOffset + rangeLength) staleSize = serverSize;
    }
    if (staleSize >= 0) {
      event = bound(_AppendRange("truncation needs the storage server's extensions; the file on the server has " +
                                     std::to_string(staleSize) + " bytes",
                                 writeOffset, rangeLength, fileSize),
                    kNotImplemented);
      retry = OP_RETRY_NEVER;
    } else {
      session = GetNeonSession();
      auto compressed = std::make_shared<std::vector<unsigned char>>();
      request = GetPutFileRequest(session, method, path, data, length, extraHeaders, writeOffset, rangeLength,
                                  chunkSha1, compressed, truncate, info, fileSize, final, compress, hashMode,
                                  seekZero, failureBuilder, &event, &propertiesFollow);
      if (request) {
        const int outcome = _RemapNetworkErrors(ne_request_dispatch(request), request);
        if (outcome == 0) {
          mHandleOffset += rangeLength;
          code = 0;
        } else {
          std::string text;
          const int number = _GetErrorDetails(outcome, request, session, text);
          event = bound(text, number);
          retry = MapNeonErrorToRetrySuggestion(outcome, ne_get_status(request)->code);
          code = outcome;
        }
        const char* padded = ne_get_response_header(request, "Bytes-Changed-Padded");
        const char* used = ne_get_response_header(request, "Bytes-Used");
        for (int i = 0; i < 2; ++i) {
          const char* value = i == 0 ? padded : used;
          if (!value) continue;
          char* end = nullptr;
          errno = 0;
          const long long number = std::strtoll(value, &end, 10);
          if (errno != 0 || end == value || *end != '\0') continue;
          if (i == 0) {
            stats->AddStorageChangedPaddedBytes(static_cast<uint64_t>(number));
          } else {
            stats->AddStorageUsedBytes(static_cast<uint64_t>(number));
          }
        }
        if (used) mSysInfo->LearnStorageServer();
        ne_request_destroy(request);
      }
    }
  }
  if (session) ReleaseNeonSession(session, code != 0);
  if ((code != 0 && mHandle != -1 && (mHandleFlags & 2) != 0) || mHandleOffset == fileSize) CloseFile();
  if (code == 0 && final != FINAL_OFF && info && (!mSysInfo->IsStorageServer() || propertiesFollow)) {
    // A plain server ignores "Properties", and properties too long for a
    // header were left out of it: the attributes the upload carries follow
    // in a PROPPATCH, or modes, owners, times and metadata would be lost.
    KOpResult::Ptr set = SetAttributes(kUploadPropsMask, info);
    if (set->GetStatus() != 0) {
      const KOpResult::Ptr failed =
          std::make_shared<KOpResult>(true, set->GetStatus(), set->GetRetrySuggest(), stats, set->GetEvent());
      failed->SetOnlyAttributesFailed();
      return failed;
    }
  }
  return std::make_shared<KOpResult>(true, code, code == 0 ? OP_RETRY_NONE : retry, stats, event);
}

ne_request* KWebDavOpSession::GetPutFileRequest(ne_session* httpSession, const std::string& method,
                                                const std::string& path, const unsigned char* data, int64_t length,
                                                const HeaderMap& extraHeaders, int64_t offset, int64_t rangeLength,
                                                const std::string& chunkSha1,
                                                std::shared_ptr<std::vector<unsigned char>> compressedBody,
                                                Truncate truncate, SyncObjectInfo::Ptr info, int64_t fileSize,
                                                Final final, Compress compress, HashMode hashMode, SeekZero seekZero,
                                                const FailureBuilder& failureBuilder,
                                                std::shared_ptr<KEvent>* refusal, bool* propertiesFollow) {
  const bool plain = !mSysInfo->IsStorageServer();
  ne_request* request = ne_request_create(httpSession, method.c_str(), path.c_str());
  if (!chunkSha1.empty()) ne_add_request_header(request, "ChunkSHA1", chunkSha1.c_str());
  if (info) {
    const std::string props =
        KWebDavPropset::_GetPropsetAsXML(KWebDavPropset::PROPSET_MODE_HEADER, kUploadPropsMask, "", *info, path);
    if (!props.empty() && !_AddPropertiesHeader(request, props)) *propertiesFollow = true;
  }
  if (final != FINAL_OFF) ne_add_request_header(request, "SetHash", "true");
  if (truncate != TRUNCATE_OFF) ne_add_request_header(request, "FileTruncate", "true");
  if (offset + rangeLength > fileSize) {
    std::shared_ptr<KEvent> event = failureBuilder(_AppendRange("offset is outside file bounds", offset, rangeLength,
                                                                fileSize),
                                                   kOutsideBounds, path, offset, length, rangeLength);
    if (event && event->IsValid()) event->Fire();
    *refusal = event;
    ne_request_destroy(request);
    return nullptr;
  }
  // Toward a plain server a truncating write from offset 0 replaces the
  // file: no range, or the old tail would stay.
  const bool replaces = plain && truncate != TRUNCATE_OFF && offset == 0;
  if (rangeLength > 0 && !replaces) {
    ne_add_request_header(request, "Content-Range", _Range(offset, rangeLength, fileSize).c_str());
  }
  if (seekZero.Get() != 0) ne_add_request_header(request, "Seek-Zero-Length", std::to_string(seekZero.Get()).c_str());
  if (mSysInfo->GetMaxChangedRangesLength() != 0) {
    ne_add_request_header(request, "Changed-Ranges-Length",
                          std::to_string(mSysInfo->GetMaxChangedRangesLength()).c_str());
  }
  if (hashMode == HASH_MODE_NONE) ne_add_request_header(request, "HashMode", "none");

  const bool shouldCompress = !plain && mSysInfo->GetShouldTransportCompress() &&
                              (mSysInfo->GetShouldTransportCompressWithByteRanges() || offset == 0) &&
                              !_ShouldSkipFileForCompression(path) && compress == COMPRESS_ON && length > 0 &&
                              length < kMaxCompressedInput;
  bool compressedUsed = false;
  if (shouldCompress) {
    compressedBody->resize(static_cast<size_t>(length));
    z_stream stream = {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
      stream.next_in = const_cast<Bytef*>(data);
      stream.avail_in = static_cast<uInt>(length);
      stream.next_out = compressedBody->data();
      stream.avail_out = static_cast<uInt>(length);
      if (deflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_out > 0) {
        compressedUsed = true;
        ne_add_request_header(request, "Content-Encoding", "gzip");
        ne_set_request_body_buffer(request, reinterpret_cast<const char*>(compressedBody->data()),
                                   static_cast<size_t>(stream.total_out));
      }
      deflateEnd(&stream);
    }
  }
  if (!compressedUsed) {
    ne_set_request_body_buffer(request, reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  for (const auto& header : extraHeaders) ne_add_request_header(request, header.first.c_str(), header.second.c_str());
  return request;
}
