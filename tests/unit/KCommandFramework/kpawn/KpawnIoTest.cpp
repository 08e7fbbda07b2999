// The handler registry and the pump on its reader threads: every line a
// child wrote arrives (its unterminated last one too) before Quiesced(), and
// quiescing returns only after Quiesced() has finished, also for a child that
// keeps its streams open; the two streams keep their own partial lines; an
// overlong line is cut by halving; refused activations (unregistered name,
// active key, no registry); replaced prototypes; the reader thread's session
// and the clone's identity; the debug lines naming the child's descriptors;
// forgetting the reader threads at exit; eight activations side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "support/EventCapture.h"
#include "unit/KCommandFramework/kpawn/KpawnTestDoubles.h"

namespace {

using kpawntest::FakeChild;
using kpawntest::IsOpen;
using kpawntest::Record;
using kpawntest::RecordingHandler;
using Lines = std::vector<std::string>;

const char kName[] = "rec";

// The three debug levels of a component; the gate is asked first, so that
// its first query (which applies the stored settings) comes before.
void SetLevels(const char* component, bool v, bool vv, bool vvv) {
  const short id = KEventPublisher::_FindOrCreateComponent(component);
  KEventPublisher::_ShouldLog(KDEBUG_V_Level, id);
  const bool levels[KDebugLevelCount] = {v, vv, vvv};
  KEventPublisher::_GetInstance()->SetComponentLevels(id, levels);
}

class KpawnRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    KpawnIo::_ActivateSingleton();
    KpawnIo::_RegisterHandler(kName, std::make_unique<RecordingHandler>(mRecord));
  }
  void TearDown() override {
    KpawnIo::_DeactivateSingleton();
    SetLevels("KpawnIo", true, false, false);
  }

  struct Ends {
    int in = -1, out = -1, err = -1;
  };
  Ends Activate(const std::string& key, const std::string& name = kName, uint64_t session = 0) {
    Ends ends;
    KpawnIo::_ActivateHandler(name, key, session ? session : KSessionManager::_GetActiveSessionId(), "job-hash",
                              "task-hash", "label", ends.in, ends.out, ends.err);
    return ends;
  }
  static int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }

  std::shared_ptr<Record> mRecord = std::make_shared<Record>();
};

TEST_F(KpawnRegistry, EveryLineTheChildWroteArrivesBeforeQuiesced) {
  const Ends ends = Activate("task");
  FakeChild child(ends.out, ends.err);
  KpawnIo::_ChildStarted("task");
  // Partial lines of both streams interleave; neither joins the other's bytes.
  child.Out("o1\no");
  child.Err("e1\r");
  child.Out("2\r");
  child.Err("\ne");
  child.Out("\nlast out");
  child.Err("2\nlast err");
  child.Exit();
  KpawnIo::_QuiesceHandler("task");

  EXPECT_EQ(mRecord->Lines(false), Lines({"o1", "o2", "last out"}));
  EXPECT_EQ(mRecord->Lines(true), Lines({"e1", "e2", "last err"}));
  const Lines calls = mRecord->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "activated");
  EXPECT_EQ(calls.back(), "quiesced");
  for (int fd : {ends.in, ends.out, ends.err}) EXPECT_FALSE(IsOpen(fd)) << fd;
}

TEST_F(KpawnRegistry, WithoutChildStartedCompleteLinesStillArrive) {
  const Ends ends = Activate("task");
  FakeChild child(ends.out, ends.err);
  child.Out("one\ntwo\nunterminated");
  child.Exit();  // the handler's copies keep the pipe open: no end of file
  KpawnIo::_QuiesceHandler("task");
  EXPECT_EQ(mRecord->Lines(false), Lines({"one", "two"}));
}

TEST_F(KpawnRegistry, AnOverlongLineKeepsTheHalvesThePumpKept) {
  const Ends ends = Activate("task");
  FakeChild child(ends.out, ends.err);
  KpawnIo::_ChildStarted("task");
  std::string line;
  for (int i = 0; line.size() < 20000; ++i) line += std::to_string(i % 10);
  // One write: the pump finds all of it in the pipe, so each read fills the
  // free space and the pending bytes are halved each time they reach
  // 10240 - 512 = 9728 (after 9728, 14592 and 19456 bytes): the first 4864
  // bytes stay, followed by the 544 that came after the last cut.
  child.Out(line + "\n");
  child.Exit();
  KpawnIo::_QuiesceHandler("task");
  const Lines lines = mRecord->Lines(false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 5408u);
  EXPECT_EQ(lines[0], line.substr(0, 4864) + line.substr(19456));
}

