// The operations on one object of a WebDAV endpoint (KWebDavOps).
//
// Requests travel over the calling thread's cached HTTP session of the
// endpoint (GetNeonSession / ReleaseNeonSession): reused while idle for less
// than the session-cache time, destroyed after a failed request or always
// with "nocachesession".  Every new HTTP session carries the trusted CAs and
// the certificate callback, the credential callback, the pre-send hook
// (User-Agent and Basic authorization), proxy, time-outs, and a progress
// notifier that counts the bytes moved into the run statistics and charges
// them to the run's network throttle.
//
// Files:  KWebDavOpSession.cpp        HTTP sessions, progress
//         KWebDavOpSessionAuth.cpp    credential and certificate callbacks
//         KWebDavOpSessionErrors.cpp  failure decision, error numbers, retry
//                                     advice, upload failure notices
//         KWebDavOpSessionRead.cpp    ranged GET, hashing, close
//         KWebDavOpSessionWrite.cpp   PUT, MODIFY, PATCH-APPLY, truncate
//         KWebDavOpSessionListing.cpp  PROPFIND, answer entries, listing
//                                     and attribute fetch
//         KWebDavOpSessionNamespace.cpp  MOVE, MKCOL, PROPPATCH, links
//         KWebDavOpSessionDelete.cpp  DELETE and its multi-status answer
//
// Every operation answers a KOpResult and never throws.  A failure fires its
// notice once as an engineering-only line, returns the same event, and
// records the failure in the calling thread's error log (module
// "WebDavOps").
//
// Open-file state (mHandle, mHandleFlags, mHandleOffset): a session serves
// one object on one thread at a time; a read marks it open for reading,
// the first written chunk open for writing, and the write position follows
// consecutive chunks.  The state is not locked.
//
// Plain servers (see KWebDavOpSysInfo.h): until the endpoint knows its
// server to be a storage server, uploads use only what a stock WebDAV server
// understands: no compressed body, a whole-file replacement without
// "Content-Range", one ranged PUT per extent instead of MODIFY; a patch and
// a truncating write that would leave a stale tail are refused (retry 5).
//
// Secrets: the authorization header is built from the endpoint's
// credentials in the pre-send hook and never logged; console answers replace
// the endpoint's pair.
#pragma once
#include <neon/ne_request.h>
#include <neon/ne_session.h>
#include <neon/ne_ssl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zadazav/fileops/KFileOps.h"
#include "zadazav/webdav/KWebDavOpSysInfo.h"

class KEvent;
class KWebDavPropResultSet;
class GetDirListingState;

// The data of one HTTP session's progress notifier: the run's throttle and
// the progress last seen per direction (reset by each request).
struct notify_status_userdata {
  std::shared_ptr<KSyncThrottle> mThrottle;
  int64_t mBytesSent = 0;
  int64_t mBytesReceived = 0;
};

class KWebDavOpSession : public KFileOpSession {
 public:
  // (message, code, path, offset, length, range length) -> the fired notice.
  typedef std::function<std::shared_ptr<KEvent>(const std::string&, int32_t, const std::string&, int64_t, int64_t,
                                                int64_t)>
      FailureBuilder;
  typedef std::map<std::string, std::string> HeaderMap;

  // The multi-part boundary of MODIFY bodies.
  static const char kBoundary[];
  // Upper-case extensions whose data is never compressed for transport.
  static const std::set<std::string> _mNoCompressExtensions;

  KWebDavOpSession(SyncObjectInfo::Ptr info, KOpSysInfo::Ptr sysInfo, std::shared_ptr<KSyncThrottle> throttle);
  ~KWebDavOpSession() override;

