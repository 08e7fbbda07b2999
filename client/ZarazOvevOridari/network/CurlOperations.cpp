// The request operations: how one libcurl easy handle is set up for a GET
// into memory, a GET into a file and a POST from memory.
#include "ZarazOvevOridari/network/CurlOperations.h"

#include <curl/curl.h>
#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/dirs/KDirectories.h"

namespace {

const char* const gAgent = "zarazovevoridari/1.0";
const char* const gCertFileName = "ca-bundle.crt";
// Only these reach libcurl: a "file://" or any other scheme is refused
// before anything is opened.
const char* const kAllowedProtocols = "http,https";

std::mutex gCertFileMutex;
std::string gCertFileLocation;  // never changes once formed

CURL* AsCurl(void* handle) { return static_cast<CURL*>(handle); }

bool IsHttps(const std::string& url) { return url.size() >= 6 && ::strncasecmp(url.c_str(), "https:", 6) == 0; }

}  // namespace

// ---- the shared set-up ------------------------------------------------------------

CurlEasyOperation::Handle CurlEasyOperation::_NewHandle() {
  return Handle(curl_easy_init(), [](void* handle) {
    if (handle) curl_easy_cleanup(AsCurl(handle));
  });
}

CurlEasyOperation::CurlEasyOperation() : mHandle(_NewHandle()) {}

CurlEasyOperation::CurlEasyOperation(Handle handle) : mHandle(std::move(handle)) {}

CurlEasyOperation::~CurlEasyOperation() {
  // The handle may outlive the operation: it must not point at our list.
  if (mHandle && mHeaders) curl_easy_setopt(AsCurl(Curl()), CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(mHeaders);
}

std::string CurlEasyOperation::_CertFileLocation() {
  std::lock_guard<std::mutex> lock(gCertFileMutex);
  if (gCertFileLocation.empty()) {
    std::string directory;
    KUtilities::GetCertsDirectory("TovriHarbor", directory);
    if (!directory.empty()) {
      KUtilities::AppendDirectory(directory, gCertFileName, '/');
      gCertFileLocation = directory;
    }
  }
  return gCertFileLocation;
}

void CurlEasyOperation::MakeReady(const std::string& url, const std::string& proxy,
                                  const std::string& proxyAuthScheme, bool verifyPeer,
                                  const Zuravazid::HeaderList& headers, const Zuravazid::BufferPtr& body,
                                  const Zuravazid::BufferPtr& response) {
  CURL* curl = AsCurl(Curl());
  mUrl = url;
  mResponse = response;
  mCurlResult = kNoCurlResult;
  mAnswerTooLarge = false;
  if (mResponse) mResponse->length = 0;
  curl_easy_reset(curl);
  curl_slist_free_all(mHeaders);
  mHeaders = nullptr;

  // TLS: the host name is always checked and nothing older than TLS 1.2 is
  // spoken; "verify peer" off turns off only the chain check. The scheme is
  // compared without regard to case, as libcurl reads it.
  if (IsHttps(url)) {
    const std::string bundle = _CertFileLocation();
    if (!bundle.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
    }
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);

  for (const std::string& line : headers) mHeaders = curl_slist_append(mHeaders, line.c_str());
  // An empty proxy also keeps libcurl from taking one from the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty()) {
    mHeaders = curl_slist_append(mHeaders, "Pragma: no-cache");
    if (proxyAuthScheme != "none") curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, mHeaders);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, gAgent);
  curl_easy_setopt(curl, CURLOPT_URL, mUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  PrepareMethod(body);
}

void CurlEasyOperation::AddHeaderOverride(const std::string& line) {
  mHeaders = curl_slist_append(mHeaders, line.c_str());
  curl_easy_setopt(AsCurl(Curl()), CURLOPT_HTTPHEADER, mHeaders);
}

void CurlEasyOperation::ForceNewConnection() { curl_easy_setopt(AsCurl(Curl()), CURLOPT_FRESH_CONNECT, 1L); }

int CurlEasyOperation::HttpResult() const {
  long code = 0;
  if (curl_easy_getinfo(AsCurl(Curl()), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code == 0) return -1;
  return static_cast<int>(code);
}

int CurlEasyOperation::ConnectResult() const {
  long code = 0;
  if (curl_easy_getinfo(AsCurl(Curl()), CURLINFO_HTTP_CONNECTCODE, &code) != CURLE_OK || code == 0) return -1;
  return static_cast<int>(code);
}

// ---- answers into memory -------------------------------------------------------------

void CurlEasyOperation::PrepareMemoryAnswer() {
  CURL* curl = AsCurl(Curl());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlEasyOperation::_WriteToResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  // An answer that announces more is refused before its body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(mMaxAnswerBytes));
}

size_t CurlEasyOperation::_WriteToResponse(char* data, size_t size, size_t count, void* operation) {
  auto* self = static_cast<CurlEasyOperation*>(operation);
  const size_t n = size * count;
  if (n == 0 || !self->mResponse) return 0;
  if (n > self->mMaxAnswerBytes - std::min(self->mMaxAnswerBytes, self->mResponse->length)) {
    self->mAnswerTooLarge = true;
    return 0;
  }
  return self->mResponse->Append(data, n) ? n : 0;
}

// ---- the three requests --------------------------------------------------------------

void CurlGetOperation::PrepareMethod(const Zuravazid::BufferPtr&) {
  PrepareMemoryAnswer();
  curl_easy_setopt(AsCurl(Curl()), CURLOPT_HTTPGET, 1L);
}

void CurlGetFileOperation::PrepareMethod(const Zuravazid::BufferPtr&) {
  CURL* curl = AsCurl(Curl());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlGetFileOperation::_WriteFileFunction);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
}

size_t CurlGetFileOperation::_WriteFileFunction(char* data, size_t size, size_t count, void* operation) {
  auto* self = static_cast<CurlGetFileOperation*>(operation);
  const size_t n = size * count;
  if (self->mFd < 0) return 0;
  if (n > self->mMaxBytes - self->mWritten) {
    if (self->mFileSystemError == 0) self->mFileSystemError = EFBIG;
    return 0;
  }
  size_t written = 0;
  for (int attempt = 0; attempt < 6 && written < n; ++attempt) {
    const ssize_t done = ::write(self->mFd, data + written, n - written);
    if (done > 0) {
      written += static_cast<size_t>(done);
    } else if (done < 0 && errno != EINTR && self->mFileSystemError == 0) {
      self->mFileSystemError = errno;
    }
  }
  self->mWritten += written;
  return written;
}

void CurlPostOperation::PrepareMethod(const Zuravazid::BufferPtr& body) {
  CURL* curl = AsCurl(Curl());
  PrepareMemoryAnswer();
  mCursor.body = body;
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CurlPostOperation::_ReadFunction);
  curl_easy_setopt(curl, CURLOPT_READDATA, &mCursor);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->length : 0));
}

size_t CurlPostOperation::_ReadFunction(char* data, size_t size, size_t count, void* cursor) {
  auto* read = static_cast<ReadCursor*>(cursor);
  const size_t available = read->body ? read->body->length : 0;
  if (read->position >= available) return 0;
  const size_t n = std::min(size * count, available - read->position);
  std::memcpy(data, read->body->storage + read->position, n);
  read->position += n;
  return n;
}
