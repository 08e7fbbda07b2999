// Which events each of the engine's log modules takes (the shipped
// dictionaries decide visibility and fire limits); the files themselves are
// checked by the shell test of the report logs.
#include <gtest/gtest.h>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "support/EventCapture.h"
#include "unit/zadazav/LocalFsTestSupport.h"
#include "zadazav/report/KEngineLogModules.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("test/logmodules");

KEvent Event(long long code, bool engineeringOnly = false) {
  KEvent event;
  event.Init(code, gComponent, KSessionManager::_GetActiveSessionId(), engineeringOnly, "test", 1);
  event.mFields.push_back(KEvent::Field("a"));
  event.mFields.push_back(KEvent::Field("b"));
  return event;
}

class LogModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    localfstest::UseShippedConfig();
    testsupport::EventLog::_Get();  // the command processor runs
  }
};

TEST_F(LogModulesTest, SymlinkAndUnsupportedTakeTheirCodesOnly) {
  KSymlinkLogger symlink;
  KUnsupportedLogger unsupported;
  const struct {
    long long code;
    bool symlink;
    bool unsupported;
  } cases[] = {{252, true, false}, {253, false, true}, {256, false, true}, {237, false, false}, {0, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.symlink, symlink.ShouldLog(Event(c.code))) << c.code;
    EXPECT_EQ(c.unsupported, unsupported.ShouldLog(Event(c.code))) << c.code;
  }
}

TEST_F(LogModulesTest, SyncLogTakesCustomerVisibleEventsOnce) {
  KSyncLogger sync;
  KRawSyncLogger raw;
  EXPECT_TRUE(sync.ShouldLog(Event(252)));
  EXPECT_FALSE(sync.ShouldLog(Event(252, true))) << "engineering-only";
  EXPECT_FALSE(sync.ShouldLog(Event(264))) << "not customer-visible";
  EXPECT_FALSE(sync.ShouldLog(Event(0, true))) << "debug line";
  EXPECT_TRUE(raw.ShouldLog(Event(0, true)));
  EXPECT_TRUE(raw.ShouldLog(Event(264)));

  // A fire-once notice: taken until it has fired in the session.
  KSessionManager::_PushContext({{"test", "log modules"}});
  KEvent once = Event(31040);
  EXPECT_TRUE(sync.ShouldLog(once));
  once.Fire();
  EXPECT_FALSE(sync.ShouldLog(once));
  EXPECT_TRUE(raw.ShouldLog(once));
  KSessionManager::_PopContext();
}

}  // namespace
