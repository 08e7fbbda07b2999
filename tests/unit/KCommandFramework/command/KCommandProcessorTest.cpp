// The command processor: dispatch order and results, registration, teardown
// and refusal outside its running life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "platform/kassert.h"

namespace {

// Records every call into a shared journal.
class RecordingModule : public KCommandModule {
 public:
  // The journal is borrowed, not owned, and it must outlive the module because the destructor
  // still writes to it.
  RecordingModule(std::string id, std::list<std::string> types, std::vector<std::string>* journal,
                  bool result = true)
      : mId(std::move(id)), mTypes(std::move(types)), mJournal(journal), mResult(result) {}
  // A separate entry from ".destroy" lets a test check both that Destroy ran first and that the
  // object was then freed.
  ~RecordingModule() override { mJournal->push_back(mId + ".deleted"); }
  bool Process(const KCommandObject& command) override {
    // The entry is written before the hook runs, so whatever the hook triggers lands after it in
    // the journal.
    mJournal->push_back(mId + ":" + command.mCommandName);
    if (mOnProcess) mOnProcess(command);
    return mResult;
  }
  std::list<std::string> GetCommandTypes() override { return mTypes; }
  void Init() override {
    mJournal->push_back(mId + ".init");
    if (mOnInit) mOnInit();
  }
  void Destroy() override { mJournal->push_back(mId + ".destroy"); }

  std::string mId;
  std::list<std::string> mTypes;
  std::vector<std::string>* mJournal;
  bool mResult;
  // Both hooks are optional. An empty one is skipped, and neither can change the value Process
  // returns.
  std::function<void(const KCommandObject&)> mOnProcess;
  std::function<void()> mOnInit;
};

class CommandProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { KCommandProcessor::_Init(false); }
  // Also runs after tests that already called _Destroy, so a second call has to be harmless. It
  // frees the registered modules while the journal member still exists.
  void TearDown() override { KCommandProcessor::_Destroy(); }
  // The processor owns the module once it is registered, so the returned pointer is good only
  // until _Destroy. With init left false no ".init" entry appears in the journal.
  RecordingModule* Add(const std::string& id, std::list<std::string> types, bool result = true,
                       bool init = false) {
    auto* module = new RecordingModule(id, std::move(types), &journal, result);
    KCommandProcessor::_RegisterCommandModule(module, init);
    return module;
  }
  std::vector<std::string> journal;
};

using Journal = std::vector<std::string>;

TEST_F(CommandProcessorTest, AllCommandModulesFirstThenNamedInRegistrationOrder) {
  Add("n1", {"A"});
  Add("all1", {"*"}, false);
  Add("n2", {"A"}, true);
  Add("all2", {"*"});
  // all1 returns false and the result is still true: the answer comes from the modules registered
  // under "A", not from the "*" ones.
  EXPECT_TRUE(KCommandProcessor::_Process(KCommandObject("A")));
  EXPECT_EQ(journal, (Journal{"all1:A", "all2:A", "n1:A", "n2:A"}));

  journal.clear();
  // all2 returns true, yet with no module registered under the name itself the result is false.
  EXPECT_FALSE(KCommandProcessor::_Process("Unknown"));
  EXPECT_EQ(journal, (Journal{"all1:Unknown", "all2:Unknown"}));

  journal.clear();
  KCommandProcessor::_Process("*");  // reaches the "*" modules twice
  EXPECT_EQ(journal, (Journal{"all1:*", "all2:*", "all1:*", "all2:*"}));
}

TEST_F(CommandProcessorTest, OneFalseMakesTheResultFalseButEveryModuleRuns) {
  Add("t", {"A"}, true);
  Add("f", {"A"}, false);
  Add("t2", {"A"}, true);
  EXPECT_FALSE(KCommandProcessor::_Process("A"));
  // Takes the same route through the modules as _Process, which gives the second half of the
  // journal below.
  EXPECT_FALSE(KCommandProcessor::_PublishTestInfo(KCommandObject("A")));
  EXPECT_EQ(journal, (Journal{"t:A", "f:A", "t2:A", "t:A", "f:A", "t2:A"}));
}

TEST_F(CommandProcessorTest, NestedCommandIsHandledBeforeTheNextModule) {
  RecordingModule* first = Add("first", {"Outer"});
  // Calls back into the processor from inside a module on the same thread, so dispatch must allow
  // re-entry.
  first->mOnProcess = [](const KCommandObject&) { KCommandProcessor::_Process("Inner"); };
  Add("second", {"Outer", "Inner"});
  EXPECT_TRUE(KCommandProcessor::_Process("Outer"));
  EXPECT_EQ(journal, (Journal{"first:Outer", "second:Inner", "second:Outer"}));
}

TEST_F(CommandProcessorTest, InitRunsBeforeTheModuleIsEnteredAndOnlyWhenAsked) {
  Add("listener", {"FromInit"});
  // Built by hand instead of through Add, because mOnInit has to be set before registration calls
  // Init.
  auto* module = new RecordingModule("m", {"FromInit"}, &journal);
  // m handles "FromInit" too. That the journal has no "m:FromInit" shows it was not yet reachable
  // while its Init ran.
  module->mOnInit = [] { KCommandProcessor::_Process("FromInit"); };
  KCommandProcessor::_RegisterCommandModule(module, true);
  Add("quiet", {"Other"}, true, false);
  EXPECT_EQ(journal, (Journal{"m.init", "listener:FromInit"}));
}

