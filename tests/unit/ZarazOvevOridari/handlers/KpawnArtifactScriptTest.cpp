// The artifact helper's output handler: every line of either stream a
// level-v debug line "ArtifactScript stdout|stderr (<line>)" of
// "ArtifactScriptHandler" while that level is on, engineering-only, with URL
// credentials and secret option values masked; nothing else, and nothing at
// all with the level off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/handlers/KpawnArtifactScript.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

TEST(KpawnArtifactScript, LinesAreDebugLinesWhileLevelVIsOn) {
  struct Case {
    bool levelV;
    std::string line;
    Lines logged;
  } cases[] = {
      {true, "O:collected 3 files", {"ArtifactScript stdout (collected 3 files)"}},
      {true, "E:tar: warning", {"ArtifactScript stderr (tar: warning)"}},
      {true, "O:", {"ArtifactScript stdout ()"}},
      {true, "E:put https://u:pw@host/logs -trustpass 'a b'", {"ArtifactScript stderr (put https://host/logs -trustpass XXX)"}},
      {false, "O:collected 3 files", {}},
      {false, "E:tar: warning", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + (c.levelV ? " (level v on)" : ""));
    testsupport::SetDebugLevels("ArtifactScriptHandler", c.levelV);
    testsupport::EventCapture events;
    KpawnArtifactScript handler;
    handlertest::Feed(handler, {c.line});
    const std::vector<testsupport::Fired> fired = events.Take();
    EXPECT_EQ(testsupport::EventCapture::DebugLines(fired), c.logged);
    EXPECT_TRUE(testsupport::EventCapture::Notices(fired).empty());
    for (const testsupport::Fired& event : fired) {
      EXPECT_EQ(event.code, 0);
      EXPECT_EQ(event.Value(KEvent::kEngineeringOnly), "true");
      EXPECT_EQ(event.Value(KEvent::kComponent), "ArtifactScriptHandler");
    }
  }
  testsupport::SetDebugLevels("ArtifactScriptHandler", true);
}

}  // namespace