TEST_F(KpawnRegistry, QuiescingReturnsAfterQuiescedHasFinished) {
  mRecord->quiescedDelayMs = 200;
  {
    SCOPED_TRACE("the child has exited");
    const Ends ends = Activate("task");
    FakeChild child(ends.out, ends.err);
    KpawnIo::_ChildStarted("task");
    child.Exit();
    KpawnIo::_QuiesceHandler("task");
    EXPECT_EQ(mRecord->Calls(), Lines({"activated", "quiesced"}));
  }
  {
    SCOPED_TRACE("a silent child keeps running with its streams open");
    mRecord->calls.clear();
    mRecord->quiescedDelayMs = 0;
    const Ends ends = Activate("task");  // the key is free again
    ASSERT_GE(ends.out, 0);
    FakeChild child(ends.out, ends.err);
    KpawnIo::_ChildStarted("task");
    child.Out("said something\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    KpawnIo::_QuiesceHandler("task");
    EXPECT_LT(MsSince(start), 600) << "the pump's 500 ms wait bounds it";
    EXPECT_EQ(mRecord->Calls(), Lines({"activated", "O:said something", "quiesced"}));
  }
}

TEST_F(KpawnRegistry, RefusedActivationsGiveMinusOneAndKeepNothing) {
  SetLevels("KpawnIo", true, true, true);
  testsupport::EventCapture events;
  const Ends first = Activate("task");
  FakeChild child(first.out, first.err);
  KpawnIo::_ChildStarted("task");
  events.Take();

  struct Case {
    const char* what;
    std::string name, key;
  } cases[] = {
      {"unregistered name", "nosuchhandler", "other"},
      {"active key", kName, "task"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int in = 7, out = 7, err = 7, inWrite = 7;
    KpawnIo::_ActivateHandler(c.name, c.key, 1, "", "", "", in, out, err, &inWrite);
    EXPECT_EQ(std::vector<int>({in, out, err, inWrite}), std::vector<int>(4, KpawnHandlerBase::InvalidPipe));
    EXPECT_TRUE(events.Take().empty()) << "a refusal raises nothing";
  }
  KpawnIo::_QuiesceHandler("other");  // nothing was kept under it
  KpawnIo::_QuiesceHandler("");
  EXPECT_TRUE(events.Take().empty());

  // The first activation still runs.
  child.Out("still here\n");
  child.Exit();
  KpawnIo::_QuiesceHandler("task");
  EXPECT_EQ(mRecord->Lines(false), Lines({"still here"}));
}

TEST_F(KpawnRegistry, WithoutARegistryNothingIsDone) {
  KpawnIo::_DeactivateSingleton();
  int in = 7, out = 8, err = 9;
  KpawnIo::_ActivateHandler(kName, "task", 1, "", "", "", in, out, err);
  EXPECT_EQ(std::vector<int>({in, out, err}), std::vector<int>({7, 8, 9})) << "left as the caller set them";
  KpawnIo::_QuiesceHandler("task");
  KpawnIo::_ChildStarted("task");
  KpawnIo::_Thunderstrike();
  EXPECT_FALSE(KpawnIo::_StronglyQuiescent());
  KpawnIo::_ActivateSingleton();
  EXPECT_TRUE(KpawnIo::_StronglyQuiescent());
}

TEST_F(KpawnRegistry, ARegisteredNameGetsItsLatestPrototype) {
  auto second = std::make_shared<Record>();
  KpawnIo::_RegisterHandler(kName, std::make_unique<RecordingHandler>(second));
  const Ends ends = Activate("task");
  FakeChild child(ends.out, ends.err);
  KpawnIo::_ChildStarted("task");
  child.Out("x\n");
  child.Exit();
  KpawnIo::_QuiesceHandler("task");
  EXPECT_TRUE(mRecord->Calls().empty());
  EXPECT_EQ(second->Lines(false), Lines({"x"}));

  KpawnIo::_UnregisterHandler(kName);
  EXPECT_EQ(Activate("task").out, KpawnHandlerBase::InvalidPipe);
}

TEST_F(KpawnRegistry, TheReaderThreadServesTheTasksSessionAndIdentity) {
  // A new thread starts on the root session; the reader makes the task's its own.
  const uint64_t session = KSessionManager::_PushContext({{"task", "kpawn"}});
  ASSERT_NE(session, KSessionManager::ROOT_SESSIONID);
  Activate("task", kName, session);
  KpawnIo::_ChildStarted("task");
  KpawnIo::_QuiesceHandler("task");
  KSessionManager::_PopContext();
  EXPECT_EQ(mRecord->session, session);
  EXPECT_EQ(mRecord->jobHashId + "|" + mRecord->taskHashId + "|" + mRecord->label, "job-hash|task-hash|label");
}

TEST_F(KpawnRegistry, DebugLinesNameTheChildsDescriptorsAtLevelVvv) {
  testsupport::EventCapture events;
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "vvv on" : "vvv off");
    SetLevels("KpawnIo", true, true, on);
    const Ends ends = Activate("task");
    KpawnIo::_ChildStarted("task");  // closes them: the quiescing lines still name them
    KpawnIo::_QuiesceHandler("task");
    const std::vector<testsupport::Fired> fired = events.Take();
    if (!on) {
      EXPECT_TRUE(fired.empty());
      continue;
    }
    const std::string fds = std::to_string(ends.in) + "/" + std::to_string(ends.out) + "/" + std::to_string(ends.err);
    EXPECT_EQ(testsupport::EventCapture::DebugLines(fired),
              Lines({"Activate handlers for i/o/e " + fds, "Quiescing handlers for i/o/e " + fds,
                     "Quiesced handlers for i/o/e " + fds}));
    for (const testsupport::Fired& event : fired) {
      EXPECT_EQ(event.code, KDEBUG_VVV_Level);
      EXPECT_EQ(event.Value(KEvent::kComponent), "KpawnIo");
      EXPECT_EQ(event.Value(KEvent::kSourceFile), "KpawnIo");
      EXPECT_EQ(event.Value(KEvent::kEngineeringOnly), "true");
    }
  }
}

