// The item reporter: which notice (with which fields) each kind of finished
// item gives, in normal and verbose runs; the size and hash texts; desires
// for unfilled records; the skipped-file totals it keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/DesireRecorder.h"
#include "support/EventCapture.h"
#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/report/KSyncReport.h"
#include "zadazav/report/KSyncStats.h"

namespace {

typedef KSyncReportItem R;
typedef KSyncSessionTree Tree;

// One side of a node: absent (no --), or its size and hash.
struct Side {
  bool present;
  int64_t size;
  const char* hash;
};
const Side kNone = {false, 0, ""};

SyncObjectInfo::Ptr Info(const std::string& path, const Side& side) {
  struct stat st = {};
  st.st_size = side.size;
  auto props = std::make_shared<SyncObjectProperties>(st, nullptr, side.hash);
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path, props);
}

Tree::SyncItemPtr Item(const std::string& path, const Side& master, const Side& slave) {
  Tree::SyncItemPtr item = Tree::SyncItem::_Create(path, Tree::ZADAZAV_NOTES_OFF);
  if (master.present) item->SetMasterInfo(Tree::ZADAZAV_COPY_STATE_WITH_PROPERTIES, Info(path, master), "");
  if (slave.present) item->SetSlaveInfo(Tree::ZADAZAV_COPY_STATE_WITH_PROPERTIES, Info(path, slave), "");
  return item;
}

// The item's record with its type, action, reason and result set.
KSyncReportItem& Recorded(const Tree::SyncItemPtr& item, KSyncReportItem::Type type,
                          KSyncReportItem::Action action, KSyncReportItem::Reason reason,
                          KSyncReportItem::Result result) {
  KSyncReportItem& record = *item->GetReportItem();
  record.SetItemType(type);
  record.SetItemAction(action);
  record.SetItemReason(reason);
  record.SetItemResult(result);
  return record;
}

class ItemReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    localfstest::UseShippedConfig();
    testsupport::EventLog::_Get().Take();
  }

  // Reports one item and returns its notices as "CODE|field|field..."; the
  // debug lines go to *debug when given.
  std::vector<std::string> Report(const Tree::SyncItemPtr& item, bool verbose,
                                  std::vector<std::string>* debug = nullptr,
                                  const std::string& slave = "/nonexistent/s") {
    std::vector<std::string> words{"-m", "/nonexistent/m", "-s", slave};
    if (verbose) words.push_back("--verbose");
    auto config = localfstest::Config(words);
    testsupport::EventLog::_Get().Take();  // what setting up the configuration logged
    KSyncReport::_Create(*config, mStats)->ReportItem(item);
    std::vector<testsupport::Fired> fired = testsupport::EventLog::_Get().Take();
    if (debug) *debug = testsupport::EventLog::DebugLines(fired);
    std::vector<std::string> rows;
    for (const testsupport::Fired& f : testsupport::EventLog::Notices(fired)) {
      std::string row = std::to_string(f.code);
      for (const std::string& field : f.fields) row += "|" + field;
      rows.push_back(row);
    }
    return rows;
  }

  KSyncStats mStats{false};
};

struct NoticeCase {
  const char* what;
  R::Type type;
  R::Action action;
  R::Reason reason;
  R::Result result;
  bool verbose;
  std::vector<std::string> rows;
};

