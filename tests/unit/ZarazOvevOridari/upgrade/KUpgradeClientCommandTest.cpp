// The self-upgrade module without the daemon: its names; the trigger
// policy's refusals ("client_update_allowed" "no" only, an installed
// "version"), its address rules (another scheme: 73008 and the stored
// address; capital schemes recorded; none at all: 73047; the user-interface
// variant's own address), the retry settings' bounds, failed downloads (a
// 404: notice 219 and no retry; a connection closed without an answer: a
// retry series on the demand's name; a signature lost in transfer alike);
// what a failed, oversized, cut or unsigned download leaves (nothing); a
// signed package whose entry list is too long to be kept whole (refused); a
// local package over the size limit (not taken);
// the download's "file://" form and its fixed and address-given names; a
// running job, which postpones a demand by a 300 s one-shot timer with its
// data (and tells the user interface only for "show_postpone_msg" "1"); an
// installer that cannot be executed
// (event 75000, no watch); and the installer watch, which reaps the ended
// installers, keeps the running ones and drops ids that are none. The
// daemon runs the whole upgrade in tests/shell/daemon_upgrade.sh.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/command/KCommandTimer.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "ZarazOvevOridari/upgrade/KPackageArchive.h"
#include "ZarazOvevOridari/upgrade/KUpgradeClientCommand.h"
#include "ZarazOvevOridari/upgrade/KUpgradeLog.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/OneShotServer.h"
#include "support/ScratchDir.h"
#include "unit/ZarazOvevOridari/tev/TetherTestSupport.h"
#include "unit/ZarazOvevOridari/upgrade/UpgradeTestSupport.h"

namespace {

using testsupport::EventCapture;

const char* const kSettings[] = {"client_update_allowed", "client_download_url", "client_download_ui_url",
                                 "upgrade_installer",     "upgrade_pid_file",    "upgrade_marker_file",
                                 "upgrade_signing_key",   "upgrade_max_package_size"};

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    for (const char* key : kSettings) KConfigManager::_Remove(key);
    KConfigManager::_Set("upgrade_pid_file", mHome / "pid");
    KConfigManager::_Set("upgrade_marker_file", mHome / "marker");
    KCommandProcessor::_Init(false);
    mRecorder = new tethertest::Recorder({"UIMessage"});
    KCommandProcessor::_RegisterCommandModule(mRecorder, false);
    const short id = KEventPublisher::_FindOrCreateComponent(kupgrade::kComponentName);
    KEventPublisher::_ShouldLog(KDEBUG_V_Level, id);
    const bool levels[KDebugLevelCount] = {true, false, false};
    KEventPublisher::_GetInstance()->SetComponentLevels(id, levels);
  }
  void TearDown() override {
    KCommandProcessor::_Destroy();
    for (const char* key : kSettings) KConfigManager::_Remove(key);
  }

  static KCommandObject Demand(const std::string& name, KCommandObject::DataMap data) {
    KCommandObject demand(name);
    demand.mData = std::move(data);
    return demand;
  }
  // The data of the command timer of `name`; false when there is none.
  static bool Timer(const std::string& name, KCommandObject::DataMap* data = nullptr, int* interval_ms = nullptr) {
    std::lock_guard<std::recursive_mutex> lock(KCommandProcessor::_mTimerLock);
    for (const auto& timer : KCommandProcessor::_mInstance->mTimers) {
      if (timer->mCommand.mCommandName != name) continue;
      if (data) *data = timer->mCommand.mData;
      if (interval_ms) *interval_ms = timer->mInterval_ms;
      return true;
    }
    return false;
  }
  static std::vector<long long> Codes(const std::vector<testsupport::Fired>& fired) {
    std::vector<long long> codes;
    for (const auto& event : EventCapture::Notices(fired)) codes.push_back(event.code);
    return codes;
  }
  static bool HasLine(const std::vector<testsupport::Fired>& fired, const std::string& text) {
    for (const std::string& line : EventCapture::DebugLines(fired))
      if (line == text) return true;
    return false;
  }
  // What the upgrade folder holds (nothing when it is missing).
  std::vector<std::string> UpgradeFolder() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir((mHome / "upgrade").c_str())) {
      while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  static bool HasLineStartingWith(const std::vector<testsupport::Fired>& fired, const std::string& text) {
    for (const std::string& line : EventCapture::DebugLines(fired))
      if (line.compare(0, text.size(), text) == 0) return true;
    return false;
  }
  // A free loopback port nothing listens on.
  static unsigned ClosedPort() {
    unsigned port = 0;
    close(testsupport::ListenOnLoopback(port, 1));
    return port;
  }

  testsupport::ScratchDir mHome{"upgrade"};
  tethertest::Recorder* mRecorder = nullptr;
};

