#include "zadazav/webdav/KWebDavOpSession.h"

#include <neon/ne_auth.h>
#include <neon/ne_ssl.h>
#include <sys/time.h>

#include <ctime>

#include "platform/kassert.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/throttle/KSyncThrottle.h"
#include "zadazav/webdav/neon/KNeonAdapter.h"

namespace {

const char kNotifyKey[] = "notifystatus";

// Microseconds since local midnight.
uint64_t CurrentTimeUSecs() {
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  struct tm local = {};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  const uint64_t sinceMidnight = static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
  return sinceMidnight * 1000000 + static_cast<uint64_t>(now.tv_usec);
}

}  // namespace

const char KWebDavOpSession::kBoundary[] = "separator";

const std::set<std::string> KWebDavOpSession::_mNoCompressExtensions = {
    "7Z", "7ZIP", "ARC", "DEP", "GZ", "JPG", "MOV", "MP3", "MP4", "MPG",
    "PKG", "RAR", "RM", "SIT", "SITX", "SWF", "WMV", "ZIP", "ZIPX", "ZLIB"};

KWebDavOpSession::KWebDavOpSession(SyncObjectInfo::Ptr info, KOpSysInfo::Ptr sysInfo,
                                   std::shared_ptr<KSyncThrottle> throttle)
    : KFileOpSession(std::move(info), std::move(throttle)),
      mSysInfo(std::dynamic_pointer_cast<KWebDavOpSysInfo>(sysInfo)),
      mHandle(-1),
      mHandleFlags(0),
      mHandleOffset(0) {
  kassert(mSysInfo);
}

KWebDavOpSession::~KWebDavOpSession() {}

ne_session* KWebDavOpSession::GetNeonSession() {
  std::shared_ptr<KNeonSessionInfo> record = mSysInfo->GetNeonSessionInfo();
  if (record->mSession) {
    const uint64_t idle = CurrentTimeUSecs() - record->mLastReleaseUSecs;
    if (idle < mSysInfo->GetSessionCacheMicroSecs()) return record->mSession;
    _DestroyNeonSession(record->mSession);
    record->mSession = nullptr;
    record->mLastReleaseUSecs = 0;
  }
  KWebDavOpSysInfo* info = mSysInfo.get();
  ne_session* session = tovrineon::ne_session_create(info->GetUseSSL() ? "https" : "http",
                                                     info->GetHostname().c_str(), info->GetPort());
  kassert(session);
  if (info->GetUseSSL()) {
    ne_ssl_trust_default_ca(session);
    for (const std::string& text : info->GetCAList()) {
      if (ne_ssl_certificate* cert = ne_ssl_cert_import(text.c_str())) {
        ne_ssl_trust_cert(session, cert);
        ne_ssl_cert_free(cert);
      }
    }
    ne_ssl_set_verify(session, SSLVerifyCallback, info);
  }
  ne_set_server_auth(session, AuthorizationCallback, info);
  // After the library's own authentication hook, so that ours can see
  // whether it added a header already.
  ne_hook_pre_send(session, preSendCallback, info);
  if (info->GetUseProxy()) {
    ne_session_proxy(session, info->GetProxyHost().c_str(), static_cast<unsigned>(info->GetProxyPort()));
    ne_set_proxy_auth(session, ProxyAuthorizationCallback, info);
  }
  if (info->GetTimeout() > 0) {
    ne_set_read_timeout(session, static_cast<int>(info->GetTimeout()));
    ne_set_connect_timeout(session, static_cast<int>(info->GetTimeout()));
  }
  if (!info->GetKeepaliveDisabled()) {
    tovrineon::ne_set_keepalive(session, info->GetKeepaliveTime());
    tovrineon::ne_set_keepalive_idle(session, info->GetKeepaliveIdle());
    tovrineon::ne_set_keepalive_count(session, info->GetKeepaliveCount());
    tovrineon::ne_set_keepalive_interval(session, info->GetKeepaliveInterval());
  } else {
    tovrineon::ne_set_keepalive_system_default(session);
  }
  tovrineon::ne_set_send_buffer(session, info->GetSendBuffer());
  tovrineon::ne_set_receive_buffer(session, info->GetReceiveBuffer());
  auto* notify = new notify_status_userdata;
  notify->mThrottle = mThrottle;
  ne_set_notifier(session, NotifyStatusCallback, notify);
  ne_set_session_private(session, kNotifyKey, notify);
  record->mSession = session;
  return session;
}

void KWebDavOpSession::ReleaseNeonSession(ne_session* session, bool destroy) {
  if (!session) return;
  std::shared_ptr<KNeonSessionInfo> record = mSysInfo->GetNeonSessionInfo();
  if (record->mNoCache) destroy = true;
  if (destroy) {
    _DestroyNeonSession(session);
    if (record->mSession == session) record->mSession = nullptr;
    record->mLastReleaseUSecs = 0;
  } else {
    record->mLastReleaseUSecs = CurrentTimeUSecs();
  }
}

void KWebDavOpSession::_DestroyNeonSession(ne_session* session) {
  if (!session) return;
  if (auto* notify = static_cast<notify_status_userdata*>(ne_get_session_private(session, kNotifyKey))) {
    ne_set_notifier(session, nullptr, nullptr);
    delete notify;
  }
  ne_session_destroy(session);
}

void KWebDavOpSession::NotifyStatusCallback(void* userdata, ne_session_status status,
                                            const ne_session_status_info* info) {
  auto* notify = static_cast<notify_status_userdata*>(userdata);
  if (!notify || !info) return;
  int64_t* last = nullptr;
  bool sending = false;
  if (status == ne_status_sending) {
    last = &notify->mBytesSent;
    sending = true;
  } else if (status == ne_status_recving) {
    last = &notify->mBytesReceived;
  } else {
    return;
  }
  const int64_t progress = static_cast<int64_t>(info->sr.progress);
  if (progress > *last) {
    const uint64_t delta = static_cast<uint64_t>(progress - *last);
    if (sending) {
      KSyncStats::GetInstance()->UpdateNetworkTraffic(0, delta);
    } else {
      KSyncStats::GetInstance()->UpdateNetworkTraffic(delta, 0);
    }
    if (notify->mThrottle) notify->mThrottle->ThrottleNetwork(delta);
  }
  *last = progress;
}