TEST_F(ItemReportTest, NoticeOfEachKindOfItem) {
  const Side master = {true, 100, "aa"};
  const Side slave = {true, 90, "bb"};
  const NoticeCase cases[] = {
      {"created file", R::REPORT_TYPE_FILE, R::REPORT_ACTION_CREATING, R::REPORT_REASON_REMOTE_MISSING,
       R::REPORT_RESULT_SYNCED, false,
       {"237|p|regular file|creating|remote item did not exist|100|M:aa S:bb"}},
      {"unsupported, whatever the rest", R::REPORT_TYPE_FIFO, R::REPORT_ACTION_CREATING,
       R::REPORT_REASON_UNSUPPORTED, R::REPORT_RESULT_SYNCED, false, {"236|p|FIFO"}},
      {"skipped", R::REPORT_TYPE_FILE, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_EXCLUDED,
       R::REPORT_RESULT_NOT_SYNCED, false, {"238|p|regular file|item excluded|100"}},
      {"skipped but synced", R::REPORT_TYPE_DIRECTORY, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_TOO_OLD,
       R::REPORT_RESULT_SYNCED, false, {"238|p|directory|item too old|100"}},
      {"unchanged skip", R::REPORT_TYPE_FILE, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_UNCHANGED,
       R::REPORT_RESULT_SYNCED, false, {}},
      {"unchanged skip, verbose", R::REPORT_TYPE_FILE, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_UNCHANGED,
       R::REPORT_RESULT_SYNCED, true, {"238|p|regular file|item is unchanged|100"}},
      {"not synced", R::REPORT_TYPE_FILE, R::REPORT_ACTION_MODIFYING, R::REPORT_REASON_READ_ERROR,
       R::REPORT_RESULT_NOT_SYNCED, false, {"239|p|regular file|modifying|error reading item|100|M:aa S:bb"}},
      {"unchanged, not synced", R::REPORT_TYPE_FILE, R::REPORT_ACTION_MODIFYING, R::REPORT_REASON_UNCHANGED,
       R::REPORT_RESULT_NOT_SYNCED, false, {}},
      {"unchanged, not synced, verbose", R::REPORT_TYPE_FILE, R::REPORT_ACTION_MODIFYING,
       R::REPORT_REASON_UNCHANGED, R::REPORT_RESULT_NOT_SYNCED, true,
       {"239|p|regular file|modifying|item is unchanged|100|M:aa S:bb"}},
      {"metadata synced", R::REPORT_TYPE_LINK, R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_REASON_VALUES_DIFFER,
       R::REPORT_RESULT_SYNCED, false, {"240|p|shortcut|100|M:aa S:bb"}},
      {"metadata failed", R::REPORT_TYPE_FILE, R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_REASON_VALUES_DIFFER,
       R::REPORT_RESULT_NOT_SYNCED, false,
       {"239|p|regular file|syncing metadata of|values were different|100|M:aa S:bb"}},
      {"deleted file", R::REPORT_TYPE_FILE, R::REPORT_ACTION_DELETING, R::REPORT_REASON_REMOTE_MISSING,
       R::REPORT_RESULT_SYNCED, false, {"241|p|5|remote item did not exist|100"}},
      {"deleted directory", R::REPORT_TYPE_DIRECTORY, R::REPORT_ACTION_DELETING, R::REPORT_REASON_EXCLUDED,
       R::REPORT_RESULT_SYNCED, false, {"241|p|2|item excluded|100"}},
      {"deletion failed", R::REPORT_TYPE_FILE, R::REPORT_ACTION_DELETING, R::REPORT_REASON_EXCLUDED,
       R::REPORT_RESULT_NOT_SYNCED, false, {"239|p|regular file|deleting|item excluded|100|M:aa S:bb"}},
      {"result never set", R::REPORT_TYPE_FILE, R::REPORT_ACTION_MODIFYING, R::REPORT_REASON_SIZES_DIFFER,
       R::REPORT_RESULT_UNINITIALIZED, false, {}},
  };
  for (const NoticeCase& c : cases) {
    Tree::SyncItemPtr item = Item("p", master, slave);
    Recorded(item, c.type, c.action, c.reason, c.result);
    testsupport::DesireRecorder desires;
    EXPECT_EQ(c.rows, Report(item, c.verbose)) << c.what;
    EXPECT_EQ(c.result == R::REPORT_RESULT_UNINITIALIZED ? 1u : 0u, desires.mExpressions.size()) << c.what;
  }
}

