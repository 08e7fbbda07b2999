// Events, their fields, firing and the rebuild from a received command.
// Codes that must be valid come from the shipped event dictionary (debug
// codes 0-2, the file-tree families 95000 and 165000).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/session/KSessionManager.h"

namespace {

// Follows events from Init through Fire to the command that modules receive, and back through a
// rebuild from that command's pairs. The EventFiring fixture registers CaptureModule, which runs
// during Fire and appends one Seen record per command to the vector behind gSeen; the tests then
// compare those records with the event and with the data stored in the session. While gSeen is
// null the module accepts commands but records nothing, so it is set only after the fixture's
// session is open and cleared before that session closes. The Event and EventRebuild tests need no
// processor and work on bare events and hand-built commands.
short gTestComponent = KEventPublisher::_FindOrCreateComponent("unit/event");

// The command kept here is a copy, and copies drop mEvent. Whatever a test wants to know about the
// attached event must therefore be turned into texts and numbers while Process runs.
struct Seen {
  KCommandObject command;
  // Empty, not "0", when the action has no count in the session yet, or when the command lacks
  // event_code or session_id.
  std::string countBefore;  // the session's count of the action while the module ran
  std::string markBefore;
  // The event the firing thread attached for the modules, as texts, and
  // the same from a rebuild of the pairs.
  bool attached = false;
  std::vector<std::string> attachedFields;
  std::vector<std::string> rebuiltFields;
  long long attachedCode = 0;
};

// Flattens fields to their texts and so loses their kind: a link tag and a plain string "shortcut"
// compare equal. Tests that care about the kind use dynamic_cast on Impl() instead.
std::vector<std::string> Texts(const KEvent& event) {
  std::vector<std::string> texts;
  for (const KEvent::Field& field : event.mFields) texts.push_back(field.Text());
  return texts;
}
// Not guarded by any lock, so it has to be null whenever more than one thread fires.
std::vector<Seen>* gSeen = nullptr;

class CaptureModule : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    if (!gSeen) return true;
    // The initialisers follow the member order of Seen, so a new member in the middle would shift
    // them; attachedCode is left to its default.
    Seen seen{command, "", "", false, {}, {}};
    KEvent event(command);
    seen.rebuiltFields = Texts(event);
    // Owns the rebuilt event if _Received has to make one, so it must live as long as the
    // reference taken from that call.
    std::unique_ptr<KEvent> storage;
    const KEvent& received = KEvent::_Received(command, storage);
    // True only when the command carried an event, _Received returned that very object, and
    // nothing was rebuilt into storage.
    seen.attached = command.mEvent != nullptr && &received == command.mEvent && !storage;
    seen.attachedFields = Texts(received);
    seen.attachedCode = received.mEventCode;
    auto code = command.mData.find("event_code");
    auto session = command.mData.find("session_id");
    if (code != command.mData.end() && session != command.mData.end()) {
      const uint64_t id = std::stoull(session->second);
      KEventDictionary* dictionary = KEventDictionary::_GetInstance();
      // Counts and marks are stored under the action, not the event code: 165003, for example, is
      // looked up as 165000.
      const long long action = dictionary->GetActionID(std::stoll(code->second));
      seen.countBefore = KSessionManager::_GetSessionDataForKey(id, "KEvent:count:" + std::to_string(action));
      seen.markBefore = KSessionManager::_GetSessionDataForKey(id, "KEvent:" + std::to_string(action));
    }
    gSeen->push_back(seen);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
  void Init() override {}
  void Destroy() override {}
};

class EventFiring : public ::testing::Test {
 protected:
  void SetUp() override {
    KCommandProcessor::_Init(false);
    KCommandProcessor::_RegisterCommandModule(new CaptureModule, false);
    // Opening a session raises a notice of its own; capture from here on.
    mSession = KSessionManager::_PushContext({{"test", "event"}});
    gSeen = &mSeen;
  }
  void TearDown() override {
    // Cleared first, so that anything fired while the session closes is not recorded.
    gSeen = nullptr;
    KSessionManager::_PopContext();
    KCommandProcessor::_Destroy();
  }
  // A key that was never set reads as empty text, which the tests use to show that nothing was
  // counted.
  std::string Data(const std::string& key) {
    return KSessionManager::_GetSessionDataForKey(mSession, key);
  }
  // Fires code 0 with a path and a translated tag (a link) and gives it back.
  KEvent FirePathAndLink() {
    // The path becomes pair "1"; the tag becomes pair "2" plus the marker "2-T".
    KEvent event;
    event.Init(0, gTestComponent, mSession, true, "f", 1);
    event.mFields.push_back(KEvent::Field("path"));
    event.mFields.push_back(KEvent::Field(REPORT_TYPE_LINK));
    event.Fire();
    return event;
  }