TEST_F(UpgradeTest, TheModuleTakesItsThreeNames) {
  KUpgradeClientCommand module;
  EXPECT_EQ(module.GetCommandTypes(), (std::list<std::string>{"ZombieWatch", "UpgradeClient", "UpgradeClientUi"}));
  EXPECT_TRUE(module.Process(KCommandObject("SomethingElse")));
}

TEST_F(UpgradeTest, OnlyNoRefusesAndAnInstalledVersionIsIgnored) {
  struct Case {
    const char* allowed;  // null: absent
    const char* version;  // null: absent
    bool carriedOut;      // reaches the address rules (73047: none)
  };
  const Case cases[] = {
      {"no", nullptr, false}, {"No", nullptr, true},          {"false", nullptr, true},
      {nullptr, "6.0.1610", false}, {nullptr, "6.0.1609", true}, {nullptr, "6.0.1610 ", true},
      {nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.allowed)
      KConfigManager::_Set("client_update_allowed", std::string(c.allowed));
    else
      KConfigManager::_Remove("client_update_allowed");
    KCommandObject::DataMap data;
    if (c.version) data.emplace("version", c.version);
    EventCapture events;
    EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", data), false));
    const auto fired = events.Take();
    const std::string label = std::string(c.allowed ? c.allowed : "-") + "/" + (c.version ? c.version : "-");
    EXPECT_EQ(Codes(fired), c.carriedOut ? std::vector<long long>{73047} : std::vector<long long>{}) << label;
    if (!c.carriedOut) {
      EXPECT_TRUE(fired.empty()) << label << ": no log line";
    }
  }
}

TEST_F(UpgradeTest, AddressesOfAnotherSchemeFallBackToTheStoredOne) {
  KConfigManager::_Set("client_download_url", std::string("file:///no/such/package.zip"));
  EventCapture events;
  EXPECT_FALSE(KUpgradeClientCommand::HandleUpgradeEvent(
      Demand("UpgradeClient", {{"client_download_url", "ftp://tev.example/p.zip"}}), false));
  const auto fired = events.Take();
  EXPECT_EQ(Codes(fired), std::vector<long long>{73008});
  EXPECT_TRUE(HasLine(fired, "Use file /no/such/package.zip"));
  EXPECT_TRUE(HasLine(fired, "Upgrade stumbled"));
  std::string stored;
  KConfigManager::_Get("client_download_url", stored);
  EXPECT_EQ(stored, "file:///no/such/package.zip") << "a refused address is not recorded";
}

TEST_F(UpgradeTest, AnAcceptedAddressIsRecordedWhateverTheCaseOfItsScheme) {
  const std::string address = "HTTP://127.0.0.1:" + std::to_string(ClosedPort()) + "/p.zip";
  EventCapture events;
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", {{"client_download_url", address}}),
                                                        false));
  std::string stored;
  KConfigManager::_Get("client_download_url", stored);
  EXPECT_EQ(stored, address);
  EXPECT_NE(mHome.Read("Config.yaml").find(address), std::string::npos);
  const auto codes = Codes(events.Take());
  EXPECT_EQ(codes, (std::vector<long long>{4101, 219})) << "no connection: the transfer event, the notice";
  EXPECT_FALSE(Timer("UpgradeClient")) << "a refused connection is not retried";
}

TEST_F(UpgradeTest, WithoutAnyAddressTheDemandEnds) {
  EventCapture events;
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", {}), false));
  KConfigManager::_Set("client_download_url", std::string());
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", {{"client_download_url", ""}}), false));
  EXPECT_EQ(Codes(events.Take()), (std::vector<long long>{73047, 73008, 73047}));
  EXPECT_FALSE(Timer("UpgradeClient"));
}