TEST_F(ItemReportTest, ATypeChangeIsToldInTheUsersNames) {
  // An item that replaced a slave object of another kind says so, with
  // "item types differ" whatever its step found once the object was gone; an
  // object moved aside and those below it are named by the path they had,
  // and one whose account is another's gives no line unless it failed.
  const Side master = {true, 100, "aa"};
  const Side slave = {true, 90, "bb"};
  const struct {
    const char* what;
    R::Type type;
    R::Action action;
    R::Reason reason;
    R::Result result;
    R::Type replaced;
    const char* shown;
    bool folded;
    std::vector<std::string> rows;
  } cases[] = {
      {"a file in place of a folder", R::REPORT_TYPE_FILE, R::REPORT_ACTION_MODIFYING, R::REPORT_REASON_REMOTE_MISSING,
       R::REPORT_RESULT_SYNCED, R::REPORT_TYPE_DIRECTORY, "", false,
       {"243|p|directory|regular file|item types differ|100|M:aa S:bb"}},
      {"a folder in place of a link", R::REPORT_TYPE_DIRECTORY, R::REPORT_ACTION_CREATING,
       R::REPORT_REASON_REMOTE_MISSING, R::REPORT_RESULT_SYNCED, R::REPORT_TYPE_LINK, "", false,
       {"243|p|shortcut|directory|item types differ|100|M:aa S:bb"}},
      {"a replacement that failed", R::REPORT_TYPE_FILE, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_WRITE_ERROR,
       R::REPORT_RESULT_NOT_SYNCED, R::REPORT_TYPE_DIRECTORY, "", false, {"238|p|regular file|error writing item|100"}},
      {"a file deleted below a folder moved aside", R::REPORT_TYPE_FILE, R::REPORT_ACTION_DELETING,
       R::REPORT_REASON_REMOTE_MISSING, R::REPORT_RESULT_SYNCED, R::REPORT_TYPE_UNINITIALIZED, "old/in", false,
       {"241|old/in|5|remote item did not exist|100"}},
      {"the folder moved aside, deleted", R::REPORT_TYPE_DIRECTORY, R::REPORT_ACTION_DELETING,
       R::REPORT_REASON_REMOTE_MISSING, R::REPORT_RESULT_SYNCED, R::REPORT_TYPE_UNINITIALIZED, "old", true, {}},
      {"an object kept below it", R::REPORT_TYPE_FILE, R::REPORT_ACTION_MOVE_TO, R::REPORT_REASON_PARENT_MOVED,
       R::REPORT_RESULT_SYNCED, R::REPORT_TYPE_UNINITIALIZED, "old/in", true, {}},
      {"a deletion below it that failed", R::REPORT_TYPE_FILE, R::REPORT_ACTION_DELETING,
       R::REPORT_REASON_READ_ERROR, R::REPORT_RESULT_NOT_SYNCED, R::REPORT_TYPE_UNINITIALIZED, "old/in", true,
       {"239|old/in|regular file|deleting|error reading item|100|M:aa S:bb"}},
  };
  for (const auto& c : cases) {
    Tree::SyncItemPtr item = Item("p", master, slave);
    KSyncReportItem& record = Recorded(item, c.type, c.action, c.reason, c.result);
    record.SetReplacedType(c.replaced);
    record.SetShownPath(c.shown);
    if (c.folded) record.SetFolded();
    EXPECT_EQ(c.rows, Report(item, false)) << c.what;
  }
  // The folder kept aside is named in the line of the item in its place.
  Tree::SyncItemPtr item = Item("p", master, slave);
  KSyncReportItem& record = *item->GetReportItem();
  record.SetItemType(R::REPORT_TYPE_FILE);
  record.SetItemAction(R::REPORT_ACTION_MODIFYING);
  record.SetItemReason(R::REPORT_REASON_REMOTE_MISSING);
  record.SetItemResult(R::REPORT_RESULT_SYNCED);
  record.SetReplacedType(R::REPORT_TYPE_DIRECTORY);
  record.Set("kept as", "p.krand.7.ab");
  EXPECT_EQ(std::vector<std::string>{"243|p|directory|regular file|item types differ (kept as p.krand.7.ab)|100|M:aa S:bb"},
            Report(item, false));
}

TEST_F(ItemReportTest, ReasonTextCarriesTheAttributes) {
  Tree::SyncItemPtr item = Item("dir/f", {true, 5, "m"}, kNone);
  KSyncReportItem& record = *item->GetReportItem();
  record.SetItemType(R::REPORT_TYPE_FILE);
  record.SetItemAction(R::REPORT_ACTION_MODIFYING);
  record.SetItemReason(R::REPORT_REASON_SIZES_DIFFER);
  record.SetItemResult(R::REPORT_RESULT_SYNCED);
  EXPECT_EQ("sizes differ", GetReportReasonText(record));
  record.Set("hash_source_slave", "manifest");
  record.Set("hash_source_master", "list");
  EXPECT_EQ("sizes differ (hash_source_master list, hash_source_slave manifest)", GetReportReasonText(record));
  std::vector<std::string> debug;
  EXPECT_EQ(std::vector<std::string>{"237|dir/f|regular file|modifying|sizes differ (hash_source_master list, "
                                     "hash_source_slave manifest)|5|M:m"},
            Report(item, true, &debug));
  // The debug line has the plain reason.
  EXPECT_EQ(std::vector<std::string>{"dir/f modifying sizes differ"}, debug);
  Report(item, false, &debug);
  EXPECT_TRUE(debug.empty());
}

TEST_F(ItemReportTest, TheRootIsNamedByTheSlaveWithoutCredentials) {
  // The root's relative path is empty: its notices and debug line name the
  // slave as the run was given it, never with its user or password.
  const struct {
    const char* slave;
    const char* name;
  } cases[] = {
      {"/nonexistent/s", "/nonexistent/s"},
      {"backup/", "backup/"},
      {"https://alice:secret@dav.example/b/", "https://dav.example/b/"},
  };
  for (const auto& c : cases) {
    Tree::SyncItemPtr item = Item("", {true, 4096, ""}, kNone);
    KSyncReportItem& record = *item->GetReportItem();
    record.SetItemType(R::REPORT_TYPE_DIRECTORY);
    record.SetItemAction(R::REPORT_ACTION_SYNCING_METADATA);
    record.SetItemReason(R::REPORT_REASON_VALUES_DIFFER);
    record.SetItemResult(R::REPORT_RESULT_SYNCED);
    std::vector<std::string> debug;
    EXPECT_EQ(std::vector<std::string>{std::string("240|") + c.name + "|directory|4096|<no hash>"},
              Report(item, true, &debug, c.slave))
        << c.slave;
    EXPECT_EQ(std::vector<std::string>{std::string(c.name) + " syncing metadata of values were different"}, debug)
        << c.slave;
  }
}

