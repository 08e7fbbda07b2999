// The debug gate's verbosity settings: "debug_default", "debug_v",
// "debug_vv", "debug_vvv" from the configuration store, applied by
// _LoadConfig and on SIGUSR1 (outside the signal handler).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEventPublisher.h"

using List = KConfigManager::StringList;

namespace {

std::string Levels(short id) {
  std::string text;
  for (int level = 0; level < KDebugLevelCount; ++level) text += KEventPublisher::_ShouldLog(level, id) ? '1' : '0';
  return text;
}

std::string Levels(const std::string& name) {
  const short id = KEventPublisher::_GetComponentId(name);
  return id < 0 ? "unregistered" : Levels(id);
}

// Waits (bounded) until the component shows the wanted switches.
bool WaitForLevels(const std::string& name, const std::string& wanted) {
  for (int i = 0; i < 500; ++i) {
    if (Levels(name) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class DebugGate : public ::testing::Test {
 protected:
  void SetUp() override {
    mComponent = KEventPublisher::_FindOrCreateComponent("unit/debuggate");
    // The first query sets the gate up (and routes SIGUSR1).
    KEventPublisher::_ShouldLog(KDEBUG_V_Level, mComponent);
  }
  void TearDown() override {
    for (const char* key : {"debug_default", "debug_v", "debug_vv", "debug_vvv"}) KConfigManager::_Remove(key);
    KEventPublisher::_GetInstance()->SetDefaultLevels(KDebugLevelDefaults, true);
  }
  // _LoadConfig with standard output captured.
  std::string Load() {
    testing::internal::CaptureStdout();
    KEventPublisher::_LoadConfig();
    return testing::internal::GetCapturedStdout();
  }
  short mComponent = -1;
};

}  // namespace

TEST_F(DebugGate, OnlyDebugCodesPass) {
  EXPECT_EQ(Levels(mComponent), "100");
  for (long long code : {3LL, 5LL, 99LL, 1000LL, -1LL}) EXPECT_FALSE(KEventPublisher::_ShouldLog(code, mComponent));
  EXPECT_EQ(Load(), "") << "no settings: nothing changes, nothing printed";
  EXPECT_EQ(Levels(mComponent), "100");
}

TEST_F(DebugGate, DefaultLevelAppliesToEveryComponent) {
  KConfigManager::_Set("debug_default", "debug_vvv");
  Load();
  EXPECT_EQ(Levels(mComponent), "111");
  EXPECT_EQ(Levels(KEventPublisher::_FindOrCreateComponent("unit/debuggate/later")), "111");

  KConfigManager::_Set("debug_default", "debug_vv");
  Load();
  EXPECT_EQ(Levels(mComponent), "110");

  KConfigManager::_Set("debug_default", "loud");
  Load();
  EXPECT_EQ(Levels(mComponent), "100");

  // Without the key the switches stay as they are.
  KConfigManager::_Set("debug_default", "debug_vvv");
  Load();
  KConfigManager::_Remove("debug_default");
  Load();
  EXPECT_EQ(Levels(mComponent), "111");
}

TEST_F(DebugGate, ComponentListsRegisterAndPrint) {
  KConfigManager::_Set("debug_vv", List{"unit/debuggate/new"});
  EXPECT_EQ(Levels("unit/debuggate/new"), "unregistered");
  EXPECT_EQ(Load(), "Log level for 'unit/debuggate/new' set to 'KDEBUG_VV_Level'\n");
  EXPECT_EQ(Levels("unit/debuggate/new"), "110");
  // A source file that registers the name later keeps the same id.
  const short id = KEventPublisher::_GetComponentId("unit/debuggate/new");
  EXPECT_EQ(KEventPublisher::_FindOrCreateComponent("unit/debuggate/new"), id);

  KConfigManager::_Set("debug_vvv", List{"unit/debuggate/new"});
  KConfigManager::_Set("debug_v", List{"unit/debuggate/new", "unit/debuggate"});
  EXPECT_EQ(Load(),
            "Log level for 'unit/debuggate/new' set to 'KDEBUG_V_Level'\n"
            "Log level for 'unit/debuggate' set to 'KDEBUG_V_Level'\n"
            "Log level for 'unit/debuggate/new' set to 'KDEBUG_VV_Level'\n"
            "Log level for 'unit/debuggate/new' set to 'KDEBUG_VVV_Level'\n");
  EXPECT_EQ(Levels("unit/debuggate/new"), "111") << "the highest listing wins";
  EXPECT_EQ(Levels(mComponent), "100");
}

TEST_F(DebugGate, Sigusr1ReappliesWhatTheStoreHoldsNow) {
  KConfigManager::_Set("debug_vvv", List{"unit/debuggate/signal"});
  ASSERT_EQ(::raise(SIGUSR1), 0);
  EXPECT_TRUE(WaitForLevels("unit/debuggate/signal", "111"));

  KConfigManager::_Set("debug_vvv", std::string());
  KConfigManager::_Set("debug_v", List{"unit/debuggate/signal"});
  for (int i = 0; i < 20; ++i) ::raise(SIGUSR1);  // a burst folds into reloads
  EXPECT_TRUE(WaitForLevels("unit/debuggate/signal", "100"));
}

TEST_F(DebugGate, AForkedChildReloadsOnItsOwn) {
  // As in a daemon, the parent's watcher has long been waiting for signals
  // when the fork comes. Forked while that thread was still starting, the
  // child could inherit a lock the thread held (the sanitizers' runtime
  // takes some there), and its own watcher would wait on it for ever. So the
  // parent's watcher serves one reload first, and a reload of our own then
  // waits until the watcher has let go of the publisher's lock.
  KConfigManager::_Set("debug_vv", List{"unit/debuggate/before"});
  ::raise(SIGUSR1);
  ASSERT_TRUE(WaitForLevels("unit/debuggate/before", "110"));
  Load();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As a daemon after daemonising: reload its settings, then take SIGUSR1.
    KEventPublisher::_LoadConfig();
    KConfigManager::_Set("debug_vv", List{"unit/debuggate/child"});
    ::raise(SIGUSR1);
    ::_exit(WaitForLevels("unit/debuggate/child", "110") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Levels("unit/debuggate/child"), "unregistered") << "the child's signal stayed in the child";

  KConfigManager::_Set("debug_vv", List{"unit/debuggate/parent"});
  ::raise(SIGUSR1);
  EXPECT_TRUE(WaitForLevels("unit/debuggate/parent", "110")) << "the parent still reloads";
}