  std::vector<Seen> mSeen;
  uint64_t mSession = 0;
};

// Keeps the iteration order of mData, which is sorted by key and may hold the same key more than
// once.
std::vector<std::pair<std::string, std::string>> Pairs(const KCommandObject& command) {
  return {command.mData.begin(), command.mData.end()};
}

// Holds all ten standard pairs, so that a test can remove or add a single one and know that its
// result comes from that change. The default code "0" is one the dictionary declares.
KCommandObject CompleteCommand(const std::string& code = "0") {
  KCommandObject command("KEvent");
  command.mData = {{"event_code", code},       {"timestamp", "1700000000"},
                   {"source", "zadazav"},      {"component", "sync/session"},
                   {"session_id", "77"},       {"engineering_only", "true"},
                   {"source_file", "a.cpp"},   {"source_line", "12"},
                   {"command_scope", "2"},     {"severity", "medium"}};
  return command;
}

}  // namespace

// ---------------------------------------------------------------- event object

TEST(Event, DefaultEventIsEmptyAndInvalid) {
  KEvent event;
  // Code 0 is a real event code, so an unset event is marked by -1; session and line simply start
  // at 0.
  EXPECT_EQ(event.mEventCode, -1);
  EXPECT_EQ(event.mTimestamp, -1);
  EXPECT_EQ(event.mSessionId, 0u);
  EXPECT_EQ(event.mSourceLine, 0);
  EXPECT_TRUE(event.mFields.empty());
  EXPECT_TRUE(event.mChildren.empty());
  EXPECT_TRUE(event.mSeverity.empty());
  EXPECT_FALSE(event.mEngineeringOnly);
  EXPECT_FALSE(event.IsValid());
}

TEST(Event, InitStampsProcessComponentScopeAndSeverity) {
  KEventPublisher::_SetProcessName("unit");
  KEvent event;
  // This field and the child below are put in before Init, so the empty lists at the end prove
  // that Init discards what a reused event still held.
  event.mFields.push_back(KEvent::Field("old"));
  event.AddChild(std::make_shared<KEvent>());
  // Taken before Init and compared as a range, so a second that ticks over in between does not
  // fail the test.
  const time_t before = time(nullptr);
  event.Init(2, gTestComponent, 42, true, "some.cpp", 10);
  EXPECT_TRUE(event.IsValid());
  EXPECT_GE(event.mTimestamp, before);
  EXPECT_LE(event.mTimestamp, time(nullptr));
  EXPECT_EQ(event.mEventCode, 2);
  EXPECT_EQ(event.mSource, "unit");
  EXPECT_EQ(event.mComponent, "unit/event");
  EXPECT_EQ(event.mSessionId, 42u);
  EXPECT_EQ(event.mSourceFile, "some.cpp");
  EXPECT_EQ(event.mSourceLine, 10);
  EXPECT_TRUE(event.mEngineeringOnly);
  EXPECT_EQ(event.mSeverity, "low");
  EXPECT_EQ(static_cast<int>(event.mCommandScope), KEventDictionary::_GetInstance()->GetScope(2));
  EXPECT_TRUE(event.mFields.empty());
  EXPECT_TRUE(event.mChildren.empty());

  // An unknown component id gives an empty name; an unknown code scope 0.
  event.Init(987654, 998, 1, false, "x", 1);
  EXPECT_EQ(event.mComponent, "");
  EXPECT_EQ(event.mCommandScope, kScopeGlobal);
}

TEST(Event, ClearKeepsSeverityElevateRaisesIt) {
  KEvent event;
  event.Init(0, gTestComponent, 1, true, "f", 1);
  event.Clear();
  EXPECT_FALSE(event.IsValid());
  // The severity survives although the code is back at -1, so a non-empty severity says nothing
  // about whether the event is valid.
  EXPECT_EQ(event.mSeverity, "low");
  EXPECT_EQ(event.mEventCode, -1);

  event.Init(1, gTestComponent, 5, true, "f", 3);
  event.mFields.push_back(KEvent::Field("text"));
  // Raises the severity from "low" to "high" and drops the engineering flag; the checks after it
  // pin that code, session and fields stay as they were.
  event.ElevateToError();
  EXPECT_EQ(event.mSeverity, "high");
  EXPECT_FALSE(event.mEngineeringOnly);
  EXPECT_EQ(event.mEventCode, 1);
  EXPECT_EQ(event.mSessionId, 5u);
  EXPECT_EQ(event.mFields.size(), 1u);
  EXPECT_TRUE(event.IsValid());
}

