// A remote connection's requests: GET into memory or a file, POST from
// memory, each one operation driven by the connection's multi operation.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "ZarazOvevOridari/network/CurlOperations.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "platform/filed/KFiledMessages.h"

namespace {

void Progress(bool show, const std::string& text) {
  if (show) KUtilities::FiledMessages::_Message(text, true);
}

}  // namespace

Zuravazid::RemoteConnection::RemoteConnection()
    : mEasyHandle(CurlEasyOperation::_NewHandle()), mMultiOperation(new CurlMultiOperation()) {}

Zuravazid::RemoteConnection::~RemoteConnection() = default;

void Zuravazid::RemoteConnection::SetProxyInfo(const std::string& proxy, const std::string& scheme) {
  mProxy = proxy;
  mProxyAuthScheme = scheme;
}

void Zuravazid::RemoteConnection::Interrupt() { mMultiOperation->Interrupt(); }

int Zuravazid::RemoteConnection::LastHttpResult() const { return mMultiOperation->HttpResult(); }

Zuravazid::Status Zuravazid::RemoteConnection::Run(const std::shared_ptr<CurlEasyOperation>& operation,
                                                   int timeout) {
  if (mForceNewConnection) {
    operation->ForceNewConnection();
    mForceNewConnection = false;
  }
  mMultiOperation->MakeReady(operation, timeout);
  (*mMultiOperation)();
  if (operation->AnswerTooLarge()) return kAnswerTooLarge;
  return _StatusFor(mMultiOperation->Interrupted(), mMultiOperation->TimedOut(), mMultiOperation->CurlResult(),
                    mMultiOperation->HttpResult(), mMultiOperation->ConnectResult());
}

Zuravazid::Status Zuravazid::RemoteConnection::GetHttp(const std::string& url, const HeaderList& headers,
                                                       const BufferPtr& response, int timeout) {
  auto operation = std::make_shared<CurlGetOperation>(mEasyHandle);
  operation->MakeReady(url, mProxy, mProxyAuthScheme, mVerifyPeer, headers, std::make_shared<Buffer>(), response);
  Progress(mShowProgress, "GET begin from " + _UrlForLog(url));
  const Status status = Run(operation, timeout);
  Progress(mShowProgress, "GET complete " + std::to_string(response->length) + " bytes from " + _UrlForLog(url));
  return status;
}

Zuravazid::Status Zuravazid::RemoteConnection::GetHttp(const std::string& url, const HeaderList& headers,
                                                       std::string& response, int timeout) {
  response.clear();
  auto buffer = std::make_shared<Buffer>(1024);
  const Status status = GetHttp(url, headers, buffer, timeout);
  if (status == kAllIsWell) response = buffer->Text();
  return status;
}

Zuravazid::Status Zuravazid::RemoteConnection::GetHttpFile(const std::string& url, const HeaderList& headers,
                                                           const std::string& path, int timeout) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return kLocalFileSystem;
  const Status status = GetHttpFile(url, headers, fd, CurlGetFileOperation::kNoLimit, timeout);
  ::close(fd);
  return status;
}

Zuravazid::Status Zuravazid::RemoteConnection::GetHttpFile(const std::string& url, const HeaderList& headers, int fd,
                                                           uint64_t maxBytes, int timeout) {
  auto operation = std::make_shared<CurlGetFileOperation>(mEasyHandle, fd, maxBytes);
  operation->MakeReady(url, mProxy, mProxyAuthScheme, mVerifyPeer, headers, std::make_shared<Buffer>(),
                       std::make_shared<Buffer>());
  const Status status = Run(operation, timeout);
  return operation->GetFileSystemError() != 0 ? kLocalFileSystem : status;
}

Zuravazid::Status Zuravazid::RemoteConnection::PostHttp(const std::string& url, const BufferPtr& body,
                                                        const HeaderList& headers, const BufferPtr& response,
                                                        int timeout) {
  auto operation = std::make_shared<CurlPostOperation>(mEasyHandle);
  operation->MakeReady(url, mProxy, mProxyAuthScheme, mVerifyPeer, headers, body, response);
  const std::string size = std::to_string(body ? body->length : 0);
  Progress(mShowProgress, "POST begin " + size + " bytes to " + _UrlForLog(url));
  const Status status = Run(operation, timeout);
  Progress(mShowProgress, "POST complete " + size + " bytes to " + _UrlForLog(url));
  return status;
}

Zuravazid::Status Zuravazid::RemoteConnection::PostHttp(const std::string& url, const std::string& body,
                                                        const HeaderList& headers, const BufferPtr& response,
                                                        int timeout) {
  auto buffer = std::make_shared<Buffer>(body.size());
  buffer->Append(body.data(), body.size());
  return PostHttp(url, buffer, headers, response, timeout);
}

void Zuravazid::RemoteConnection::UrlEscape(std::string& text) const {
  char* escaped = curl_easy_escape(static_cast<CURL*>(mEasyHandle.get()), text.data(), static_cast<int>(text.size()));
  text = escaped ? escaped : "";
  curl_free(escaped);
}

void Zuravazid::RemoteConnection::UrlUnescape(std::string& text) const {
  int length = 0;
  char* plain =
      curl_easy_unescape(static_cast<CURL*>(mEasyHandle.get()), text.data(), static_cast<int>(text.size()), &length);
  text = plain ? std::string(plain, static_cast<size_t>(length)) : std::string();
  curl_free(plain);
}
