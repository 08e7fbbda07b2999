// What an interrupted run says of the next one: a slave on which a file whose
// copy was cut short is sent again whole (a WebDAV server without sub-file
// updates) is told apart from one where the next run takes the copy up (a
// local slave resumes its temporary; the storage server's sub-file updates
// send only what differs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/run/KSyncRunInterrupt.h"

namespace {

TEST(SyncRunInterrupt, CutCopiesStartOverOnAWebDavSlaveWithoutSubfileUpdates) {
  struct Case {
    std::string slave;
    std::string subfileMode;  // empty: the default
    bool startOver;
  };
  const std::vector<Case> cases = {
      {"/tmp/slave", "", false},
      {"/tmp/slave", "none", false},
      {"file:///tmp/slave", "input_output", false},
      {"http://127.0.0.1:8080/dav/", "", true},
      {"HTTPS://127.0.0.1/dav/", "none", true},
      {"http://127.0.0.1/dav/", "clear", true},
      {"http://127.0.0.1/dav/", "input_output", false},
      {"https://127.0.0.1/dav/", "output_only", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slave + " " + c.subfileMode);
    std::vector<std::string> words = {"--master", "/tmp/master", "--slave", c.slave};
    if (!c.subfileMode.empty()) words.insert(words.end(), {"--subfile_mode", c.subfileMode});
    KSyncConfig config;
    ASSERT_EQ(testsupport::ConfigureEngine(config, words).GetResultValue(), KConfigResult::kRun);
    EXPECT_EQ(KSyncRunInterrupt::_CutCopiesStartOver(config), c.startOver);
  }
}

}  // namespace