TEST_F(UpgradeTest, TheUserInterfaceVariantNeedsItsAddressAndDownloadsNothing) {
  EventCapture events;
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClientUi", {}), true));
  EXPECT_EQ(Codes(events.Take()), std::vector<long long>{73047});
  KConfigManager::_Set("client_download_ui_url", std::string("https://ui.example/ui.pkg"));
  KCommandProcessor::_UpsertCommandTimerOnce(300, "UpgradeClientUi", {{"a", "b"}}, true);
  ASSERT_TRUE(Timer("UpgradeClientUi"));
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClientUi", {}), true));
  EXPECT_FALSE(Timer("UpgradeClientUi")) << "a handed-over demand ends its timer";
  EXPECT_TRUE(Codes(events.Take()).empty());
}

TEST_F(UpgradeTest, RetrySettingsAreBounded) {
  struct Case {
    const char* value;  // null: absent
    int limit, every;
  };
  const Case cases[] = {{nullptr, 1800, 600}, {"", 1800, 600},       {"-5", 0, 90},       {"100000", 86400, 43200},
                        {"abc", 0, 90},       {"10", 10, 90},        {"50000", 50000, 43200}, {"700x", 700, 700}};
  for (const Case& c : cases) {
    KCommandObject demand("UpgradeClient");
    if (c.value) {
      demand.mData.emplace("retrylimit_sec", c.value);
      demand.mData.emplace("retryevery_sec", c.value);
    }
    EXPECT_EQ(KUpgradeClientCommand::_RetryLimit(demand), c.limit) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(KUpgradeClientCommand::_RetryEvery(demand), c.every) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(UpgradeTest, ANotFoundPackageRaisesTheNoticeAndIsNotRetried) {
  testsupport::OneShotServer server(testsupport::Answer("404 Not Found", "none"));
  const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/p.zip";
  EventCapture events;
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", {{"client_download_url", address}}),
                                                        false));
  EXPECT_EQ(Codes(events.Take()), (std::vector<long long>{4203, 219}));
  EXPECT_FALSE(Timer("UpgradeClient"));
  EXPECT_NE(server.Request().find("GET /p.zip HTTP/1.1"), std::string::npos);
}

TEST_F(UpgradeTest, AConnectionClosedWithoutAnswerStartsARetrySeries) {
  testsupport::OneShotServer server("");
  const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/p.zip";
  const KCommandObject::DataMap data = {{"client_download_url", address}, {"retryevery_sec", "120"}, {"x", "kept"}};
  EventCapture events;
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", data), false));
  EXPECT_EQ(Codes(events.Take()), (std::vector<long long>{4104, 219}));
  KCommandObject::DataMap held;
  int interval_ms = 0;
  ASSERT_TRUE(Timer("UpgradeClient", &held, &interval_ms));
  EXPECT_EQ(held, data);
  EXPECT_EQ(interval_ms, 120000);
}

TEST_F(UpgradeTest, AFailedRefusedOrUnsignedDownloadLeavesNothingBehind) {
  using testsupport::Answer;
  const std::string package(1000, 'p');
  const std::string cut = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5000\r\n\r\n" + package;
  struct Case {
    const char* label;
    std::vector<std::string> answers;  // the package, then its signature
    const char* limit;                 // "upgrade_max_package_size"; null: absent
    bool retried;
    bool launched;  // the package reached the launch, which refused it
  };
  const Case cases[] = {
      {"over the size limit", {Answer("200 OK", package + "p")}, "1000", false, false},
      {"at the size limit, unsigned", {Answer("200 OK", package), Answer("404 Not Found", "none")}, "1000", false,
       true},
      {"cut short", {cut}, nullptr, true, false},
      {"a signature over its limit", {Answer("200 OK", package), Answer("200 OK", std::string(16385, 's'))}, nullptr,
       false, true},
  };
  for (const Case& c : cases) {
    if (c.limit)
      KConfigManager::_Set("upgrade_max_package_size", std::string(c.limit));
    else
      KConfigManager::_Remove("upgrade_max_package_size");
    testsupport::SequenceServer server(c.answers);
    const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/p.zip";
    EventCapture events;
    EXPECT_EQ(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", {{"client_download_url", address}}),
                                                        false),
              !c.launched)
        << c.label;
    const auto fired = events.Take();
    EXPECT_EQ(HasLine(fired, "Upgrade stumbled"), c.launched) << c.label;
    const auto codes = Codes(fired);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 219), c.launched ? 0 : 1) << c.label;
    EXPECT_EQ(Timer("UpgradeClient"), c.retried) << c.label;
    EXPECT_EQ(UpgradeFolder(), std::vector<std::string>{}) << c.label;
    KCommandProcessor::_DeleteCommandTimer("UpgradeClient");
  }
}

