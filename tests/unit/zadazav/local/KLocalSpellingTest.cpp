// Whether a name where something stands is that entry's own or one the file
// system takes for an entry spelled otherwise (KLocalNameTakenBy), on the
// test folder's disk, which tells case apart: a folder whose name spelled
// with its letters' case swapped is free tells the name's own at once; one
// that holds that spelling (as a folder that folds case answers for it) is
// read, and names the entry that folds alike.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/local/KLocalAnchor.h"
#include "zadazav/local/KLocalSpelling.h"

using namespace localfstest;

namespace {

class LocalSpelling : public LocalTree {};

TEST_F(LocalSpelling, TheFolderTellsWhoseNameItIs) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::string asked;
    bool taken;
    std::string standing;
  } cases[] = {
      {"another spelling", {"README"}, "readme", true, "README"},
      {"the name itself", {"readme"}, "readme", false, ""},
      {"the name itself, beside others", {"other", "readme"}, "readme", false, ""},
      {"both spellings (a disk that tells them apart)", {"README", "readme"}, "readme", false, ""},
      {"a folder of that other spelling", {"DOCS/"}, "docs", true, "DOCS"},
      {"no ASCII letter: a letter beyond it", {"\xC3\x84"}, "\xC3\xA4", true, "\xC3\x84"},  // Ä, ä
      {"no ASCII letter, nothing that folds alike", {"other"}, "123", true, "?"},
  };
  int at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "d" + std::to_string(at++);
    ASSERT_EQ(0, ::mkdir(At(dir).c_str(), 0755));
    for (const std::string& entry : c.entries) {
      if (entry.back() == '/')
        ASSERT_EQ(0, ::mkdir(At(dir + "/" + entry.substr(0, entry.size() - 1)).c_str(), 0755));
      else
        WriteFile(At(dir + "/" + entry), "x");
    }
    std::string standing = "unset";
    EXPECT_EQ(c.taken, KLocalNameTakenBy(KLocalAnchor::_Resolve(mRoot, At(dir + "/" + c.asked)), &standing));
    EXPECT_EQ(c.standing, standing);
  }
}

TEST_F(LocalSpelling, AFolderThatCannotBeReadTellsNothing) {
  std::string standing;
  EXPECT_FALSE(KLocalNameTakenBy(KLocalAnchor::_Resolve(mRoot, At("missing/readme")), &standing));
  EXPECT_EQ("", standing);
}

}  // namespace
