// The VMware create-disk handler: which of the tool's standard-error lines
// become notices 255001 (every line until a Java exception; the exception
// line only when nothing was reported before; "Exception processing
// operation" never), standard output only logged, a new activation starting
// over, and the lines masked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareCreateDisk.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

Lines Reported(const std::vector<testsupport::Fired>& fired) {
  Lines lines;
  for (const testsupport::Fired& event : testsupport::EventCapture::Notices(fired)) {
    EXPECT_EQ(event.code, 255001);
    EXPECT_EQ(event.Value(KEvent::kEngineeringOnly), "false");
    EXPECT_EQ(event.Value(KEvent::kComponent), "VMwareCreateDiskHandler");
    lines.push_back(event.fields.at(0));
  }
  return lines;
}

TEST(KpawnVmwareCreateDisk, WhichErrorLinesAreReported) {
  struct Case {
    const char* what;
    Lines lines;
    Lines reported;
  } cases[] = {
      {"two lines, an exception, a third",
       {"E:first", "E:second", "E:java.lang.IllegalStateException: bad", "E:third"}, {"first", "second"}},
      {"an exception first, then its stack",
       {"E:java.lang.RuntimeException: no disk", "E:\tat Tool.main", "E:java.lang.Exception: again"},
       {"java.lang.RuntimeException: no disk"}},
      {"the operation line never counts",
       {"E:Exception processing operation", "E:java.lang.Exception: x", "E:after"}, {"java.lang.Exception: x"}},
      {"the operation line with more text is ordinary",
       {"E:Exception processing operation!", "E:java.lang.Exception: x"}, {"Exception processing operation!"}},
      {"an error class is ordinary", {"E:java.lang.OutOfMemoryError", "E:next"},
       {"java.lang.OutOfMemoryError", "next"}},
      {"standard output never counts", {"O:error", "O:java.lang.Exception: x", "E:late"}, {"late"}},
      {"masked", {"E:login https://u:pw@vc/sdk -vsphereupass pw failed"},
       {"login https://u:XXX@vc/sdk -vsphereupass XXX failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::EventCapture events;
    KpawnVmwareCreateDisk handler;
    handlertest::Feed(handler, c.lines);
    EXPECT_EQ(Reported(events.Take()), c.reported);
  }
}

TEST(KpawnVmwareCreateDisk, ANewActivationStartsOver) {
  testsupport::EventCapture events;
  KpawnVmwareCreateDisk handler;
  handlertest::Feed(handler, {"E:java.lang.Exception: x", "E:ignored"});
  handlertest::Feed(handler, {"E:counted"});
  EXPECT_EQ(Reported(events.Take()), (Lines{"java.lang.Exception: x", "counted"}));
}

TEST(KpawnVmwareCreateDisk, BothStreamsAreDebugLines) {
  testsupport::SetDebugLevels("VMwareCreateDiskHandler", true);
  testsupport::EventCapture events;
  KpawnVmwareCreateDisk handler;
  handlertest::Feed(handler, {"O:creating", "E:failed"});
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            (Lines{"VMwareCreateDisk stdout (creating)", "VMwareCreateDisk stderr (failed)"}));
}

}  // namespace
