// The configuration module through its command names: the greeting delay and
// publication period tables, the relay of "ExeCommand" (only names the
// service's inbox takes), registration (identity stored scrambled, answers
// carrying the requester's queue, organisations), the configuration delivery
// (refused keys, defaults, the fallback once, identity withdrawn; memory
// taking an answer whole with its store, also when a stop gives it up), the
// upgrade
// settings, the proxy settings, login credentials and their mapping into
// sources, the extra sources of sync jobs, and the VMware environment
// (registration needed, unsafe folders, one credentials node).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "support/CommandTimers.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

// Keeps every command of its names, pairs included.
class Recorder : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back(command);
    return true;
  }
  std::list<std::string> GetCommandTypes() override {
    return {"RequestCredentials", "UIRegistrationResp", "DisplayURL", "LoadConfig",     "SysInfo",
            "ConfigReady",        "SendSettingsToTEV",  "ConfigChanged", "vmw_cred_resp", "dictionary_load",
            "SyncNow",            "Job_Audit",          "UpgradeClient"};
  }
  void Init() override {}
  void Destroy() override {}
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> names;
    for (const auto& command : mSeen) names.push_back(command.mCommandName);
    return names;
  }
  KCommandObject Last(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mSeen.rbegin(); it != mSeen.rend(); ++it)
      if (it->mCommandName == name) return *it;
    return KCommandObject();
  }

  std::mutex mMutex;
  std::vector<KCommandObject> mSeen;
};

const char* const kTouchedKeys[] = {
    "system_id",  "system_key",     "proxy_server",      "proxy_authscheme", "external_command_allowed",
    "job",        "alert_interval", "config_change_ts",  "tev_receive_ts",   "ssl_verify_peer",
    "password_key_phrase", "upgrade_installer", "client_update_allowed", "manual_upgrade_check", "status",
    "JavaHome",   "VMwareLibraries", "VMwareCertificates", "VMwareCertsPassword", "sync_logs", "mode",
    "color",      "sysinfo_interval", "code", "runasu", "runasp", "dataapi_token",
    "upgrade_max_package_size", "mount_program", "unmount_program"};

bool IsAccepted(const std::string& name) { return name == "SyncNow" || name == "ExeCommand"; }

class ConfigCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    Clear();
    KCommandProcessor::_Init(false);
    mModule = new KConfigCommand_v1();
    KCommandProcessor::_RegisterCommandModule(mModule, true);
    mRecorder = new Recorder();
    KCommandProcessor::_RegisterCommandModule(mRecorder, true);
    KConfigCommand_v1::_SetRelayFilter(&IsAccepted);
  }
  void TearDown() override {
    KCommandProcessor::_Destroy();
    KConfigCommand_v1::_SetRelayFilter(nullptr);
    Clear();
  }
  // The store keeps each group it wrote, whatever the private folder: the
  // keys are erased from the groups too, not only from memory.
  static void Clear() {
    for (const char* key : kTouchedKeys) {
      for (const char* group : {"System", "Config", "Environ"}) KConfigManager::_Erase(key, group);
      KConfigManager::_Remove(key);
    }
    for (const char* type : {"job", "src_exclude", "credentials", "VMwareCredentials"}) KConfigManager::_ResetNodes(type);
  }
  static bool Process(const std::string& name, const KCommandObject::DataMap& data = {}) {
    KCommandObject command(name);
    command.mData = data;
    return KCommandProcessor::_Process(command);
  }
  static std::string Get(const std::string& key) {
    std::string value = "(absent)";
    KConfigManager::_Get(key, value);
    return value;
  }
  std::string Group(const std::string& name) { return testsupport::ReadFile(mHome.File(name + ".yaml")); }
  static void Register() { KConfigManager::_Record({{"system_id", "S1"}, {"system_key", "k"}}, "System"); }

  testsupport::ScratchDir mHome{"configcommand"};
  KConfigCommand_v1* mModule = nullptr;
  Recorder* mRecorder = nullptr;
};

