// The system's information for Tev: "SysInfo" (at start-up and after a
// registration) and the "client_env_v1" bucket (every call; a periodic one
// only when something changed), and the hardware trust check that sets
// "hw_trust" once per daemon run.
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/disk/KDiskUtilities.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandVmware.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/text/KTextUtilities.h"

using kconfigcommand::Log;

namespace {

constexpr size_t kRememberedAddresses = 10;
constexpr size_t kApplianceLineLength = 40;
const char kApplianceFile[] = "/etc/issue.tovri";
const char kConsoleVersionFile[] = "/home/tovri/tovri-vm-appliance-client-ui-linux-x64/app-version";

bool DetermineHypervCapability() { return false; }

void DrivesWithVolumes(std::list<std::string>& disks) { disks.clear(); }

// The first line of a file, at most 40 characters, cut at CR or LF.
bool FirstLine(const char* path, std::string& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char buffer[kApplianceLineLength + 1] = {};
  in.read(buffer, kApplianceLineLength);
  if (in.gcount() <= 0) return false;
  line.assign(buffer, static_cast<size_t>(in.gcount()));
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.erase(end);
  return true;
}

// True when the two maps differ in a key of `next` other than the two that
// always change; names the first such key in a debug line.
bool Changed(const KBucketData& next, const KBucketData& kept) {
  for (const auto& entry : next) {
    if (entry.first == "update_time" || entry.first == "reason") continue;
    auto found = kept.find(entry.first);
    if (found == kept.end() || found->second != entry.second) {
      Log(KDEBUG_VVV_Level, __LINE__, [&] { return "Something changes in client_env: " + entry.first; });
      return true;
    }
  }
  return false;
}

}  // namespace

namespace kconfigcommand {

void UpdateMacAddress() {
  std::string text = Setting("macaddress");
  std::vector<std::string> remembered;
  if (!text.empty()) {
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find(';', start);
      remembered.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  bool changed = false;
  while (remembered.size() > kRememberedAddresses) {
    remembered.erase(remembered.begin());
    const size_t cut = text.find(';');
    text.erase(0, cut == std::string::npos ? text.size() : cut + 1);
    changed = true;
  }
  std::list<std::string> current;
  KUtilities::GetMacAddresses(current);
  size_t matches = 0;
  for (const std::string& address : current) {
    bool known = false;
    for (const std::string& entry : remembered) known = known || entry == address;
    if (known) {
      ++matches;
    } else {
      text += (text.empty() ? "" : ";") + address;
      changed = true;
    }
  }
  int level = 0;
  if (remembered.empty() || (current.size() == remembered.size() && current.size() == matches))
    level = 2;
  else if (matches > 0)
    level = 1;
  if (!KConfigManager::_Have("hw_trust")) KConfigManager::_Set("hw_trust", KUtilities::KIntToString(level));
  if (changed && (matches > 0 || remembered.empty())) KConfigManager::_Record("macaddress", text, "Environ");
}

}  // namespace kconfigcommand

void KConfigCommand_v1::PublishSystemInfo(const std::string& reason) {
  static std::string _systemState;
  static KBucketData _clientEnvData;

  std::string nextJob;
  KJobManager::_GetNextJobHashId(nextJob);
  const std::string state = nextJob.empty() ? "REGISTERED" : "ACTIVE";
  if (reason == "State changed" && state == _systemState) return;
  _systemState = state;
  Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Publishing system information to TEV servers..."); });

  std::string offset;
  bool daylight = false;
  KUtilities::GetTimeZoneOffset(offset, daylight);
  const std::string timeZone = offset + (daylight ? ",1" : ",0");
  const std::string clientVersion = kconfigcommand::Setting("client_version", "unknown");
  const std::string uiVersion = kconfigcommand::Setting("client_ui_version");
  std::string osType, osMajor, osMinor, osVersion, osArch;
  KUtilities::GetOSInfo(osType, osMajor, osMinor, osVersion, osArch);
  kconfigcommand::UpdateMacAddress();
  const std::string verifyPeer = kconfigcommand::Setting("ssl_verify_peer", "1");
  std::list<std::string> disks;
  DrivesWithVolumes(disks);
  std::string powershell, wbadmin;
  KUtilities::FetchInterestingApplicationStatus(powershell, wbadmin);
  std::list<std::string> capabilities;
  const bool vmwareCapable = kconfigcommand::ExtractVmwareStatus(capabilities);

  if (reason != "State changed" && reason != "Periodic reminder") {
    KCommandObject info("SysInfo");
    info.mData = {{"client_version", clientVersion}, {"client_build", kClientBuild}, {"time_zone", timeZone},
                  {"os_type", osType},               {"os_major", osMajor},       {"os_minor", osMinor},
                  {"os_version", osVersion},         {"os_arch", osArch},         {"ssl_verify_peer", verifyPeer}};
    if (!uiVersion.empty()) info.mData.emplace("client_ui_version", uiVersion);
    if (!powershell.empty()) info.mData.emplace("powershell", powershell);
    if (!wbadmin.empty()) info.mData.emplace("wbadmin", wbadmin);
    KCommandProcessor::_Process(info);
  }

  KBucketData data = {{"update_time", {KUtilities::KLLToString(KUtilities::GetCurrentTimeInMS())}},
                      {"time_zone", {timeZone}},
                      {"client_version", {clientVersion}},
                      {"client_build", {kClientBuild}},
                      {"os_type", {osType}},
                      {"os_major", {osMajor}},
                      {"os_minor", {osMinor}},
                      {"os_version", {osVersion}},
                      {"os_arch", {osArch}},
                      {"system_firmware", {KDiskUtilities::SystemIsEfi() ? "efi" : "bios"}},
                      {"vmware_capable", {vmwareCapable ? "1" : "0"}},
                      {"ssl_verify_peer", {verifyPeer}},
                      {"state", {state}},
                      {"reason", {reason}}};
  if (!uiVersion.empty()) data["client_ui_version"] = {uiVersion};
  if (DetermineHypervCapability()) data["hyperv_capable"] = {"1"};
  if (kconfigcommand::Setting("VMwareOfficial") == "1") {
    data["vmware_official"] = {"1"};
    std::string line;
    if (FirstLine(kApplianceFile, line)) data["appliance_version"] = {line};
    if (FirstLine(kConsoleVersionFile, line)) data["consoleui_version"] = {line};
  }
  if (!disks.empty()) data["system_disks"] = std::vector<std::string>(disks.begin(), disks.end());
  if (!powershell.empty()) data["powershell"] = {powershell};
  if (!wbadmin.empty()) data["wbadmin"] = {wbadmin};
  if (!capabilities.empty()) data["vmware_config"] = std::vector<std::string>(capabilities.begin(), capabilities.end());
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  data["dictionary_version"] = {dictionary ? dictionary->GetDictionaryVersion() : std::string()};
  std::string proxy;
  data["proxy_server"] = {KConfigManager::_Get("proxy_server", proxy) ? kconfigcommand::ShownProxy(proxy) : "NULL"};

  if (reason == "Periodic reminder" && !Changed(data, _clientEnvData)) {
    Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Nothing changes in client_env, skip"); });
    return;
  }
  _clientEnvData = data;
  std::shared_ptr<KBucketSession> session;
  if (KBucketManager::_GetInstance()->GetBucketSession("client_env_v1", session) && session) {
    session->UpdateData(data);
    session->Release();
  }
}
