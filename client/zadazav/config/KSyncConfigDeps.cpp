#include "zadazav/config/KSyncConfigDeps.h"

#include <unistd.h>
#include <zlib.h>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/dirs/KDirectories.h"

namespace KSyncConfigDeps {

uint32_t PathCrc32(const std::string& path) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()));
  return static_cast<uint32_t>(crc);
}

std::string FromUTF8(const std::string& text) { return text; }

namespace {
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int DetermineURLType(const std::string& url) {
  if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) return 3;
  if (StartsWithNoCase(url, "file:///")) return 2;
  if (StartsWithNoCase(url, "vmdk://")) return 4;
  if (StartsWithNoCase(url, "vhd://")) return 5;
  if (StartsWithNoCase(url, "vhdx://")) return 6;
  return 1;
}

std::string NormalizeLocalPathOrURI(const std::string& path) { return path; }

int PathUnescape(const std::string& in, std::string& out) {
  out.clear();
  std::string result;
  result.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      result += in[i];
      continue;
    }
    int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return -1;
    result += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  out.swap(result);
  return 0;
}

void PathComponentEscape(const std::string& in, std::string& out) {
  static const char hex[] = "0123456789abcdef";
  out.clear();
  for (unsigned char c : in) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

void DecomposeURI(const std::string& uri, std::string& scheme, std::string& user, std::string& password,
                  std::string& host, std::string& path) {
  scheme.clear();
  user.clear();
  password.clear();
  host.clear();
  path.clear();
  const size_t slashes = uri.find("//");
  if (slashes == std::string::npos) return;
  const size_t after = slashes + 2;
  const size_t slash = uri.find('/', after);
  if (slash == std::string::npos) return;
  scheme = uri.substr(0, slashes);
  if (!scheme.empty() && scheme.back() == ':') scheme.pop_back();
  size_t hostStart = after;
  const size_t at = uri.find('@', after);
  std::string rawUser, rawPassword;
  if (at != std::string::npos && at < slash) {
    const std::string credentials = uri.substr(after, at - after);
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos) {
      rawUser = credentials;
    } else if (colon != 0) {
      rawUser = credentials.substr(0, colon);
      rawPassword = credentials.substr(colon + 1);
    }
    hostStart = at + 1;
  }
  PathUnescape(rawUser, user);
  PathUnescape(rawPassword, password);
  PathUnescape(uri.substr(hostStart, slash - hostStart), host);
  path = uri.substr(slash);
}

void ComposeURI(const std::string& scheme, const std::string& user, const std::string& password,
                const std::string& host, const std::string& path, std::string& out) {
  std::string result = scheme + "://";
  std::string escapedUser, escapedPassword;
  PathComponentEscape(user, escapedUser);
  PathComponentEscape(password, escapedPassword);
  if (!escapedUser.empty()) {
    result += escapedUser;
    if (!escapedPassword.empty()) result += ":" + escapedPassword;
    result += "@";
  }
  result += host;
  size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) {
    result += "/";
  } else {
    result += "/" + path.substr(first);
  }
  out.swap(result);
}

void Clarify(const std::string& scrambled, std::string& out) { out = scrambled; }

void SuppressPasswordInCommand(std::string& text) { KUtilities::SuppressPasswordInCommand(text); }

void SetPrivateDirectory(const std::string& name, const std::string& dir) {
  KUtilities::SetPrivateDirectory(name, dir);
}

void GetCacheDirectory(const std::string& name, const std::string& base, std::string& out) {
  KUtilities::GetCacheDirectory(name, base, out);
}

short EventComponent() {
  static const short id = KEventPublisher::_FindOrCreateComponent("sync/config");
  return id;
}

bool FireNotice(long long base, long long number, const std::vector<std::string>& fields, int line) {
  if (!KEventDictionary::_GetInstance()->IsNoticeVariant(base)) return false;
  KEvent event;
  const long long code = base + KTranslationDictionary::_TranslateToKErrorCode(base, KTranslationNone, number);
  event.Init(code, EventComponent(), KSessionManager::_GetActiveSessionId(), true, "KSyncConfig", line);
  for (const std::string& f : fields) event.mFields.push_back(KEvent::Field(f));
  event.Fire();
  return true;
}

bool ShouldLog(int level) { return KEventPublisher::_ShouldLog(level, EventComponent()); }

void DebugLine(int level, const std::string& text, int line) {
  if (ShouldLog(level)) KFireDebugLine(level, EventComponent(), text, "KSyncConfig", line);
}

void SetStdoutLog(bool on) { KEventPublisher::_SetStdoutLog(on); }

}  // namespace KSyncConfigDeps
