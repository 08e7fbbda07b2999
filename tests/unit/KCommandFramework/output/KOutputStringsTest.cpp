// Rendering events through the output dictionary's formats, the severities
// and the fire limits, against a small event dictionary and output dictionary
// of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/filetree/KFileUtilities.h"
#include "support/ScratchDir.h"
#include "support/TimeZoneScope.h"

namespace {

const char kEvents[] = R"(schema_version: 1
dictionary_version: "ev"
---
event_code: 0
"1": [string]
---
event_code: 105
---
event_code: 300
"1": [string]
"2": [string]
"3": [string]
"4": [string]
"5": [string]
"6": [string]
"7": [string]
"8": [string]
"9": [string]
"10": [string]
"11": [string]
"12": [string]
---
event_code: 400
"1": [string]
---
event_code: 7000
"1": [string]
"2": [password]
"3": [timestamp]
"4": [bytes]
---
event_code: 8000
"1": [string]
---
event_code: 9000
---
event_code: 600
)";

const char kOutput[] = R"(schema_version: 1
dictionary_version: "out"
format_parse: "$TS\t$EC\t$PN\t$CN\t$SI\t$FN\t$LN\t$CS\t$EO"
format_parse_delimiter: "\t"
time_default: "%Y-%m-%d %H:%M:%S"
time_mini: "%H:%M"
---
4: "Interrupted"
---
event_code: 400
severity: low
customer_visible: "true"
format_default: "D:$1"
---
event_code: 7000
severity: medium
customer_visible: "true"
max_fire_count: "3"
format_default: "D7000 $1 $2 $3 $4 [$ES]"
format_stdio: "S7000 $1"
---
event_code: 7004
severity: high
customer_visible: "false"
format_stdio: "S7004 $1 [$ES]"
---
event_code: 8000
severity: high
customer_visible: "true"
fire_once: "true"
max_fire_count: "0"
---
event_code: 9000
severity: low
customer_visible: "true"
max_fire_count: "-2"
---
event_code: 600
severity: severe
customer_visible: "true"
format_default: "[$CS]"
---
event_code: 300
severity: low
customer_visible: "false"
format_default: "$1$2 $XY|$1st|$$TS|100$"
)";

std::string LocalTime(const char* pattern, time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  char buffer[128];
  strftime(buffer, sizeof buffer, pattern, &local);
  return buffer;
}

class OutputStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    mScratch.Write("event_dict.yaml", kEvents);
    mScratch.Write("out.yaml", kOutput);
    mEvents = std::make_unique<KEventDictionary>(mDir + "/event_dict.yaml", mDir + "/event_dict.cache");
    mOutput = std::make_unique<KOutputDictionary>(mDir + "/out.yaml", mDir + "/out.cache");
    mOutput->SetEventDictionary(mEvents.get());
    // A session of the test's own, so that the fire counts start at 0.
    mSession = KSessionManager::_PushContext({{"test", "output"}});
  }
  void TearDown() override {
    KSessionManager::_PopContext();
  }

  KEvent Event(long long code, std::vector<std::string> fields = {}) {
    KEvent event;
    event.mValid = true;
    event.mEventCode = code;
    event.mTimestamp = 1425564429;  // 2015-03-05 14:07:09 UTC
    event.mSource = "TovriHarbor";
    event.mComponent = "sync/session";
    event.mSessionId = 42;
    event.mSourceFile = "KZadAzav.cpp";
    event.mSourceLine = 120;
    event.mSeverity = "low";
    for (const std::string& field : fields) event.mFields.push_back(KEvent::Field(field));
    return event;
  }
  std::string Render(const KEvent& event, const std::string& format) {
    std::string out = "unset";
    EXPECT_TRUE(mOutput->GetOutputString(event, format, out)) << event.mEventCode << " " << format;
    return out;
  }
  void SetFired(long long action, int count) {
    KSessionManager::_SetSessionDataForKey(mSession, "KEvent:" + std::to_string(action), "true");
    KSessionManager::_SetSessionDataForKey(mSession, "KEvent:count:" + std::to_string(action),
                                           std::to_string(count));
  }

  testsupport::ScratchDir mScratch{"outputstr"};
  std::string mDir = mScratch.Path();
  std::unique_ptr<KEventDictionary> mEvents;
  std::unique_ptr<KOutputDictionary> mOutput;
  KSessionManager::SessionId mSession = 0;
};

