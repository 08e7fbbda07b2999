// The service start's completion of an interrupted upgrade, and the version
// comparison it judges the upgrade by.
#include <chrono>
#include <sstream>
#include <thread>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/command/ZarazOvevOridariSetup.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("SyncService");

std::string Setting(const char* key) {
  std::string value;
  // Whether the key was found is ignored, so callers cannot tell a missing setting from an empty
  // one.
  KConfigManager::_Get(key, value);
  return value;
}

bool SleepThrough(int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // This plain sleep cannot be cut short, so it always reports a full wait.
  return true;
}

}  // namespace

int ZarazOvevOridariSetup::CompareVersions(const std::string& left, const std::string& right) {
  std::istringstream lhs(left), rhs(right);
  for (;;) {
    long a = 0, b = 0;
    lhs >> a;
    rhs >> b;
    const bool leftNumber = !lhs.fail(), rightNumber = !rhs.fail();
    // A side that has run out of numbers is the smaller; fields compare as numbers, so "1.10" is
    // greater than "1.9".
    if (!leftNumber && rightNumber) return -1;
    if (leftNumber && !rightNumber) return 1;
    if (leftNumber && a != b) return a > b ? 1 : -1;
    char leftSeparator = 0, rightSeparator = 0;
    lhs >> leftSeparator;
    rhs >> rightSeparator;
    const bool leftDot = !lhs.fail() && leftSeparator == '.';
    const bool rightDot = !rhs.fail() && rightSeparator == '.';
    // After equal numbers a further dot decides: "1.2.0" is greater than "1.2", although the extra
    // field is 0.
    if (leftDot && !rightDot) return 1;
    if (rightDot && !leftDot) return -1;
    // Equal so far and one side has ended: "1.2b" and "1.2" give 0. Otherwise the separators are
    // skipped and the next numbers are compared.
    if (!lhs.good() || !rhs.good()) return 0;
  }
}

void ZarazOvevOridariSetup::FinishUpgrade() {
  const std::string upgrading = Setting("upgrading");
  KDEBUG_LOG(KDEBUG_VVV_Level, gEventId, "upgrading = " + upgrading);
  const std::string uiPackage = Setting("client_download_ui_path");
  if (upgrading == "true") {
    KConfigManager::_Record("client_ui_version", std::string(), "Config");
    const std::string wanted = Setting("upgrade_version");
    const std::string running = KConfigManager::kClientVersion;
    if (wanted.empty() || CompareVersions(running, wanted) == 1) {
      KDEBUG_LOG(KDEBUG_V_Level, gEventId, "TovriHarbor was upgraded successfully to version " + running);
    } else {
      KNotice::_Fire(kUpgradeFailedNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, false), {});
      KNotice::_FireVariant(kUpgradeVersionsBase, KTranslationNone, kUpgradeVersionsOffset,
                            KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, true), {wanted, running});
    }
    // Without a bundled package the user interface is told to restart, and the calling thread
    // waits up to 1000 seconds, so Start returns only afterwards.
    if (uiPackage.empty()) {
      KCommandProcessor::_Process(std::string("UiRestart"));
      const UpgradePause pause = mUpgradePause ? mUpgradePause : UpgradePause(&SleepThrough);
      // Stopped during the pause: the markers stay, so the next start
      // finishes the upgrade again.
      if (!pause(kUpgradePause_sec)) return;
    }
    // Written last, because this marker is what makes a start run the block; once it is "false",
    // later starts skip it.
    KConfigManager::_Record("upgrading", std::string("false"), "System");
    KConfigManager::_Record("upgrade_version", std::string(), "Config");
  }
  if (!uiPackage.empty()) {
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, "Continuing upgrade with bundled UI");
    KCommandObject demand("UpgradeClientUi");
    demand.mData.emplace("client_download_ui_url", "file://" + uiPackage);
    KCommandProcessor::_Process(demand);
  }
}