TEST(Event, CopiesAreDeep) {
  KEvent source;
  source.Init(0, gTestComponent, 3, true, "f", 7);
  source.mFields.push_back(KEvent::Field("one"));
  source.mFields.push_back(KEvent::Field(REPORT_TYPE_FIFO));
  auto child = std::make_shared<KEvent>();
  child->Init(1, gTestComponent, 3, true, "g", 8);
  child->mFields.push_back(KEvent::Field("child"));
  source.AddChild(child);

  KEvent copy(source);
  EXPECT_TRUE(copy.IsValid());
  ASSERT_EQ(copy.mFields.size(), 2u);
  EXPECT_EQ(copy.mFields[1].Text(), "FIFO");
  ASSERT_EQ(copy.mChildren.size(), 1u);
  EXPECT_NE(copy.mChildren.front().get(), child.get());  // not shared
  // One change is made in the copy's own field and one in its child's field. If either level were
  // shared, "changed" would show up in the source or in child.
  copy.mFields[0] = KEvent::Field("changed");
  copy.mChildren.front()->mFields[0] = KEvent::Field("changed");
  EXPECT_EQ(source.mFields[0].Text(), "one");
  EXPECT_EQ(child->mFields[0].Text(), "child");

  KEvent assigned;
  assigned = KEvent();
  EXPECT_FALSE(assigned.IsValid());
  assigned = source;
  EXPECT_EQ(assigned.mSourceLine, 7);
  // The check that follows expects both fields: an assignment that emptied its target before
  // reading from it would leave none.
  assigned = *&assigned;  // self-assignment does nothing
  EXPECT_EQ(assigned.mFields.size(), 2u);
  EXPECT_FALSE(KEvent(KEvent()).IsValid());
}

TEST(Event, ChainKEventAccumulatesChildren) {
  auto first = std::make_shared<KEvent>();
  auto second = std::make_shared<KEvent>();
  auto third = std::make_shared<KEvent>();
  std::shared_ptr<KEvent> chain;
  // A null chain makes the given event the head. Later calls append to the head's children and
  // return the same head, so second and third end up side by side under first, not nested in each
  // other.
  chain = ChainKEvent(chain, first);
  EXPECT_EQ(chain.get(), first.get());
  chain = ChainKEvent(chain, second);
  chain = ChainKEvent(chain, third);
  EXPECT_EQ(chain.get(), first.get());
  ASSERT_EQ(first->mChildren.size(), 2u);
  EXPECT_EQ(first->mChildren.back().get(), third.get());
}

TEST(Event, FieldsRenderAndCopy) {
  EXPECT_EQ(KEvent::Field().Text(), "");
  EXPECT_EQ(KEvent::Field("abc").Text(), "abc");
  KEvent::Field tag(REPORT_TYPE_DIRECTORY);
  KEvent::Field copy(tag);
  EXPECT_EQ(copy.Text(), "directory");
  // The text alone would also match if the copy had turned into a plain string; the cast proves
  // that it is still a translated tag.
  EXPECT_NE(dynamic_cast<const KEvent::FieldImplTranslate*>(copy.Impl()), nullptr);
  KEvent::Field assigned("x");
  assigned = tag;
  EXPECT_EQ(assigned.Text(), "directory");
  EXPECT_EQ(KEvent::Field(static_cast<KTranslate>(12)).Text(), "invalid");
}

// ---------------------------------------------------------------- firing

TEST_F(EventFiring, FiresTenStandardEntriesAndNumberedFields) {
  KEventPublisher::_SetProcessName("unit");
  KEvent event;
  event.Init(1234, gTestComponent, mSession, false, "file.cpp", 99);
  event.mFields.push_back(KEvent::Field("a"));
  event.mFields.push_back(KEvent::Field("b"));
  event.Fire();
  ASSERT_EQ(mSeen.size(), 1u);
  const KCommandObject& command = mSeen[0].command;
  EXPECT_EQ(command.mCommandName, "KEvent");
  // Listed in key order, digits before letters, because that is how mData iterates. Comparing the
  // whole list also shows that no further pair, such as a "1-T" marker, was sent.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1", "a"},
      {"2", "b"},
      {"command_scope", "0"},
      {"component", "unit/event"},
      {"engineering_only", "false"},
      {"event_code", "1234"},
      {"session_id", std::to_string(mSession)},
      {"severity", "low"},
      {"source", "unit"},
      {"source_file", "file.cpp"},
      {"source_line", "99"},
      {"timestamp", std::to_string(event.mTimestamp)},
  };
  EXPECT_EQ(Pairs(command), expected);
}

