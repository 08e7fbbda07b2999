// The credential and certificate callbacks of every HTTP session, and the
// pre-send hook.  They run on worker threads inside the library; what they
// learn or decide is kept on the endpoint (KWebDavOpSysInfo) for all
// threads.
//
// Unsafe-input rules kept here:
//   - Basic credentials go out before a challenge only over TLS; over plain
//     http only in answer to the server's challenge, with one warning per
//     endpoint.
//   - A proxy's challenge (407) never gets the server's credentials.
//   - An accepted failing certificate is pinned: a different certificate
//     later is decided afresh.  A refusal stands for the run: the endpoint's
//     permanent error, which stops every retry of its requests.
#include <neon/ne_auth.h>
#include <neon/ne_ssl.h>
#include <neon/ne_string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/neon/KNeonAdapter.h"

namespace {

// Certificate failures: family 206000; offsets 66 not yet valid, 67
// expired, 68 another host, 69 untrusted issuer, 13 refused.  Fields: the
// server's host name, what verification found (every failure, not only the
// one the offset names).
const long long kCertNotice = 206000;
const long long kCertRefused = 13;

void CertNotice(long long offset, const std::string& host, const std::string& reason, int line) {
  KNotice::_FireVariant(kCertNotice, KTranslationNone, offset,
                        KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line), {host, reason});
}

// Copies at most 255 bytes and the terminating zero into a 256-byte buffer.
void CopyCredential(const std::string& text, char* buffer) {
  const size_t length = std::min<size_t>(text.size(), NE_ABUFSIZ - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// One line from standard input (at most 254 characters, without its line
// end); false when nothing could be read.
bool ReadLine(std::string& out) {
  char line[255];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  out = line;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

// Asks for a user name and a password on the terminal.
void Prompt(std::string& user, std::string& password) {
  std::fputs("Username: ", stdout);
  std::fflush(stdout);
  if (!ReadLine(user)) user.clear();
  char* answer = getpass("Password: ");
  password = answer ? answer : "";
  if (answer) std::memset(answer, 0, std::strlen(answer));
}

}  // namespace

std::string KWebDavOpSession::_CertificateFailureText(int failures) {
  static const struct {
    int bit;
    const char* text;
  } kTexts[] = {{NE_SSL_NOTYETVALID, "the certificate is not yet valid"},
                {NE_SSL_EXPIRED, "the certificate has expired"},
                {NE_SSL_IDMISMATCH, "the certificate was issued for another host name"},
                {NE_SSL_UNTRUSTED, "the certificate's issuer is not trusted"},
                {NE_SSL_BADCHAIN, "a certificate of its chain failed verification"},
                {NE_SSL_REVOKED, "the certificate has been revoked"}};
  std::string text;
  int known = 0;
  for (const auto& entry : kTexts) {
    known |= entry.bit;
    if (!(failures & entry.bit)) continue;
    if (!text.empty()) text += ", ";
    text += entry.text;
  }
  if ((failures & ~known) || text.empty()) {
    if (!text.empty()) text += ", ";
    text += "verification failed (" + std::to_string(failures) + ")";
  }
  return text;
}

void KWebDavOpSession::preSendCallback(ne_request* request, void* userdata, ne_buffer* header) {
  auto* info = static_cast<KWebDavOpSysInfo*>(userdata);
  // Progress is counted per request (and per attempt of it).
  if (auto* notify =
          static_cast<notify_status_userdata*>(ne_get_session_private(ne_get_session(request), "notifystatus"))) {
    notify->mBytesSent = 0;
    notify->mBytesReceived = 0;
  }
  if (!info) return;
  ne_buffer_concat(header, "User-Agent: ", info->GetUserAgentHeader().c_str(), "\r\n", nullptr);
  // Over plain http the credentials go only to a challenge (the library's
  // own authentication adds them then).
  if (!info->GetUseSSL()) return;
  if (std::strstr(header->data, "\r\nAuthorization:") || std::strncmp(header->data, "Authorization:", 14) == 0) {
    return;
  }
  const std::string user = info->GetUsername(), password = info->GetPassword();
  if (user.empty() || password.empty()) return;
  const std::string pair = user + ":" + password;
  if (char* encoded = ne_base64(reinterpret_cast<const unsigned char*>(pair.data()), pair.size())) {
    ne_buffer_concat(header, "Authorization: Basic ", encoded, "\r\n", nullptr);
    ne_free(encoded);
  }
}

int KWebDavOpSession::AuthorizationCallback(void* userdata, const char* realm, int attempt, char* username,
                                            char* password) {
  auto* info = static_cast<KWebDavOpSysInfo*>(userdata);
  if (!info) return -1;
  std::string user = info->GetUsername(), secret = info->GetPassword();
  if (attempt == 0 && !user.empty() && !secret.empty()) {
    if (!info->GetUseSSL() && info->TakePlainAuthWarning()) {
      KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(),
                 "WARNING: sending credentials to " + info->GetHostname() + " over unencrypted http");
    }
    CopyCredential(user, username);
    CopyCredential(secret, password);
    return 0;
  }
  if (!info->GetAllowConsolePrompts()) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "ERROR: Invalid username/password.  Not prompting user.");
    return -1;
  }
  KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(),
             std::string("HTTP authorization required for ") + (info->UseProxy() ? "proxy" : "realm") + ": " +
                 (realm ? realm : ""));
  Prompt(user, secret);
  info->SetUserAuthInfo(user, secret);
  CopyCredential(user, username);
  CopyCredential(secret, password);
  return 0;
}