TEST_F(KpawnRegistry, AfterThunderstrikeDestructionClosesWithoutWaiting) {
  // The reader thread is held in Activated(): joining it would never end.
  mRecord->holdActivated = true;
  const Ends ends = Activate("task");
  ASSERT_TRUE(IsOpen(ends.out));
  for (int waited = 0; mRecord->Calls().empty() && waited < 5000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(mRecord->Calls(), Lines({"activated"}));
  KpawnIo::_Thunderstrike();
  KpawnIo::_DeactivateSingleton();
  EXPECT_FALSE(IsOpen(ends.in) || IsOpen(ends.out) || IsOpen(ends.err));
  EXPECT_EQ(mRecord->Calls(), Lines({"activated"}));
  mRecord->Release();  // the forgotten thread finds its pipes gone and waits on, unobserved
}

TEST_F(KpawnRegistry, EightActivationsSideBySide) {
  constexpr int kActivations = 8;
  constexpr int kLines = 2000;
  std::vector<std::shared_ptr<Record>> records;
  std::vector<std::thread> children;
  for (int i = 0; i < kActivations; ++i) {
    records.push_back(std::make_shared<Record>());
    KpawnIo::_RegisterHandler("rec" + std::to_string(i), std::make_unique<RecordingHandler>(records.back()));
  }
  for (int i = 0; i < kActivations; ++i) {
    const std::string key = "task" + std::to_string(i);
    const Ends ends = Activate(key, "rec" + std::to_string(i));
    auto child = std::make_shared<FakeChild>(ends.out, ends.err);
    KpawnIo::_ChildStarted(key);
    children.emplace_back([child] {
      for (int n = 0; n < kLines; ++n) {
        child->Out("out line " + std::to_string(n) + "\n");
        child->Err("err line " + std::to_string(n) + (n % 2 ? "\r\n" : "\n"));
      }
      child->Exit();
    });
  }
  for (std::thread& child : children) child.join();
  for (int i = 0; i < kActivations; ++i) KpawnIo::_QuiesceHandler("task" + std::to_string(i));
  for (const std::shared_ptr<Record>& record : records) {
    const Lines out = record->Lines(false), err = record->Lines(true);
    ASSERT_EQ(out.size(), static_cast<size_t>(kLines));
    ASSERT_EQ(err.size(), static_cast<size_t>(kLines));
    for (int n = 0; n < kLines; ++n) {
      ASSERT_EQ(out[n], "out line " + std::to_string(n));
      ASSERT_EQ(err[n], "err line " + std::to_string(n));
    }
  }
}

}  // namespace
