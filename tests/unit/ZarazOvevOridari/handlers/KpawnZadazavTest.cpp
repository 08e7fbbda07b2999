// The sync engine's output handler: a standard-error line becomes one
// level-v debug line "Zadazav stderr (<line>)" of "ZadazavHandler" (empty
// lines too) only while that level is on, URLs without their credentials;
// of standard output only the engine's reason for refusing its configuration
// is kept, as the notice 264001 (the line, passwords masked); clones for two
// engine runs log under their own tasks' sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/handlers/KpawnZadazav.h"
#include "support/EventCapture.h"
#include "unit/KCommandFramework/kpawn/KpawnTestDoubles.h"

namespace {

using Lines = std::vector<std::string>;

void SetLevelV(bool on) { testsupport::SetDebugLevels("ZadazavHandler", on); }

class Zadazav : public ::testing::Test {
 protected:
  void TearDown() override { SetLevelV(true); }
  testsupport::EventCapture mEvents;
};

TEST_F(Zadazav, StandardErrorLinesAreDebugLinesWhileLevelVIsOn) {
  struct Case {
    bool levelV;
    bool isStderr;
    std::string line;
    Lines logged;
  } cases[] = {
      {true, true, "err", {"Zadazav stderr (err)"}},
      {true, true, "", {"Zadazav stderr ()"}},
      {true, true, "put https://user:secret@host/x 50%", {"Zadazav stderr (put https://host/x 50%)"}},
      {true, false, "out", {}},
      {true, false, "", {}},
      {false, true, "err", {}},
  };
  KpawnZadazav handler;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.levelV << c.isStderr << " [" << c.line << "]");
    SetLevelV(c.levelV);
    handler.HandleLineData(c.isStderr, c.line);
    const std::vector<testsupport::Fired> fired = mEvents.Take();
    ASSERT_EQ(testsupport::EventCapture::DebugLines(fired), c.logged);
    for (const testsupport::Fired& event : fired) {
      EXPECT_EQ(event.code, KDEBUG_V_Level);
      EXPECT_EQ(event.Value(KEvent::kComponent), "ZadazavHandler");
      EXPECT_EQ(event.Value(KEvent::kEngineeringOnly), "true");
      EXPECT_EQ(event.Value(KEvent::kSessionId), std::to_string(KSessionManager::_GetActiveSessionId()));
    }
  }
}

TEST_F(Zadazav, TheEnginesReasonForRefusingItsConfigurationIsANotice) {
  struct Case {
    bool isStderr;
    std::string line;
    Lines noticed;  // the text of notice 264001, none when empty
  } cases[] = {
      {false, "Configuration error: threads: value must be at least 1",
       {"Configuration error: threads: value must be at least 1"}},
      {false, "Configuration error: slave: the URL \"http://u:pa/ss@h/x/\" cannot be read: its port is not a number",
       {"Configuration error: slave: the URL \"http://u:XXX@h/x/\" cannot be read: its port is not a number"}},
      {false, "Configuration error: -trustpass=hunter2 --x", {"Configuration error: -trustpass=XXX --x"}},
      {false, "configuration error: lower case", {}},
      {false, " Configuration error: indented", {}},
      {false, "Usage:", {}},
      {true, "Configuration error: on standard error", {}},
  };
  KpawnZadazav handler;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.isStderr << " [" << c.line << "]");
    handler.HandleLineData(c.isStderr, c.line);
    const std::vector<testsupport::Fired> notices = testsupport::EventCapture::Notices(mEvents.Take());
    Lines noticed;
    for (const testsupport::Fired& notice : notices) {
      EXPECT_EQ(notice.code, 264001);
      EXPECT_EQ(notice.Value(KEvent::kSessionId), std::to_string(KSessionManager::_GetActiveSessionId()));
      noticed.insert(noticed.end(), notice.fields.begin(), notice.fields.end());
    }
    EXPECT_EQ(noticed, c.noticed);
  }
}

TEST_F(Zadazav, ClonesForTwoRunsLogUnderTheirOwnSessions) {
  SetLevelV(true);
  KpawnIo::_ActivateSingleton();
  KpawnIo::_RegisterHandler(KpawnZadazav::kName, std::make_unique<KpawnZadazav>());
  std::vector<uint64_t> sessions;
  std::vector<std::unique_ptr<kpawntest::FakeChild>> children;
  for (const std::string run : {"first", "second"}) {
    sessions.push_back(KSessionManager::_PushContext({{"run", run}}));
    int in, out, err;
    KpawnIo::_ActivateHandler(KpawnZadazav::kName, run, sessions.back(), "job", run, "", in, out, err);
    children.push_back(std::make_unique<kpawntest::FakeChild>(out, err));
    KpawnIo::_ChildStarted(run);
  }
  mEvents.Take();
  for (size_t i = 0; i < children.size(); ++i) {
    children[i]->Out("progress 10%\r\nprogress 20%\n");
    children[i]->Err("run " + std::to_string(i) + "\r\n");
    children[i]->Exit();
  }
  for (const std::string run : {"first", "second"}) KpawnIo::_QuiesceHandler(run);
  KpawnIo::_DeactivateSingleton();
  for (size_t i = 0; i < sessions.size(); ++i) KSessionManager::_PopContext();

  std::vector<std::string> logged;
  for (const testsupport::Fired& event : mEvents.Take()) {
    if (event.Value(KEvent::kComponent) != "ZadazavHandler") continue;
    logged.push_back(event.Value(KEvent::kSessionId) + " " + event.fields.at(0));
  }
  std::sort(logged.begin(), logged.end());
  Lines expected = {std::to_string(sessions[0]) + " Zadazav stderr (run 0)",
                    std::to_string(sessions[1]) + " Zadazav stderr (run 1)"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(logged, expected);
}

}  // namespace