TEST_F(UpgradeTest, ASignatureLostInTransferIsRetriedAsThePackageIs) {
  if (!upgradetest::HaveZip()) GTEST_SKIP() << "no zip/unzip";
  using testsupport::Answer;
  ASSERT_NO_FATAL_FAILURE(upgradetest::MakePackage(mHome));
  upgradetest::Key key = upgradetest::MakeKey(false);
  const std::string package = mHome.Read("pkg.zip");
  const std::string signature = upgradetest::Sign(key.get(), package);
  mHome.Write("key.pem", upgradetest::Pem(key.get()));
  KConfigManager::_Set("upgrade_signing_key", mHome / "key.pem");
  KConfigManager::_Set("upgrade_installer", std::string("/no/such/installer"));
  // The signature's first connection closes without an answer.
  testsupport::SequenceServer server(
      {Answer("200 OK", package), "", Answer("200 OK", package), Answer("200 OK", signature)});
  const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/p.zip";
  const KCommandObject::DataMap data = {{"client_download_url", address}, {"retryevery_sec", "120"}};

  EventCapture events;
  EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", data), false));
  auto fired = events.Take();
  EXPECT_EQ(Codes(fired), (std::vector<long long>{4104, 219}));
  EXPECT_FALSE(HasLine(fired, "Upgrade stumbled")) << "the launch is not tried without the signature";
  KCommandObject::DataMap held;
  ASSERT_TRUE(Timer("UpgradeClient", &held)) << "a retry series";
  EXPECT_EQ(held, data);
  EXPECT_EQ(UpgradeFolder(), std::vector<std::string>{});

  // The retry, as its timer re-issues the demand: signed now, the package
  // passes its checks and reaches the installer (which cannot be executed).
  EXPECT_FALSE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", data), false));
  fired = events.Take();
  EXPECT_EQ(EventCapture::WithCode(fired, KNotice::_VariantCode(75000, KTranslationLocal, ENOENT)).size(), 1u);
  EXPECT_FALSE(HasLineStartingWith(fired, "Package not installed"));
  EXPECT_FALSE(Timer("UpgradeClient")) << "a download that succeeded ends the series";
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /p.zip HTTP/1.1", "GET /p.zip.sig HTTP/1.1",
                                                         "GET /p.zip HTTP/1.1", "GET /p.zip.sig HTTP/1.1"}));
  EXPECT_EQ(UpgradeFolder(), std::vector<std::string>{}) << "an installer that did not start leaves nothing";
}

TEST_F(UpgradeTest, ASignedPackageWhoseListIsCutIsRefused) {
  if (!upgradetest::HaveZip() || !upgradetest::HavePython()) GTEST_SKIP() << "no unzip or python3";
  // More than 4 MiB of entry names, "../x" the last.
  ASSERT_NO_FATAL_FAILURE(upgradetest::MakeLongListedPackage(mHome, "long.zip", 17000));
  upgradetest::Key key = upgradetest::MakeKey(false);
  mHome.Write("long.zip.sig", upgradetest::Sign(key.get(), mHome.Read("long.zip")));
  mHome.Write("key.pem", upgradetest::Pem(key.get()));
  KConfigManager::_Set("upgrade_signing_key", mHome / "key.pem");
  KConfigManager::_Set("upgrade_installer", std::string("/no/such/installer"));
  EventCapture events;
  EXPECT_FALSE(KUpgradeClientCommand::LaunchInstaller(mHome / "long.zip", std::string()));
  const auto fired = events.Take();
  EXPECT_TRUE(HasLine(fired, "Package not installed: the package cannot be listed whole as a zip archive"));
  EXPECT_TRUE(HasLine(fired, "Upgrade stumbled"));
  EXPECT_FALSE(HasLine(fired, "forking off installer process!"));
  EXPECT_FALSE(testsupport::PathExists(mHome / "pid")) << "nothing written";
  EXPECT_EQ(UpgradeFolder(), std::vector<std::string>{}) << "nothing unpacked, the copy removed";
}