TEST_F(EventFiring, DefaultEventFiresItsEmptyValues) {
  // Fire does not ask for a valid event: an event that never saw Init is still dispatched, with -1
  // as its code and timestamp.
  KEvent().Fire();
  ASSERT_EQ(mSeen.size(), 1u);
  const auto& data = mSeen[0].command.mData;
  EXPECT_EQ(data.find("event_code")->second, "-1");
  EXPECT_EQ(data.find("timestamp")->second, "-1");
  EXPECT_EQ(data.find("session_id")->second, "0");
  EXPECT_EQ(data.find("engineering_only")->second, "false");
  EXPECT_EQ(data.find("source_line")->second, "0");
  // The ten standard entries and nothing else, since the event has no fields.
  EXPECT_EQ(data.size(), 10u);
}

TEST_F(EventFiring, TranslatedTagTravelsWithItsMarker) {
  FirePathAndLink();
  ASSERT_EQ(mSeen.size(), 1u);
  const auto& data = mSeen[0].command.mData;
  EXPECT_EQ(data.find("2")->second, "shortcut");
  // Without the marker the receiver would see only the text "shortcut" and could not tell a tag
  // from a string; with it, the rebuild below gets REPORT_TYPE_LINK back.
  EXPECT_EQ(data.find("2-T")->second, "T");
  EXPECT_EQ(data.count("1-T"), 0u);

  KEvent rebuilt(mSeen[0].command);
  ASSERT_TRUE(rebuilt.IsValid());
  ASSERT_EQ(rebuilt.mFields.size(), 2u);
  auto* impl = dynamic_cast<const KEvent::FieldImplTranslate*>(rebuilt.mFields[1].Impl());
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->mType, REPORT_TYPE_LINK);
  EXPECT_NE(dynamic_cast<const KEvent::FieldImplString*>(rebuilt.mFields[0].Impl()), nullptr);
}

TEST_F(EventFiring, ModulesShareOneEventRebuiltFromThePairs) {
  const KEvent event = FirePathAndLink();
  ASSERT_EQ(mSeen.size(), 1u);
  EXPECT_TRUE(mSeen[0].attached);
  EXPECT_EQ(mSeen[0].attachedCode, 0);
  EXPECT_EQ(mSeen[0].attachedFields, mSeen[0].rebuiltFields);
  EXPECT_EQ(mSeen[0].attachedFields, (std::vector<std::string>{"path", "shortcut"}));
  // The attachment lives only during the dispatch: copies never carry it.
  EXPECT_EQ(mSeen[0].command.mEvent, nullptr);
  KCommandObject assigned;
  // Set to a real event first, so that null afterwards proves the assignment cleared the pointer
  // and did not merely leave it alone.
  assigned.mEvent = &event;
  assigned = mSeen[0].command;
  EXPECT_EQ(assigned.mEvent, nullptr);

  // A command that did not come from a firing is rebuilt from its pairs.
  KCommandObject handMade = CompleteCommand();
  handMade.mData.emplace("1", "text");
  std::unique_ptr<KEvent> storage;
  const KEvent& rebuilt = KEvent::_Received(handMade, storage);
  // The rebuilt event belongs to storage, and the returned reference is valid only as long as
  // storage keeps it.
  ASSERT_TRUE(storage);
  EXPECT_EQ(&rebuilt, storage.get());
  EXPECT_TRUE(rebuilt.IsValid());
  EXPECT_EQ(Texts(rebuilt), std::vector<std::string>{"text"});
}

