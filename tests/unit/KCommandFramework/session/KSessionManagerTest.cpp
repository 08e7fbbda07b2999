// Session contexts: per-thread active ids, push and pop, context inheritance,
// data pairs, eviction of closed sessions and the session notices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "TestPaths.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "support/EventCapture.h"

namespace {

using SM = KSessionManager;

// The shipped dictionaries (copied beside the built programs) declare the session notice.
const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

template <typename F>
auto OnFreshThread(F f) -> decltype(f()) {
  decltype(f()) result{};
  std::thread thread([&] { result = f(); });
  thread.join();
  return result;
}

std::string Value(const KCommandObject& command, const std::string& key) {
  auto it = command.mData.find(key);
  return it == command.mData.end() ? "<missing>" : it->second;
}

// Every test installs the same root (tests may run alone, each in its own process).
void InstallRoot() { SM::_SetRootContext({{"job", "root"}}, 4711); }

TEST(SessionManager, ActiveIdFollowsTheInstalledRoot) {
  // Before any root is installed in the process, threads report 1.
  EXPECT_EQ(OnFreshThread([] { return SM::_GetActiveSessionId(); }), SM::ROOT_SESSIONID);
  // A thread that asked before the root was installed follows it too.
  SM::_GetActiveSessionId();
  EXPECT_EQ(SM::_SetRootContext({{"job", "root"}}, 4711), 4711u);
  EXPECT_EQ(SM::_GetActiveSessionId(), 4711u);
  EXPECT_EQ(OnFreshThread([] { return SM::_GetActiveSessionId(); }), 4711u);

  // Popping on the root changes nothing.
  EXPECT_EQ(SM::_PopContext(), 4711u);
  EXPECT_EQ(SM::_GetActiveSessionId(), 4711u);
  SM::Context context;
  EXPECT_TRUE(SM::_GetContext(1, context));
  EXPECT_EQ(context, (SM::Context{{"job", "root"}}));
}

TEST(SessionManager, PushAndPopFormAStackAndContextsInherit) {
  InstallRoot();
  OnFreshThread([] {
    const SM::SessionId root = SM::_GetActiveSessionId();
    const SM::SessionId parent = SM::_PushContext({{"k", "parent"}, {"p", "1"}});
    const SM::SessionId child = SM::_PushContext({{"k", "child"}, {"c", "2"}});
    EXPECT_NE(parent, child);
    EXPECT_EQ(SM::_GetActiveSessionId(), child);

    SM::Context context{{"kept", "x"}, {"k", "caller"}};
    EXPECT_TRUE(SM::_GetContext(context));
    EXPECT_EQ(context, (SM::Context{{"c", "2"}, {"job", "root"}, {"k", "child"}, {"kept", "x"},
                                    {"p", "1"}}));

    EXPECT_EQ(SM::_PopContext(), parent);
    EXPECT_EQ(SM::_GetActiveSessionId(), parent);
    // A closed session can't be activated but its context is still readable.
    EXPECT_EQ(SM::_ActivateSession(child), parent);
    context.clear();
    EXPECT_TRUE(SM::_GetContext(child, context));
    EXPECT_EQ(context["k"], "child");
    EXPECT_EQ(SM::_PopContext(), root);
    EXPECT_EQ(SM::_ActivateSession(child), root);
    // An open session of another thread can be activated.
    const SM::SessionId other = OnFreshThread([] { return SM::_PushContext({}); });
    EXPECT_EQ(SM::_ActivateSession(other), other);
    return 0;
  });
}

TEST(SessionManager, PushesInOneMillisecondGetDistinctConsecutiveIds) {
  OnFreshThread([] {
    std::vector<SM::SessionId> ids;
    for (int i = 0; i < 50; ++i) {
      ids.push_back(SM::_PushContext({}));
      SM::_PopContext();
    }
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
    return 0;
  });
}

TEST(SessionManager, DataPairsOfUnknownOpenAndClosedSessions) {
  SM::_SetSessionDataForKey(999, "k", "v");
  EXPECT_FALSE(SM::_HasSessionDataForKey(999, "k"));
  EXPECT_EQ(SM::_GetSessionDataForKey(999, "k"), "");

  OnFreshThread([] {
    const SM::SessionId id = SM::_PushContext({});
    SM::_SetSessionDataForKey(id, "KEvent:5000", "true");
    SM::_PopContext();
    SM::_SetSessionDataForKey(id, "KEvent:5000", "again");
    EXPECT_TRUE(SM::_HasSessionDataForKey(id, "KEvent:5000"));
    EXPECT_EQ(SM::_GetSessionDataForKey(id, "KEvent:5000"), "again");
    EXPECT_FALSE(SM::_HasSessionDataForKey(id, "other"));
    return 0;
  });
}

TEST(SessionManager, LeastRecentlyUsedClosedSessionIsEvicted) {
  OnFreshThread([] {
    std::vector<SM::SessionId> ids;
    for (size_t i = 0; i < SM::kMaxClosedSessions; ++i) {
      ids.push_back(SM::_PushContext({{"n", std::to_string(i)}}));
      SM::_PopContext();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SM::_GetSessionDataForKey(ids[0], "k");  // refreshes the oldest one
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SM::_PushContext({});
    SM::_PopContext();
    SM::Context context;
    EXPECT_TRUE(SM::_GetContext(ids[0], context));
    EXPECT_FALSE(SM::_GetContext(ids[1], context));
    EXPECT_TRUE(SM::_GetContext(ids[2], context));
    return 0;
  });
}

TEST(SessionManager, SerializedContext) {
  EXPECT_EQ(SM::SerializeMap({}), "<empty>");
  EXPECT_EQ(SM::SerializeMap({{"a", "1"}, {"b", "x\ny"}}), "a=1\tb=xy");
  EXPECT_EQ(SM::SerializeMap({{"t\tk", "v\r\t"}}), "tk=v");
}

TEST(SessionManager, NoticesReportPushPopAndTheTree) {
  InstallRoot();
  testsupport::EventCapture capture;
  // The session notices that reached the processor since the last call.
  auto sessionNotices = [&capture] {
    std::vector<KCommandObject> notices;
    for (const testsupport::Fired& fired : testsupport::EventCapture::WithCode(capture.Take(), 223))
      notices.push_back(fired.command);
    return notices;
  };
  OnFreshThread([&] {
    const SM::SessionId parent = SM::_GetActiveSessionId();
    const SM::SessionId id = SM::_PushContext({{"task", "t\n1"}});
    SM::_PopContext();
    SM::_PopContext();  // on the root: nothing
    const std::vector<KCommandObject> notices = sessionNotices();
    EXPECT_EQ(notices.size(), 2u);
    if (notices.size() == 2) {
      EXPECT_EQ(Value(notices[0], "1"), std::to_string(parent));
      EXPECT_EQ(Value(notices[0], "2"), "push");
      EXPECT_EQ(Value(notices[0], "3"), "task=t1");
      EXPECT_EQ(Value(notices[0], "session_id"), std::to_string(id));
      EXPECT_EQ(Value(notices[0], "component"), "KSessionManager");
      EXPECT_EQ(Value(notices[1], "1"), std::to_string(id));
      EXPECT_EQ(Value(notices[1], "2"), "pop");
      EXPECT_EQ(Value(notices[1], "3"), "");
      EXPECT_EQ(Value(notices[1], "session_id"), std::to_string(parent));
    }
    return 0;
  });
  sessionNotices();
  SM::_LogSessionTree();
  const std::vector<KCommandObject> notices = sessionNotices();
  // The root is reported under 1 and under its installed id.
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(Value(notices[0], "1"), "1");
  EXPECT_EQ(Value(notices[0], "2"), "notice");
  EXPECT_EQ(Value(notices[0], "3"), "job=root");
  EXPECT_EQ(Value(notices[1], "1"), "4711");
  KCommandProcessor::_Destroy();
}

TEST(SessionManagerDeathTest, NullResultPointerFailsTheAssertion) {
  EXPECT_DEATH(SM::_ReferenceSession(1, nullptr),
               "KSessionManager:324: _ReferenceSession: Assertion `result' failed");
}

}  // namespace
