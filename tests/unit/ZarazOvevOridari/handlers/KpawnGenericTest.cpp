// The script tasks' output handler: every non-empty line a notice (257 for
// standard output, 224001 for standard error) of "GenericTaskHandler" whose
// source file is the label and source line 0, not engineering-only, its one
// field the line with URL passwords and secret option values masked; empty
// lines raise nothing; debug levels change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/handlers/KpawnGeneric.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

TEST(KpawnGeneric, LinesBecomeNoticesOfTheirStream) {
  struct Case {
    const char* what;
    std::string line;  // "O:" or "E:" and the line
    long long code;    // -1: nothing raised
    std::string field;
  } cases[] = {
      {"standard output", "O:copying files", 257, "copying files"},
      {"standard error", "E:copying files", 224001, "copying files"},
      {"empty output line", "O:", -1, ""},
      {"empty error line", "E:", -1, ""},
      {"a blank is not empty", "O: ", 257, " "},
      {"URL password", "O:copy https://u:S3cr@h/p", 257, "copy https://u:XXX@h/p"},
      {"single-quoted secret option", "O:copy -trustpass 'x y' now", 257, "copy -trustpass XXX now"},
      {"secret option with '='", "E:-vsphereupass=\"a b\" -v", 224001, "-vsphereupass=XXX -v"},
  };
  for (bool levelV : {false, true}) {
    testsupport::SetDebugLevels("GenericTaskHandler", levelV);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (levelV ? " (level v on)" : ""));
      testsupport::EventCapture events;
      KpawnGeneric handler;
      handler.Label("pre.sh");
      handlertest::Feed(handler, {c.line});
      const std::vector<testsupport::Fired> fired = events.Take();
      if (c.code < 0) {
        EXPECT_TRUE(fired.empty());
        continue;
      }
      ASSERT_EQ(fired.size(), 1u);
      EXPECT_EQ(fired[0].code, c.code);
      EXPECT_EQ(fired[0].fields, Lines{c.field});
      EXPECT_EQ(fired[0].Value(KEvent::kSourceFile), "pre.sh");
      EXPECT_EQ(fired[0].Value(KEvent::kSourceLine), "0");
      EXPECT_EQ(fired[0].Value(KEvent::kEngineeringOnly), "false");
      EXPECT_EQ(fired[0].Value(KEvent::kComponent), "GenericTaskHandler");
      EXPECT_EQ(fired[0].Value(KEvent::kSessionId), std::to_string(KSessionManager::_GetActiveSessionId()));
    }
  }
  testsupport::SetDebugLevels("GenericTaskHandler", true);
}

TEST(KpawnGeneric, WithoutALabelTheSourceFileIsEmpty) {
  testsupport::EventCapture events;
  KpawnGeneric prototype;
  std::unique_ptr<KpawnHandlerBase> clone = prototype.clone();
  handlertest::Feed(static_cast<KpawnGeneric&>(*clone), {"O:out", "E:err"});
  const std::vector<testsupport::Fired> fired = events.Take();
  ASSERT_EQ(fired.size(), 2u);
  for (const testsupport::Fired& event : fired) EXPECT_EQ(event.Value(KEvent::kSourceFile), "");
}

}  // namespace