// A module that reads events only through _Received gets the fired event
// itself, without pairs, when no registered module reads them.
TEST(EventFiringWithoutPairs, ModulesReadTheFiredEvent) {
  struct Received {
    // Starts at 99 so that the expected 0 pairs cannot come from an untouched default.
    size_t pairs = 99;
    std::vector<std::string> fields;
    const KEvent* event = nullptr;
  };
  // Static because the methods of a class defined inside a function cannot use that function's
  // automatic variables.
  static std::vector<Received>* seen = nullptr;
  class EventOnlyModule : public KCommandModule {
   public:
    bool Process(const KCommandObject& command) override {
      std::unique_ptr<KEvent> storage;
      const KEvent& event = KEvent::_Received(command, storage);
      seen->push_back({command.mData.size(), Texts(event), command.mEvent});
      return true;
    }
    std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
    void Init() override {}
    void Destroy() override {}
    // With no registered module asking for pairs, _EventPairsWanted() is false and Fire can hand
    // over the event without filling mData.
    bool ReadsEventPairs() const override { return false; }
  };
  std::vector<Received> received;
  seen = &received;
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new EventOnlyModule, false);
  EXPECT_FALSE(KCommandProcessor::_EventPairsWanted());
  KEvent event;
  event.Init(0, gTestComponent, KSessionManager::_GetActiveSessionId(), true, "f", 1);
  event.mFields.push_back(KEvent::Field("path"));
  event.mFields.push_back(KEvent::Field(REPORT_TYPE_LINK));
  event.Fire();
  // An event a rebuild would change (here: an unknown code) travels as pairs
  // and the modules read its rebuild, which is invalid.
  KEvent unknown;
  unknown.Init(106, gTestComponent, KSessionManager::_GetActiveSessionId(), true, "f", 2);
  unknown.Fire();
  KCommandProcessor::_Destroy();
  seen = nullptr;
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].pairs, 0u);
  // Compares addresses only: the module was given the caller's own object, not a copy of it.
  EXPECT_EQ(received[0].event, &event);
  EXPECT_EQ(received[0].fields, (std::vector<std::string>{"path", "shortcut"}));
  EXPECT_GT(received[1].pairs, 0u);
  EXPECT_NE(received[1].event, &unknown);
  EXPECT_FALSE(KCommandProcessor::_EventPairsWanted());
}

// Which events a rebuild from their pairs gives back unchanged.
TEST(EventRebuild, SurvivesRebuildTable) {
  // A field kind that is neither string nor tag. Pairs could bring back its text "own" but not its
  // class, so an event holding one must not count as surviving.
  class OwnField : public KEvent::FieldImpl {
   public:
    operator std::string() const override { return "own"; }
    FieldImpl* Clone() const override { return new OwnField; }
  };
  const auto event = [](long long code) {
    KEvent e;
    e.Init(code, gTestComponent, 1, false, "f", 1);
    return e;
  };
  KEvent plain = event(0);
  plain.mFields = {KEvent::Field("a"), KEvent::Field(REPORT_TYPE_LINK), KEvent::Field("")};
  KEvent unknownCode = event(106);
  KEvent withChild = event(0);
  // The child is valid by itself, so this row fails only because pairs have no place for children.
  withChild.AddChild(std::make_shared<KEvent>(event(0)));
  KEvent manyFields = event(0);
  // Exactly at the limit, with empty default fields; tooMany goes one past it, so the two rows
  // together pin the boundary.
  manyFields.mFields.resize(KEvent::kMaxReceivedFields);
  KEvent tooMany = event(0);
  tooMany.mFields.resize(KEvent::kMaxReceivedFields + 1);
  KEvent ownField = event(0);
  ownField.mFields.push_back(KEvent::Field(new OwnField));
  KEvent badTag = event(0);
  badTag.mFields.push_back(KEvent::Field(static_cast<KTranslate>(1000)));  // shown as "invalid"
  // A null event stands for one that was never initialised; the loop replaces it with empty.
  const struct {
    const char* name;
    const KEvent* event;
    bool survives;
  } cases[] = {
      {"plain and translated fields", &plain, true},
      {"never initialised", nullptr, false},
      {"unknown code", &unknownCode, false},
      {"with a child", &withChild, false},
      {"all the fields a rebuild keeps", &manyFields, true},
      {"one field more", &tooMany, false},
      {"a field of its own kind", &ownField, false},
      {"a tag whose text names another", &badTag, false},
  };
  const KEvent empty;
  for (const auto& c : cases) {
    const KEvent& e = c.event ? *c.event : empty;
    EXPECT_EQ(e.SurvivesRebuild(), c.survives) << c.name;
    // Only rows that claim to survive make the round trip through ToCommand, which checks the
    // claim against a real rebuild.
    if (!c.survives || !c.event) continue;
    KCommandObject command;
    e.ToCommand(command);
    const KEvent rebuilt(command);
    EXPECT_TRUE(rebuilt.IsValid()) << c.name;
    EXPECT_EQ(Texts(rebuilt), Texts(e)) << c.name;
    EXPECT_EQ(rebuilt.mEventCode, e.mEventCode) << c.name;
  }
}

