// The daemon's HTTP and HTTPS client over libcurl: the process-wide transport
// preferences, the remote connections it lends out, the byte buffer of
// request and answer bodies, and the status every request ends with.
//
// Callers: the Tev web-service client (tev/: a connection per call, POST and
// GET into a buffer), and, borrowing connections themselves, the Tev tether
// (one connection for its long poll, interrupted from its stop) and the
// downloads of the self-upgrade and the customer dictionary (GetHttpFile).
//
// Contract:
//  - A request blocks its caller until it ends and never throws for a
//    network, TLS or HTTP failure: it returns a Zuravazid::Status (0 when
//    libcurl finished and the HTTP status was 200..299; 2203 for any other
//    status of the server, or of a proxy that refused the tunnel; see the
//    tables in Zuravazid.cpp for the others). The status is the one libcurl
//    read, so a status line without reason phrase counts as well.
//  - Only http and https reach libcurl; redirects are not followed (a 3xx
//    answer gives 2203). TLS: at least version 1.2, the host name is always
//    checked; "verify peer" off turns off only the certificate chain check.
//    Over HTTPS the CA bundle is "ca-bundle.crt" in the certificates folder
//    of "TovriHarbor".
//  - The only deadline is the caller's time-out (0 or less: none), and it
//    bounds the whole request, however the answer arrives; Interrupt ends a
//    request from another thread at once with 2002.
//  - An answer received into memory (GetHttp, PostHttp) holds at most
//    kMaxAnswerBytes: one announced or grown beyond that stops the transfer
//    with 2106, the bytes up to the cap left in the buffer. Downloads into a
//    file have the caller's limit instead.
//  - A connection takes the preferences in force when it is borrowed; later
//    _SetPreferences calls reach only connections borrowed afterwards.
//
// Threading: the preferences are guarded by one process-wide mutex. A
// connection belongs to one thread at a time; Interrupt is the one operation
// another thread may call. Any number of connections run requests at once.
//
// Secrets: the transport raises no events. With "show progress" on it writes
// one line per request to the filed messages; those lines show the URL
// without user information and with every "auth_key" value as "XXXXX". The
// proxy (which may carry credentials) is never written anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/buffer/KResizableBuffer.h"

class CurlEasyOperation;
class CurlMultiOperation;

class Zuravazid {
 public:
  // The outcome of a request; ErrorString gives each its fixed text.
  enum Status : int {
    kAllIsWell = 0,
    kUncategorised = 2001,
    kEarlyTermination = 2002,  // interrupted
    kLocalTimeout = 2003,      // the caller's deadline passed
    kLocalFileSystem = 2004,   // GetHttpFile could not open or write its file
    kCannotConnect = 2101,
    kBadUrl = 2102,
    kIncompleteTransport = 2103,
    kConnectionClosed = 2104,
    kNetworkTimeout = 2105,
    kAnswerTooLarge = 2106,  // an answer into memory beyond kMaxAnswerBytes
    kSslEngine = 2201,
    kSslCertRejection = 2202,
    kRemoteServerError = 2203,  // an HTTP status outside 200..299, or none
  };

  // The most an answer into memory may hold: far above any answer of the
  // Tev services, far below what would strain the daemon.
  static constexpr uint64_t kMaxAnswerBytes = uint64_t(8) << 20;

  // The bytes of a request or answer body: the platform's growable buffer
  // (`storage`, `capacity`, `length`).
  class Buffer : public KUtilities::ResizableBuffer {
   public:
    using ResizableBuffer::ResizableBuffer;
    // Appends `count` bytes. When the room is short the capacity at least
    // doubles, so an answer that arrives in many blocks is copied a few
    // times in all, not once per block; false (nothing appended) when the
    // room cannot be allocated.
    bool Append(const char* bytes, size_t count);
    std::string Text() const { return std::string(storage ? storage : "", length); }
  };
  using BufferPtr = std::shared_ptr<Buffer>;
  using HeaderList = std::list<std::string>;

