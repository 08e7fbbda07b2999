// The layer of the HTTP transport that talks to libcurl (Zuravazid.h is its
// only caller).
//
//   CurlEasyOperation     prepares one libcurl easy handle for exactly one
//                         request: what every request shares (TLS, proxy,
//                         headers, user agent, allowed protocols);
//   CurlGetOperation      GET into a memory buffer (at most the answer
//                         limit, Zuravazid::kMaxAnswerBytes unless set);
//   CurlGetFileOperation  GET into an open file descriptor;
//   CurlPostOperation     POST of a memory buffer, answer into memory (as
//                         the GET);
//   CurlMultiOperation    drives one prepared operation to its end on the
//                         calling thread through a short-lived multi handle,
//                         with a deadline and an interrupt, and collects
//                         libcurl's result and the answer's HTTP status.
//
// One request: construct the operation on the connection's handle, MakeReady,
// optionally ForceNewConnection, the multi operation's MakeReady with it and
// the time-out, operator()(), read the outcome, release the operation.
//
// The multi operation waits in curl_multi_poll for at most 0.5 s per pass (or
// until the deadline, whichever comes first), and Interrupt wakes it with
// curl_multi_wakeup, so an interrupt ends a transfer at once and a deadline
// passes within a few milliseconds of its time.
//
// Threading: an operation and a multi operation serve one thread at a time;
// CurlMultiOperation::Interrupt may be called from any thread. Secrets: the
// proxy text may carry credentials; it only reaches libcurl.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZarazOvevOridari/network/Zuravazid.h"

struct curl_slist;

// libcurl's result code of a transfer that has none (never posted "done").
constexpr int kNoCurlResult = 92;

class CurlEasyOperation {
 public:
  using Handle = std::shared_ptr<void>;  // a CURL easy handle

  // A new easy handle, cleaned up by its last owner.
  static Handle _NewHandle();

  CurlEasyOperation();
  explicit CurlEasyOperation(Handle handle);
  virtual ~CurlEasyOperation();
  CurlEasyOperation(const CurlEasyOperation&) = delete;
  CurlEasyOperation& operator=(const CurlEasyOperation&) = delete;

  // Resets the handle and sets it up for one request to `url`: what every
  // request shares, then the operation's method (PrepareMethod). Only the
  // POST operation sends `body`; only the memory operations fill `response`.
  void MakeReady(const std::string& url, const std::string& proxy, const std::string& proxyAuthScheme,
                 bool verifyPeer, const Zuravazid::HeaderList& headers, const Zuravazid::BufferPtr& body,
                 const Zuravazid::BufferPtr& response);
  // Appends one more header line to the prepared request.
  void AddHeaderOverride(const std::string& line);
  // This request does not reuse a network connection libcurl keeps open.
  void ForceNewConnection();
  Handle CurlHandle() const { return mHandle; }
  // The most the answer in memory may hold (before MakeReady); an answer
  // announced or grown beyond it stops the transfer (AnswerTooLarge).
  void LimitAnswer(uint64_t maxBytes) { mMaxAnswerBytes = maxBytes; }
  bool AnswerTooLarge() const { return mAnswerTooLarge; }
  // The answer's HTTP status, -1 when no status line arrived.
  int HttpResult() const;
  // The proxy's answer to a tunnel request, -1 when there was none.
  int ConnectResult() const;
  int CurlResult() const { return mCurlResult; }

  // The CA bundle: "ca-bundle.crt" in the certificates folder of
  // "TovriHarbor", formed once a folder is known; empty until then.
  static std::string _CertFileLocation();

  // libcurl's write callback of the memory operations: appends the block to
  // the operation's response; 0 (which aborts the transfer) when it would
  // take the answer beyond its limit (AnswerTooLarge then says so) or the
  // buffer cannot grow.
  static size_t _WriteToResponse(char* data, size_t size, size_t count, void* operation);

 protected:
  // The method, its body and where its answer goes; this base sets none.
  virtual void PrepareMethod(const Zuravazid::BufferPtr& body) {}
  // The answer into the response buffer, within the limit.
  void PrepareMemoryAnswer();
  void* Curl() const { return mHandle.get(); }

