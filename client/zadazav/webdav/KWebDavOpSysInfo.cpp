#include "zadazav/webdav/KWebDavOpSysInfo.h"

#include <libxml/parser.h>
#include <neon/ne_alloc.h>
#include <neon/ne_socket.h>
#include <neon/ne_utils.h>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/dirs/KDirectories.h"
#include "platform/uri/KWebUrl.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace kwebdav {
short EventComponent() {
  static const short id = KEventPublisher::_FindOrCreateComponent("fileops/webdav");
  return id;
}
const char kSourceFile[] = "KWebDavOps.cpp";
const char kModule[] = "WebDavOps";
}  // namespace kwebdav

namespace {

// Registered before main runs, as every component of the engine.
const short gRegistered = kwebdav::EventComponent();

const char kUserAgentToken[] = "kzadazav/6.0.1610";
const char kCertFileName[] = "ca-bundle.crt";
// The CA file could not be read: family 198000, offset 6, the file's path.
const long long kCAFileNotice = 198000;
const long long kCAFileOffset = 6;

std::once_flag gCertFileOnce;
std::string gCertFileLocation;

void ConstructCertFileLocation() {
  std::call_once(gCertFileOnce, [] {
    std::string dir;
    KUtilities::GetCertsDirectory("TovriHarbor", dir);
    if (!dir.empty()) gCertFileLocation = dir + "/" + kCertFileName;
  });
}

// Percent-decoded text (its escapes were checked by the URL reader).
std::string Unescape(const std::string& text) {
  char* decoded = ne_path_unescape(text.c_str());
  if (!decoded) return text;
  std::string result(decoded);
  ne_free(decoded);
  return result;
}

}  // namespace

std::mutex KWebDavOpSysInfo::mNeonMutex;
int KWebDavOpSysInfo::mNeonUsers = 0;

KNeonSessionInfo::~KNeonSessionInfo() { KWebDavOpSession::_DestroyNeonSession(mSession); }

KWebDavOpSysInfo::KWebDavOpSysInfo(const std::string& url, const std::string& rawUrl, const KSyncConfig& config)
    : KRealOpSysInfo(url, rawUrl),
      mTimeout(static_cast<uint32_t>(config.GetTimeout())),
      mKeepaliveDisabled(config.GetKeepaliveDisabled()),
      mKeepaliveTime(static_cast<uint32_t>(config.GetKeepaliveTime())),
      mKeepaliveIdle(static_cast<uint32_t>(config.GetKeepaliveIdle())),
      mKeepaliveCount(static_cast<uint32_t>(config.GetKeepaliveCount())),
      mKeepaliveInterval(static_cast<uint32_t>(config.GetKeepaliveInterval())),
      mSendBuffer(static_cast<uint32_t>(config.GetSendBuffer())),
      mReceiveBuffer(static_cast<uint32_t>(config.GetReceiveBuffer())),
      mShouldCompressGet(config.GetShouldCompressGet()),
      mShouldCompressPropfind(config.GetShouldCompressPropfind()),
      mShouldTransportCompress(config.GetShouldTransportCompress()),
      mShouldTransportCompressWithByteRanges(config.GetShouldTransportCompressWithByteRanges()),
      mReadWriteBufferSize(config.GetReadWriteBufferSize()),
      mUserAgentHeader(_GetUserAgentHeader(config)),
      mAlwaysRetry(config.GetAlwaysRetry()),
      mMaxChangedRangesLength(0),
      mMaxListingEntries(config.GetMaxListingEntries()) {
  {
    std::lock_guard<std::mutex> lock(mNeonMutex);
    if (mNeonUsers == 0) {
      ne_sock_init();
      // neon parses its answers with libxml2, whose global state must be set
      // up once before threads make parsers: left to the first parser of
      // each worker, two workers racing there can wait on its mutex for
      // good.  Calling it again later is harmless.
      xmlInitParser();
    }
    ++mNeonUsers;
  }
  SetProxyInfo(config.GetProxyHost(), config.GetProxyPort());
  SetPasswordFile(config.GetPasswordFile());
  SetAllowConsolePrompts(config.GetAllowWebdavConsolePrompts());
  SetEnableWebDavExtensions(config.GetEnableWebdavExtensions());
  SetAcceptAnySSLCertificate(config.GetAcceptAnySSLCertificate());
  SetCACertPath(config.GetCertPath());
  SetSessionCacheMicroSecs(static_cast<unsigned long long>(config.GetSessionCacheMicroSecs()));
  SetNoSessionCache(config.GetDoNotCacheSessions());
}

