// The self-upgrade's package size limit as the machine setting
// "upgrade_max_package_size" gives it: 1 GB without it, a number of bytes or
// one with a unit, and the default for a value that gives no positive size.
#include <gtest/gtest.h>

#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/upgrade/KUpgradeSettings.h"

namespace {

TEST(UpgradeSettingsTest, ThePackageSizeLimit) {
  struct Case {
    const char* value;  // null: absent
    unsigned long long bytes;
  };
  const unsigned long long gb = 1ULL << 30;
  const Case cases[] = {{nullptr, gb},      {"100000", 100000}, {"512 MB", 512ULL << 20}, {"4GB", 4 * gb},
                        {"0", gb},          {"-5", gb},         {"none", gb},            {"", gb}};
  for (const Case& c : cases) {
    if (c.value)
      KConfigManager::_Set(kupgrade::kMaximumPackageSizeKey, std::string(c.value));
    else
      KConfigManager::_Remove(kupgrade::kMaximumPackageSizeKey);
    EXPECT_EQ(kupgrade::MaximumPackageBytes(), c.bytes) << (c.value ? c.value : "(absent)");
  }
  KConfigManager::_Remove(kupgrade::kMaximumPackageSizeKey);
}

}  // namespace
