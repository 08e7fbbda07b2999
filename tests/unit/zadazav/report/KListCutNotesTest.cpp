// The notes on cut lists: the note at the first line past a list's limit and
// the count of the lines left out at the end, and which events make a list
// (those the sync log shows: customer-visible, not engineering-only, not
// fire-once, with a limit).  Limits are lowered for the test in the shipped
// output dictionary of the process and put back afterwards.
#include <gtest/gtest.h>

#include <map>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "support/EventCapture.h"
#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/report/KListCutNotes.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("test/listcut");
const long long kCutNotice = 460;
const long long kLeftOutNotice = 461;

class ListCutNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    localfstest::UseShippedConfig();
    testsupport::EventLog::_Get().Take();
  }
  void TearDown() override {
    for (const auto& saved : mSaved) KOutputDictionary::_GetInstance()->SetOutputDefinition(saved.first, saved.second);
  }

  // Gives `code` the limit `limit` (and, when asked, makes it fire-once).
  void Limit(long long code, int32_t limit, bool fireOnce = false) {
    KOutputDictionary* output = KOutputDictionary::_GetInstance();
    KOutputDefinition definition;
    ASSERT_TRUE(output->GetOutputDefinition(code, &definition)) << code;
    mSaved.emplace(code, definition);
    definition.mMaxFireCount = limit;
    definition.mFireOnce = fireOnce;
    output->SetOutputDefinition(code, definition);
  }

  // Hands `times` events of `code` to the module, as the processor would.
  void Feed(KListCutNotes& notes, long long code, int times, bool engineeringOnly = false) {
    for (int i = 0; i < times; ++i) {
      KEvent event;
      event.Init(code, gComponent, KSessionManager::_GetActiveSessionId(), engineeringOnly, "test", 1);
      for (int field = 0; field < 6; ++field) event.mFields.push_back(KEvent::Field("x"));
      KCommandObject command(KEvent::kCommandName);
      event.ToCommand(command);
      notes.Process(command);
    }
  }

  static std::vector<testsupport::Fired> Notes(long long code) {
    return testsupport::EventCapture::WithCode(testsupport::EventLog::_Get().Take(), code);
  }

  std::map<long long, KOutputDefinition> mSaved;
};

TEST_F(ListCutNotesTest, NotesTheCutAndCountsTheLinesLeftOut) {
  Limit(237, 3);
  KListCutNotes notes;
  Feed(notes, 237, 3);
  EXPECT_TRUE(Notes(kCutNotice).empty()) << "within the limit";
  Feed(notes, 237, 1);
  const auto cut = Notes(kCutNotice);
  ASSERT_EQ(1u, cut.size()) << "at the first line left out";
  EXPECT_EQ((std::vector<std::string>{"synced items", "237", "3"}), cut[0].fields);
  Feed(notes, 237, 4);
  EXPECT_TRUE(Notes(kCutNotice).empty()) << "once per list";

  KListCutNotes::_ReportLeftOut();
  const auto leftOut = Notes(kLeftOutNotice);
  ASSERT_EQ(1u, leftOut.size());
  EXPECT_EQ((std::vector<std::string>{"synced items", "237", "5", "3"}), leftOut[0].fields);
  KListCutNotes::_ReportLeftOut();
  EXPECT_TRUE(Notes(kLeftOutNotice).empty()) << "counted once";
}

TEST_F(ListCutNotesTest, OnlyTheSyncLogsListsAreNoted) {
  const struct {
    const char* what;
    long long code;
    int32_t limit;
    bool fireOnce;
    bool engineeringOnly;
  } cases[] = {
      {"engineering-only", 238, 1, false, true},
      {"not customer-visible", 264, 1, false, false},
      {"fire-once", 239, 1, true, false},
      {"no limit", 240, 0, false, false},
      {"a note itself", kLeftOutNotice, 1, false, false},
  };
  KListCutNotes notes;
  for (const auto& c : cases) {
    Limit(c.code, c.limit, c.fireOnce);
    Feed(notes, c.code, 3, c.engineeringOnly);
    EXPECT_TRUE(Notes(kCutNotice).empty()) << c.what;
  }
  KListCutNotes::_ReportLeftOut();
  EXPECT_TRUE(Notes(kLeftOutNotice).empty());
}

}  // namespace