TEST_F(OutputStrings, FormatResolution) {
  const struct {
    long long code;
    const char* asked;
    const char* chosen;
    const char* format;
  } cases[] = {
      {105, "format_stdio", "format_parse", "$TS\t$EC\t$PN\t$CN\t$SI\t$FN\t$LN\t$CS\t$EO"},  // no definition
      {400, "format_trayicon_msg", "format_default", "D:$1"},
      {400, "format_parse", "format_parse", "$TS\t$EC\t$PN\t$CN\t$SI\t$FN\t$LN\t$CS\t$EO"},
      {7000, "format_stdio", "format_stdio", "S7000 $1"},
      {7003, "format_stdio", "format_stdio", "S7000 $1"},  // the action's definition
      {7004, "format_stdio", "format_stdio", "S7004 $1 [$ES]"},  // the variant's own one
      {7004, "format_default", "format_parse", "$TS\t$EC\t$PN\t$CN\t$SI\t$FN\t$LN\t$CS\t$EO"},
      {8000, "format_default", "format_parse", "$TS\t$EC\t$PN\t$CN\t$SI\t$FN\t$LN\t$CS\t$EO"},
  };
  for (const auto& c : cases) {
    std::string name = c.asked, format;
    ASSERT_TRUE(mOutput->GetFormatString(c.code, name, format)) << c.code;
    EXPECT_EQ(name, c.chosen) << c.code << " " << c.asked;
    EXPECT_EQ(format, c.format) << c.code << " " << c.asked;
  }

  std::string name = "format_stdio", format = "kept";
  EXPECT_FALSE(mOutput->GetFormatString(106, name, format));  // not in the event dictionary
  EXPECT_EQ(name, "format_stdio");
  EXPECT_EQ(format, "kept");
  std::string out = "kept";
  EXPECT_FALSE(mOutput->GetOutputString(Event(106), "format_stdio", out));
  EXPECT_EQ(out, "kept");
}

TEST_F(OutputStrings, RawLineHoldsTheStandardFieldsAndTheDeclaredExtraFields) {
  KEvent event = Event(400, {"one", "two"});  // one declared field
  event.mSessionId = 9223372036854775809ULL;  // 2^63 + 1 reads as a negative number
  event.mEngineeringOnly = true;
  EXPECT_EQ(Render(event, "format_parse"),
            "1425564429\t400\tTovriHarbor\tsync/session\t-9223372036854775807\tKZadAzav.cpp\t120\tlow\t1\tone");
  // A format name without a definition renders the raw line, time in seconds.
  EXPECT_EQ(Render(Event(105), "format_stdio"),
            "1425564429\t105\tTovriHarbor\tsync/session\t42\tKZadAzav.cpp\t120\tlow\t0");

  std::vector<std::string> fields;
  for (int i = 1; i <= 12; ++i) fields.push_back("f" + std::to_string(i));
  std::string expected = "1425564429\t300\tTovriHarbor\tsync/session\t42\tKZadAzav.cpp\t120\tlow\t0";
  for (const std::string& field : fields) expected += "\t" + field;
  EXPECT_EQ(Render(Event(300, fields), "format_parse"), expected);
}

TEST_F(OutputStrings, Placeholders) {
  // $XY disappears, $1st is field 1 without "st", $$TS is "$TS", a final "$" disappears;
  // $2 is a declared field of 300.
  EXPECT_EQ(Render(Event(300, {"a", "b"}), "format_default"), "ab |a|$TS|100");
  // Only one type is declared for 400: $2 renders nothing.
  KEventDictionary& events = *mEvents;
  EXPECT_EQ(events.GetExtraDataCount(400), 1);
  KOutputDefinition definition;
  ASSERT_TRUE(mOutput->GetOutputDefinition(400, &definition));
  definition.mFormats["format_mini"] = "<$2><$1><$TS><$EC $PN $CN $SI $FN $LN $CS $EO>";
  mOutput->SetOutputDefinition(400, definition);
  EXPECT_EQ(Render(Event(400, {"x", "y"}), "format_mini"),
            "<><x><" + LocalTime("%H:%M", 1425564429) +
                "><400 TovriHarbor sync/session 42 KZadAzav.cpp 120 low 0>");
}

