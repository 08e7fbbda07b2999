// The facts and shared state of one WebDAV endpoint (KWebDavOps): the parsed
// URL, the credentials, the proxy, the trusted CA certificates and the
// endpoint's decision about a failing server certificate, time-outs,
// keep-alive and socket-buffer settings, compression choices, the
// User-Agent, the session-cache age, each worker thread's cached HTTP
// session, and what has been learnt about the server.
//
// Made by the endpoint from the engine configuration; Initialize (once, on
// the set-up thread, before any session) parses the URL, checks the HTTP
// library, reads the password file and loads the CA list.  Afterwards it is
// shared read-only by every session and worker thread, except:
//   - the credentials, replaced as a pair by a console answer
//     (SetUserAuthInfo) under mCredentialsMutex;
//   - the certificate decision, taken once under mCertMutex;
//   - the hash-property state (guarded by its own mutex) and the
//     storage-server flag (atomic), learnt from server answers.
//
// Plain servers: a stock WebDAV server ignores the storage headers
// ("Properties", "FileTruncate", gzip bodies with ranges, MODIFY,
// PATCH-APPLY).  The endpoint treats its server as plain until an upload
// answer carries "Bytes-Used" (LearnStorageServer); with the WebDAV
// extensions disabled it stays plain.
//
// Secrets: the password (from the URL, the password file or a console
// answer) is kept here only; it is never logged, and GetURL is not shown:
// the raw URL (without user information) is.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/thread/tss.hpp>
#include <neon/ne_uri.h>

#include "zadazav/fileops/KRealOps.h"

struct ne_session_s;
class KSyncConfig;

// Whether the server gives the hash property in PROPFIND answers.
enum KWebDavOpsIncludeProps : int32_t {
  INCLUDE_PROPS_UNKNOWN = 0,  // not yet determined
  INCLUDE_PROPS_HASH = 1,     // it does
  INCLUDE_PROPS_NO_HASH = 2,  // it does not: stop asking
};

// One thread's cached HTTP session for one endpoint.  The destructor
// destroys the session.
class KNeonSessionInfo {
 public:
  explicit KNeonSessionInfo(bool noCache) : mNoCache(noCache) {}
  virtual ~KNeonSessionInfo();

  ne_session_s* mSession = nullptr;
  // Microseconds since local midnight at the last release; 0 while the
  // session has not been released since it was made.
  uint64_t mLastReleaseUSecs = 0;
  bool mNoCache;
};

// What the per-thread slot holds; deleting it (at thread end) releases the
// record.
struct KNeonSessionInfoHandle {
  std::shared_ptr<KNeonSessionInfo> mInfo;
};

namespace kwebdav {
// The event component of every notice and debug line of the WebDAV back end.
short EventComponent();
// The source name the back end's notices show.
extern const char kSourceFile[];
// The module word of its error-log entries.
extern const char kModule[];
}  // namespace kwebdav

class KWebDavOpSysInfo : public KRealOpSysInfo {
 public:
  typedef std::shared_ptr<KWebDavOpSysInfo> Ptr;
  typedef std::map<std::string, std::pair<std::string, std::string>> PasswordMap;

  KWebDavOpSysInfo(const std::string& url, const std::string& rawUrl, const KSyncConfig& config);
  ~KWebDavOpSysInfo() override;

  bool IsRemoteNetworkFileStore() const override { return true; }
  char GetSlashChar() const override { return '/'; }
  URLType GetType() const override { return URL_TYPE_WEBDAV; }
  int64_t GetSupportedProps() const override { return 255; }
  // The request path of `path`: as given when localized, else under the
  // collection path, percent-escaped; with `directory` ending in "/", else
  // without a final "/" (the top collection "/" keeps its one).
  std::string LocalizePath(const std::string& path, bool localized, bool directory) const override;
  // The last name of the collection path (unescaped), and the request path
  // of `name` in the collection that holds it (escaped).
  bool GetRootName(std::string* name) const override;
  bool GetBesideRootPath(const std::string& name, std::string* path) const override;
  // With `first`: "/" (end 1).  Else the path through the first "/" at or
  // after `start` (end past it), or the empty text (end 0).
  std::string GetPartialPath(const std::string& path, int start, int& end, bool first) const override;