TEST_F(UpgradeTest, ALocalPackageOverTheLimitIsNotTaken) {
  if (!upgradetest::HaveZip()) GTEST_SKIP() << "no zip/unzip";
  ASSERT_NO_FATAL_FAILURE(upgradetest::MakePackage(mHome));
  upgradetest::Key key = upgradetest::MakeKey(false);
  mHome.Write("pkg.zip.sig", upgradetest::Sign(key.get(), mHome.Read("pkg.zip")));
  mHome.Write("key.pem", upgradetest::Pem(key.get()));
  KConfigManager::_Set("upgrade_signing_key", mHome / "key.pem");
  KConfigManager::_Set("upgrade_installer", std::string("/no/such/installer"));
  KConfigManager::_Set("upgrade_max_package_size", std::to_string(mHome.Read("pkg.zip").size() - 1));
  EventCapture events;
  EXPECT_FALSE(KUpgradeClientCommand::LaunchInstaller(mHome / "pkg.zip", std::string()));
  const auto fired = events.Take();
  const size_t size = mHome.Read("pkg.zip").size();
  EXPECT_TRUE(HasLine(fired, "Package not installed: cannot read the package " + (mHome / "pkg.zip") + " (at most " +
                                 std::to_string(size - 1) + " bytes)"));
  EXPECT_FALSE(HasLine(fired, "forking off installer process!"));
  EXPECT_EQ(UpgradeFolder(), std::vector<std::string>{}) << "no copy kept";
  EXPECT_TRUE(testsupport::PathExists(mHome / "pkg.zip")) << "the local package is not ours to remove";
}

TEST_F(UpgradeTest, ARunningJobPostponesTheDemand) {
  // One job that runs until it is stopped.
  Kcheduler::_SetRunnerFactory([](const std::shared_ptr<JobMonitor>& monitor, const Kchedule&, uint64_t) {
    return std::function<void()>([monitor] {
      while (!monitor->Stopped() && !monitor->Curtailed()) monitor->WaitForStop(std::chrono::milliseconds(2));
      monitor->Complete();
    });
  });
  Kcheduler::_Start();
  auto job = std::make_shared<Kchedule>("J", "J", "J", "ts");
  job->AddTask("t", "th", "T", "exe", Kchedule::PiecemealCommand(), {}, true);
  job->SetSchedule(Kchedule::kUrgencyUnscheduled, "");
  ASSERT_TRUE(Kcheduler::_AddSchedule(job, false));
  Kcheduler::_ExecuteJobImmediately("J", false, false);
  for (int i = 0; i < 6000 && !Kcheduler::_JobIsRunning(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Kcheduler::_JobIsRunning(0));

  struct Case {
    const char* show;  // "show_postpone_msg"; null: absent
    bool told;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"yes", false}, {nullptr, false}};
  // A retry series running for the name becomes the postponement.
  KCommandProcessor::_UpsertCommandTimerFuzzyLimited(600, 150, "UpgradeClient", {{"old", "data"}}, 1800, 120, false);
  for (const Case& c : cases) {
    KCommandObject::DataMap data = {{"client_download_url", "https://never.example/p.zip"}};
    if (c.show) data.emplace("show_postpone_msg", c.show);
    EventCapture events;
    EXPECT_TRUE(KUpgradeClientCommand::HandleUpgradeEvent(Demand("UpgradeClient", data), false));
    const auto fired = events.Take();
    EXPECT_TRUE(HasLine(fired, "Sync job is in progress. Postponing client upgrade.")) << (c.show ? c.show : "-");
    EXPECT_TRUE(Codes(fired).empty()) << "nothing downloaded";
    KCommandObject::DataMap held;
    int interval_ms = 0;
    ASSERT_TRUE(Timer("UpgradeClient", &held, &interval_ms));
    EXPECT_EQ(held, data);
    EXPECT_EQ(interval_ms, 300000);
    const auto told = mRecorder->Take();
    ASSERT_EQ(told.size(), c.told ? 1u : 0u) << (c.show ? c.show : "-");
    if (c.told) {
      EXPECT_EQ(told[0].name, "UIMessage");
      EXPECT_EQ(told[0].data, (KCommandObject::DataMap{
                                  {"message", "Sync job is in progress. Postponing upgrade until the sync completes."}}));
    }
  }
  std::string stored;
  EXPECT_FALSE(KConfigManager::_Get("client_download_url", stored)) << "a postponed demand records nothing";
  Kcheduler::_Stop(true);
  Kcheduler::_SetRunnerFactory(nullptr);
}