TEST_F(EventFiring, CountsAndMarksPerActionAfterTheModulesRan) {
  KEvent event;
  event.Init(165000, gTestComponent, mSession, false, "f", 1);
  event.Fire();
  KEvent variant;
  // A variant of the same family, counted under its action: the two firings give 2 under 165000
  // and nothing under 165003.
  variant.Init(165003, gTestComponent, mSession, false, "f", 2);
  variant.Fire();
  EXPECT_EQ(Data("KEvent:165000"), "true");
  EXPECT_EQ(Data("KEvent:count:165000"), "2");
  EXPECT_EQ(Data("KEvent:count:165003"), "");
  ASSERT_EQ(mSeen.size(), 2u);
  EXPECT_EQ(mSeen[0].countBefore, "");  // the first firing finds nothing yet
  EXPECT_EQ(mSeen[0].markBefore, "");
  // The module sees 1, not 2, during the second firing, because the count is raised only after the
  // modules have run.
  EXPECT_EQ(mSeen[1].countBefore, "1");
  EXPECT_EQ(mSeen[1].markBefore, "true");
}

TEST_F(EventFiring, ChildrenFireDepthFirstAfterTheirParent) {
  const uint64_t other = KSessionManager::_PushContext({{"child", "session"}});
  KSessionManager::_PopContext();  // closed sessions keep their data
  // Drops whatever opening and closing the extra session recorded, so that the four firings below
  // are the only entries.
  mSeen.clear();
  auto parent = std::make_shared<KEvent>();
  parent->Init(0, gTestComponent, mSession, true, "p", 1);
  auto first = std::make_shared<KEvent>();
  // This child belongs to another session than its parent, so its count must land there and not in
  // mSession.
  first->Init(1, gTestComponent, other, true, "c1", 2);
  auto grandchild = std::make_shared<KEvent>();
  grandchild->Init(2, gTestComponent, mSession, true, "g", 3);
  first->AddChild(grandchild);
  auto second = std::make_shared<KEvent>();
  second->Init(2, gTestComponent, mSession, true, "c2", 4);
  parent->AddChild(first);
  parent->AddChild(second);
  parent->Fire();
  ASSERT_EQ(mSeen.size(), 4u);
  std::vector<std::string> order;
  for (const Seen& seen : mSeen) order.push_back(seen.command.mData.find("source_file")->second);
  EXPECT_EQ(order, (std::vector<std::string>{"p", "c1", "g", "c2"}));
  EXPECT_EQ(KSessionManager::_GetSessionDataForKey(other, "KEvent:count:1"), "1");
  EXPECT_EQ(Data("KEvent:count:1"), "");
  // The grandchild and the second child both use code 2 in mSession, which makes two.
  EXPECT_EQ(Data("KEvent:count:2"), "2");
}

TEST_F(EventFiring, WithoutProcessorSessionDataAndChildrenStillHappen) {
  // With the processor gone no module can record anything, so the session data are the only trace
  // that parent and child fired.
  KCommandProcessor::_Destroy();
  auto parent = std::make_shared<KEvent>();
  parent->Init(0, gTestComponent, mSession, true, "p", 1);
  auto child = std::make_shared<KEvent>();
  child->Init(1, gTestComponent, mSession, true, "c", 2);
  parent->AddChild(child);
  parent->Fire();
  EXPECT_TRUE(mSeen.empty());
  EXPECT_EQ(Data("KEvent:count:0"), "1");
  EXPECT_EQ(Data("KEvent:count:1"), "1");
  KCommandProcessor::_Init(false);  // for TearDown
}

TEST_F(EventFiring, ConcurrentFiringsLoseNoIncrement) {
  gSeen = nullptr;  // the capture list is not shared between threads
  const int kPerThread = 500;
  auto fire = [this] {
    for (int i = 0; i < kPerThread; ++i) {
      KEvent event;
      // The codes cycle through 95000, 95001 and 95002, which share one action, so all three
      // threads compete for the same counter.
      event.Init(95000 + i % 3, gTestComponent, mSession, false, "t", i);
      event.Fire();
    }
  };
  std::thread a(fire), b(fire), c(fire);
  a.join();
  b.join();
  c.join();
  // Three threads with 500 firings each give 1500. An increment that reads and writes back without
  // protection could lose some of them.
  EXPECT_EQ(Data("KEvent:count:95000"), std::to_string(3 * kPerThread));
}

