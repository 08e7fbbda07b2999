// The manifest life cycle in the session: placing manifest entries along the
// open-directory chain (a folder whose own record never comes is not
// trusted), and the set-up of a first run (new manifest with its header in a
// private folder, no input); set-up keeping the records it checks for the
// walk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "SessionObjects.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "zadazav/item/ObjectRecord.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/stack/KEndpointStackBuilder.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

using sessiontest::IdleReader;
const auto Entry = sessiontest::Object;

class SessionManifestTest : public ::testing::Test {
 protected:
  void Configure(std::vector<const char*> extra) {
    const std::string m = mDir.Path() + "/m", s = mDir.Path() + "/s";
    mkdir(m.c_str(), 0700);
    mkdir(s.c_str(), 0700);
    std::vector<const char*> argv{"TovriHarbor_Sync", "--master", m.c_str(), "--slave", s.c_str()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_NE(mConfig.Initialize(static_cast<int>(argv.size()), argv.data()).GetResultValue(),
              KConfigResult::kError);
    mSession.reset(new Info(mConfig, mStats, mShutdown));
    mSession->mMasterFO =
        KFileOpsUtils::GetFileOps(mConfig.GetMasterURL(), mConfig.GetRawMasterURL(), nullptr, KFileOps::COPY_MASTER, mConfig);
    mSession->mSlaveFO =
        KFileOpsUtils::GetFileOps(mConfig.GetSlaveURL(), mConfig.GetRawSlaveURL(), nullptr, KFileOps::COPY_SLAVE, mConfig);
  }

  S::SyncItemPtr Find(const std::string& path) {
    S::SyncItemPtr item = mSession->mWork.mRoot;
    size_t start = 0;
    while (item && start < path.size()) {
      const size_t slash = path.find('/', start);
      const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      S::SyncItemPtr next;
      for (auto it = item->GetChildrenBegin(); it != item->GetChildrenEnd(); ++it)
        if (it->first == name) next = it->second;
      item = next;
      start = slash == std::string::npos ? path.size() : slash + 1;
    }
    return item;
  }

  testsupport::ScratchDir mDir;
  KSyncConfig mConfig;
  KSyncStats mStats{false};
  KShutdownFnList mShutdown;
  std::unique_ptr<Info> mSession;
};

TEST_F(SessionManifestTest, EntriesArePlacedAlongTheChainAndAFolderWithoutItsRecordIsNotTrusted) {
  Configure({});
  mSession->AddRootUnlocked();
  // as priming leaves it when a manifest is read: the master side only
  mSession->SetItemMasterInfoLocked(mSession->mWork.mRoot, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                    Entry(SYNCITEM_TYPE_DIRECTORY, ""), "test, ");
  mSession->mWork.mManifest.mSlaveRead = boost::make_shared<IdleReader>();
  std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
  // a/b has no record of its own; a and the root have theirs
  for (const auto& entry : {Entry(SYNCITEM_TYPE_FILE, "a/b/c"), Entry(SYNCITEM_TYPE_FILE, "a/d"),
                            Entry(SYNCITEM_TYPE_DIRECTORY, "a"), Entry(SYNCITEM_TYPE_FILE, "e"),
                            Entry(SYNCITEM_TYPE_DIRECTORY, "")})
    EXPECT_EQ(mSession->ProcessWorkNextManifestEntryReadLocked(entry), S::ZADAZAV_WORK_PROGRESS) << entry->GetPath();

  struct Case {
    const char* path;
    S::ItemCopyState slave;
    S::ItemCopyChildrenState children;  // directories only
    bool dataInconsistent;
  } cases[] = {
      {"", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_CHILDREN_KNOWN, false},
      {"a", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_CHILDREN_KNOWN, false},
      {"a/b", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_CHILDREN_NOT_KNOWN, true},
      {"a/b/c", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_CHILDREN_INITIAL, false},
      {"a/d", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_CHILDREN_INITIAL, false},
      {"e", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_CHILDREN_INITIAL, false},
  };
  for (const Case& c : cases) {
    const S::SyncItemPtr item = Find(c.path);
    ASSERT_TRUE(item) << c.path;
    EXPECT_EQ(item->GetSlaveState(), c.slave) << c.path;
    if (item->GetSlaveInfo()->GetType() == SYNCITEM_TYPE_DIRECTORY) {
      EXPECT_EQ(item->GetSlaveChildrenState(), c.children) << c.path;
    }
    EXPECT_EQ(item->GetSlaveDataState() == SYNCITEM_STATE_INCONSISTENT, c.dataInconsistent) << c.path;
  }
  EXPECT_EQ(mSession->mWork.mStats.mManifestMissingDirectory, 1);
  EXPECT_TRUE(mSession->mWork.mManifest.mOpenDirectories.size() <= 1) << "only the root may stay open";
}

TEST_F(SessionManifestTest, FirstRunWritesAFreshManifestInAPrivateFolder) {
  const std::string cache = mDir.Path() + "/cache";
  Configure({"--manifest_mode", "input_output", "--cache_path", cache.c_str()});
  const std::string location = cache + "/manifest";
  ASSERT_EQ(mSession->InitializeManifest(location, "pair"), 0);
  EXPECT_FALSE(mSession->mWork.mManifest.mSlaveRead) << "nothing to read on a first run";
  ASSERT_TRUE(mSession->mWork.mManifest.mSlaveWrite);
  EXPECT_EQ(mSession->mManifest.mMode, KSyncManifest::MODE_OUTPUT_ONLY);
  EXPECT_EQ(mSession->mManifest.mNewPath, location + "/pair_new.txt");
  EXPECT_EQ(mSession->mManifest.mCurrentPath, location + "/pair_current.txt");
  ASSERT_TRUE(mSession->mManifest.mHeader);
  EXPECT_EQ(mSession->mManifest.mHeader->GetGeneration(), 1u);
  EXPECT_EQ(mSession->mManifest.mHeader->GetConsecutiveSuccessCount(), 1u);
  EXPECT_EQ(mSession->mManifest.mHeader->GetSoftwareVersion(), "6.0.1610");
  struct stat st;
  ASSERT_EQ(stat(location.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder lists every path of the slave";
  ASSERT_EQ(stat(mSession->mManifest.mNewPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // the close of a completed walk makes it the current manifest
  std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
  EXPECT_EQ(mSession->ProcessWorkCompleteManifestLocked(), S::ZADAZAV_WORK_NONE);
  EXPECT_NE(stat(mSession->mManifest.mNewPath.c_str(), &st), 0);
  EXPECT_EQ(mSession->VerifyManifestFile(mSession->mManifest.mCurrentPath).GetSuccess(), true);
}

// Set-up checks the whole current manifest and, when all its records fit in
// the read-ahead, keeps them; the walk then places them without reading the
// input, else it reads the input itself: either way every record is placed
// once and keeps its line for the writer. A file that fails the check keeps
// nothing and is not read.
TEST_F(SessionManifestTest, SetUpKeepsTheRecordsOfAFileWithinTheReadAheadForTheWalk) {
  const std::string cache = mDir.Path() + "/cache";
  const std::string location = cache + "/manifest";
  const std::vector<SyncObjectInfo::Ptr> records = {
      Entry(SYNCITEM_TYPE_FILE, "a/b"), Entry(SYNCITEM_TYPE_FILE, "a/c"), Entry(SYNCITEM_TYPE_DIRECTORY, "a"),
      Entry(SYNCITEM_TYPE_FILE, "e"), Entry(SYNCITEM_TYPE_DIRECTORY, "")};
  Configure({"--manifest_mode", "input_output", "--cache_path", cache.c_str()});
  ASSERT_EQ(mSession->InitializeManifest(location, "pair"), 0);
  {
    SyncObjectRecord::Builder builder;
    for (const SyncObjectInfo::Ptr& record : records)
      ASSERT_TRUE(
          mSession->mWork.mManifest.mSlaveWrite->WriteEncoded(record->GetPath(), builder.BuildLine(*record, ""))
              .GetSuccess());
    std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
    ASSERT_EQ(mSession->ProcessWorkCompleteManifestLocked(), S::ZADAZAV_WORK_NONE);
  }
  const std::string current = mSession->mManifest.mCurrentPath;
  const std::string next = mSession->mManifest.mNewPath;

  const struct {
    const char* readAhead;
    size_t kept;  // all records or none
  } cases[] = {{"2", 0}, {"4", 0}, {"5", 5}, {"50000", 5}, {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readAhead);
    Configure({"--manifest_mode", "input_output", "--cache_path", cache.c_str(), "--manifest_read_ahead_threshold",
               c.readAhead});
    ASSERT_EQ(mSession->InitializeManifest(location, "pair"), 0);
    auto& m = mSession->mWork.mManifest;
    ASSERT_TRUE(m.mSlaveRead);
    EXPECT_EQ(m.mPreRead.size(), c.kept);

    mSession->AddRootUnlocked();
    mSession->SetItemMasterInfoLocked(mSession->mWork.mRoot, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                      Entry(SYNCITEM_TYPE_DIRECTORY, ""), "test, ");
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      m.mSlaveReadActive = true;
      for (int pass = 0; pass < 10 && !m.mSlaveReadEOF; ++pass)
        EXPECT_NE(mSession->ProcessWorkReadManifestOneRelock(state), S::ZADAZAV_WORK_WARNING);
      m.mSlaveReadActive = false;
    }
    EXPECT_TRUE(m.mSlaveReadEOF);
    EXPECT_TRUE(m.mSlaveReadFailure.GetSuccess()) << m.mSlaveReadFailure.GetDescription();
    EXPECT_EQ(mSession->mWork.mStats.mManifestReadCount, records.size());
    for (const SyncObjectInfo::Ptr& record : records) {
      const S::SyncItemPtr item = Find(record->GetPath());
      ASSERT_TRUE(item) << record->GetPath();
      EXPECT_EQ(item->GetSlaveState(), S::ZADAZAV_COPY_STATE_WITH_PROPERTIES) << record->GetPath();
      EXPECT_TRUE(item->GetSlaveInfo()->GetRecordLine()) << record->GetPath();
    }
    EXPECT_EQ(mSession->mWork.mRoot->GetSlaveChildrenState(), S::ZADAZAV_COPY_CHILDREN_KNOWN);
    ASSERT_EQ(unlink(next.c_str()), 0);
  }

  // A record that passes the check but describes no object: nothing is
  // kept, so that the walk meets it in its input and reports it there.
  {
    const std::string odd = mDir.Path() + "/odd.txt";
    KRecordStore::WriteSequential writer(mSession->mManifest.mLess, KRecordStore::Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(odd, nullptr).GetSuccess());
    SyncObjectRecord::Builder builder;
    const SyncObjectInfo bad(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, "a/c",
                             std::make_shared<SyncObjectProperties>());
    for (const SyncObjectInfo* info : std::vector<const SyncObjectInfo*>{records[0].get(), &bad, records[2].get()})
      ASSERT_TRUE(writer.WriteEncoded(info->GetPath(), builder.BuildLine(*info, "")).GetSuccess());
    ASSERT_TRUE(writer.Close().GetSuccess());
    std::deque<SyncObjectInfo::Ptr> kept;
    EXPECT_TRUE(mSession->VerifyManifestFile(odd, 50000, &kept).GetSuccess());
    EXPECT_TRUE(kept.empty());
  }

  // One byte changed in the last record: the check fails, nothing is kept
  // and the run lists the slave instead.
  std::string bytes = testsupport::ReadFile(current);
  const size_t last = bytes.rfind("\n=,");
  ASSERT_NE(last, std::string::npos);
  bytes[last + 5] ^= 1;
  testsupport::WriteFile(current, bytes);
  Configure({"--manifest_mode", "input_output", "--cache_path", cache.c_str()});
  ASSERT_EQ(mSession->InitializeManifest(location, "pair"), 0);
  EXPECT_FALSE(mSession->mWork.mManifest.mSlaveRead);
  EXPECT_TRUE(mSession->mWork.mManifest.mPreRead.empty());
  EXPECT_EQ(mSession->mManifest.mMode, KSyncManifest::MODE_OUTPUT_ONLY);
}

}  // namespace