  // A borrowed connection: one libcurl easy handle on which its requests run
  // one after the other (libcurl keeps its network connections between them).
  class RemoteConnection {
   public:
    RemoteConnection();
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    // GET into `response` (its earlier content discarded).
    Status GetHttp(const std::string& url, const HeaderList& headers, const BufferPtr& response, int timeout);
    // GET into text; the text stays empty unless the status is 0.
    Status GetHttp(const std::string& url, const HeaderList& headers, std::string& response, int timeout);
    // GET into the file at `path`, opened O_CREAT|O_TRUNC (0644) without
    // following a link at the path: 2004 before anything is sent when it
    // cannot be opened, 2004 after the transfer when a write failed. The
    // file keeps whatever arrived when the download fails.
    Status GetHttpFile(const std::string& url, const HeaderList& headers, const std::string& path, int timeout);
    // GET into the open file `fd` (the caller opens and closes it), at most
    // `maxBytes` bytes of it: a longer body stops the transfer with 2004,
    // as does a failed write.
    Status GetHttpFile(const std::string& url, const HeaderList& headers, int fd, uint64_t maxBytes, int timeout);
    // POST the used bytes of `body` (or the text) and collect the answer.
    Status PostHttp(const std::string& url, const BufferPtr& body, const HeaderList& headers,
                    const BufferPtr& response, int timeout);
    Status PostHttp(const std::string& url, const std::string& body, const HeaderList& headers,
                    const BufferPtr& response, int timeout);

    // Percent-encodes every byte libcurl's escaping encodes; empty on failure.
    void UrlEscape(std::string& text) const;
    void UrlUnescape(std::string& text) const;

    // Ends the running request (any thread); one that arrives while no
    // request runs is forgotten when the next one is prepared.
    void Interrupt();
    // The next request opens a fresh network connection.
    void ForceNewConnection() { mForceNewConnection = true; }
    void VerifyPeer(bool verify) { mVerifyPeer = verify; }
    void ShowProgress(bool show) { mShowProgress = show; }
    void SetProxyInfo(const std::string& proxy, const std::string& scheme);
    // The HTTP status of the last request's answer, -1 when none arrived.
    int LastHttpResult() const;

   private:
    Status Run(const std::shared_ptr<CurlEasyOperation>& operation, int timeout);

    std::shared_ptr<void> mEasyHandle;
    std::unique_ptr<CurlMultiOperation> mMultiOperation;
    std::string mProxy;
    std::string mProxyAuthScheme;
    bool mVerifyPeer = true;
    bool mForceNewConnection = false;
    bool mShowProgress = false;
  };

  // Stores the four preferences; true when any differed from the stored one.
  static bool _SetPreferences(const std::string& proxy, const std::string& proxyAuthScheme, bool showProgress,
                              bool verifyPeer);
  // A new connection with the current preferences through `connection`; 0.
  static int _BorrowConnection(RemoteConnection** connection);
  // Destroys the connection (null accepted).
  static void _ReturnConnection(RemoteConnection* connection);
  static const char* ErrorString(Status status);
  static const char* ErrorString(int status) { return ErrorString(static_cast<Status>(status)); }

  // The status of a finished transfer: interrupted 2002, timed out 2003,
  // else by libcurl's result (92: none, 2001), a finished transfer by its
  // HTTP status (200..299: 0, else 2203). A proxy that refused the tunnel
  // with a status of its own (`connectResult`, 0 or -1 when none) is an error
  // reported by a remote server too: 2203.
  static Status _StatusFor(bool interrupted, bool timedOut, int curlResult, int httpResult, int connectResult = -1);

  // A URL as logs and progress lines may show it: no user information
  // (everything between the scheme and the last "@" goes, since a password
  // may hold "/", "?", "#" or "@": KUrlMasking.h), and every "auth_key"
  // query value
  // "XXXXX".
  static std::string _UrlForLog(const std::string& url);
};