int KWebDavOpSession::ProxyAuthorizationCallback(void* userdata, const char* realm, int attempt, char* username,
                                                 char* password) {
  auto* info = static_cast<KWebDavOpSysInfo*>(userdata);
  // The proxy never learns the server's credentials; only a console answer
  // given for the proxy itself goes there.
  if (!info || !info->GetAllowConsolePrompts()) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "ERROR: Invalid username/password.  Not prompting user.");
    return -1;
  }
  KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(),
             std::string("HTTP authorization required for proxy: ") + (realm ? realm : ""));
  std::string user, secret;
  Prompt(user, secret);
  CopyCredential(user, username);
  CopyCredential(secret, password);
  return 0;
}

int KWebDavOpSession::SSLVerifyCallback(void* userdata, int failures, const ne_ssl_certificate* certificate) {
  auto* info = static_cast<KWebDavOpSysInfo*>(userdata);
  if (!info) return -1;
  std::string exported;
  if (certificate) {
    if (char* text = ne_ssl_cert_export(certificate)) {
      exported = text;
      ne_free(text);
    }
  }
  const KWebDavOpSysInfo::SSLDecision decision = info->GetSSLDecision();
  if (decision.mChecked) {
    if (!decision.mAllow) return -1;
    // Acceptance covers the certificate that was accepted, nothing else.
    if (!exported.empty() && exported == decision.mPinned) return 0;
  }
  KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "There is a problem with the SSL server certificate");
  const std::string host = info->GetHostname();
  const std::string reason = _CertificateFailureText(failures);
  static const struct {
    int bit;
    long long offset;
  } kFailures[] = {{NE_SSL_NOTYETVALID, 66}, {NE_SSL_EXPIRED, 67}, {NE_SSL_IDMISMATCH, 68}, {NE_SSL_UNTRUSTED, 69}};
  for (const auto& failure : kFailures) {
    if (failures & failure.bit) {
      CertNotice(failure.offset, host, reason, __LINE__);
      break;
    }
  }
  bool accept = false;
  if (info->GetAcceptAnySSLCertificate()) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(),
               "NOTE: Automatically accepting certificate due to command line argument");
    accept = true;
  } else if (info->GetAllowConsolePrompts()) {
    std::fputs("Do you wish to temporarily accept this certificate? (y/n): ", stdout);
    std::fflush(stdout);
    std::string answer;
    accept = ReadLine(answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    if (!accept) CertNotice(kCertRefused, host, reason + "; refused for this run", __LINE__);
  } else {
    CertNotice(kCertRefused, host, reason + "; refused for this run", __LINE__);
  }
  info->SetSSLDecision(accept, exported);
  if (!accept) info->SetPermanentErrorOccurred();
  return accept ? 0 : -1;
}
