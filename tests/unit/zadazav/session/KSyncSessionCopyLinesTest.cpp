// The copy driver's per-range debug line: a whole local file copied through
// CopyFileStart writes "Wrote file PATH range [A,B)" only when level vvv of
// the session's component is on; level v alone (the default of a verbose
// log) gets no line per range.
#include "support/Files.h"
#include "unit/zadazav/session/PrimitiveFixture.h"

namespace {

using namespace primitivetest;

class CopyLinesTest : public PrimitiveTest {};

TEST_F(CopyLinesTest, WrittenRangesAreLoggedAtLevelVvvOnly) {
  struct Case {
    const char* name;
    bool vvv;
    std::vector<std::string> lines;
  } cases[] = {
      {"level v", false, {}},
      {"levels v to vvv", true, {"Wrote file f range [0,5000)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure();
    const std::string data(5000, 'q');
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", data));
    const bool on[KDebugLevelCount] = {true, c.vvv, c.vvv};
    KEventPublisher::_GetInstance()->SetComponentLevels(ksyncsession::Component(), on);
    // the file below the tree's root, as the tree builder links it
    S::SyncItemPtr root = S::SyncItem::_Create("", S::ZADAZAV_NOTES_OFF);
    S::SyncItemPtr item = S::SyncItem::_Create("f", S::ZADAZAV_NOTES_OFF);
    root->GetOrAddChildAdd(root->GetOrAddChildRelative("f", nullptr), item);
    item->SetType(SYNCITEM_TYPE_FILE, "");
    item->SetAction(S::ZADAZAV_ACTION_SYNC, "");
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, Object("f", SYNCITEM_TYPE_FILE, 5000), "");
    item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "");
    Fired();
    uint64_t processed = 0;
    kstring skipReason;
    EXPECT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Invalid, S::CopyFile::HARD_LINK_OFF, "", nullptr,
                                      &processed, &skipReason),
              S::ZADAZAV_SYNC_SUCCESS);
    std::string copied;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", copied));
    EXPECT_EQ(copied, data);
    std::vector<std::string> lines;
    for (const std::string& line : Fired()) {
      if (line.find(" range [") != std::string::npos) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
