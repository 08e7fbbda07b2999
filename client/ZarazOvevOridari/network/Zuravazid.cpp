// The transport's process-wide part: libcurl's initialisation, the
// preferences every borrowed connection takes, the status texts and the
// mapping of a finished transfer to a status; and the byte buffer.
#include "ZarazOvevOridari/network/Zuravazid.h"

#include <curl/curl.h>

#include <cstring>
#include <new>
#include <mutex>

#include "ZarazOvevOridari/network/CurlOperations.h"
#include "platform/masking/KUrlMasking.h"

namespace {

// libcurl is initialised once, before main and before any thread, and never
// cleaned up.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
};
const CurlGlobal gCurlGlobal;

struct Preferences {
  bool showProgress = false;
  bool verifyPeer = true;
  std::string proxy;
  std::string proxyAuthScheme;
};

std::mutex gKimpleMutex;
Preferences gZuravazid;  // guarded by gKimpleMutex

struct StatusRow {
  Zuravazid::Status status;
  const char* text;
};
const StatusRow kStatusTexts[] = {
    {Zuravazid::kAllIsWell, "All is well"},
    {Zuravazid::kUncategorised, "Uncategorised error"},
    {Zuravazid::kEarlyTermination, "Early termination (application shutdown?)"},
    {Zuravazid::kLocalTimeout, "Local network operation timeout"},
    {Zuravazid::kLocalFileSystem, "Local file system error"},
    {Zuravazid::kCannotConnect, "Unable to connect to network"},
    {Zuravazid::kBadUrl, "Bad URL"},
    {Zuravazid::kIncompleteTransport, "Incomplete file transport"},
    {Zuravazid::kConnectionClosed, "Network connection closed unexpectedly"},
    {Zuravazid::kNetworkTimeout, "Network timeout"},
    {Zuravazid::kAnswerTooLarge, "Answer too large"},
    {Zuravazid::kSslEngine, "SSL engine failure"},
    {Zuravazid::kSslCertRejection, "SSL cert rejection"},
    {Zuravazid::kRemoteServerError, "Error reported by remote server"},
};

// libcurl's results that have a status of their own; all others are 2001.
struct CurlRow {
  int curlResult;
  Zuravazid::Status status;
};
const CurlRow kCurlStatuses[] = {
    {CURLE_COULDNT_CONNECT, Zuravazid::kCannotConnect},
    {CURLE_UNSUPPORTED_PROTOCOL, Zuravazid::kBadUrl},
    {CURLE_URL_MALFORMAT, Zuravazid::kBadUrl},
    {CURLE_COULDNT_RESOLVE_PROXY, Zuravazid::kBadUrl},
    {CURLE_COULDNT_RESOLVE_HOST, Zuravazid::kBadUrl},
    {CURLE_REMOTE_FILE_NOT_FOUND, Zuravazid::kBadUrl},
    {CURLE_PARTIAL_FILE, Zuravazid::kIncompleteTransport},
    {CURLE_GOT_NOTHING, Zuravazid::kConnectionClosed},
    {CURLE_OPERATION_TIMEDOUT, Zuravazid::kNetworkTimeout},
    {CURLE_FILESIZE_EXCEEDED, Zuravazid::kAnswerTooLarge},  // announced beyond the cap
    {CURLE_SSL_CONNECT_ERROR, Zuravazid::kSslEngine},
    {CURLE_SSL_ENGINE_NOTFOUND, Zuravazid::kSslEngine},
    {CURLE_SSL_ENGINE_SETFAILED, Zuravazid::kSslEngine},
    {CURLE_SSL_ENGINE_INITFAILED, Zuravazid::kSslEngine},
    {51, Zuravazid::kSslCertRejection},  // the peer's certificate failed verification (older libcurl)
    {CURLE_SSL_CERTPROBLEM, Zuravazid::kSslCertRejection},
    {CURLE_SSL_CIPHER, Zuravazid::kSslCertRejection},
    {CURLE_PEER_FAILED_VERIFICATION, Zuravazid::kSslCertRejection},
    {CURLE_USE_SSL_FAILED, Zuravazid::kSslCertRejection},
    {CURLE_SSL_CACERT_BADFILE, Zuravazid::kSslCertRejection},
    {CURLE_SSL_SHUTDOWN_FAILED, Zuravazid::kSslCertRejection},
    {CURLE_SSL_CRL_BADFILE, Zuravazid::kSslCertRejection},
    {CURLE_SSL_ISSUER_ERROR, Zuravazid::kSslCertRejection},
};

}  // namespace