TEST_F(CommandProcessorTest, TeardownDestroysEachModuleOnceAtItsLastName) {
  // Teardown follows the sorted names, not the order of registration: "*" ends all, "A" leaves ab
  // alive, "B" ends it, and "C" ends twice, though it is listed there two times.
  Add("ab", {"B", "A"});
  Add("twice", {"C", "C"});
  Add("all", {"*"});
  journal.clear();
  KCommandProcessor::_Process("C");
  EXPECT_EQ(journal, (Journal{"all:C", "twice:C", "twice:C"}));
  journal.clear();
  KCommandProcessor::_Destroy();
  EXPECT_EQ(journal, (Journal{"all.destroy", "all.deleted", "ab.destroy", "ab.deleted",
                              "twice.destroy", "twice.deleted"}));
}

TEST_F(CommandProcessorTest, RefusesWorkOutsideItsLife) {
  Add("m", {"A"});
  KCommandProcessor::_Destroy();
  // Drops the "m.destroy" and "m.deleted" entries, so anything found later comes from the refused
  // calls.
  journal.clear();
  EXPECT_FALSE(KCommandProcessor::_Process("A"));
  EXPECT_FALSE(KCommandProcessor::_Process(KCommandObject("A")));
  EXPECT_TRUE(journal.empty());

  // Registration without a processor neither initialises nor takes the module.
  RecordingModule orphan("orphan", {"A"}, &journal);
  // The module lives on the stack, so a processor that took it would later delete memory it must
  // not free.
  KCommandProcessor::_RegisterCommandModule(&orphan, true);
  EXPECT_EQ(orphan.mRegistrations, 0);
  EXPECT_TRUE(journal.empty());
  // A new processor starts without the modules of the previous one, so "A" finds nobody.
  KCommandProcessor::_Init(false);
  EXPECT_FALSE(KCommandProcessor::_Process("A"));
  EXPECT_TRUE(journal.empty());
}

// A detached worker may still be inside a module when the processor ends:
// the modules are freed only once it has returned.
TEST_F(CommandProcessorTest, DestroyWaitsForCommandsOtherThreadsAreProcessing) {
  std::mutex guard;  // the journal is written by two threads here
  std::atomic<bool> entered(false);
  RecordingModule* slow = Add("slow", {"Slow"});
  slow->mOnProcess = [&](const KCommandObject&) {
    // Set only after "slow:Slow" is in the journal, so the main thread starts _Destroy while the
    // worker is surely inside the module.
    entered = true;
    // Gives _Destroy time to overtake the worker. If it did not wait, "slow.destroy" would come
    // before "slow.returned".
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(guard);
    journal.push_back("slow.returned");
  };
  std::thread worker([] { KCommandProcessor::_Process("Slow"); });
  while (!entered) std::this_thread::yield();
  KCommandProcessor::_Destroy();
  {
    std::lock_guard<std::mutex> lock(guard);
    EXPECT_EQ(journal, (Journal{"slow:Slow", "slow.returned", "slow.destroy", "slow.deleted"}));
  }
  worker.join();
}

int gDesires = 0;
void CountDesire(void*, void*, const kassert_state* state) {
  if (state->severity == 1) ++gDesires;
}

TEST_F(CommandProcessorTest, EmptyNameListIsReportedAndTheModuleIsNeverDestroyed) {
  kassert_handle handle = kassert_append_global_handler(CountDesire, nullptr, nullptr);
  // With no names it is entered nowhere, so teardown has no path to it. It is still alive at the
  // last check, hence no ".deleted" entry.
  RecordingModule lonely("lonely", {}, &journal);
  testing::internal::CaptureStderr();
  KCommandProcessor::_RegisterCommandModule(&lonely, false);
  const std::string err = testing::internal::GetCapturedStderr();
  kassert_remove_handler(handle);
  EXPECT_EQ(gDesires, 1);
  EXPECT_NE(err.find("!types.empty()"), std::string::npos) << err;
  KCommandProcessor::_Destroy();  // must not delete the stack object
  EXPECT_EQ(journal, Journal{});
}

TEST_F(CommandProcessorTest, TimerThreadStartsOnceWhenAskedAndEndsAtDestroy) {
  EXPECT_EQ(KCommandProcessor::_mTimerThread, nullptr);
  // The processor already runs without a timer thread; a further _Init(true) adds one, and the
  // next call keeps that same thread.
  KCommandProcessor::_Init(true);
  std::thread* thread = KCommandProcessor::_mTimerThread;
  ASSERT_NE(thread, nullptr);
  KCommandProcessor::_Init(true);
  EXPECT_EQ(KCommandProcessor::_mTimerThread, thread);
  KCommandProcessor::_Destroy();
  EXPECT_EQ(KCommandProcessor::_mTimerThread, nullptr);
  EXPECT_EQ(KCommandProcessor::_mInstance, nullptr);
}

}  // namespace