  // ---- namespace operations
  KOpResult::Ptr CreateSoftLink(const std::string& target) override;
  KOpResult::Ptr CreateHardLink(const std::string& target) override;
  KOpResult::Ptr RemoveLink() override;
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                           IncludeProps includeProps, Compress compress) override;
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override;
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override;
  KOpResult::Ptr RemoveDirectory() override;
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                        DoNotLog doNotLog, AttributesHashes hashes,
                                                        IncludeProps includeProps, Compress compress) override;
  KOpResult::Ptr RemoveFile() override;
  KOpResult::Ptr Rename(const std::string& newPath) override;
  // MOVE with "Overwrite" "T"; a 404 (the source gone) fails.
  KOpResult::Ptr MoveFileOver(const std::string& newPath) override;
  // COPY of the file ("Depth" "0") with "Overwrite" "T": the server copies,
  // nothing passes over the network.
  KOpResult::Ptr CopyFileOver(const std::string& newPath) override;
  KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() override;
  KOpResult::Ptr MakeDirectoryWritable() override;

  // ---- namespace internals
  // One MOVE (or COPY) of the session's object to `newPath`; `overwrite`
  // lets it replace what stands there, `missingIsDone` takes a 404 (the
  // source gone) as done, with an engineering notice.
  KOpResult::Ptr MoveOrCopy(const char* method, const std::string& newPath, bool overwrite, bool missingIsDone);
  // One PROPFIND of `path` (escaped, UTF-8) at `depth`; each answer entry
  // goes to the entry handling while the answer is read.  neon's result (0,
  // 9 for a redirect, another failure); the HTTP status is left in `state`.
  // No notice, no error pushed: the callers report.
  int Propfind(ne_session* session, const std::string& path, GetDirListingState* state, int depth,
               Compress compress);
  // The path of an answer's href (a path, or an absolute URI), as sent.
  static std::string _HrefPath(const char* href);
  // The target of a redirect's `location` (a URI reference, relative or
  // absolute), resolved as RFC 3986 resolves a reference against the URL
  // of the request at `requestPath` (escaped) that the redirect answered:
  // its path, dot segments removed, then "?" and its query when it has one
  // (a fragment is never asked for).  Its scheme, server and port are not
  // kept: a redirect followed is asked of the same server.  Empty when
  // there is none: no location, an empty one, or one that is no URI
  // reference.
  static std::string _RedirectTarget(const std::string& requestPath, const char* location);
  // Whether a redirect's target `path` (escaped, as _RedirectTarget gives
  // it) names the resource requested at `requested` (escaped): equal once
  // both are in the normal form of RFC 3986 (escapes of unreserved
  // characters decoded, hex digits of either case), but for a final "/"
  // that one of them lacks.  A reserved character, "?" or "#" written bare
  // in one and escaped in the other makes another path, and so does a path
  // that a server may read as another (an escaped "/", an escaped "." or
  // ".." segment).  A redirect is followed only to the path requested.
  static bool _NamesRequested(const std::string& requested, const std::string& path);
  static void _ReaddirPropsResultCallback(void* state, const KWebDavPropResultSet& entry);
  static void _ReaddirNoPropsCallback(void* state, const char* uri, const ne_status* status, const char* description);
  // One answer entry: the resource's own entry becomes the state's root
  // information (an attribute fetch's first entry; a listing's first entry
  // whose href names the collection asked for, escapes decoded and a final
  // "/" either way, wherever the answer puts it), every other one a child
  // kept for the listing callback.  A member whose name cannot be taken (a
  // bad escape, a NUL) is dropped with notice 233008.  A listing whose
  // answer has no entry naming the collection, or an entry that is neither
  // the collection nor exactly one component below it (the parent, a
  // sibling, a deeper name, "..", ".", an escaped "/"), hands on nothing of
  // it, and fails with notice 48049 (GetDirectoryListing).
  // Exactly one of `results` and `status` is given.
  static void _ReaddirCallbackImpl(void* state, const char* uri, const KWebDavPropResultSet* results,
                                   const ne_status* status, const char* description);
  // Learns from a regular file's entry whether the server answers the hash
  // property (200) or lacks it (404); the first deciding answer wins.
  void InitHashPropState(const struct stat* st, const KWebDavPropResultSet* results);
  // One PUT with an empty body carrying the link text (a symbolic link in
  // "Properties", a hard link in "FileLink").
  virtual KOpResult::Ptr CreateLink(bool hard, const std::string& target);
  // (code, message, path) -> the notice of one failed deletion.
  typedef std::function<std::shared_ptr<KEvent>(int32_t, const std::string&, const std::string&)> DeleteEventFn;
  // One DELETE of the object (collection form when `isCollection`); a 404
  // is success, a 207 answer fails by its failed members (424 skipped).
  virtual KOpResult::Ptr RemoveItem(bool isCollection, const DeleteEventFn& eventFn);
  static std::shared_ptr<KEvent> CreateDeleteFileKNotice(int32_t code, const std::string& message,
                                                         const std::string& path);
  static std::shared_ptr<KEvent> CreateDeleteDirectoryKNotice(int32_t code, const std::string& message,
                                                              const std::string& path);
  static std::shared_ptr<KEvent> CreateDeleteLinkKNotice(int32_t code, const std::string& message,
                                                         const std::string& path);

  // ---- data
  // One GET with "Range" for one block (at most buffer_size bytes, clipped
  // to the known size).  A read past offset 0 needs a 206 for exactly the
  // range asked.
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override;
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override;
  KOpResult::Ptr CloseFile() override;
  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkSha1, SyncObjectInfo::Ptr info, int64_t fileSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override;
  KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                           Truncate truncate, const std::string& chunkSha1, SyncObjectInfo::Ptr info,
                           int64_t fileSize, Final final, Compress compress, HashMode hashMode,
                           SeekZero seekZero) override;
  KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t offset, int64_t rangeLength,
                              Truncate truncate, SyncObjectInfo::Ptr info, int64_t fileSize, Final final,
                              Compress compress, HashMode hashMode, SeekZero seekZero) override;
  // The storage has no truncate request: always fails (ENOSYS, retry 5)
  // and sends nothing.
  KOpResult::Ptr TruncateFile(int64_t size) override;

  // ---- HTTP sessions and errors
  // The retry advice for an HTTP status; never a retry once the endpoint
  // has a permanent error (a refused server certificate).  The outcome
  // only tells a 401 that refused the request (NE_AUTH; 0 or -1: the
  // request completed on that answer) from one left over from a challenge
  // before a transfer failure (another library error).  A caller that turns
  // a completed answer into a library error passes -1.
  virtual KOpRetrySuggest MapNeonErrorToRetrySuggestion(int outcome, int httpStatus);
  // The retry advice for an answer that arrived whole and was refused (a
  // multi-status body our reader rejects, a property the server would not
  // set): asking again gets the same answer, so no retry unless always_retry.
  KOpRetrySuggest RefusalRetrySuggestion() const;
  // The calling thread's HTTP session for this endpoint; never null.
  virtual ne_session* GetNeonSession();
  // Hands the session back; `destroy` (or "nocachesession") closes it.
  virtual void ReleaseNeonSession(ne_session* session, bool destroy);

  // Sends one upload request of any method through the open-file state.
  KOpResult::Ptr PutFileChunk(const std::string& method, const unsigned char* data, int64_t length,
                              const HeaderMap& extraHeaders, int64_t offset, int64_t rangeLength,
                              const std::string& chunkSha1, Truncate truncate, SyncObjectInfo::Ptr info,
                              int64_t fileSize, Final final, Compress compress, HashMode hashMode,
                              SeekZero seekZero, const FailureBuilder& failureBuilder);
  // Adds `props` (header mode) to the request as "Properties", its line
  // breaks folded; false, and nothing added, when the value would pass the
  // length that servers accept in one header line.
  static bool _AddPropertiesHeader(ne_request* request, const std::string& props);
  // Whether the open-file state has reached its end.
  bool ShouldCloseHandle() const;

  // ---- static helpers (exposed for tests)
  // 0 for a request completed with 2xx; -1 for another status; the library's
  // own error otherwise.
  static int _RemapNetworkErrors(int outcome, ne_request* request);
  // The error number (outcome * 1000 + status) and the printable text.
  static int _GetErrorDetails(int outcome, ne_request* request, ne_session* session, std::string& text);
  // The code of the error-log entry of a request that the server answered
  // with `httpStatus`: ENOSPC for 507 Insufficient Storage (the store has
  // no room for what was asked, as a full disk, so that the engine gives
  // back what a failed copy holds there), else `otherwise`.
  static int64_t _ErrorLogCode(int httpStatus, int64_t otherwise);
  // Pushes the entry of a failed upload; `httpStatus` as _ErrorLogCode's.
  static void _PushError(const std::string& operation, const std::string& text, const std::string& path,
                         int httpStatus);
  static std::shared_ptr<KEvent> _PutError(const std::string& message, int32_t code, const std::string& path,
                                           int64_t offset, int64_t length, int64_t rangeLength);
  static std::shared_ptr<KEvent> _PatchError(const std::string& message, int32_t code, const std::string& path,
                                             int64_t offset, int64_t length, int64_t rangeLength);
  static std::shared_ptr<KEvent> _MultiPutError(const std::string& message, int32_t code, const std::string& path,
                                                int64_t offset, int64_t length, int64_t rangeLength);
  static bool _ShouldSkipFileForCompression(const std::string& path);
  // "bytes FIRST-LAST/TOTAL".
  static std::string _Range(int64_t first, int64_t length, int64_t total);
  static std::string _AppendRange(const std::string& text, int64_t first, int64_t length, int64_t total);
  // Parses "bytes FIRST-LAST/..." with overflow checks; false for any other
  // form or a last before the first.
  static bool _ParseContentRange(const char* value, int64_t& first, int64_t& last);
  // The MODIFY body of `extents` for a file of `fileSize` bytes.
  static std::vector<unsigned char> _BuildMultiPartBody(const std::vector<KOpPutExtent>& extents, int64_t fileSize);
  // The retry advice of an HTTP status with the given always-retry setting.
  static KOpRetrySuggest _RetryForStatus(int httpStatus, bool alwaysRetry);

  static void _DestroyNeonSession(ne_session* session);
  static void NotifyStatusCallback(void* userdata, ne_session_status status, const ne_session_status_info* info);
  static void preSendCallback(ne_request* request, void* userdata, ne_buffer* header);
  static int AuthorizationCallback(void* userdata, const char* realm, int attempt, char* username, char* password);
  static int ProxyAuthorizationCallback(void* userdata, const char* realm, int attempt, char* username,
                                        char* password);
  static int SSLVerifyCallback(void* userdata, int failures, const ne_ssl_certificate* certificate);
  // What the library's verification failure bits say, every one of them.
  static std::string _CertificateFailureText(int failures);

  const KWebDavOpSysInfo::Ptr& GetWebDavSysInfo() const { return mSysInfo; }
  int32_t GetHandle() const { return mHandle; }
  uint32_t GetHandleFlags() const { return mHandleFlags; }
  int64_t GetHandleOffset() const { return mHandleOffset; }

 private:
  // The request of one upload, or null when its range is refused (the
  // failure builder's notice is then fired and left in `refusal`).
  // `propertiesFollow` is set when the properties were too long for the
  // request's header and must follow in a PROPPATCH.
  ne_request* GetPutFileRequest(ne_session* httpSession, const std::string& method, const std::string& path,
                                const unsigned char* data, int64_t length, const HeaderMap& extraHeaders,
                                int64_t offset, int64_t rangeLength, const std::string& chunkSha1,
                                std::shared_ptr<std::vector<unsigned char>> compressedBody, Truncate truncate,
                                SyncObjectInfo::Ptr info, int64_t fileSize, Final final, Compress compress,
                                HashMode hashMode, SeekZero seekZero, const FailureBuilder& failureBuilder,
                                std::shared_ptr<KEvent>* refusal, bool* propertiesFollow);
  // The size the server reports for the object (HEAD), -1 when unknown.
  int64_t GetServerSize(const std::string& path);
  // The object's size as its info records it.
  int64_t GetKnownSize() const;
  std::string GetLocalizedPath(bool directory) const;

  KWebDavOpSysInfo::Ptr mSysInfo;
  int32_t mHandle;
  uint32_t mHandleFlags;
  int64_t mHandleOffset;
};
