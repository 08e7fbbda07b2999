// Failures of the file-tree walkers become "local" notice variants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "platform/TovriException.h"
#include "platform/filetree/KFileUtilities.h"
#include "support/EventCapture.h"

// Asks for the deletion of a directory that does not exist and follows the failure from the
// returned ENOENT to the one notice it raises. The reporter must be installed before the call, and
// the captured command is rebuilt into an event to check its code, component and fields.
TEST(EventFileTreeNotice, MissingDirectoryFiresTheTranslatedNotice) {
  KEventPublisher::_GetInstance();  // installs the reporter
  std::vector<testsupport::Fired> notices;
  const std::string path = "/tmp/no-such-dir-" + std::to_string(getpid());
  {
    testsupport::EventCapture capture;
    EXPECT_EQ(KFileUtilities::RecursiveDeleteDirectory(path), ENOENT);
    notices = capture.Take();
  }
  KCommandProcessor::_Destroy();

  ASSERT_EQ(notices.size(), 1u);
  KEvent event(notices[0].command);
  ASSERT_TRUE(event.IsValid());
  const int offset = KTranslationDictionary::_TranslateToKErrorCode(165000, KTranslationLocal, ENOENT);
  // Without this check, a dictionary that lacks ENOENT could go unnoticed, because the expected
  // code below is computed from the same offset.
  EXPECT_NE(offset, 1);  // the shipped "local" dictionary knows ENOENT
  EXPECT_EQ(event.mEventCode, 165000 + offset);
  EXPECT_EQ(event.mComponent, "KFileUtilities");
  EXPECT_TRUE(event.mEngineeringOnly);
  std::vector<std::string> fields(event.mFields.begin(), event.mFields.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"local", std::to_string(ENOENT),
                                              Tovri::ErrorToKString(ENOENT), path}));
}