TEST_F(ItemReportTest, AnUnfilledRecordFailsFourDesiresAndFiresNothing) {
  Tree::SyncItemPtr item = Item("x", kNone, kNone);
  testsupport::DesireRecorder desires;
  std::vector<std::string> debug;
  EXPECT_TRUE(Report(item, true, &debug).empty());
  EXPECT_EQ(4u, desires.mExpressions.size());
  EXPECT_EQ(std::vector<std::string>{"x uninitialized uninitialized"}, debug);
}

TEST_F(ItemReportTest, SizeAndHashTexts) {
  const struct {
    const char* what;
    Side master;
    Side slave;
    int64_t size;
    const char* hash;
  } cases[] = {
      {"master only", {true, 10, "h1"}, kNone, 10, "M:h1"},
      {"slave only", kNone, {true, 20, "h2"}, 20, "S:h2"},
      {"both", {true, 10, "h1"}, {true, 20, "h2"}, 10, "M:h1 S:h2"},
      {"empty master size wins", {true, 0, ""}, {true, 20, "h2"}, 0, "S:h2"},
      {"no hashes", {true, 10, ""}, {true, 20, ""}, 10, "<no hash>"},
      {"nothing known", kNone, kNone, 0, "<no hash>"},
  };
  for (const auto& c : cases) {
    Tree::SyncItemPtr item = Item("p", c.master, c.slave);
    EXPECT_EQ(c.size, GetItemSize(item)) << c.what;
    EXPECT_EQ(c.hash, GetItemHash(item)) << c.what;
  }
}

TEST_F(ItemReportTest, ADeletedItemShowsTheSizeOfWhatWasDeleted) {
  // The master is known not to exist: its empty default properties must not
  // turn the deleted slave file's size into 0.
  Tree::SyncItemPtr item = Item("gone", kNone, {true, 5000, "s"});
  item->SetMasterInfo(Tree::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "");
  EXPECT_EQ(5000, GetItemSize(item));
  EXPECT_EQ("S:s", GetItemHash(item));
}

TEST_F(ItemReportTest, SkippedFilesCountWithTheirSizeAndUnsupportedItemsAsWarnings) {
  // An item left out as unsupported is not backed up: it counts a warning
  // (so the run cannot end clean); an excluded or unchanged one does not.
  const struct {
    R::Type type;
    R::Action action;
    R::Reason reason;
    bool counted;
    bool warned;
  } cases[] = {
      {R::REPORT_TYPE_FILE, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_EXCLUDED, true, false},
      {R::REPORT_TYPE_HARDLINK, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_TOO_LARGE, true, false},
      {R::REPORT_TYPE_DIRECTORY, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_EXCLUDED, false, false},
      {R::REPORT_TYPE_FILE, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_UNCHANGED, false, false},
      {R::REPORT_TYPE_FILE, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_UNSUPPORTED, false, true},
      {R::REPORT_TYPE_FIFO, R::REPORT_ACTION_SKIPPING, R::REPORT_REASON_UNSUPPORTED, false, true},
      {R::REPORT_TYPE_FILE, R::REPORT_ACTION_MODIFYING, R::REPORT_REASON_EXCLUDED, false, false},
  };
  KSyncStats::Count files = 0, directories = 0, bytes = 0;
  KSyncStats::Count expectedFiles = 0, expectedWarnings = 0;
  for (const auto& c : cases) {
    Tree::SyncItemPtr item = Item("p", {true, 300, ""}, kNone);
    Recorded(item, c.type, c.action, c.reason, R::REPORT_RESULT_NOT_SYNCED);
    Report(item, false);
    if (c.counted) ++expectedFiles;
    mStats.GetSkippedStats(files, directories, bytes);
    EXPECT_EQ(expectedFiles, files) << ToKString(c.type) << " " << ToKString(c.reason);
    EXPECT_EQ(expectedFiles * 300, bytes);
    EXPECT_EQ(0u, directories);
    if (c.warned) ++expectedWarnings;
    KSyncStats::Count warnedFiles, warnedDirectories, third, fourth;
    mStats.GetErrorStats(KZadAzavError::TH_WARNING, warnedFiles, warnedDirectories, third, fourth);
    EXPECT_EQ(expectedWarnings, warnedFiles) << ToKString(c.type) << " " << ToKString(c.reason);
    EXPECT_EQ(0u, warnedDirectories);
    mStats.GetErrorStats(KZadAzavError::TH_ERROR, warnedFiles, warnedDirectories, third, fourth);
    EXPECT_EQ(0u, warnedFiles + warnedDirectories);
  }
}

}  // namespace
