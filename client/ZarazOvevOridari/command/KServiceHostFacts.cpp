/*
 * Derives settings and session details from what the system reports about itself. KOsInfo is
 * filled once by the caller and handed to both users: ConfigureSslLobotomy judges the age of the
 * distribution from product and version, and DecorateSessionContext copies the fields into a
 * context.
 */
#include "ZarazOvevOridari/command/KServiceHostFacts.h"

#include <cerrno>
#include <cstdlib>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/text/KTextUtilities.h"

namespace kservice {

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("SyncService");

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix simply compares unequal.
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

KOsInfo KOsInfo::_FromSystem() {
  KOsInfo os;
  KUtilities::GetOSInfo(os.full, os.family, os.product, os.version, os.machine);
  return os;
}

// "5.6" gives 5 and 6, "5" gives 5 and 0, and text without a leading number gives 0 and 0.
// Anything after the minor number, as in "5.6.1", makes minor -1.
void ReadMajorMinor(const std::string& version, int64_t& major, int64_t& minor) {
  major = 0;
  minor = 0;
  const char* text = version.c_str();
  char* end = nullptr;
  errno = 0;
  const long long first = std::strtoll(text, &end, 10);
  if (end == text) return;
  major = first;
  if (*end != '.') return;
  const char* second = end + 1;
  const long long number = std::strtoll(second, &end, 10);
  minor = end == second ? 0 : number;
  if (*end != '\0') minor = -1;
}

// Versions that could not be read fully (major 0 or minor -1) count as not old. For the Red Hat
// family "5.6" is old and "5.7" is not.
bool IsOldDistribution(const std::string& product, const std::string& version) {
  std::string utf8;
  KUtilities::KstringToUtf8(version, utf8);
  int64_t major = 0, minor = 0;
  ReadMajorMinor(utf8, major, minor);
  if (StartsWith(product, "Red Hat Enterprise Linux") || StartsWith(product, "RedHat Enterprise Linux") ||
      StartsWith(product, "CentOS"))
    return major >= 1 && minor >= 0 && (major <= 4 || (major == 5 && minor <= 6));
  if (StartsWith(product, "Debian")) return major >= 1 && minor >= 0 && major <= 5;
  return false;
}

void ConfigureSslLobotomy(const KOsInfo& os) {
  const bool old = IsOldDistribution(os.product, os.version);
  KConfigManager::_Set("os_ssl_verify_peer", std::string(old ? "0" : "1"));
  // Turning verification off would expose the Tev conversation to anyone in
  // the path: warn instead and leave "ssl_verify_peer" to the administrator.
  if (old)
    KNotice::_Fire(kOldDistributionNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, false),
                   {os.product, os.version});
}

void DecorateSessionContext(const KOsInfo& os, std::map<std::string, std::string>& context) {
  // Only the full name is stripped of tabs and line breaks; the other fields go in as they are.
  const std::map<std::string, std::string> strip = {{"\t", ""}, {"\r", ""}, {"\n", ""}};
  context["version"] = KConfigManager::kClientVersion;
  context["platform"] = kBuildPlatform;
  context["osname"] = KUtilities::Replace(os.full, strip);
  context["osmajor"] = os.family;
  context["osminor"] = os.product;
  context["ossp"] = os.version;
  context["osarch"] = os.machine;
}

}  // namespace kservice