KWebDavOpSysInfo::~KWebDavOpSysInfo() {
  // This thread's cached session goes before the socket layer does.
  mNeonSessionInfo.reset();
  std::lock_guard<std::mutex> lock(mNeonMutex);
  if (--mNeonUsers == 0) ne_sock_exit();
}

int KWebDavOpSysInfo::_GetNeonUsers() {
  std::lock_guard<std::mutex> lock(mNeonMutex);
  return mNeonUsers;
}

void KWebDavOpSysInfo::SetProxyInfo(const std::string& host, int port) {
  mProxyHost = host;
  mProxyPort = port;
}

void KWebDavOpSysInfo::SetUserAuthInfo(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mCredentialsMutex);
  mUsername = user;
  mPassword = password;
}

std::string KWebDavOpSysInfo::GetUsername() const {
  std::lock_guard<std::mutex> lock(mCredentialsMutex);
  return mUsername;
}

std::string KWebDavOpSysInfo::GetPassword() const {
  std::lock_guard<std::mutex> lock(mCredentialsMutex);
  return mPassword;
}

void KWebDavOpSysInfo::SetAllowBadSSLConnect(bool on) {
  std::lock_guard<std::mutex> lock(mCertMutex);
  mAllowBadSSLConnect = on;
}

void KWebDavOpSysInfo::SetAlreadyCheckedSSL(bool on) {
  std::lock_guard<std::mutex> lock(mCertMutex);
  mAlreadyCheckedSSL = on;
}

bool KWebDavOpSysInfo::GetAllowBadSSLConnect() const {
  std::lock_guard<std::mutex> lock(mCertMutex);
  return mAllowBadSSLConnect;
}

bool KWebDavOpSysInfo::GetAlreadyCheckedSSL() const {
  std::lock_guard<std::mutex> lock(mCertMutex);
  return mAlreadyCheckedSSL;
}

KWebDavOpSysInfo::SSLDecision KWebDavOpSysInfo::GetSSLDecision() const {
  std::lock_guard<std::mutex> lock(mCertMutex);
  SSLDecision decision;
  decision.mChecked = mAlreadyCheckedSSL;
  decision.mAllow = mAllowBadSSLConnect;
  decision.mPinned = mPinnedCertificate;
  return decision;
}

void KWebDavOpSysInfo::SetSSLDecision(bool allow, const std::string& pinned) {
  std::lock_guard<std::mutex> lock(mCertMutex);
  mAllowBadSSLConnect = allow;
  mAlreadyCheckedSSL = true;
  mPinnedCertificate = allow ? pinned : std::string();
}

int KWebDavOpSysInfo::ParseUrl() {
  // Exactly as written, or not at all: a lenient reading (a port "8443x" as
  // 8443, a query dropped) would send the data to another place.
  KUtilities::WebUrl url;
  const std::string reason = KUtilities::ReadWebUrl(GetURL(), &url);
  if (!reason.empty()) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(),
               "The URL \"" + KUtilities::WebUrlShown(GetURL()) + "\" cannot be read: " + reason);
    return -1;
  }
  mUseSSL = url.tls;
  mPort = url.port;
  mHostname = url.host;
  mPath = Unescape(url.path);
  if (mPath.back() != '/') mPath += '/';
  if (!url.userinfo.empty()) {
    const std::string::size_type colon = url.userinfo.find(':');
    std::lock_guard<std::mutex> lock(mCredentialsMutex);
    if (colon == std::string::npos) {
      mUsername = Unescape(url.userinfo);
    } else {
      mUsername = Unescape(url.userinfo.substr(0, colon));
      mPassword = Unescape(url.userinfo.substr(colon + 1));
    }
  }
  return 0;
}

