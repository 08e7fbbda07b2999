// The daemon's peer-verification default for a host described by hand.
//
//   ssl-default PRODUCT VERSION [--stored VALUE]
//       runs the start-up's decision for that product name and version, with
//       "ssl_verify_peer" first set to VALUE (absent without --stored), and
//       prints three lines: os_ssl_verify_peer=…, ssl_verify_peer=… (or
//       "(absent)"), warning=yes|no (the old-distribution notice)
#include <cstdio>
#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "TestTool.h"
#include "ZarazOvevOridari/command/KServiceHostFacts.h"
#include "support/EventCapture.h"

namespace {
const char kUsage[] = "ssl-default PRODUCT VERSION [--stored VALUE]";

std::string Value(const std::string& key) {
  std::string value = "(absent)";
  KConfigManager::_Get(key, value);
  return value;
}
}  // namespace

TESTTOOL_NAMED_COMMAND(ssl_default, "ssl-default", kUsage) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--stored")) return testtool::Usage(kUsage);
  if (args.size() == 4) KConfigManager::_Set("ssl_verify_peer", args[3]);
  kservice::KOsInfo os;
  os.product = args[0];
  os.version = args[1];
  testsupport::EventCapture events;
  kservice::ConfigureSslLobotomy(os);
  const bool warned =
      !testsupport::EventCapture::WithCode(events.Take(), kservice::kOldDistributionNotice).empty();
  std::printf("os_ssl_verify_peer=%s\nssl_verify_peer=%s\nwarning=%s\n", Value("os_ssl_verify_peer").c_str(),
              Value("ssl_verify_peer").c_str(), warned ? "yes" : "no");
  return 0;
}