  virtual void SetProxyInfo(const std::string& host, int port);
  // Replaces the pair as a unit (console answers).
  virtual void SetUserAuthInfo(const std::string& user, const std::string& password);
  virtual void SetPasswordFile(const std::string& path) { mPasswordFile = path; }
  virtual void SetCACertPath(const std::string& path) { mCACertPath = path; }
  virtual void SetSessionCacheMicroSecs(unsigned long long micros) { mSessionCacheMicroSecs = micros; }
  virtual void SetAllowConsolePrompts(bool on) { mAllowConsolePrompts = on; }
  virtual void SetAcceptAnySSLCertificate(bool on) { mAcceptAnySSLCertificate = on; }
  virtual void SetNoSessionCache(bool on) { mNoSessionCache = on; }
  virtual void SetAllowBadSSLConnect(bool on);
  virtual void SetAlreadyCheckedSSL(bool on);
  // Whether a proxy is named (a word of a debug line only).
  virtual bool UseProxy() const { return !mProxyHost.empty() && mProxyPort != 0; }
  virtual std::string GetUsername() const;
  virtual std::string GetPassword() const;
  virtual std::string GetHostname() const { return mHostname; }
  virtual uint32_t GetPort() const { return mPort; }
  virtual std::string GetProxyHost() const { return mProxyHost; }
  // Whether sessions go through the proxy (host set, port above 0).
  virtual bool GetUseProxy() const { return !mProxyHost.empty() && mProxyPort > 0; }
  virtual bool GetUseSSL() const { return mUseSSL; }
  virtual int GetProxyPort() const { return mProxyPort; }
  virtual bool GetAcceptAnySSLCertificate() const { return mAcceptAnySSLCertificate; }
  virtual bool GetAllowConsolePrompts() const { return mAllowConsolePrompts; }
  virtual const std::list<std::string>& GetCAList() const { return mCAList; }
  virtual bool GetAllowBadSSLConnect() const;
  virtual bool GetAlreadyCheckedSSL() const;
  virtual unsigned long long GetSessionCacheMicroSecs() const { return mSessionCacheMicroSecs; }
  virtual void SetEnableWebDavExtensions(bool on) { mEnableWebDavExtensions = on; }
  virtual bool GetEnableWebDavExtensions() const { return mEnableWebDavExtensions; }
  virtual void SetPropfindHashPropState(KWebDavOpsIncludeProps state) { mPropfindHashPropState = state; }
  virtual KWebDavOpsIncludeProps GetPropfindHashPropState() const { return mPropfindHashPropState; }
  virtual std::mutex& GetPropfindHashPropStateMutex() { return mPropfindHashPropStateMutex; }
  // 0, or -1 when the URL cannot be read exactly (platform/uri/KWebUrl.h:
  // the reason goes to the debug log), the library lacks
  // thread-safe TLS, or the password file cannot be read.  A CA file that
  // cannot be read raises notice 198006 and does not fail.
  virtual int Initialize(KShutdownFnList& shutdownList);
  virtual int ParseUrl();

  // The certificate decision, read and written as a unit: whether it was
  // taken, what it was, and the certificate accepted (exported form), which
  // alone an acceptance covers.
  struct SSLDecision {
    bool mChecked = false;
    bool mAllow = false;
    std::string mPinned;
  };
  SSLDecision GetSSLDecision() const;
  void SetSSLDecision(bool allow, const std::string& pinned);
  // True exactly once per endpoint: the first time credentials go to a
  // server over plain http.
  bool TakePlainAuthWarning() { return !mPlainAuthWarned.exchange(true); }

  // The server counts as a storage server once an upload answer carried
  // "Bytes-Used" and the extensions are on; otherwise as a plain one.
  bool IsStorageServer() const { return mEnableWebDavExtensions && mStorageServer.load(std::memory_order_acquire); }
  void LearnStorageServer() { mStorageServer.store(true, std::memory_order_release); }
  // Only the storage server keeps hard links; a plain one would store an
  // empty file.
  bool GetHardLinksSupported() const override { return IsStorageServer(); }