int KWebDavOpSysInfo::Initialize(KShutdownFnList&) {
  if (GetURL().empty()) return -1;
  if (ParseUrl() != 0) return -1;
  if (!ne_has_support(NE_FEATURE_SSL) || !ne_has_support(NE_FEATURE_TS_SSL)) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(),
               "ERROR: libneon must have both SSL support and thread safe SSL enabled.");
    return -1;
  }
  if (!mPasswordFile.empty()) {
    if (KWebDavUtils::ParseWebdavPasswordFile(mPasswordFile, mPasswordMap) != 0) return -1;
    if (GetPassword().empty()) {
      auto entry = mPasswordMap.find(mHostname);
      if (entry != mPasswordMap.end()) SetUserAuthInfo(entry->second.first, entry->second.second);
    }
  }
  if (mCACertPath.empty()) {
    ConstructCertFileLocation();
    mCACertPath = gCertFileLocation;
  }
  // Certificates matter only to a server reached over TLS: a plain http
  // endpoint neither reads the file nor warns that it is missing.
  if (mUseSSL && !mCACertPath.empty() && _ReadCACertificates(mCACertPath, mCAList) < 0) {
    KNotice::_FireVariant(kCAFileNotice, KTranslationNone, kCAFileOffset,
                          KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, __LINE__), {mCACertPath});
    // The run goes on without the certificates it was to check the server
    // with: it ends with warnings.
    KSyncStats::GetInstance()->IncrementOtherWarnings();
    if (mAcceptAnySSLCertificate) {
      KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "Continuing since allow any certificate requested.");
    }
  }
  mInitialized = true;
  return 0;
}

std::string KWebDavOpSysInfo::LocalizePath(const std::string& path, bool localized, bool directory) const {
  std::string result;
  if (localized) {
    result = path;
  } else {
    std::string full = mPath;
    if (!full.empty() && !path.empty() && full.back() == '/' && path.front() == '/') full.pop_back();
    full += path;
    char* escaped = ne_path_escape(full.c_str());
    result = escaped ? escaped : "";
    ne_free(escaped);
  }
  if (!result.empty()) {
    if (directory) {
      if (result.back() != '/') result += '/';
    } else if (result.size() > 1 && result.back() == '/') {
      // The server's top collection is "/" as a file too: an empty path
      // is no request a server answers.
      result.pop_back();
    }
  }
  return result;
}

bool KWebDavOpSysInfo::GetRootName(std::string* name) const {
  size_t start = 0, length = 0;
  if (!_SplitRootName(mPath, '/', &start, &length)) return false;
  *name = mPath.substr(start, length);
  return true;
}

bool KWebDavOpSysInfo::GetBesideRootPath(const std::string& name, std::string* path) const {
  size_t start = 0, length = 0;
  if (name.empty() || name.find('/') != std::string::npos || !_SplitRootName(mPath, '/', &start, &length))
    return false;
  char* escaped = ne_path_escape((mPath.substr(0, start) + name).c_str());
  if (!escaped) return false;
  *path = escaped;
  ne_free(escaped);
  return true;
}

std::string KWebDavOpSysInfo::GetPartialPath(const std::string& path, int start, int& end, bool first) const {
  if (first) {
    end = 1;
    return "/";
  }
  end = 0;
  const std::string::size_type slash = path.find('/', start < 0 ? 0 : static_cast<std::string::size_type>(start));
  if (slash == std::string::npos) return "";
  end = static_cast<int>(slash + 1);
  return path.substr(0, slash + 1);
}

std::shared_ptr<KNeonSessionInfo> KWebDavOpSysInfo::GetNeonSessionInfo() {
  if (!mNeonSessionInfo.get()) mNeonSessionInfo.reset(new KNeonSessionInfoHandle);
  KNeonSessionInfoHandle* handle = mNeonSessionInfo.get();
  if (!handle->mInfo) handle->mInfo = std::make_shared<KNeonSessionInfo>(mNoSessionCache);
  return handle->mInfo;
}

std::string KWebDavOpSysInfo::_GetUserAgentHeader(const KSyncConfig& config) {
  std::string agent = kUserAgentToken;
  for (const std::string& extra : config.GetUserAgents()) agent += " " + extra;
  return agent;
}