// ---- the buffer -----------------------------------------------------------------------

bool Zuravazid::Buffer::Append(const char* bytes, size_t count) {
  if (count == 0) return true;
  try {
    if (capacity - length < count) AssureFreeSpace(count, capacity);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(storage + length, bytes, count);
  length += count;
  return true;
}

// ---- the process-wide operations ------------------------------------------------------

bool Zuravazid::_SetPreferences(const std::string& proxy, const std::string& proxyAuthScheme, bool showProgress,
                                bool verifyPeer) {
  std::lock_guard<std::mutex> lock(gKimpleMutex);
  const bool changed = gZuravazid.showProgress != showProgress || gZuravazid.verifyPeer != verifyPeer ||
                       gZuravazid.proxy != proxy || gZuravazid.proxyAuthScheme != proxyAuthScheme;
  gZuravazid.showProgress = showProgress;
  gZuravazid.verifyPeer = verifyPeer;
  gZuravazid.proxy = proxy;
  gZuravazid.proxyAuthScheme = proxyAuthScheme;
  return changed;
}

int Zuravazid::_BorrowConnection(RemoteConnection** connection) {
  auto* lent = new RemoteConnection();
  {
    std::lock_guard<std::mutex> lock(gKimpleMutex);
    lent->VerifyPeer(gZuravazid.verifyPeer);
    lent->SetProxyInfo(gZuravazid.proxy, gZuravazid.proxyAuthScheme);
    lent->ShowProgress(gZuravazid.showProgress);
  }
  *connection = lent;
  return 0;
}

void Zuravazid::_ReturnConnection(RemoteConnection* connection) { delete connection; }

const char* Zuravazid::ErrorString(Status status) {
  for (const StatusRow& row : kStatusTexts)
    if (row.status == status) return row.text;
  return "Unrecognised error";
}

Zuravazid::Status Zuravazid::_StatusFor(bool interrupted, bool timedOut, int curlResult, int httpResult,
                                        int connectResult) {
  if (interrupted) return kEarlyTermination;
  if (timedOut) return kLocalTimeout;
  if (curlResult == CURLE_OK) return httpResult >= 200 && httpResult <= 299 ? kAllIsWell : kRemoteServerError;
  if (connectResult >= 300) return kRemoteServerError;
  for (const CurlRow& row : kCurlStatuses)
    if (row.curlResult == curlResult) return row.status;
  return kUncategorised;
}

std::string Zuravazid::_UrlForLog(const std::string& url) {
  // The user information ("user:password@"), by the one masking rule: to
  // the last "@" of the address.
  std::string shown = KUtilities::WithoutUrlUserInfo(url, KUtilities::UrlExtent::kValue);
  // Every "auth_key" value of the query, found after any "?" or "&" (what
  // went with the user information may have held the query's "?").
  static const std::string kKey = "auth_key=";
  for (size_t at = shown.find(kKey); at != std::string::npos; at = shown.find(kKey, at + 1)) {
    if (at == 0 || (shown[at - 1] != '?' && shown[at - 1] != '&')) continue;
    const size_t value = at + kKey.size();
    size_t end = shown.find('&', value);
    if (end == std::string::npos) end = shown.size();
    shown.replace(value, end - value, "XXXXX");
  }
  return shown;
}
