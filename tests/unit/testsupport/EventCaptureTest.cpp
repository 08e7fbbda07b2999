// Event capture: every live capture hears events fired on any thread, in
// order, with code, fields and keys; it keeps hearing them after a test
// destroyed and restarted the command processor.
#include <gtest/gtest.h>

#include <thread>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "support/EventCapture.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("test/capture");

void FireDebug(const std::string& text) { KFireDebugLine(0, gComponent, text, "Capture", 1); }

TEST(EventCapture, EveryLiveCaptureHearsEventsFromAnyThread) {
  testsupport::EventCapture first;
  FireDebug("before");
  testsupport::EventCapture second;
  std::thread([] { FireDebug("on a thread"); }).join();
  EXPECT_EQ(testsupport::EventCapture::DebugLines(first.Take()),
            (std::vector<std::string>{"before", "on a thread"}));
  const std::vector<testsupport::Fired> fired = second.Peek();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].code, 0);
  EXPECT_EQ(fired[0].Value(KEvent::kComponent), "test/capture");
  EXPECT_TRUE(fired[0].Has(KEvent::kSourceLine));
  EXPECT_FALSE(fired[0].Has("no such key"));
  EXPECT_EQ(second.Take().size(), 1u);
  EXPECT_TRUE(second.Take().empty());
}

TEST(EventCapture, SurvivesARestartOfTheProcessor) {
  testsupport::EventLog::_Get().Take();
  KCommandProcessor::_Destroy();
  testsupport::EventCapture capture;
  FireDebug("after restart");
  EXPECT_EQ(testsupport::EventCapture::DebugLines(capture.Take()), std::vector<std::string>{"after restart"});
  EXPECT_EQ(testsupport::EventCapture::DebugLines(testsupport::EventLog::_Get().Take()),
            std::vector<std::string>{"after restart"});
}

}  // namespace
