// Host facts of the service set-up: the version reading and the table of old
// distributions; the peer-verification default, which on an old distribution
// only warns and never turns verification off; the root session context.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/command/KServiceHostFacts.h"
#include "support/EventCapture.h"

namespace {

TEST(HostFacts, VersionsReadAsMajorAndMinor) {
  struct Case {
    const char* text;
    int64_t major, minor;
  } cases[] = {{"5.6", 5, 6},  {"5", 5, 0},   {"5.11", 5, 11}, {"6.", 6, 0},   {"5.6.1", 5, -1},
               {"5.x", 5, -1}, {"", 0, 0},    {"x5", 0, 0},    {" 7.2", 7, 2}, {"-3.1", -3, 1},
               {"10.04 LTS", 10, -1}};
  for (const Case& c : cases) {
    int64_t major = 99, minor = 99;
    kservice::ReadMajorMinor(c.text, major, minor);
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
}

TEST(HostFacts, OldDistributions) {
  struct Case {
    const char* product;
    const char* version;
    bool old;
  } cases[] = {
      {"Red Hat Enterprise Linux Server", "5.6", true},
      {"Red Hat Enterprise Linux Server", "5.7", false},
      {"Red Hat Enterprise Linux Server", "6.0", false},
      {"Red Hat Enterprise Linux Server", "5.6.1", false},
      {"Red Hat Enterprise Linux Server", "4.9", true},
      {"RedHat Enterprise Linux", "3", true},
      {"CentOS", "5", true},
      {"CentOS", "6.4", false},
      {"CentOS", "0.9", false},
      {"Debian", "5", true},
      {"Debian", "5.0.4", false},
      {"Debian", "6.0", false},
      {"Debian GNU/Linux", "4.0", true},
      {"Cent", "5", false},
      {"centos", "5", false},
      {"OS X", "10.7.5", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kservice::IsOldDistribution(c.product, c.version), c.old) << c.product << " " << c.version;
}

TEST(HostFacts, PeerVerificationIsNeverTurnedOffByTheHost) {
  testsupport::EventCapture events;
  struct Case {
    const char* product;
    const char* version;
    const char* stored;  // "ssl_verify_peer" before; null: absent
    const char* os;
  } cases[] = {{"CentOS", "5.2", nullptr, "0"},
               {"CentOS", "5.2", "1", "0"},
               {"Debian", "6.0", nullptr, "1"},
               {"Debian", "4", "0", "0"}};
  for (const Case& c : cases) {
    if (c.stored)
      KConfigManager::_Set("ssl_verify_peer", std::string(c.stored));
    else
      KConfigManager::_Remove("ssl_verify_peer");
    kservice::KOsInfo os;
    os.product = c.product;
    os.version = c.version;
    kservice::ConfigureSslLobotomy(os);
    std::string value = "(absent)";
    KConfigManager::_Get("os_ssl_verify_peer", value);
    EXPECT_EQ(value, c.os) << c.product << c.version;
    value = "(absent)";
    KConfigManager::_Get("ssl_verify_peer", value);
    EXPECT_EQ(value, c.stored ? c.stored : "(absent)") << c.product << c.version;
    const auto warnings = testsupport::EventCapture::WithCode(events.Take(), kservice::kOldDistributionNotice);
    ASSERT_EQ(warnings.size(), std::string(c.os) == "0" ? 1u : 0u) << c.product << c.version;
    if (!warnings.empty()) {
      EXPECT_EQ(warnings[0].fields, (std::vector<std::string>{c.product, c.version}));
    }
  }
}

TEST(HostFacts, RootContextDescribesTheHost) {
  kservice::KOsInfo os;
  os.full = "Some\tOS\r\n7.1\n";
  os.family = "Mac";
  os.product = "OS";
  os.version = "7.1";
  os.machine = "x86_64";
  std::map<std::string, std::string> context = {{"other", "kept"}, {"osname", "replaced"}};
  kservice::DecorateSessionContext(os, context);
  const std::map<std::string, std::string> expected = {
      {"other", "kept"},         {"version", KConfigManager::kClientVersion},
      {"platform", kservice::kBuildPlatform}, {"osname", "SomeOS7.1"},
      {"osmajor", "Mac"},        {"osminor", "OS"},
      {"ossp", "7.1"},           {"osarch", "x86_64"}};
  EXPECT_EQ(context, expected);
}

}  // namespace
