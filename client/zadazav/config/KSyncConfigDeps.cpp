#include "zadazav/config/KSyncConfigDeps.h"

#include <unistd.h>
#include <zlib.h>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/crypto/KScramble.h"
#include "platform/dirs/KDirectories.h"
#include "platform/uri/KUriEscaping.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace KSyncConfigDeps {

uint32_t PathCrc32(const std::string& path) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()));
  return static_cast<uint32_t>(crc);
}

std::string FromUTF8(const std::string& text) { return KZadAzavUtils::_FromUTF8(text); }

int DetermineURLType(const std::string& url) { return KFileOps::DetermineURLType(url, nullptr); }

std::string NormalizeLocalPathOrURI(const std::string& path) { return ::NormalizeLocalPathOrURI(path); }

int PathUnescape(const std::string& in, std::string& out) { return KUtilities::PathUnescape(in, out); }

void PathComponentEscape(const std::string& in, std::string& out) { KUtilities::PathComponentEscape(in, out); }

void DecomposeURI(const std::string& uri, std::string& scheme, std::string& user, std::string& password,
                  std::string& host, std::string& path) {
  KUtilities::DecomposeURI(uri, scheme, user, password, host, path, false);
}

void ComposeURI(const std::string& scheme, const std::string& user, const std::string& password,
                const std::string& host, const std::string& path, std::string& out) {
  KUtilities::ComposeURI(scheme, user, password, host, path, false, out);
}

void Clarify(const std::string& scrambled, std::string& out) { KUtilities::Clarify(scrambled, out); }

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
