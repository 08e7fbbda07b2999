// "Startup" and the system hello: the identity test, the greeting delay, the
// periodic publication of the system information.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/crypto/KRandomness.h"
#include "platform/text/KTextUtilities.h"

using kconfigcommand::Log;

namespace {

constexpr int kDefaultMin = 20;
constexpr int kDefaultMax = 60;
constexpr int kMaxMin = 300;
constexpr int kMaxMax = 600;
constexpr int kDefaultInterval = 3600;
constexpr int kMinInterval = 60;
constexpr int kMaxInterval = 604800;
constexpr int kIntervalFuzz = 60;

// Reads an integer at `pos` after blanks (a sign allowed); false, `pos`
// unchanged, when none begins there. Values beyond int are clamped.
bool ReadInt(const std::string& text, size_t& pos, int& out) {
  size_t at = pos;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  size_t digits = at;
  if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) ++digits;
  size_t end = digits;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == digits) return false;
  const long long value = std::strtoll(text.substr(at, std::min<size_t>(end - at, 12)).c_str(), nullptr, 10);
  out = static_cast<int>(std::max<long long>(-1000000000LL, std::min<long long>(1000000000LL, value)));
  pos = end;
  return true;
}

}  // namespace

int KConfigCommand_v1::_GreetingDelay(bool present, const std::string& value, uint32_t random) {
  int min = kDefaultMin, max = kDefaultMax;
  if (present) {
    size_t pos = 0;
    if (ReadInt(value, pos, min)) {
      while (pos < value.size() && std::isspace(static_cast<unsigned char>(value[pos]))) ++pos;
      if (pos < value.size() && value[pos] == '-') {
        ++pos;
        ReadInt(value, pos, max);
      }
    }
  }
  min = std::max(0, std::min(kMaxMin, min));
  max = std::min(kMaxMax, max);
  if (max < min) max = min;
  const int spread = (max - min) / 2;
  const int offset = spread > 0 ? static_cast<int>(random % static_cast<uint32_t>(spread)) : 0;
  return min + offset;
}

int KConfigCommand_v1::_SysInfoInterval(bool present, const std::string& value) {
  if (!present) return kDefaultInterval;
  const int interval = KUtilities::KStringToInt(value);
  return interval < kMinInterval || interval > kMaxInterval ? kDefaultInterval : interval;
}

bool KConfigCommand_v1::HandleStartupEvent(const KCommandObject&) {
  LoadVmwareEnvironment();
  const bool identity =
      KConfigManager::_Recall("System") == 0 && KConfigManager::_Have("system_id") && KConfigManager::_Have("system_key");
  if (!identity) {
    Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Missing client id. Requesting user credentials."); });
    KCommandProcessor::_Process(std::string("RequestCredentials"));
    return true;
  }
  Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Client id and auth key loaded."); });
  std::string proxy;
  if (KConfigManager::_Get("proxy_server", proxy))
    Log(KDEBUG_VVV_Level, __LINE__,
        [&] { return "Proxy configuration: '" + kconfigcommand::ShownProxy(proxy) + "'"; });
  std::string window;
  const bool present = KConfigManager::_Get("syshello_delay", window);
  const int delay = _GreetingDelay(present, window, KUtilities::Randomness::PseudoRandom());
  KCommandProcessor::_UpsertCommandTimerOnce(delay, "PublishSystemHello", false);
  return true;
}

bool KConfigCommand_v1::HandleSysHelloEvent(const KCommandObject&) {
  PublishSystemInfo("Startup");
  PublishSystemSettings();
  EstablishPeriodicSysInfoUpload();
  KCommandProcessor::_Process(std::string("LoadConfig"));
  return true;
}

void KConfigCommand_v1::EstablishPeriodicSysInfoUpload() {
  std::string value;
  const bool present = KConfigManager::_Get("sysinfo_interval", value);
  KCommandProcessor::_UpsertCommandTimerFuzzy(_SysInfoInterval(present, value), kIntervalFuzz, "PublishSystemInfo",
                                             true);
}
