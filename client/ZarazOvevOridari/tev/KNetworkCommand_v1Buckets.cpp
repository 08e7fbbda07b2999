// The data server's bucket calls: open, fill and close (synchronous, on the
// bucket worker's thread), and the reservation of bucket ids
// ("tev_reserve_bucket_ids", on a worker thread of the module).
//
// Every value that goes into a query or a form body is escaped, so a value
// holding "&" or "=" (an account number, say) cannot add a parameter. A fill
// over the size limit is not sent and reported as not sent: the bucket
// workers never hand one over, and must not count it as delivered if they did.
#include <curl/curl.h>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1Workers.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kDataServer = "dataapi_server";
const char* const kJsonType = "Content-Type: application/json";
const char* const kFormType = "Content-Type: application/x-www-form-urlencoded";
const char* const kSuccess = "SUCCESS";
const char* const kWarning = "WARNING";
const char* const kReserveAnswer = "tev_resserve_bucket_ids_response";

using BucketResult = KNetworkCommand_v1::BucketResult;

BucketResult NotSent() { return BucketResult("-1", -1); }

// libcurl's percent-encoding of every byte but letters, digits and "-._~".
std::string Escaped(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

// The first value of `key` in the answer; false when it is absent.
bool Find(const KCommandObject& answer, const char* key, std::string& value) {
  auto found = answer.mData.find(key);
  if (found == answer.mData.end()) return false;
  value = found->second;
  return true;
}

std::string IdSuffix(const std::string& bucketId) { return " ( Bucket Id: " + bucketId + " )"; }

void Line(int line, const std::string& text) {
  knetwork::Log(KDEBUG_V_Level, line, [&] { return text; });
}

// Which call an answer belongs to, for its log lines.
struct CallTexts {
  bool opening;
  const char* refused;   // followed by the server's message or code
  const char* wsFailed;  // followed by the code
};
const CallTexts kOpenTexts = {true, nullptr, "BUCKET -  Create bucket failed WS returned error: "};
const CallTexts kFillTexts = {false, "BUCKET -  Update bucket failed: ", "BUCKET -  Update bucket failed WS returned error: "};
const CallTexts kCloseTexts = {false, "BUCKET -  Close bucket failed: ", "BUCKET -  Close bucket failed WS returned error: "};

// The outcome of a bucket call from WS's result and the decoded answer. An
// opening answered "SUCCESS" takes the answer's "bucket_id".
BucketResult Judge(bool called, const KCommandObject& answer, const CallTexts& texts, std::string& bucketId) {
  BucketResult result = NotSent();
  std::string status, code, message;
  if (!Find(answer, "status", status)) return result;
  const bool hasCode = Find(answer, "code", code);
  if (!called) {
    result.first = status;
    if (hasCode) result.second = KUtilities::KStringToInt(code);
    Line(__LINE__, texts.wsFailed + std::to_string(result.second) + IdSuffix(bucketId));
    return result;
  }
  if (status == kSuccess) {
    std::string named;
    if (texts.opening && Find(answer, "bucket_id", named)) bucketId = named;
    else if (texts.opening) Line(__LINE__, "BUCKET -  Create bucket warning: bucket id is missing from the response");
    return BucketResult("0", 0);
  }
  std::string prefix = texts.refused ? texts.refused : "BUCKET - Create bucket error : ";
  if (texts.opening && status == kWarning) {
    result.first = "0";
    prefix = "BUCKET - Create bucket warning : ";
  }
  if (Find(answer, "message", message)) {
    std::string shown;
    KUtilities::KstringToUtf8(message, shown);
    Line(__LINE__, prefix + shown + IdSuffix(bucketId));
  }
  if (hasCode) {
    result.second = KUtilities::KStringToInt(code);
    Line(__LINE__, prefix + std::to_string(result.second) + IdSuffix(bucketId));
  }
  return result;
}

}  // namespace

