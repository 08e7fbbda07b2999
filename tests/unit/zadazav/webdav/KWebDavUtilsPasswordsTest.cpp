// The WebDAV password file: entries separated by blanks or tabs, malformed
// lines reported by number only, the first line of a host winning, nothing
// trimmed (a carriage return stays in the password), entries already in the
// map kept, and refusal (-1, notice 117000 + the errno offset, map unchanged)
// of a missing file, a file others may read and one of another owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KCommandFramework/events/KTranslationDictionary.h"
#include "WebDavTestSupport.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace {

class WebDavPasswords : public ::testing::Test {
 protected:
  void SetUp() override {
    davtest::UseShippedConfig();
    testsupport::EventLog::_Get().Take();
  }
  // The password file, written afresh with `mode`.
  std::string Write(const std::string& content, int mode = 0600) {
    ::unlink(mScratch.File("passwords").c_str());
    return mScratch.Write("passwords", content, mode);
  }
  static long long Code(int error) {
    return 117000 + KTranslationDictionary::_TranslateToKErrorCode(117000, KTranslationErrno, error);
  }

  testsupport::ScratchDir mScratch{"webdav_passwords"};
  davtest::DebugLevelV mLevel{"fileops/webdavutils"};
};

typedef KWebDavUtils::PasswordMap Map;

TEST_F(WebDavPasswords, Lines) {
  struct Case {
    const char* name;
    std::string content;
    Map expected;
    std::vector<std::string> debug;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"blanks", "host user pass\n", {{"host", {"user", "pass"}}}, {}},
      {"tabs, no final newline", "host\tuser\tpass", {{"host", {"user", "pass"}}}, {}},
      {"four tokens",
       "x\nhost  user pass\nh2 u2 p2\n",
       {{"h2", {"u2", "p2"}}},
       {"Malformed line.  Found 4 tokens.  Line number: 2"}},
      {"two tokens", "\n\nhost user\n", {}, {"Malformed line.  Found 2 tokens.  Line number: 3"}},
      {"first host wins", "h u1 p1\nh u2 p2\n", {{"h", {"u1", "p1"}}}, {}},
      {"carriage returns", "h u p\r\n\r\nh2 u2 p2\r\n", {{"h", {"u", "p\r"}}, {"h2", {"u2", "p2\r"}}}, {}},
      {"no comments", "#h u p\n", {{"#h", {"u", "p"}}}, {}},
      {"trailing blank", "h u p \n", {}, {"Malformed line.  Found 4 tokens.  Line number: 1"}},
  };
  for (const Case& c : cases) {
    Map map;
    EXPECT_EQ(KWebDavUtils::ParseWebdavPasswordFile(Write(c.content), map), 0) << c.name;
    EXPECT_EQ(map, c.expected) << c.name;
    const std::vector<testsupport::Fired> fired = testsupport::EventLog::_Get().Take();
    EXPECT_EQ(testsupport::EventLog::DebugLines(fired), c.debug) << c.name;
    EXPECT_TRUE(testsupport::EventLog::Notices(fired).empty()) << c.name;
  }

  // Entries already in the map stay.
  Map map = {{"h", {"kept", "kept"}}};
  KWebDavUtils::ParseWebdavPasswordFile(Write("h u p\ng u p\n"), map);
  EXPECT_EQ(map, (Map{{"g", {"u", "p"}}, {"h", {"kept", "kept"}}}));
}

TEST_F(WebDavPasswords, RefusedFiles) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
    int error;
  };
  const Case cases[] = {
      {"missing", [&] { return mScratch.File("none"); }, ENOENT},
      {"readable by others", [&] { return Write("h u p\n", 0644); }, EACCES},
      {"readable by the group", [&] { return Write("h u p\n", 0640); }, EACCES},
      {"another owner",
       [&] {
         const std::string path = Write("h u p\n");
         EXPECT_EQ(::chown(path.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         return path;
       },
       EACCES},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "another owner" && ::geteuid() != 0) continue;  // only root can give a file away
    Map map = {{"kept", {"u", "p"}}};
    const std::string path = c.make();
    EXPECT_EQ(KWebDavUtils::ParseWebdavPasswordFile(path, map), -1) << c.name;
    EXPECT_EQ(map, (Map{{"kept", {"u", "p"}}})) << c.name;
    const std::vector<testsupport::Fired> notices = testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].code, Code(c.error)) << c.name;
    EXPECT_EQ(notices[0].fields, (std::vector<std::string>{"errno", std::to_string(c.error),
                                                            KWebDavUtils::ErrnoToString(c.error), path}))
        << c.name;
  }
  // An owner-only file of the running user is read.
  Map map;
  EXPECT_EQ(KWebDavUtils::ParseWebdavPasswordFile(Write("h u p\n", 0600), map), 0);
  EXPECT_EQ(map.size(), 1u);
}

}  // namespace