TEST_F(UpgradeTest, TheDownloadUsesLocalPackagesInPlaceAndNamesItsFiles) {
  bool retryable = true;
  std::string path;
  EXPECT_TRUE(KUpgradeClientCommand::DownloadFile("file:///x/with blank/ui.pkg", true, 60, retryable, path));
  EXPECT_EQ(path, "/x/with blank/ui.pkg");
  EXPECT_FALSE(retryable);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    std::string address;
    bool fixedName;
    const char* name;
  };
  const Case cases[] = {{closed + "/dir/", false, "MissingFilename"},
                        {closed + "/dir/..", false, "MissingFilename"},
                        {closed + "/dir/pkg.zip", false, "pkg.zip"},
                        {closed + "/dir/pkg.zip", true, "TovriHarborSetup.mpkg.zip"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(KUpgradeClientCommand::DownloadFile(c.address, c.fixedName, 5, retryable, path)) << c.address;
    EXPECT_EQ(path, mHome.Path() + "/upgrade/" + c.name) << c.address;
  }
  struct stat info;
  ASSERT_EQ(lstat((mHome / "upgrade").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(UpgradeTest, AnInstallerThatCannotBeExecutedIsAFailedLaunch) {
  if (!upgradetest::HaveZip()) GTEST_SKIP() << "no zip/unzip";
  ASSERT_NO_FATAL_FAILURE(upgradetest::MakePackage(mHome));
  upgradetest::Key key = upgradetest::MakeKey(false);
  mHome.Write("pkg.zip.sig", upgradetest::Sign(key.get(), mHome.Read("pkg.zip")));
  mHome.Write("key.pem", upgradetest::Pem(key.get()));
  KConfigManager::_Set("upgrade_signing_key", mHome / "key.pem");
  KConfigManager::_Set("upgrade_installer", std::string("/no/such/installer"));
  EventCapture events;
  EXPECT_FALSE(KUpgradeClientCommand::LaunchInstaller(mHome / "pkg.zip", std::string()));
  const auto fired = events.Take();
  const auto failed = EventCapture::WithCode(fired, KNotice::_VariantCode(75000, KTranslationLocal, ENOENT));
  ASSERT_EQ(failed.size(), 1u) << ::testing::PrintToString(Codes(fired));
  EXPECT_EQ(failed[0].fields[0], "local");
  EXPECT_EQ(failed[0].fields[1], std::to_string(ENOENT));
  EXPECT_TRUE(HasLine(fired, "Upgrade stumbled"));
  EXPECT_FALSE(Timer("ZombieWatch"));
  EXPECT_EQ(mHome.Read("pid"), std::to_string(getpid()) + "\n");
  EXPECT_EQ(mHome.Read("marker"), "\n");
}

TEST_F(UpgradeTest, TheWatchReapsEndedInstallersAndKeepsTheRunningOnes) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  const pid_t running = fork();
  if (running == 0) {
    pause();
    _exit(0);
  }
  // Until the first has ended (a zombie now).
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
  KCommandObject watch("ZombieWatch");
  for (const std::string& pid :
       {std::string("abc"), std::string("0"), std::string("-5"), std::to_string(ended), std::to_string(running)})
    watch.mData.emplace("pid", pid);
  EXPECT_TRUE(KUpgradeClientCommand::HandleZombieWatch(watch));
  EXPECT_EQ(waitpid(ended, nullptr, WNOHANG), -1) << "already reaped";
  KCommandObject::DataMap held;
  ASSERT_TRUE(Timer("ZombieWatch", &held));
  EXPECT_EQ(held, (KCommandObject::DataMap{{"pid", std::to_string(running)}}));
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  KCommandProcessor::_DeleteCommandTimer("ZombieWatch");
  EXPECT_TRUE(KUpgradeClientCommand::HandleZombieWatch(KCommandObject("ZombieWatch")));
  EXPECT_FALSE(Timer("ZombieWatch")) << "nothing to watch: no timer";
}

}  // namespace
