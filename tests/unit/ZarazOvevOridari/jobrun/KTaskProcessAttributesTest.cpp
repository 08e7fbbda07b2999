// Task records: the kind factory, crash and recycle rules, the first error
// code kept, mount descriptions, completion states, and the events each kind
// sends about an ended run (supplemental statistics).
#include <gtest/gtest.h>

#include <typeinfo>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/jobrun/KTaskProcessAttributes.h"
#include "support/EventCapture.h"

namespace {

using boost::posix_time::ptime;
using testsupport::EventCapture;

std::shared_ptr<TaskProcessAttributes> Make(const std::string& kind) {
  return TaskProcessAttributes::Factory(kind, 0, "job", 7, "t", "th", "Task", 8, true, ptime());
}

TEST(TaskProcessAttributes, FactoryGivesTheClassAndRecycleLimitOfTheKind) {
  struct Case {
    const char* kind;
    const std::type_info& type;
    uint32_t limit;
  } cases[] = {
      {"exe", typeid(ExecutableTaskProcessAttributes), 1},
      {"snap", typeid(SnapshotTaskProcessAttributes), 0},
      {"unsnap", typeid(TerminateSnapshotTaskProcessAttributes), 0},
      {"snaptev", typeid(TevSnapshotTaskProcessAttributes), 5},
      {"map", typeid(MountTaskProcessAttributes), 0},
      {"unmap", typeid(TerminateMountTaskProcessAttributes), 0},
      {"Exe", typeid(TaskProcessAttributes), 0},
      {"dummy", typeid(TaskProcessAttributes), 0},
      {"alert", typeid(TaskProcessAttributes), 0},
  };
  for (const auto& c : cases) {
    auto record = Make(c.kind);
    EXPECT_EQ(typeid(*record), c.type) << c.kind;
    EXPECT_EQ(record->mRecycleLimit, c.limit) << c.kind;
    EXPECT_EQ(record->mState, KTaskState::KTASK_PENDING);
    EXPECT_TRUE(record->mDeadline.is_special());
  }
  TaskProcessAttributes cleanUp;
  EXPECT_TRUE(cleanUp.mVisible);
  EXPECT_TRUE(cleanUp.mStartTime.is_special());
  EXPECT_EQ(cleanUp.mTaskSessionId, 0u);
}

TEST(TaskProcessAttributes, ExitCodesThatImplyACrash) {
  ExecutableTaskProcessAttributes exe(0, "j", 1, "t", "th", "T", 2, true, ptime());
  for (int code : {0, 11, 12, 13, 14, 26, 27, 28, 65}) {
    exe.ExitCode(code);
    EXPECT_FALSE(exe.ExitCodeImpliesCrash()) << code;
  }
  for (int code : {1, 2, 25, 66, 128 + 9, 128 + 11}) {
    exe.ExitCode(code);
    EXPECT_TRUE(exe.ExitCodeImpliesCrash()) << code;
  }
}

TEST(TaskProcessAttributes, RecycleCriteria) {
  ExecutableTaskProcessAttributes exe(0, "j", 1, "t", "th", "T", 2, true, ptime());
  exe.RecycleCriteria("killed,suicide");
  for (auto [code, met] : {std::pair<int, bool>{1, true}, {25, true}, {2, false}, {139, false}}) {
    exe.ExitCode(code);
    EXPECT_EQ(exe.RecycleCriteriaMet(), met) << code;
  }
  exe.RecycleCriteria("killed");
  exe.ExitCode(25);
  EXPECT_FALSE(exe.RecycleCriteriaMet());

  struct Case {
    KErrorState state;
    int64_t error;
    const char* code;
    const char* criteria;
    bool met;
  } cases[] = {
      {KErrorState::KERROR_ERRORS, 11, "", "stalled", true},
      {KErrorState::KERROR_ERRORS, 0, "2003", "x,stalled", true},
      {KErrorState::KERROR_ERRORS, 0, "2004", "stalled", false},
      {KErrorState::KERROR_WARNINGS, 11, "", "stalled", false},
      {KErrorState::KERROR_ERRORS, 11, "", "killed", false},
  };
  for (const auto& c : cases) {
    TevSnapshotTaskProcessAttributes tev(0, "j", 1, "t", "th", "T", 2, true, ptime());
    tev.mErrorState = c.state;
    tev.SetTovriError(c.error);
    tev.TevCode(c.code);
    tev.RecycleCriteria(c.criteria);
    EXPECT_EQ(tev.RecycleCriteriaMet(), c.met) << c.error << " " << c.code << " " << c.criteria;
  }
  EXPECT_FALSE(Make("dummy")->RecycleCriteriaMet());
}

TEST(TaskProcessAttributes, KeepsTheFirstErrorCode) {
  auto record = Make("dummy");
  record->SetTovriError(0);
  record->SetTovriError(5);
  record->SetTovriError(11);
  EXPECT_EQ(record->mTovriError, 5);
}

TEST(TaskProcessAttributes, MountDescriptionsAreJoined) {
  MountTaskProcessAttributes mount(0, "j", 1, "t", "th", "T", 2, true, ptime());
  mount.AppendMountResultDescription("Mounted", "/mnt/a", "srv:/a", "");
  mount.AppendMountResultDescription("Mounted", "/mnt/b", "srv:/b", "E:");
  EXPECT_EQ(mount.mMountResultDescription,
            "Mounted target /mnt/a for remote path srv:/a, Mounted target /mnt/b for remote path srv:/b for input "
            "drive E:");
}

TEST(TaskProcessAttributes, CompletionAndFailureStates) {
  auto record = Make("dummy");
  struct Case {
    KTaskState state;
    bool completion;
    bool failure;
  } cases[] = {
      {KTaskState::KTASK_PENDING, false, false},   {KTaskState::KTASK_IN_PROGRESS, false, false},
      {KTaskState::KTASK_STARTING, false, false},  {KTaskState::KTASK_COMPLETED, true, false},
      {KTaskState::KTASK_SKIPPED, true, false},    {KTaskState::KTASK_CANCELLED, true, true},
      {KTaskState::KTASK_FAILED, true, true},      {KTaskState::KTASK_DROPPED, true, false},
  };
  for (const auto& c : cases) {
    record->mState = c.state;
    EXPECT_EQ(record->IsCompletionState(), c.completion) << c.state;
    EXPECT_EQ(record->IsFailureState(), c.failure) << c.state;
  }
}

// The events of one SendSupplementalStatistics, as "CODE f1|f2|...".
std::vector<std::string> Statistics(TaskProcessAttributes& record, std::vector<bool>* engineering = nullptr) {
  testsupport::EventLog::_Get().Take();
  record.SendSupplementalStatistics();
  std::vector<std::string> out;
  for (const auto& fired : EventCapture::Notices(testsupport::EventLog::_Get().Take())) {
    std::string line = std::to_string(fired.code);
    for (size_t i = 0; i < fired.fields.size(); ++i) line += (i ? "|" : " ") + fired.fields[i];
    out.push_back(line);
    if (engineering) engineering->push_back(fired.Value(KEvent::kEngineeringOnly) == "true");
  }
  return out;
}

TEST(TaskProcessAttributes, ExecutableStatistics) {
  ExecutableTaskProcessAttributes exe(0, "j", 1, "t", "th", "T", 2, true, ptime());
  exe.RedactedCommandLine("/bin/engine --x=1");
  EXPECT_EQ(Statistics(exe), std::vector<std::string>{"214 0|0|0|0|/bin/engine --x=1|"});

  exe.ExitCode(139);
  exe.Crashed(true);
  exe.CoreDumped(true);
  exe.mRecycled = true;
  std::vector<bool> engineering;
  auto events = Statistics(exe, &engineering);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "214 139|1|1|1|/bin/engine --x=1|");
  EXPECT_EQ(events[1].substr(0, 3), "210");
  EXPECT_NE(events[1].find(" local|139||/bin/engine --x=1"), std::string::npos) << events[1];
  EXPECT_TRUE(engineering[1]);
}

