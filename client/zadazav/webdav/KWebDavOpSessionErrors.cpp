// How every request of the WebDAV session ends: the failure decision, the
// error number and text, the retry advice, the error-log entry and the
// notices of failed uploads.
#include <neon/ne_request.h>

#include <cerrno>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/webdav/KWebDavOpSession.h"

namespace {

// The answer of a store that has no room for what was asked (RFC 4918).
const int kInsufficientStorage = 507;
// Upload failure notices: PUT, and the MODIFY and PATCH-APPLY family.
const long long kPutFailureBase = 19000;
const long long kRangedUploadFailureBase = 240000;

std::shared_ptr<KEvent> UploadFailure(long long base, const char* operation, bool withRange,
                                      const std::string& message, int32_t code, const std::string& path,
                                      int64_t offset, int64_t length, int64_t rangeLength, int line) {
  KNotice::Fields fields = {KTranslationTypeNames[KTranslationHttp], std::to_string(code), message, path};
  if (withRange) {
    fields.push_back(std::to_string(offset));
    fields.push_back(std::to_string(length));
    fields.push_back(std::to_string(rangeLength));
  }
  std::shared_ptr<KEvent> event = KNotice::_CarryVariant(
      base, KTranslationHttp, code, KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line), fields);
  // The number's last three digits are the answer's status
  // (_GetErrorDetails); none of a refusal's own codes is 507.
  KWebDavOpSession::_PushError(operation, message, path, code % 1000);
  return event;
}

}  // namespace

int KWebDavOpSession::_RemapNetworkErrors(int outcome, ne_request* request) {
  if (!request || outcome != 0) return outcome;
  return ne_get_status(request)->klass == 2 ? 0 : -1;
}

int KWebDavOpSession::_GetErrorDetails(int outcome, ne_request* request, ne_session* session, std::string& text) {
  int number = outcome * 1000;
  if (number < 0) number = 0;
  if (outcome > 0 && session) {
    if (const char* error = ne_get_error(session)) text = error;
  }
  const ne_status* status = request ? ne_get_status(request) : nullptr;
  if (status && status->reason_phrase && *status->reason_phrase && text.empty()) text = status->reason_phrase;
  if (status && outcome != 0) number += status->code ? status->code : status->klass;
  for (char& c : text) {
    if (static_cast<signed char>(c) < 32 || c == 0x7f) c = '?';
  }
  return number;
}

KOpRetrySuggest KWebDavOpSession::_RetryForStatus(int httpStatus, bool alwaysRetry) {
  if (alwaysRetry) return OP_RETRY;
  switch (httpStatus) {
    case 300: case 301: case 303: case 304: case 305:
    case 400: case 402: case 404: case 405: case 406:
    case 409: case 410: case 411: case 412: case 413: case 414: case 415: case 416: case 417: case 418:
    case 422: case 424: case 426:
    case 501: case 505: case 506: case 507: case 510:
      return OP_RETRY_NEVER;
    // A refused password or path stays refused however often it is sent.
    case 401: case 403:
      return OP_RETRY_NEVER;
    case 302: case 307:
    case 407: case 408: case 420: case 423:
    case 500: case 502: case 504:
      return OP_RETRY;
    case 503:
      return OP_RETRY_EXTENDED;
    default:
      KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "Invalid HTTP status code " + std::to_string(httpStatus));
      return OP_RETRY;
  }
}

KOpRetrySuggest KWebDavOpSession::MapNeonErrorToRetrySuggestion(int outcome, int httpStatus) {
  // A refused server certificate stays refused for the run: no attempt can
  // succeed, whatever always_retry says.
  if (mSysInfo->GetPermanentErrorOccurred()) return OP_RETRY_NEVER;
  // A request that broke off after an authentication challenge still shows
  // the challenge's 401: only a request that ended on it was refused, by the
  // library's authentication failure (NE_AUTH) or by the answer itself (0 or
  // -1: the request completed), with a challenge or without one.
  if (httpStatus == 401 && outcome > 0 && outcome != NE_AUTH && !mSysInfo->GetAlwaysRetry()) return OP_RETRY;
  return _RetryForStatus(httpStatus, mSysInfo->GetAlwaysRetry());
}

KOpRetrySuggest KWebDavOpSession::RefusalRetrySuggestion() const {
  if (mSysInfo->GetPermanentErrorOccurred() || !mSysInfo->GetAlwaysRetry()) return OP_RETRY_NEVER;
  return OP_RETRY;
}

int64_t KWebDavOpSession::_ErrorLogCode(int httpStatus, int64_t otherwise) {
  return httpStatus == kInsufficientStorage ? ENOSPC : otherwise;
}

void KWebDavOpSession::_PushError(const std::string& operation, const std::string& text, const std::string& path,
                                  int httpStatus) {
  KSyncError::_PushError(operation, text, _ErrorLogCode(httpStatus, -1), kwebdav::kModule, path, true);
}

std::shared_ptr<KEvent> KWebDavOpSession::_PutError(const std::string& message, int32_t code, const std::string& path,
                                                    int64_t offset, int64_t length, int64_t rangeLength) {
  return UploadFailure(kPutFailureBase, "put file", false, message, code, path, offset, length, rangeLength,
                       __LINE__);
}

std::shared_ptr<KEvent> KWebDavOpSession::_PatchError(const std::string& message, int32_t code,
                                                      const std::string& path, int64_t offset, int64_t length,
                                                      int64_t rangeLength) {
  return UploadFailure(kRangedUploadFailureBase, "patch file", true, message, code, path, offset, length,
                       rangeLength, __LINE__);
}

std::shared_ptr<KEvent> KWebDavOpSession::_MultiPutError(const std::string& message, int32_t code,
                                                         const std::string& path, int64_t offset, int64_t length,
                                                         int64_t rangeLength) {
  return UploadFailure(kRangedUploadFailureBase, "multi-put file", true, message, code, path, offset, length,
                       rangeLength, __LINE__);
}