TEST_F(OutputStrings, EscapingDependsOnTheFormat) {
  const std::string text = "a\tb%c\xc3\xa9";
  EXPECT_EQ(Render(Event(400, {text}), "format_parse").substr(std::string("1425564429\t400\tTovriHarbor\tsync/session\t42\tKZadAzav.cpp\t120\tlow\t0\t").size()),
            "a%09b%25c%c3%a9");
  EXPECT_EQ(Render(Event(400, {text}), "format_default"), "D:a%09b%c%c3%a9");

  // The delimiter itself is escaped only in raw lines.
  mScratch.Write("bar.yaml", std::string(kOutput).replace(std::string(kOutput).find("\"\\t\"\n"), 5, "\"|\"\n"));
  KOutputDictionary bar(mDir + "/bar.yaml", mDir + "/bar.cache");
  bar.SetEventDictionary(mEvents.get());
  std::string line;
  ASSERT_TRUE(bar.GetOutputString(Event(400, {"x|y\tz"}), "format_parse", line));
  EXPECT_EQ(line.substr(line.rfind('|') + 1), "x%7cy%09z");  // the field behind the delimiter
  ASSERT_TRUE(bar.GetOutputString(Event(400, {"x|y"}), "format_default", line));
  EXPECT_EQ(line, "D:x|y");
  EXPECT_EQ(bar.EscapeInvalidChars("\x01|%\x7f\xff", true), "%01%7c%25\x7f%ff");
  EXPECT_EQ(bar.EscapeInvalidChars("\x01|%\x7f\xff", false), "%01|%\x7f%ff");
}

TEST_F(OutputStrings, TypedFields) {
  const std::string when = "1425564429";
  // Raw: password masked, the others as they are.
  const std::string raw = Render(Event(7000, {"p", "secret", when, "3145728"}), "format_parse");
  EXPECT_EQ(raw.substr(raw.find("\t0\t") + 3), "p\tXXX\t" + when + "\t3145728");
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  // Other formats: timestamps with the time pattern, sizes beautified, and the
  // action's error text is empty (offset 0 has none here).
  EXPECT_EQ(Render(Event(7000, {"p", "secret", when, "3145728"}), "format_default"),
            "D7000 p XXX " + LocalTime("%Y-%m-%d %H:%M:%S", 1425564429) + " 3.00 MBytes []");
  // A timestamp without leading digits is the epoch.
  EXPECT_EQ(Render(Event(7000, {"p", "s", "soon", "1"}), "format_default"),
            "D7000 p XXX " + LocalTime("%Y-%m-%d %H:%M:%S", 0) + " 1 Bytes []");
  // A variant carries the error text of its offset.
  EXPECT_EQ(Render(Event(7004, {"v"}), "format_stdio"), "S7004 v [Interrupted]");
  // Time of the event in a format with its own time pattern (format_mini) and
  // in format_stdio, which takes that of format_default.
  std::string time = when;
  mOutput->GetTimeString("format_mini", time);
  EXPECT_EQ(time, LocalTime("%H:%M", 1425564429));
  time = when;
  mOutput->GetTimeString("format_stdio", time);
  EXPECT_EQ(time, LocalTime("%Y-%m-%d %H:%M:%S", 1425564429));
  time = when;
  mOutput->GetTimeString("format_parse", time);
  EXPECT_EQ(time, when);
}

// The same second asked again, in turn with another pattern and under
// other time zones (a set zone, another one, none), gives each time the
// text of that pattern and zone.
TEST_F(OutputStrings, TimeTextFollowsPatternAndZoneWithinOneSecond) {
  const struct {
    const char* zone;  // null: TZ unset
    const char* format;
    const char* expected;  // null: the local time of the machine's zone
  } cases[] = {
      {"UTC0", "format_default", "2015-03-05 14:07:09"},
      {"UTC0", "format_default", "2015-03-05 14:07:09"},
      {"UTC0", "format_mini", "14:07"},
      {"JST-9", "format_mini", "23:07"},
      {"JST-9", "format_default", "2015-03-05 23:07:09"},
      {"UTC0", "format_default", "2015-03-05 14:07:09"},
      {nullptr, "format_default", nullptr},
      {"EST5", "format_default", "2015-03-05 09:07:09"},
  };
  for (const auto& c : cases) {
    testsupport::TimeZoneScope zone(c.zone);
    std::string time = "1425564429";
    mOutput->GetTimeString(c.format, time);
    const std::string expected = c.expected ? c.expected : LocalTime("%Y-%m-%d %H:%M:%S", 1425564429);
    EXPECT_EQ(time, expected) << (c.zone ? c.zone : "(unset)") << " " << c.format;
  }
}