KNetworkCommand_v1::BucketResult KNetworkCommand_v1::SyncNetCallCreateBucket(
    const std::string& type, std::string& bucketId, std::string& data, uint64_t createTs,
    const std::string& extraHeader, const std::string& accountNumber) {
  std::string systemId;
  if (!KConfigManager::_Get("system_id", systemId) || !KConfigManager::_Have("system_key")) {
    Line(__LINE__, "Missing id and auth key for Create Bucket command");
    return NotSent();
  }
  if (data.size() > kBucketDataLimit) {
    data.clear();
    Line(__LINE__, "BUCKET -  Data exceeds limit. Create bucket with empty data." + IdSuffix(bucketId));
  }
  std::string query = "bucket_type=" + Escaped(type) + "&object_id=" + Escaped(systemId);
  if (!accountNumber.empty()) query += "&account_number=" + Escaped(accountNumber);
  if (!bucketId.empty()) query += "&bucket_id=" + Escaped(bucketId);
  if (createTs != 0) query += "&create_ts=" + KUtilities::KLLToString(static_cast<long long>(createTs));
  KCommandObject answer;
  const bool called = WS(answer, kDataServer, "bucket/open", query, answer, data, extraHeader, kJsonType, -1, true);
  return Judge(called, answer, kOpenTexts, bucketId);
}

KNetworkCommand_v1::BucketResult KNetworkCommand_v1::SyncNetCallCreateBucket(const std::string& type,
                                                                             std::string& bucketId,
                                                                             const std::string& extraHeader,
                                                                             const std::string& accountNumber) {
  std::string none;
  return SyncNetCallCreateBucket(type, bucketId, none, 0, extraHeader, accountNumber);
}

KNetworkCommand_v1::BucketResult KNetworkCommand_v1::SyncNetCallUpdateBucket(const std::string& bucketId,
                                                                             const std::string& mode,
                                                                             const std::string& data,
                                                                             const std::string& extraHeader) {
  if (data.empty() || !HaveIdentity()) {
    Line(__LINE__, "Missing id and auth key for Update Bucket Data");
    return NotSent();
  }
  if (data.size() > kBucketDataLimit) {
    Line(__LINE__, "BUCKET -  Data exceeds limit. Update bucket aborted." + IdSuffix(bucketId));
    return NotSent();
  }
  KCommandObject answer;
  const bool called =
      WS(answer, kDataServer, "data/" + mode, "bucket_id=" + Escaped(bucketId), answer, data, extraHeader, kJsonType,
         -1, true);
  std::string id = bucketId;
  return Judge(called, answer, kFillTexts, id);
}

KNetworkCommand_v1::BucketResult KNetworkCommand_v1::SyncNetCallCloseBucket(const std::string& bucketId,
                                                                            const std::string& extraHeader) {
  if (!HaveIdentity()) {
    Line(__LINE__, "Missing id and auth key for Release Bucket command");
    return NotSent();
  }
  KCommandObject answer;
  const bool called = WS(answer, kDataServer, "bucket/close", std::string(), answer, "bucket_id=" + Escaped(bucketId),
                         extraHeader, kFormType, -1, true);
  std::string id = bucketId;
  return Judge(called, answer, kCloseTexts, id);
}

bool KNetworkCommand_v1::HandleReservedBucketIds(const KCommandObject& command) {
  if (!HaveIdentity()) {
    Line(__LINE__, "Missing id and auth key for Reserve Bucket Ids command");
    return false;
  }
  std::string header, size;
  if (!Find(command, "auth_header", header)) return false;
  std::string body;
  if (Find(command, "reserve_size", size)) body = "num_bucket_ids=" + Escaped(size);
  KCommandObject answer(kReserveAnswer);
  const bool called =
      WS(answer, kDataServer, "bucket/reservebucketids", std::string(), answer, body, header, kFormType, -1, true);
  if (called) Publish(answer);
  return called;
}

void KNetworkCommand_v1::AbortCalls() {
  std::lock_guard<std::mutex> lock(mWorkers->mutex);
  mWorkers->stopping = true;
  for (Zuravazid::RemoteConnection* connection : mWorkers->transfers) connection->Interrupt();
}