TEST(TaskProcessAttributes, TevSnapshotStatistics) {
  struct Case {
    KErrorState state;
    int64_t error;
    const char* code;
    std::vector<std::string> events;
  } cases[] = {
      {KErrorState::KERROR_NONE, 0, "0", {"266 0|m"}},
      {KErrorState::KERROR_ERRORS, 11, "", {"266 |m", "239011 |m"}},
      {KErrorState::KERROR_WARNINGS, 0, "", {"266 |m", "238001 |m"}},
      {KErrorState::KERROR_WARNINGS, 0, "2003", {"266 2003|m", "239001 2003|m"}},
  };
  for (const auto& c : cases) {
    TevSnapshotTaskProcessAttributes tev(0, "j", 1, "t", "th", "T", 2, true, ptime());
    tev.mErrorState = c.state;
    tev.SetTovriError(c.error);
    tev.TevCode(c.code);
    tev.TevMessage("m");
    EXPECT_EQ(Statistics(tev), c.events) << c.code;
  }
}

TEST(TaskProcessAttributes, MountAndOtherStatistics) {
  MountTaskProcessAttributes mount(0, "j", 1, "t", "th", "T", 2, true, ptime());
  EXPECT_TRUE(Statistics(mount).empty());  // failed without running anything
  mount.mErrorNumber = 32;
  auto events = Statistics(mount);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].substr(0, 3), "257");
  EXPECT_NE(events[0].find(" local|32|"), std::string::npos);
  mount.mErrorNumber = 0;
  mount.AppendMountResultDescription("Mounted", "/mnt/a", "h", "");
  EXPECT_EQ(Statistics(mount), std::vector<std::string>{"212 Mounted target /mnt/a for remote path h"});

  TerminateMountTaskProcessAttributes unmap(0, "j", 1, "t", "th", "T", 2, true, ptime());
  EXPECT_EQ(Statistics(unmap), std::vector<std::string>{"213"});
  SnapshotTaskProcessAttributes snap(0, "j", 1, "t", "th", "T", 2, true, ptime());
  EXPECT_EQ(Statistics(snap), std::vector<std::string>{"210 0|"});
  EXPECT_TRUE(Statistics(*Make("dummy")).empty());
}

}  // namespace