TEST_F(OutputStrings, CustomerSeverity) {
  const struct {
    long long code;
    bool engineeringOnly;
    const char* ownSeverity;
    const char* customer;
    const char* severity;
  } cases[] = {
      {7000, true, "high", "NONE", "low"},       // engineering-only
      {7004, false, "low", "WARNING", "medium"},  // a variant: the action's "medium"
      {7000, false, "low", "INFO", "low"},        // the action itself (offset 0)
      {7003, false, "high", "ERROR", "high"},     // raised by the code that fired it
      {8001, false, "low", "ERROR", "high"},
      {400, false, "medium", "WARNING", "medium"},
      {400, false, "low", "INFO", "low"},
      {600, false, "low", "", "low"},             // unknown severity text
      {105, false, "high", "NONE", "low"},        // no definition: not visible
      {300, false, "low", "NONE", "low"},         // not customer-visible
  };
  for (const auto& c : cases) {
    KEvent event = Event(c.code);
    event.mEngineeringOnly = c.engineeringOnly;
    event.mSeverity = c.ownSeverity;
    EXPECT_EQ(mOutput->GetCustomerSeverity(event), c.customer) << c.code;
    EXPECT_EQ(mOutput->GetSeverity(event), c.severity) << c.code;
  }
  EXPECT_EQ(Render(Event(600), "format_default"), "[low]");
  EXPECT_EQ(mOutput->GetSeverity(7004LL), "medium");  // by action id, never the variant's own
  EXPECT_EQ(mOutput->GetSeverity(105LL), "");
  KEvent variant = Event(7004);
  EXPECT_TRUE(mOutput->IsCustomerVisible(variant));
  EXPECT_FALSE(mOutput->IsCustomerVisible(Event(105)));
}

TEST_F(OutputStrings, FireLimits) {
  // max_fire_count 3: the fourth event of the action is held back.
  for (int fired = 0; fired < 3; ++fired) {
    SetFired(7000, fired);
    EXPECT_FALSE(mOutput->GetMaxFireCountReached(7002)) << fired;
  }
  SetFired(7000, 3);
  EXPECT_TRUE(mOutput->GetMaxFireCountReached(7002));
  EXPECT_EQ(mOutput->GetCurrentFireCount(7002), 3);
  EXPECT_EQ(mOutput->GetMaxFireCount(7002), 3);

  // 0, a negative limit and no definition never hold back.
  SetFired(8000, 5000);
  EXPECT_FALSE(mOutput->GetMaxFireCountReached(8000));
  SetFired(9000, 5000);
  EXPECT_FALSE(mOutput->GetMaxFireCountReached(9000));
  SetFired(105, 5000);
  EXPECT_FALSE(mOutput->GetMaxFireCountReached(105));
  EXPECT_EQ(mOutput->GetMaxFireCount(105), 0);

  // Fire-once by action: a different variant counts as fired too.
  EXPECT_TRUE(mOutput->GetIsFireOnce(8003));
  EXPECT_TRUE(mOutput->GetWasFired(8003));
  EXPECT_FALSE(mOutput->GetIsFireOnce(7000));
  EXPECT_FALSE(mOutput->GetWasFired(400));
  EXPECT_EQ(mOutput->GetCurrentFireCount(400), 0);
}

TEST_F(OutputStrings, ErrorStrings) {
  std::string text = "kept";
  EXPECT_TRUE(mOutput->GetErrorString(4, text));
  EXPECT_EQ(text, "Interrupted");
  text = "kept";
  EXPECT_FALSE(mOutput->GetErrorString(5, text));
  EXPECT_FALSE(mOutput->GetErrorString(1000, text));
  EXPECT_FALSE(mOutput->GetErrorString(-1, text));
  EXPECT_EQ(text, "kept");
}

// With a failed load every event still renders in the default raw format.
TEST_F(OutputStrings, EmptyDictionaryRendersRawLines) {
  mScratch.Write("broken.yaml", "schema_version: [");
  testing::internal::CaptureStdout();
  KOutputDictionary broken(mDir + "/broken.yaml", mDir + "/broken.cache");
  testing::internal::GetCapturedStdout();
  broken.SetEventDictionary(mEvents.get());
  std::string line;
  ASSERT_TRUE(broken.GetOutputString(Event(400, {"x"}), "format_stdio", line));
  EXPECT_EQ(line, "1425564429\t400\tTovriHarbor\tsync/session\t42\tKZadAzav.cpp\t120\tlow\t0\tx");
}

}  // namespace