  bool IsInitialized() const { return mInitialized; }
  const std::string& GetPath() const { return mPath; }
  const std::string& GetPasswordFile() const { return mPasswordFile; }
  const std::string& GetCACertPath() const { return mCACertPath; }
  bool GetNoSessionCache() const { return mNoSessionCache; }
  uint32_t GetTimeout() const { return mTimeout; }
  bool GetKeepaliveDisabled() const { return mKeepaliveDisabled; }
  uint32_t GetKeepaliveTime() const { return mKeepaliveTime; }
  uint32_t GetKeepaliveIdle() const { return mKeepaliveIdle; }
  uint32_t GetKeepaliveCount() const { return mKeepaliveCount; }
  uint32_t GetKeepaliveInterval() const { return mKeepaliveInterval; }
  uint32_t GetSendBuffer() const { return mSendBuffer; }
  uint32_t GetReceiveBuffer() const { return mReceiveBuffer; }
  bool GetShouldCompressGet() const { return mShouldCompressGet; }
  bool GetShouldCompressPropfind() const { return mShouldCompressPropfind; }
  bool GetShouldTransportCompress() const { return mShouldTransportCompress; }
  bool GetShouldTransportCompressWithByteRanges() const { return mShouldTransportCompressWithByteRanges; }
  // The most bytes one read asks for (the engine's buffer size).
  int64_t GetReadWriteBufferSize() const { return mReadWriteBufferSize; }
  const std::string& GetUserAgentHeader() const { return mUserAgentHeader; }
  bool GetAlwaysRetry() const { return mAlwaysRetry; }
  int64_t GetMaxChangedRangesLength() const { return mMaxChangedRangesLength; }
  // The most members one collection's listing may hold (max_listing_entries).
  uint64_t GetMaxListingEntries() const { return mMaxListingEntries; }

  // The calling thread's cached-session record, made when missing.
  std::shared_ptr<KNeonSessionInfo> GetNeonSessionInfo();

  // "kzadazav/6.0.1610" and each configured user agent, blank-separated.
  static std::string _GetUserAgentHeader(const KSyncConfig& config);
  // Appends each PEM certificate of the file, as Base64 of its DER form, to
  // `certificates`; the count appended, or -1 when the file cannot be read
  // or is empty (KWebDavOpSysInfoCertificates.cpp).
  static int _ReadCACertificates(const std::string& path, std::list<std::string>& certificates);
  // How many endpoints hold the HTTP library's socket layer.
  static int _GetNeonUsers();

 private:
  std::string mHostname;
  uint32_t mPort = 80;
  bool mUseSSL = false;
  std::string mPath;
  mutable std::mutex mCredentialsMutex;  // guards the pair below
  std::string mUsername;
  std::string mPassword;
  std::string mPasswordFile;
  mutable std::mutex mCertMutex;  // guards the decision pair below
  bool mAllowBadSSLConnect = false;
  bool mAlreadyCheckedSSL = false;
  std::string mPinnedCertificate;
  std::atomic<bool> mPlainAuthWarned{false};
  std::string mProxyHost;
  int mProxyPort = -1;
  bool mAllowConsolePrompts = false;
  bool mAcceptAnySSLCertificate = false;
  PasswordMap mPasswordMap;
  std::string mCACertPath;
  std::list<std::string> mCAList;
  // network settings
  uint32_t mTimeout;
  bool mKeepaliveDisabled;
  uint32_t mKeepaliveTime;
  uint32_t mKeepaliveIdle;
  uint32_t mKeepaliveCount;
  uint32_t mKeepaliveInterval;
  uint32_t mSendBuffer;
  uint32_t mReceiveBuffer;
  bool mShouldCompressGet;
  bool mShouldCompressPropfind;
  bool mShouldTransportCompress;
  bool mShouldTransportCompressWithByteRanges;
  int64_t mReadWriteBufferSize;
  std::string mUserAgentHeader;
  unsigned long long mSessionCacheMicroSecs = 0;
  bool mAlwaysRetry;
  bool mInitialized = false;
  bool mEnableWebDavExtensions = true;
  std::mutex mPropfindHashPropStateMutex;
  KWebDavOpsIncludeProps mPropfindHashPropState = INCLUDE_PROPS_UNKNOWN;
  bool mNoSessionCache = false;
  boost::thread_specific_ptr<KNeonSessionInfoHandle> mNeonSessionInfo;
  int64_t mMaxChangedRangesLength;
  uint64_t mMaxListingEntries;
  std::atomic<bool> mStorageServer{false};

  static std::mutex mNeonMutex;
  static int mNeonUsers;
};