TEST_F(EventFiring, HeldEventsOfOtherThreadsAreDroppedUntilReleased) {
  gSeen = nullptr;  // the capture list is not shared between threads
  std::atomic<bool> stop{false};
  // Raised after each Fire returns, whether or not the event was dispatched, so it shows that the
  // thread is still running.
  std::atomic<long> attempts{0};
  std::thread other([&] {
    while (!stop) {
      KEvent event;
      event.Init(95001, gTestComponent, mSession, false, "t", 1);
      event.Fire();
      ++attempts;
    }
  });
  // A missing count reads as empty text, on which std::stol throws; the leading "0" turns that
  // into 0 and leaves others unchanged, as "012" reads as 12.
  auto dispatched = [this] { return std::stol("0" + Data("KEvent:count:95000")); };
  // Polls every millisecond for at most 60 seconds, then evaluates the condition once more and
  // returns that result, so a timeout appears as false and not as an endless wait.
  auto waitFor = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
  };
  // Events of the other thread must be getting through before the hold starts; otherwise an
  // unchanged count would prove nothing.
  ASSERT_TRUE(waitFor([&] { return dispatched() > 0; }));
  {
    // The hold lasts until the end of this block, which is why the check for released events
    // stands outside it.
    const KEvent::OthersHeld held{std::chrono::seconds(10)};
    EXPECT_TRUE(held.Settled());
    const long before = dispatched();
    // Waiting for more than 200 further attempts also shows that a dropped Fire returns to its
    // caller instead of blocking until the release.
    const long tried = attempts;
    // The other thread goes on firing; none of it is dispatched.
    ASSERT_TRUE(waitFor([&] { return attempts > tried + 200; }));
    EXPECT_EQ(dispatched(), before);
    // The holder's own events are.
    KEvent mine;
    // Uses another family than the other thread, so this firing does not disturb the count that
    // was just compared.
    mine.Init(165001, gTestComponent, mSession, false, "t", 2);
    mine.Fire();
    EXPECT_EQ(Data("KEvent:count:165000"), "1");
  }
  const long released = dispatched();
  EXPECT_TRUE(waitFor([&] { return dispatched() > released; })) << "the other thread's events flow again";
  // Stop has to be set before the join, or the loop would never end; the thread uses locals by
  // reference and must be finished before they go.
  stop = true;
  other.join();
}

TEST_F(EventFiring, DebugLineFiresOnlyWhenItsLevelIsOn) {
  const short component = KEventPublisher::_FindOrCreateComponent("unit/event/debug");
  int evaluated = 0;
  // Counts its own calls, to show that the macro does not even build the message while the level
  // is off.
  auto text = [&evaluated] {
    ++evaluated;
    return std::string("message");
  };
  KDEBUG_LOG(KDEBUG_VV_Level, component, text());  // vv is off by default
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(mSeen.empty());
  KSessionManager::_ActivateSession(mSession);
  KDEBUG_LOG(KDEBUG_V_Level, component, text());
  ASSERT_EQ(mSeen.size(), 1u);
  const auto& data = mSeen[0].command.mData;
  EXPECT_EQ(data.find("event_code")->second, "0");
  EXPECT_EQ(data.find("engineering_only")->second, "true");
  EXPECT_EQ(data.find("component")->second, "unit/event/debug");
  // The bare file name is expected, without any directory.
  EXPECT_EQ(data.find("source_file")->second, "KEventTest.cpp");
  EXPECT_EQ(data.find("1")->second, "message");
}

// ---------------------------------------------------------------- receiving

TEST(EventRebuild, CompleteCommandGivesValidEvent) {
  KEvent event(CompleteCommand());
  ASSERT_TRUE(event.IsValid());
  EXPECT_EQ(event.mEventCode, 0);
  EXPECT_EQ(event.mTimestamp, 1700000000);
  EXPECT_EQ(event.mSource, "zadazav");
  EXPECT_EQ(event.mComponent, "sync/session");
  EXPECT_EQ(event.mSessionId, 77u);
  EXPECT_TRUE(event.mEngineeringOnly);
  EXPECT_EQ(event.mSourceFile, "a.cpp");
  EXPECT_EQ(event.mSourceLine, 12);
  // The text "2" in the command is read back as this scope.
  EXPECT_EQ(event.mCommandScope, kScopeLocal);
  EXPECT_EQ(event.mSeverity, "medium");
  EXPECT_TRUE(event.mFields.empty());
}

TEST(EventRebuild, IncompleteOrForeignCommandsAreInvalid) {
  KCommandObject renamed = CompleteCommand();
  // Differs from the real name by one trailing letter, so the name has to match as a whole.
  renamed.mCommandName = "KEvents";
  EXPECT_FALSE(KEvent(renamed).IsValid());
  EXPECT_FALSE(KEvent::_IsValidEvent(renamed));

  // The eight required entries. Severity and command_scope are left out because an event is valid
  // without them, as the end of this test shows.
  for (const char* key : {"event_code", "timestamp", "source", "component", "session_id",
                          "engineering_only", "source_file", "source_line"}) {
    KCommandObject missing = CompleteCommand();
    missing.mData.erase(key);
    KEvent event(missing);
    EXPECT_FALSE(event.IsValid()) << key;
    // Holds even when event_code itself was present: a failed rebuild does not keep the code it
    // could have read.
    EXPECT_EQ(event.mEventCode, -1) << key;
    EXPECT_FALSE(KEvent::_IsValidEvent(missing)) << key;
  }

  KCommandObject unknownCode = CompleteCommand("987654321");
  EXPECT_FALSE(KEvent(unknownCode).IsValid());
  EXPECT_FALSE(KEvent::_IsValidEvent(unknownCode));

  KCommandObject minimal = CompleteCommand();
  minimal.mData.erase("severity");
  minimal.mData.erase("command_scope");
  KEvent event(minimal);
  EXPECT_TRUE(event.IsValid());
  EXPECT_EQ(event.mSeverity, "");
  EXPECT_EQ(event.mCommandScope, kScopeGlobal);
  EXPECT_TRUE(KEvent::_IsValidEvent(minimal));
}