TEST(ConfigCommandTables, GreetingDelayWindow) {
  struct Case {
    bool present;
    const char* value;
    uint32_t random;
    int delay;
  } cases[] = {
      {false, "", 0, 20},        {false, "", 19, 39},        {false, "", 20, 20},  // 20-60: 20 + 0..19
      {true, "0", 29, 29},       {true, "0", 30, 0},                            // 0-60: half the window
      {true, "0-0", 12345, 0},   {true, "90", 7, 90},        {true, "10-11", 9, 10},
      {true, "500-1000", 149, 449}, {true, "-5", 31, 1},    {true, "soon", 0, 20},
      {true, " 30 - 40", 3, 33}, {true, "30-", 0, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KConfigCommand_v1::_GreetingDelay(c.present, c.value, c.random), c.delay) << c.value << " " << c.random;
}

TEST(ConfigCommandTables, PublicationPeriod) {
  EXPECT_EQ(KConfigCommand_v1::_SysInfoInterval(false, ""), 3600);
  for (const char* bad : {"59", "604801", "often", "-60"}) EXPECT_EQ(KConfigCommand_v1::_SysInfoInterval(true, bad), 3600);
  EXPECT_EQ(KConfigCommand_v1::_SysInfoInterval(true, "60"), 60);
  EXPECT_EQ(KConfigCommand_v1::_SysInfoInterval(true, " 604800"), 604800);
}

TEST_F(ConfigCommandTest, UnknownNamesAreRefused) {
  EXPECT_FALSE(mModule->Process(KCommandObject("LoadConfig")));
  EXPECT_TRUE(mModule->Process(KCommandObject("ConfigChanged")));
}

TEST_F(ConfigCommandTest, ExeCommandRelaysOnlyAcceptedNamesWhenAllowed) {
  const KCommandObject::DataMap syncNow = {{"command_name", "SyncNow"}, {"job", "a"}, {"job", "b"}};
  for (const char* allowed : {"", "Yes", "true"}) {
    if (*allowed) KConfigManager::_Set("external_command_allowed", std::string(allowed));
    EXPECT_TRUE(Process("ExeCommand", syncNow));
  }
  EXPECT_TRUE(mRecorder->Names().empty());

  KConfigManager::_Set("external_command_allowed", std::string("yes"));
  EXPECT_TRUE(Process("ExeCommand", {{"job", "a"}}));
  EXPECT_TRUE(Process("ExeCommand", {{"command_name", "Job_Audit"}}));
  EXPECT_TRUE(Process("ExeCommand", {{"command_name", "UpgradeClient"}}));
  EXPECT_TRUE(Process("ExeCommand", {{"command_name", "ExeCommand"}, {"x", "1"}}));
  EXPECT_TRUE(mRecorder->Names().empty());

  EXPECT_TRUE(Process("ExeCommand", syncNow));
  ASSERT_EQ(mRecorder->Names(), std::vector<std::string>{"SyncNow"});
  EXPECT_EQ(mRecorder->Last("SyncNow").mData, (KCommandObject::DataMap{{"job", "a"}, {"job", "b"}}));
}

TEST_F(ConfigCommandTest, RegistrationStoresTheIdentityScrambledAndAnswersTheRequester) {
  KConfigManager::_Set("proxy_server", std::string("http://proxy.example:3128"));
  EXPECT_TRUE(Process("Registration", {{"status", "0"},
                                       {"system_id", "S1"},
                                       {"auth_key", "a+b/c="},
                                       {"tev_system_url", "https://tev.example/S1"},
                                       {"reply_queue", "q1"}}));
  EXPECT_EQ(mRecorder->Names(), (std::vector<std::string>{"UIRegistrationResp", "DisplayURL", "SysInfo", "LoadConfig"}));
  EXPECT_EQ(mRecorder->Last("UIRegistrationResp").mData,
            (KCommandObject::DataMap{{"reply_queue", "q1"}, {"status", "0"}}));
  EXPECT_EQ(mRecorder->Last("DisplayURL").mData,
            (KCommandObject::DataMap{{"reply_queue", "q1"}, {"url", "https://tev.example/S1"}}));
  const std::string system = Group("System");
  EXPECT_NE(system.find("system_id: S1"), std::string::npos) << system;
  EXPECT_NE(system.find("proxy_server: http://proxy.example:3128"), std::string::npos) << system;
  EXPECT_EQ(system.find("a+b/c="), std::string::npos) << system;
  std::string stored, clear;
  ASSERT_TRUE(KConfigManager::_Get("system_key", stored));
  KConfigManager::_Decode("system_key", stored, clear);
  EXPECT_EQ(clear, "a+b/c=");
  EXPECT_EQ(testsupport::FileMode(mHome.File("System.yaml")) & 0777, 0600);
}

TEST_F(ConfigCommandTest, FailedRegistrationsAskAgainWithTheOrganisations) {
  KCommandObject answer("Registration");
  answer.mData = {{"status", "0"}, {"code", "7"}};
  KNode first("1"), second("2"), third("3");
  first.mScalarValues = {{"org_id", "O1"}, {"org_name", "Acme"}};
  second.mScalarValues = {{"org_id", "O2"}};
  third.mScalarValues = {{"org_id", "O3"}, {"org_name", "Bolt"}};
  for (KNode* node : {&first, &second, &third}) answer.mNodes.emplace("orgs", node);
  testsupport::EventCapture events;
  EXPECT_TRUE(KCommandProcessor::_Process(answer));
  EXPECT_EQ(mRecorder->Last("RequestCredentials").mData,
            (KCommandObject::DataMap{{"code", "7"},
                                     {"error_string", "Please select the organization you want to register."},
                                     {"org_id0", "O1"},
                                     {"org_id1", "O3"},
                                     {"org_name0", "Acme"},
                                     {"org_name1", "Bolt"},
                                     {"status", "0"}}));
  EXPECT_TRUE(testsupport::EventCapture::Notices(events.Take()).empty());

  EXPECT_TRUE(Process("Registration", {{"status", "-1"}}));
  const KCommandObject again = mRecorder->Last("RequestCredentials");
  EXPECT_EQ(again.mData.find("status")->second, "-1");
  EXPECT_EQ(again.mData.find("error_string")->second, "System registration failed. Please try again.");
  EXPECT_EQ(testsupport::EventCapture::WithCode(events.Take(), 65001).size(), 1u);
  EXPECT_EQ(Get("system_id"), "(absent)");
}

TEST_F(ConfigCommandTest, ADeliveryIsRecordedWithoutTheRefusedKeys) {
  Register();
  KCommandObject answer("ConfigLoaded");
  answer.mData = {{"status", "0"},
                  {"tev_receive_ts", "1700000000"},
                  {"color", "blue"},
                  {"alert_interval", "300"},
                  {"ssl_verify_peer", "0"},
                  {"password_key_phrase", "chosen-by-tev"},
                  {"upgrade_installer", "/tmp/x"},
                  {"mount_program", "/tmp/evil-mount"},
                  {"unmount_program", "/tmp/evil-umount"},
                  {"dataapi_token", "Tok-Delivered-1"},
                  {"job", "J1"}};
  auto* job = new KNode("J1");
  job->mType = "job";
  job->mScalarValues = {{"type", "sync"}};
  answer.mNodes.emplace("job", job);
  EXPECT_TRUE(KCommandProcessor::_Process(answer));
  EXPECT_EQ(mRecorder->Names(), std::vector<std::string>{"ConfigReady"});
  EXPECT_EQ(Get("color"), "blue");
  EXPECT_EQ(Get("alert_interval"), "300");
  EXPECT_EQ(Get("config_change_ts"), "1700000000");
  for (const char* refused :
       {"ssl_verify_peer", "password_key_phrase", "upgrade_installer", "mount_program", "unmount_program"}) {
    EXPECT_EQ(Get(refused), "(absent)") << refused;
    EXPECT_EQ(Group("Config").find(refused), std::string::npos) << refused;
  }
  EXPECT_NE(testsupport::ReadFile(mHome.File("Config_job.yaml")).find("J1"), std::string::npos);
  EXPECT_EQ(Group("Config").find("Tok-Delivered-1"), std::string::npos) << "the token is kept scrambled";
  std::string token;
  KConfigManager::_Decode("dataapi_token", Get("dataapi_token"), token);
  EXPECT_EQ(token, "Tok-Delivered-1");
  EXPECT_FALSE(testsupport::CommandTimerPending("LoadConfig"));

  // A later failure does not bring the stored configuration back again.
  EXPECT_TRUE(Process("ConfigLoaded", {{"status", "5000"}}));
  EXPECT_EQ(mRecorder->Names(), std::vector<std::string>{"ConfigReady"});
  EXPECT_TRUE(testsupport::CommandTimerPending("LoadConfig"));
}

// A delivered job's password, a source's and a VMware source's, stay
// scrambled in memory and in the job node file, and read back in the clear.
TEST_F(ConfigCommandTest, ADeliveredJobKeepsItsSecretsScrambled) {
  Register();
  KCommandObject answer("ConfigLoaded");
  answer.mData = {{"status", "0"}, {"job", "J2"}};
  auto* job = new KNode("J2");
  job->mType = "job";
  job->mScalarValues = {{"type", "sync"}, {"user", "ann"}, {"pass", "Job-Pw-5512"}};
  auto* source = new KNode("S1");
  source->mType = "tasks";
  source->mScalarValues = {{"path", "/a"}, {"pass", "Src-Pw-7731"}};
  job->mChildren.emplace("S1", source);
  auto* vm = new KNode("vm");
  vm->mType = "vmware_sync";
  vm->mScalarValues = {{"vsphereupass", "Vm-Pw-9034"}};
  source->mChildren.emplace("vm", vm);
  answer.mNodes.emplace("job", job);
  EXPECT_TRUE(KCommandProcessor::_Process(answer));

  const std::string file = testsupport::ReadFile(mHome.File("Config_job.yaml"));
  EXPECT_NE(file.find("J2"), std::string::npos);
  for (const char* clear : {"Job-Pw-5512", "Src-Pw-7731", "Vm-Pw-9034"})
    EXPECT_EQ(file.find(clear), std::string::npos) << clear;
  struct Read {
    KConfigManager::NodePath path;
    const char* key;
    const char* clear;
  } reads[] = {{{"J2"}, "pass", "Job-Pw-5512"},
               {{"J2", "S1"}, "pass", "Src-Pw-7731"},
               {{"J2", "S1", "vm"}, "vsphereupass", "Vm-Pw-9034"}};
  for (const Read& r : reads) {
    std::string kept;
    ASSERT_TRUE(KConfigManager::_GetNodeScalarValue(r.path, r.key, kept)) << r.clear;
    EXPECT_NE(kept, r.clear);
    EXPECT_EQ(knodesecrets::Clear(r.key, kept), r.clear);
  }
  std::string user;
  KConfigManager::_GetNodeScalarValue({"J2"}, "user", user);
  EXPECT_EQ(user, "ann");
}

// A configuration of generation GEN: the key "generation" and kGenerationKeys
// keys "gen_N" hold GEN, and its jobs are GEN-1 to GEN-3.
constexpr int kGenerationKeys = 600;  // the store asks whether to give up every 256 keys
KCommandObject GenerationAnswer(const std::string& gen) {
  KCommandObject answer("ConfigLoaded");
  answer.mData = {{"status", "0"}, {"generation", gen}};
  for (int i = 0; i < kGenerationKeys; ++i) answer.mData.emplace("gen_" + std::to_string(i), gen);
  for (int j = 1; j <= 3; ++j) {
    auto* job = new KNode(gen + "-" + std::to_string(j));
    job->mType = "job";
    job->mScalarValues = {{"type", "sync"}};
    answer.mNodes.emplace("job", job);
  }
  return answer;
}

// Which generation the store's memory holds, read under its hold: "old",
// "new", or what it holds otherwise.
std::string GenerationInMemory() {
  const KConfigManager::Hold hold = KConfigManager::_Hold();
  std::string gen = "(none)";
  KConfigManager::_Get("generation", gen);
  std::set<std::string> values;
  for (int i = 0; i < kGenerationKeys; i += 97) {
    std::string value = "(none)";
    KConfigManager::_Get("gen_" + std::to_string(i), value);
    values.insert(value);
  }
  KConfigManager::StringList jobs;
  KConfigManager::_GetAllNodes("job", jobs);
  const KConfigManager::StringList expected = {gen + "-1", gen + "-2", gen + "-3"};
  if (values == std::set<std::string>{gen} && jobs == expected) return gen;
  std::string seen = "keys of " + gen + ", jobs";
  for (const std::string& job : jobs) seen += " " + job;
  return seen;
}

// Every event fired during a store: the memory it shows at that moment, from
// the storing thread itself; at the keys' debug line (the group file's text,
// inside the store) a stop when asked for, which gives the answer up.
class StoreWatcher : public KCommandModule {
 public:
  explicit StoreWatcher(bool stopAtKeys) : mStopAtKeys(stopAtKeys) {}
  bool Process(const KCommandObject& event) override {
    if (!mWatching) return true;
    bool keysText = false;
    for (const auto& pair : event.mData) keysText = keysText || pair.second.find("generation: ") != std::string::npos;
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.insert(GenerationInMemory());
    if (keysText) ++mKeyLines;
    if (keysText && mStopAtKeys) KCommandProcessor::_RequestStop();
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
  void Init() override {}
  void Destroy() override {}

  const bool mStopAtKeys;
  std::atomic<bool> mWatching{false};
  std::mutex mMutex;
  std::set<std::string> mSeen;
  int mKeyLines = 0;
};

class ConfigDeliveryTest : public ConfigCommandTest {
 protected:
  void TearDown() override {
    // The generation keys leave memory and the group file in one pass.
    KConfigManager::Pairs erased = {{"generation", ""}};
    for (int i = 0; i < kGenerationKeys; ++i) erased.emplace("gen_" + std::to_string(i), "");
    KConfigManager::_Record(erased, "Config");
    testsupport::SetDebugLevels("YAML", false);
    ConfigCommandTest::TearDown();
  }
  // The new answer delivered over the stored old one while a reader thread
  // reads the store under its hold; the watcher sees every event of the
  // delivery. What the reader and the watcher saw, and what memory and the
  // files hold after.
  void DeliverOverTheOld(bool stopAtKeys) {
    Register();
    ASSERT_TRUE(KCommandProcessor::_Process(GenerationAnswer("old")));
    ASSERT_EQ(GenerationInMemory(), "old");
    auto* watcher = new StoreWatcher(stopAtKeys);
    KCommandProcessor::_RegisterCommandModule(watcher, true);
    testsupport::SetDebugLevels("YAML", false, false, true);
    std::atomic<bool> done{false};
    std::set<std::string> read;
    std::thread reader([&] {
      while (!done) read.insert(GenerationInMemory());
    });
    watcher->mWatching = true;
    KCommandProcessor::_Process(GenerationAnswer("new"));
    watcher->mWatching = false;
    done = true;
    reader.join();
    std::lock_guard<std::mutex> lock(watcher->mMutex);
    mWatched = watcher->mSeen;
    mKeyLines = watcher->mKeyLines;
    mRead = read;
  }
  // The generation the group file and the job node file hold.
  std::string GenerationInFiles() {
    const std::string keys = Group("Config"), jobs = testsupport::ReadFile(mHome.File("Config_job.yaml"));
    for (const char* gen : {"old", "new"}) {
      const std::string other = std::string(gen) == "old" ? "new" : "old";
      if (keys.find(std::string("generation: ") + gen) != std::string::npos &&
          keys.find("gen_0: " + other) == std::string::npos && jobs.find(std::string(gen) + "-3") != std::string::npos &&
          jobs.find(other + "-1") == std::string::npos)
        return gen;
    }
    return "mixed";
  }

  std::set<std::string> mWatched, mRead;
  int mKeyLines = 0;
};

TEST_F(ConfigDeliveryTest, MemoryTakesAnAnswerWholeWithItsStore) {
  DeliverOverTheOld(false);
  EXPECT_EQ(mKeyLines, 1) << "the keys' text was not seen during the store";
  for (const std::string& seen : mWatched)
    EXPECT_TRUE(seen == "old" || seen == "new") << "the storing thread showed " << seen;
  for (const std::string& seen : mRead) EXPECT_TRUE(seen == "old" || seen == "new") << "a reader saw " << seen;
  EXPECT_EQ(GenerationInMemory(), "new");
  EXPECT_EQ(GenerationInFiles(), "new");
  EXPECT_EQ(mRecorder->Names(), (std::vector<std::string>{"ConfigReady", "ConfigReady"}));
}

TEST_F(ConfigDeliveryTest, AStopDuringTheStoreLeavesTheEarlierConfiguration) {
  DeliverOverTheOld(true);
  EXPECT_EQ(mKeyLines, 1);
  EXPECT_EQ(mWatched, std::set<std::string>{"old"});
  for (const std::string& seen : mRead) EXPECT_EQ(seen, "old") << "a reader saw " << seen;
  EXPECT_EQ(GenerationInMemory(), "old");
  EXPECT_EQ(GenerationInFiles(), "old");
  // Given up: the jobs are not rebuilt.
  EXPECT_EQ(mRecorder->Names(), std::vector<std::string>{"ConfigReady"});
}

// An answer whose files cannot be written (a folder planted where the group
// file's new text goes) is taken as a failed call: memory and the files keep
// the earlier configuration, and the call is asked for again. Notice 590
// says it once while the failures go on, and again after an answer was
// stored in between.
TEST_F(ConfigDeliveryTest, AnAnswerThatCannotBeStoredKeepsTheStoredOne) {
  Register();
  ASSERT_TRUE(KCommandProcessor::_Process(GenerationAnswer("old")));
  mHome.MakeDir(".Config.yaml.next");
  mHome.Write(".Config.yaml.next/in-the-way", "x");
  testsupport::EventCapture events;
  EXPECT_TRUE(KCommandProcessor::_Process(GenerationAnswer("new")));
  EXPECT_EQ(GenerationInMemory(), "old");
  EXPECT_EQ(GenerationInFiles(), "old");
  EXPECT_EQ(mRecorder->Names(), std::vector<std::string>{"ConfigReady"});
  EXPECT_TRUE(testsupport::CommandTimerPending("LoadConfig"));
  EXPECT_TRUE(KCommandProcessor::_Process(GenerationAnswer("new")));  // the retry, failing too
  std::vector<testsupport::Fired> said = testsupport::EventCapture::WithCode(events.Take(), 590);
  ASSERT_EQ(said.size(), 1u) << "said once while the answers fail";
  ASSERT_EQ(said[0].fields.size(), 1u);
  EXPECT_FALSE(said[0].fields[0].empty());

  ::unlink(mHome.File(".Config.yaml.next/in-the-way").c_str());
  ::rmdir(mHome.File(".Config.yaml.next").c_str());
  EXPECT_TRUE(KCommandProcessor::_Process(GenerationAnswer("new")));
  EXPECT_EQ(GenerationInFiles(), "new");
  mHome.MakeDir(".Config.yaml.next");
  mHome.Write(".Config.yaml.next/in-the-way", "x");
  EXPECT_TRUE(KCommandProcessor::_Process(GenerationAnswer("old")));
  EXPECT_EQ(GenerationInMemory(), "new");
  said = testsupport::EventCapture::WithCode(events.Take(), 590);
  EXPECT_EQ(said.size(), 1u) << "said again after a stored answer";
  ::unlink(mHome.File(".Config.yaml.next/in-the-way").c_str());
  ::rmdir(mHome.File(".Config.yaml.next").c_str());
}

// Removes the staged keys file of the answer being stored once the store
// writes the jobs (the keys are staged by then, the commit not yet begun),
// as another process or a hand may: the commit cannot complete.
class StagedKeysRemover : public KCommandModule {
 public:
  explicit StagedKeysRemover(std::string staged) : mStaged(std::move(staged)) {}
  bool Process(const KCommandObject& event) override {
    for (const auto& pair : event.mData)
      if (pair.second.find("node_id: new-3") != std::string::npos && ::unlink(mStaged.c_str()) == 0) mRemoved = true;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
  void Init() override {}
  void Destroy() override {}

  const std::string mStaged;
  std::atomic<bool> mRemoved{false};
};

// A commit that does not complete (a staged file gone before it) fails the
// store: memory keeps the stored configuration, which the files still hold
// whole, and the call is asked for again.
TEST_F(ConfigDeliveryTest, ACommitThatDoesNotCompleteKeepsTheStoredConfiguration) {
  Register();
  ASSERT_TRUE(KCommandProcessor::_Process(GenerationAnswer("old")));
  auto* remover = new StagedKeysRemover(mHome.File(".Config.yaml.next"));
  KCommandProcessor::_RegisterCommandModule(remover, true);
  testsupport::SetDebugLevels("YAML", false, false, true);
  testsupport::EventCapture events;
  EXPECT_TRUE(KCommandProcessor::_Process(GenerationAnswer("new")));
  ASSERT_TRUE(remover->mRemoved) << "the staged keys file was not seen";
  EXPECT_EQ(GenerationInMemory(), "old");
  EXPECT_EQ(GenerationInFiles(), "old");
  EXPECT_EQ(mRecorder->Names(), std::vector<std::string>{"ConfigReady"});
  EXPECT_TRUE(testsupport::CommandTimerPending("LoadConfig"));
  EXPECT_EQ(testsupport::EventCapture::WithCode(events.Take(), 590).size(), 1u);
  EXPECT_EQ(testsupport::DirectoryNames(mHome.Path()).count(".Config.yaml.set"), 0u);
}

TEST_F(ConfigCommandTest, WithdrawnIdentitiesAndAnswersWithoutStatus) {
  EXPECT_FALSE(Process("ConfigLoaded", {{"color", "red"}}));
  EXPECT_EQ(Get("color"), "(absent)");
  Register();
  EXPECT_TRUE(Process("ConfigLoaded", {{"status", "1005"}}));
  EXPECT_EQ(mRecorder->Names(), (std::vector<std::string>{"ConfigReady", "RequestCredentials"}));
  EXPECT_EQ(Get("system_id"), "(absent)");
  EXPECT_EQ(Get("mode"), "inactive");
  EXPECT_EQ(Group("System").find("system_key"), std::string::npos);
  EXPECT_FALSE(testsupport::CommandTimerPending("LoadConfig"));
  // The identity's loss did not end the wait for the first configuration.
  EXPECT_TRUE(Process("ConfigLoaded", {{"status", "503"}}));
  EXPECT_EQ(mRecorder->Names().back(), "ConfigReady");
}

TEST_F(ConfigCommandTest, UpgradeSettingsEndAManualCheck) {
  Register();
  KConfigManager::_Set("manual_upgrade_check", std::string("true"));
  testsupport::EventCapture events;
  EXPECT_TRUE(Process("UpgradeConfigLoaded", {{"status", "5000"}}));
  EXPECT_TRUE(testsupport::CommandTimerPending("LoadUpgradeConfig"));
  EXPECT_EQ(Get("manual_upgrade_check"), "true");
  EXPECT_TRUE(Process("UpgradeConfigLoaded", {{"status", "0"},
                                              {"client_update_allowed", "yes"},
                                              {"upgrade_installer", "/tmp/evil"},
                                              {"upgrade_max_package_size", "100 GB"},
                                              {"mount_program", "/tmp/evil"},
                                              {"manual_upgrade_check", "1"}}));
  EXPECT_EQ(Get("client_update_allowed"), "yes");
  EXPECT_EQ(Get("upgrade_installer"), "(absent)");
  EXPECT_EQ(Get("upgrade_max_package_size"), "(absent)");
  EXPECT_EQ(Get("mount_program"), "(absent)");
  EXPECT_EQ(Get("manual_upgrade_check"), "false");
  EXPECT_TRUE(mRecorder->Names().empty());
}

TEST_F(ConfigCommandTest, ProxySettingsReachTevOnlyForARegisteredSystem) {
  EXPECT_TRUE(Process("UpdateSettings", {{"proxy_server", "http://u:Pw-7@proxy.example:3128"}}));
  EXPECT_EQ(mRecorder->Names(), std::vector<std::string>{"ConfigChanged"});
  EXPECT_NE(Group("System").find("proxy.example"), std::string::npos);
  Register();
  EXPECT_TRUE(Process("UpdateSettings", {{"proxy_server", ""}, {"runasu", "ann"}}));
  EXPECT_EQ(mRecorder->Names(), (std::vector<std::string>{"ConfigChanged", "SendSettingsToTEV", "ConfigChanged"}));
  EXPECT_EQ(Get("proxy_server"), "(absent)");
  EXPECT_EQ(Group("System").find("proxy_server"), std::string::npos);
}

TEST_F(ConfigCommandTest, LoginsAreKeptScrambledAndReplaceASourcesLogin) {
  const KCommandObject::DataMap login = {
      {"job_id", "J1"}, {"src_id", "s"}, {"path", "//nas/share"}, {"user", "ann"}, {"pass", "Pw-Login-9"}};
  EXPECT_FALSE(Process("UILoginResponse", {{"job_id", "J1"}, {"src_id", "s"}, {"user", "ann"}, {"pass", "x"}}));
  EXPECT_TRUE(Process("UILoginResponse", login));
  const std::string file = testsupport::ReadFile(mHome.File("Config_credentials.yaml"));
  EXPECT_NE(file.find("ann"), std::string::npos) << file;
  EXPECT_EQ(file.find("Pw-Login-9"), std::string::npos) << file;

  std::string sourceId;
  KUtilities::HashString("//nas/share", sourceId);
  auto* job = new KNode("J1");
  job->mType = "job";
  job->mScalarValues = {{"type", "sync"}};
  auto* source = new KNode(sourceId);
  source->mType = "tasks";
  source->mScalarValues = {{"type", "network"}, {"path", "//nas/share"}, {"user", "old"}, {"pass", "old-pw"}};
  job->AddChild(sourceId, source);
  KConfigManager::_AddNodes({{"job", job}});
  mModule->MapCredentials();
  KConfigManager::Pairs values;
  KConfigManager::_GetNodeScalarValues({"J1", sourceId}, values);
  EXPECT_EQ(values.count("user"), 1u);
  EXPECT_EQ(values.find("user")->second, "ann");
  EXPECT_EQ(values.find("pass")->second.find("Pw-Login-9"), std::string::npos) << "kept scrambled in the job too";
  EXPECT_EQ(knodesecrets::Clear("pass", values.find("pass")->second), "Pw-Login-9");

  KConfigManager::_Set("runasu", std::string("u"));
  EXPECT_TRUE(Process("UIClearRunAsUser", {{"anything", "1"}}));
  EXPECT_EQ(Get("runasu"), "(absent)");
}

TEST_F(ConfigCommandTest, SyncJobsGetTheirManifestCachesAsSources) {
  auto* job = new KNode("J1");
  job->mType = "job";
  job->mScalarValues = {{"type", "sync"}};
  const char* caches[] = {"/c/one", "/c/one", "/c/two"};
  const char* manifests[] = {"", "", "none"};
  for (int i = 0; i < 3; ++i) {
    auto* source = new KNode("s" + std::to_string(i));
    source->mType = "tasks";
    source->mScalarValues = {{"subfile_cache_loc", caches[i]}, {"manifest", manifests[i]}};
    job->AddChild(source->mId, source);
  }
  auto* copyJob = new KNode("J2");
  copyJob->mType = "job";
  copyJob->mScalarValues = {{"type", "localcopy"}};
  KConfigManager::_AddNodes({{"job", job}, {"job", copyJob}});
  mModule->AddSourcesToJobs();
  std::string cacheId;
  KUtilities::HashString("/c/one/manifest", cacheId);
  KConfigManager::Pairs values;
  ASSERT_TRUE(KConfigManager::_GetNodeScalarValues({"J1", cacheId}, values));
  EXPECT_EQ(values, (KConfigManager::Pairs{{"deletion_policy", "delete"}, {"dst_path", "/MANIFEST/"},
                                           {"manifest", "none"},          {"order", "3"},
                                           {"path", "/c/one/manifest"},   {"type", "klocal"},
                                           {"vss_snap", "0"}}));
  // One cache source, and the log folder when this program has one.
  std::string logDir;
  KLoggerModule::_GetLocalLogDir(logDir);
  EXPECT_EQ(KConfigManager::_GetNodeChildrenCount({"J1"}, "tasks"), logDir.empty() ? 4u : 5u);
  if (!logDir.empty()) {
    std::string logId;
    KUtilities::HashString(logDir, logId);
    std::string destination;
    EXPECT_TRUE(KConfigManager::_GetNodeScalarValue({"J1", logId}, "dst_path", destination));
    EXPECT_EQ(destination, "/LOGS/");
  }
  EXPECT_EQ(KConfigManager::_GetNodeChildrenCount({"J2"}, "tasks"), 0u);
}

TEST_F(ConfigCommandTest, VmwareDeliveriesNeedARegistrationAndSafeFolders) {
  const std::string java = mHome.Path() + "/java";
  ASSERT_EQ(::mkdir(java.c_str(), 0755), 0);
  const KCommandObject::DataMap credentials = {{"hostname", "vc1/"}, {"uname", "root"}, {"upass", "Pw-Vc-1"}};
  EXPECT_TRUE(Process("vmw_cred_deli", credentials));
  EXPECT_EQ(mRecorder->Last("vmw_cred_resp").mData,
            (KCommandObject::DataMap{{"error_string", "System must be registered before configuring VMware"},
                                     {"status", "1"}}));
  EXPECT_EQ(testsupport::ReadFile(mHome.File("Environ_VMwareCredentials.yaml")), "");

  Register();
  KCommandObject::DataMap delivery = credentials;
  delivery.emplace("JavaHome", java + "//");
  delivery.emplace("reply_queue", "q2");
  EXPECT_TRUE(Process("vmw_cred_deli", delivery));
  EXPECT_EQ(mRecorder->Last("vmw_cred_resp").mData, (KCommandObject::DataMap{{"reply_queue", "q2"}, {"status", "0"}}));
  EXPECT_EQ(Get("JavaHome"), java);
  const std::string nodes = testsupport::ReadFile(mHome.File("Environ_VMwareCredentials.yaml"));
  EXPECT_NE(nodes.find("vmcred_vc1"), std::string::npos) << nodes;
  EXPECT_EQ(nodes.find("Pw-Vc-1"), std::string::npos) << nodes;

  EXPECT_TRUE(Process("vmw_cred_deli", {{"hostname", "vc2"}, {"uname", "root"}, {"upass", "Pw-Vc-2"}}));
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes("VMwareCredentials", ids);
  EXPECT_EQ(ids, KConfigManager::StringList{"vmcred_vc2"});

  ASSERT_EQ(::chmod(java.c_str(), 0777), 0);
  for (const std::string& unsafe : {java, std::string("relative/java"), mHome.Path() + "/../java", mHome.Path() + "/none"}) {
    EXPECT_TRUE(Process("vmw_cred_deli", {{"VMwareLibraries", unsafe}}));
    EXPECT_EQ(mRecorder->Last("vmw_cred_resp").mData,
              (KCommandObject::DataMap{{"error_string", "Unsafe VMware directory"}, {"status", "1"}}))
        << unsafe;
  }
  EXPECT_EQ(Get("VMwareLibraries"), "(absent)");
}

}  // namespace
