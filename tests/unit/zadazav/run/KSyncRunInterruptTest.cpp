// What an interrupted run says of the next one: where the next run takes a
// file whose copy was cut short up from its temporary (a local folder from
// a local folder, resuming on) it names no reason; everywhere else it says
// why the copy starts over (resuming turned off, a source the part written
// cannot be hashed against, a WebDAV slave, with sub-file updates or
// without: a new file cut short is sent whole again, a changed one as its
// deltas again).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/run/KSyncRunInterrupt.h"

namespace {

TEST(SyncRunInterrupt, SaysWhyCutCopiesStartOver) {
  struct Case {
    std::vector<std::string> words;
    std::string why;  // empty: the next run takes the copy up
  };
  const std::string server = "the server keeps no hash of a partial copy";
  const std::vector<Case> cases = {
      {{"--master", "/tmp/master", "--slave", "/tmp/slave"}, ""},
      {{"--master", "/tmp/master", "--slave", "/tmp/slave", "--subfile_mode", "none"}, ""},
      {{"--master", "file:///tmp/master", "--slave", "file:///tmp/slave", "--subfile_mode", "input_output"}, ""},
      {{"--master", "/tmp/master", "--slave", "/tmp/slave", "--disable_resume"},
       "resuming is turned off (--disable_resume)"},
      {{"--master", "/tmp/master", "--slave", "http://127.0.0.1:8080/dav/"}, server},
      {{"--master", "/tmp/master", "--slave", "HTTPS://127.0.0.1/dav/", "--subfile_mode", "none"}, server},
      {{"--master", "/tmp/master", "--slave", "http://127.0.0.1/dav/", "--subfile_mode", "clear"}, server},
      {{"--master", "/tmp/master", "--slave", "http://127.0.0.1/dav/", "--subfile_mode", "input_output"}, server},
      {{"--master", "/tmp/master", "--slave", "https://127.0.0.1/dav/", "--subfile_mode", "output_only"}, server},
      {{"--master", "http://127.0.0.1/dav/b/", "--slave", "/tmp/restored"},
       "the server gives no hash of the part already restored"},
      {{"--master", "https://127.0.0.1/dav/b/", "--slave", "/tmp/restored", "--restore"},
       "the server gives no hash of the part already restored"},
      {{"--master", "/tmp/master", "--master_filter", "mode=vhd", "--slave", "/tmp/slave"},
       "the source gives no hash of the part already written"},
      {{"--multi_master", "/tmp/a", "--multi_rawmaster", "/tmp/a", "--multi_remotemaster", "a", "--slave", "/tmp/s"},
       ""},
      {{"--multi_master", "http://127.0.0.1/dav/a/", "--multi_rawmaster", "http://127.0.0.1/dav/a/",
        "--multi_remotemaster", "a", "--slave", "/tmp/s"},
       "the source gives no hash of the part already written"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE(line);
    KSyncConfig config;
    ASSERT_EQ(testsupport::ConfigureEngine(config, c.words).GetResultValue(), KConfigResult::kRun);
    EXPECT_EQ(KSyncRunInterrupt::_WhyCutCopiesStartOver(config), c.why);
  }
}

}  // namespace