TEST(EventRebuild, ValuesAreReadStrictlyAndFirstEntriesWin) {
  KCommandObject command = CompleteCommand();
  // Erased first, because emplace would only add a second entry behind the old one, and the first
  // entry wins.
  command.mData.erase("engineering_only");
  command.mData.emplace("engineering_only", "TRUE");
  command.mData.emplace("event_code", "1");  // added after the first "0"
  command.mData.erase("source_line");
  // Leading blanks are skipped and reading stops at the first character that is no digit, which
  // gives -15.
  command.mData.emplace("source_line", "  -15xyz");
  KEvent event(command);
  ASSERT_TRUE(event.IsValid());
  EXPECT_FALSE(event.mEngineeringOnly);
  EXPECT_EQ(event.mEventCode, 0);
  EXPECT_EQ(event.mSourceLine, -15);
}

TEST(EventRebuild, FieldNumbersTable) {
  // The field count follows from the highest number present, up to 31, and the first gap below it.
  // With 1, 2, 3 and 5 the gap is 4, so four fields come back, the fourth empty, and "e" is lost;
  // with 2 and 3 the gap is 1, which leaves one empty field.
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {{{"1", "a"}, {"2", "b"}}, {"a", "b"}},
      {{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"5", "e"}}, {"a", "b", "c", ""}},
      {{{"2", "b"}, {"3", "c"}}, {""}},
      {{{"01", "x"}}, {"x"}},
      {{{"0", "zero"}, {"1", "a"}, {"2-T", "T"}, {"1x", "no"}}, {"a"}},
      {{{"1", "a"}, {"1", "second"}}, {"a"}},
      {{{"1", "a"}, {"32", "too far"}, {"99999999999999", "far"}}, {"a"}},
      // Walking down from 31, the first missing number is 30: thirty fields.
      {{{"31", "last"}}, std::vector<std::string>(30)},
  };
  for (const Case& c : cases) {
    KCommandObject command = CompleteCommand();
    for (const auto& entry : c.entries) command.mData.emplace(entry.first, entry.second);
    KEvent event(command);
    ASSERT_TRUE(event.IsValid());
    std::vector<std::string> fields;
    for (const KEvent::Field& field : event.mFields) fields.push_back(field);
    EXPECT_EQ(fields, c.fields) << c.entries.front().first;
  }
}

TEST(EventRebuild, MarkerDecidesTheFieldKind) {
  struct Case {
    const char* marker;  // null: no marker entry
    bool translated;
  };
  for (const Case& c : {Case{"T", true}, Case{"X", false}, Case{nullptr, false}}) {
    KCommandObject command = CompleteCommand();
    command.mData.emplace("1", "a");
    command.mData.emplace("2", "b");
    // The text of a known tag, so only the marker can decide between a tag and a string; the text
    // reads the same either way.
    command.mData.emplace("3", "regular file");
    if (c.marker) command.mData.emplace("3-T", c.marker);
    KEvent event(command);
    ASSERT_EQ(event.mFields.size(), 3u);
    auto* tag = dynamic_cast<const KEvent::FieldImplTranslate*>(event.mFields[2].Impl());
    EXPECT_EQ(tag != nullptr, c.translated);
    if (tag) {
      EXPECT_EQ(tag->mType, REPORT_TYPE_FILE);
    }
    EXPECT_EQ(event.mFields[2].Text(), "regular file");
  }
  // An unknown text with a marker becomes the invalid tag.
  KCommandObject command = CompleteCommand();
  // The original text is lost here: the rebuilt field shows "invalid", not what was sent.
  command.mData.emplace("1", "no such type");
  command.mData.emplace("1-T", "T");
  KEvent event(command);
  EXPECT_EQ(event.mFields[0].Text(), "invalid");
}