  Handle mHandle;
  Zuravazid::BufferPtr mResponse;
  std::string mUrl;
  curl_slist* mHeaders = nullptr;
  int mCurlResult = kNoCurlResult;
  uint64_t mMaxAnswerBytes = Zuravazid::kMaxAnswerBytes;
  bool mAnswerTooLarge = false;
};

class CurlGetOperation : public CurlEasyOperation {
 public:
  using CurlEasyOperation::CurlEasyOperation;

 protected:
  void PrepareMethod(const Zuravazid::BufferPtr& body) override;
};

class CurlGetFileOperation : public CurlEasyOperation {
 public:
  static constexpr uint64_t kNoLimit = UINT64_MAX;

  // `maxBytes`: the most the file may receive; a longer body is refused.
  explicit CurlGetFileOperation(int fd, uint64_t maxBytes = kNoLimit) : mFd(fd), mMaxBytes(maxBytes) {}
  CurlGetFileOperation(Handle handle, int fd, uint64_t maxBytes = kNoLimit)
      : CurlEasyOperation(std::move(handle)), mFd(fd), mMaxBytes(maxBytes) {}
  // The errno of the first failed write (EINTR excepted), 0 when none;
  // EFBIG when the body went beyond the limit.
  int GetFileSystemError() const { return mFileSystemError; }

  // libcurl's write callback: writes the block to the file, each write
  // tried at most six times in all; the count written. A block that would
  // take the file beyond its limit is not written (0).
  static size_t _WriteFileFunction(char* data, size_t size, size_t count, void* operation);

 protected:
  void PrepareMethod(const Zuravazid::BufferPtr& body) override;

 private:
  int mFd;
  uint64_t mMaxBytes;
  uint64_t mWritten = 0;
  int mFileSystemError = 0;
};

class CurlPostOperation : public CurlEasyOperation {
 public:
  using CurlEasyOperation::CurlEasyOperation;

  // The body and how much of it libcurl has taken.
  struct ReadCursor {
    Zuravazid::BufferPtr body;
    size_t position = 0;
  };
  // libcurl's read callback: the next bytes of the body; 0 at its end.
  static size_t _ReadFunction(char* data, size_t size, size_t count, void* cursor);

 protected:
  void PrepareMethod(const Zuravazid::BufferPtr& body) override;

 private:
  ReadCursor mCursor;
};

class CurlMultiOperation {
 public:
  CurlMultiOperation() = default;
  CurlMultiOperation(std::shared_ptr<CurlEasyOperation> operation, int timeout);
  virtual ~CurlMultiOperation() = default;
  CurlMultiOperation(const CurlMultiOperation&) = delete;
  CurlMultiOperation& operator=(const CurlMultiOperation&) = delete;

  // Clean, then take the operation and the time-out in seconds (0 or less:
  // no deadline).
  void MakeReady(std::shared_ptr<CurlEasyOperation> operation, int timeout);
  // Drops the operation; interrupted and timed out false, results reset.
  void Clean();
  // Runs the transfer to its end, its deadline or an interrupt; nothing
  // escapes: an exception ends the transfer as failed (no libcurl result,
  // no HTTP status), after a debug line (level v, component "Zuravazid")
  // with what it was.
  void operator()();
  // From any thread: the running (or next started) transfer ends at once.
  void Interrupt();

  bool Interrupted() const { return mInterrupted; }
  bool TimedOut() const { return mTimedOut; }
  int CurlResult() const { return mCurlResult; }
  int HttpResult() const { return mHttpResult; }
  int ConnectResult() const { return mConnectResult; }

 protected:
  // One transfer on the multi handle, and its results; a test's own throws.
  virtual void Drive(void* multi);

 private:
  std::shared_ptr<CurlEasyOperation> mOperation;
  int mTimeout = 0;
  std::atomic<bool> mInterrupted{false};
  bool mTimedOut = false;
  int mCurlResult = kNoCurlResult;
  int mHttpResult = -1;
  int mConnectResult = -1;
  // The multi handle while a transfer runs, for Interrupt's wake-up.
  std::mutex mMultiMutex;
  void* mMulti = nullptr;
};
