// The one web-service call (WS) and its local files: the override answer
// and the stash of configuration answers.
#include <cstring>
#include <ctime>
#include <mutex>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1Workers.h"
#include "platform/filetree/KWholeFile.h"

namespace {

// Event families of a failed call: no connection, a failed POST, a failed GET.
constexpr long long kBorrowFailedBase = 1000;
constexpr long long kPostFailedBase = 2000;
constexpr long long kGetFailedBase = 3000;
const char* const kStatusFieldName = "zuravazid_status";

// The largest override file taken as an answer.
constexpr size_t kOverrideLimit = 10240;
constexpr int kDefaultTimeout = 30;

void AddFailure(KCommandObject& out, int code) {
  out.mData.emplace("status", "5000");
  out.mData.emplace("code", std::to_string(code));
}

// The whole regular file at `path` into `buffer` when it holds 1 to `limit`
// bytes; true when it did.
bool ReadEntireFile(const std::string& path, size_t limit, Zuravazid::Buffer& buffer) {
  buffer.length = 0;
  std::string text;
  if (!KUtilities::ReadWholeFile(path, limit, text) || text.empty()) return false;
  buffer.Realloc(text.size());
  std::memcpy(buffer.storage, text.data(), text.size());
  buffer.length = text.size();
  return true;
}

// Replaces the file at `path` by the buffer's bytes (KUtilities::ReplaceFile,
// 0600: an answer holds secrets), one writer at a time, so a reader never
// sees half an answer and a crash loses no stashed answer. Failures leave
// the old file and are silent.
void WriteEntireFile(const std::string& path, const Zuravazid::Buffer& buffer) {
  static std::mutex writers;
  std::lock_guard<std::mutex> lock(writers);
  KUtilities::ReplaceFile(path, std::string(buffer.storage, buffer.length), 0600);
}

// The form of the command's pairs: key=escaped value, joined by "&".
std::string Form(const KCommandObject& in, const Zuravazid::RemoteConnection& connection) {
  std::string form;
  for (const auto& pair : in.mData) {
    std::string value = pair.second;
    connection.UrlEscape(value);
    if (!form.empty()) form += KNetworkCommand_v1::_mPairDelim;
    form += pair.first + KNetworkCommand_v1::_mKVDelim + value;
  }
  return form;
}

}  // namespace

bool KNetworkCommand_v1::WS(KCommandObject& out, const std::string& serverKey, const std::string& path,
                            const std::string& extraQuery, const KCommandObject& in, const std::string& body,
                            const std::string& extraHeader, const std::string& contentType, int timeout,
                            bool parse) {
  _ApplyNetworkPreferences();
  Zuravazid::RemoteConnection* connection = nullptr;
  const int borrowed = Zuravazid::_BorrowConnection(&connection);
  if (borrowed != 0 || !connection) {
    const int status = borrowed != 0 ? borrowed : Zuravazid::kUncategorised;
    knetwork::FireVariant(kBorrowFailedBase, KTranslationZuravazidStatus, status, __LINE__,
                          {kStatusFieldName, std::to_string(status)});
    Zuravazid::_ReturnConnection(connection);
    AddFailure(out, Zuravazid::kUncategorised);
    return false;
  }
  ConnectionLease lease(connection, mWorkers);
  auto answer = std::make_shared<Zuravazid::Buffer>(512);

  // The override file answers in Tev's place.
  const bool configInfo = path == kConfigInfoPath;
  const std::string overridePath = configInfo ? Setting("configuration_override_path") : std::string();
  if (!overridePath.empty() && ReadEntireFile(overridePath, kOverrideLimit, *answer)) {
    Parse(answer->storage, static_cast<int32_t>(answer->length), out);
    out.mData.emplace("tev_receive_ts", std::to_string(std::time(nullptr)));
    return true;
  }

  std::string query;
  std::string id, key;
  if (KConfigManager::_Get("system_id", id) && KConfigManager::_Get("system_key", key)) {
    // Kept scrambled in the store; plain only in the address.
    KConfigManager::_Decode("system_key", key, key);
    connection->UrlEscape(key);
    query = "?system_id=" + id + "&auth_key=" + key;
  }
  std::string server;
  if (!KConfigManager::_Get(serverKey, server)) {
    AddFailure(out, 0);
    return false;
  }
  std::string url = _mHttpProtocol + server + path + query;
  if (!extraQuery.empty()) url += (query.empty() ? "?" : "&") + extraQuery;
  // Built before anything is added to `out`, which may be `in`.
  const std::string payload = body.empty() ? Form(in, *connection) : body;

  const std::time_t start = std::time(nullptr);
  const std::string logUrl = Zuravazid::_UrlForLog(url);
  if (timeout < 0) timeout = kDefaultTimeout;
  Zuravazid::HeaderList headers;
  if (!extraHeader.empty()) headers.push_back(extraHeader);
  const bool post = !contentType.empty();
  Zuravazid::Status status = Zuravazid::kEarlyTermination;  // the module is being taken down
  if (post) {
    headers.push_back(contentType);
    knetwork::Log(KDEBUG_VVV_Level, __LINE__, [&] { return "WS.POST: " + logUrl; });
    if (lease.Track()) status = connection->PostHttp(url, payload, headers, answer, timeout);
  } else {
    if (!payload.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + payload;
    knetwork::Log(KDEBUG_VVV_Level, __LINE__, [&] { return "WS.GET: " + logUrl; });
    if (lease.Track()) status = connection->GetHttp(url, headers, answer, timeout);
  }
  const std::time_t end = std::time(nullptr);
  if (end - start >= _mMaxNetworkDelay)
    knetwork::Log(KDEBUG_V_Level, __LINE__, [&] {
      return "TEV WS call ran " + std::to_string(end - start) + " seconds for " + logUrl;
    });

  bool succeeded = false;
  if (status == Zuravazid::kAllIsWell) {
    knetwork::Log(KDEBUG_VVV_Level, __LINE__, [&] {
      return "WS complete: " + logUrl + ", stat " + std::to_string(status) + ", response " +
             std::to_string(answer->length) + " B";
    });
    succeeded = true;
    if (parse) {
      Parse(answer->storage, static_cast<int32_t>(answer->length), out);
      out.mData.emplace("tev_receive_ts", std::to_string(end));
      succeeded = out.mData.count("status") > 0;
      if (!succeeded) out.mData.clear();
      const std::string stash = configInfo ? Setting("configuration_stash_path") : std::string();
      if (!stash.empty()) WriteEntireFile(stash, *answer);
    }
  } else {
    knetwork::FireVariant(post ? kPostFailedBase : kGetFailedBase, KTranslationZuravazidStatus, status, __LINE__,
                          {kStatusFieldName, std::to_string(status), logUrl});
  }
  if (!succeeded) AddFailure(out, status);
  return succeeded;
}
