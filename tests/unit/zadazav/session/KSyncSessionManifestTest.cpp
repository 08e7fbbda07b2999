// The manifest life cycle in the session: placing manifest entries along the
// open-directory chain (a folder whose own record never comes is not
// trusted), and the set-up of a first run (new manifest with its header in a
// private folder, no input); set-up keeping the records it checks for the
// walk; a manifest not trusted over an emptied slave, or one that lacks a
// folder of its root; nothing more placed of a folder found gone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "SessionObjects.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/ObjectRecord.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

using sessiontest::IdleReader;
const auto Entry = sessiontest::Object;

class SessionManifestTest : public ::testing::Test {
 protected:
  void Configure(std::vector<std::string> extra) {
    const std::string m = mDir.Path() + "/m", s = mDir.Path() + "/s";
    mkdir(m.c_str(), 0700);
    mkdir(s.c_str(), 0700);
    extra.insert(extra.begin(), {"--master", m, "--slave", s});
    ASSERT_TRUE(mSession.Configure(extra)) << mSession.Problem();
  }

  // A session over fresh trees with its root as priming leaves it when a
  // manifest is read (the master side only), and a slave reader with
  // nothing to read.
  void PrimeFromManifest() {
    Configure({});
    mSession->AddRootUnlocked();
    mSession->SetItemMasterInfoLocked(mSession->mWork.mRoot, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                      Entry(SYNCITEM_TYPE_DIRECTORY, ""), "test, ");
    mSession->mWork.mManifest.mSlaveRead = boost::make_shared<IdleReader>();
  }

  // A completed run's manifest of `records` in manifest order (the root's
  // last) as the current manifest under `location`, written through set-up.
  void Commit(const std::string& cache, const std::string& location, const std::vector<SyncObjectInfo::Ptr>& records) {
    Configure({"--manifest_mode", "input_output", "--cache_path", cache.c_str()});
    ASSERT_EQ(mSession->InitializeManifest(location, "pair"), 0);
    SyncObjectRecord::Builder builder;
    for (const SyncObjectInfo::Ptr& record : records)
      ASSERT_TRUE(
          mSession->mWork.mManifest.mSlaveWrite->WriteEncoded(record->GetPath(), builder.BuildLine(*record, ""))
              .GetSuccess());
    std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
    ASSERT_EQ(mSession->ProcessWorkCompleteManifestLocked(), S::ZADAZAV_WORK_NONE);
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
  testsupport::EngineSession mSession;
};

TEST_F(SessionManifestTest, EntriesArePlacedAlongTheChainAndAFolderWithoutItsRecordIsNotTrusted) {
  PrimeFromManifest();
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

// A folder whose step finds it gone from the slave while the reader is
// still inside it: the nodes its records made are dropped with their
// counts, the chain leaves it, its slave side is missing with no children,
// and no later record at or below it is placed; the records after it are.
TEST_F(SessionManifestTest, NothingMoreOfAFolderFoundGoneIsPlaced) {
  PrimeFromManifest();
  std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
  const KSyncSessionStatsScope::KSyncSessionStats& stats = mSession->mWork.mStats;
  const auto place = [this](const std::vector<SyncObjectInfo::Ptr>& entries) {
    for (const auto& entry : entries)
      EXPECT_EQ(mSession->ProcessWorkNextManifestEntryReadLocked(entry), S::ZADAZAV_WORK_PROGRESS) << entry->GetPath();
  };
  place({Entry(SYNCITEM_TYPE_FILE, "a/b/c"), Entry(SYNCITEM_TYPE_FILE, "a/b/d/e")});
  ASSERT_EQ(mSession->mWork.mManifest.mOpenDirectories.size(), 4u) << "the root, a, a/b, a/b/d";
  const uint64_t nodes = stats.mNodesInTree;
  EXPECT_EQ(stats.mSlaveNodesInTree, 2u) << "the two files; the folders are placeholders";

  const S::SyncItemPtr gone = Find("a/b");
  ASSERT_TRUE(gone);
  mSession->ForgetGoneSlaveFolderLocked(gone, "test, ");
  EXPECT_TRUE(gone->GetEmpty());
  EXPECT_EQ(gone->GetSlaveState(), S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
  EXPECT_EQ(gone->GetSlaveChildrenState(), S::ZADAZAV_COPY_CHILDREN_KNOWN);
  EXPECT_EQ(stats.mNodesInTree, nodes - 3);
  EXPECT_EQ(stats.mSlaveNodesInTree, 0u);
  EXPECT_EQ(mSession->mWork.mManifest.mOpenDirectories.size(), 2u) << "the root and a";

  place({Entry(SYNCITEM_TYPE_FILE, "a/b/d/f"), Entry(SYNCITEM_TYPE_DIRECTORY, "a/b/d"),
         Entry(SYNCITEM_TYPE_DIRECTORY, "a/b"), Entry(SYNCITEM_TYPE_FILE, "a/b0"), Entry(SYNCITEM_TYPE_DIRECTORY, "a"),
         Entry(SYNCITEM_TYPE_DIRECTORY, "")});
  EXPECT_TRUE(gone->GetEmpty()) << "nothing placed below it";
  EXPECT_EQ(gone->GetSlaveState(), S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST) << "its own record is not placed either";
  EXPECT_EQ(Find("a/b"), gone);
  const S::SyncItemPtr beside = Find("a/b0");
  ASSERT_TRUE(beside) << "a name that only begins like it";
  EXPECT_EQ(beside->GetSlaveState(), S::ZADAZAV_COPY_STATE_WITH_PROPERTIES);
  const S::SyncItemPtr a = Find("a");
  EXPECT_EQ(a->GetSlaveState(), S::ZADAZAV_COPY_STATE_WITH_PROPERTIES);
  EXPECT_EQ(a->GetSlaveChildrenState(), S::ZADAZAV_COPY_CHILDREN_KNOWN);
  EXPECT_EQ(a->GetSlaveChildrenCount(), 1u);
  EXPECT_EQ(stats.mNodesInTree, nodes - 3 + 1);
  EXPECT_EQ(stats.mSlaveNodesInTree, 3u) << "a/b0, a and the root";
  EXPECT_EQ(stats.mManifestMissingDirectory, 0);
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
  Commit(cache, location, records);
  // the slave holds what the manifest records (an emptied one is not trusted)
  ASSERT_EQ(mkdir((mDir.Path() + "/s/a").c_str(), 0700), 0);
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

// A manifest that records contents is not trusted over a slave whose root
// holds nothing (a temporary of the engine's own is nothing) or is gone (a
// backup disk not mounted, a wiped folder): set-up says so once (notice 510:
// the slave, what its root is, the manifest), counts a warning, and the run
// lists the slave. Nor over one that lacks the first or the last folder the
// manifest records in it (a wipe that left the hidden names, which come
// first): notice 514 names that folder. A root that holds those, whatever
// else it lacks, and a manifest that records nothing but the root, are
// trusted as before.
TEST_F(SessionManifestTest, AManifestIsNotTrustedOverAnEmptiedSlave) {
  const std::string slave = mDir.Path() + "/s";
  const std::vector<SyncObjectInfo::Ptr> contents = {Entry(SYNCITEM_TYPE_FILE, "a/b"), Entry(SYNCITEM_TYPE_DIRECTORY, "a"),
                                                     Entry(SYNCITEM_TYPE_FILE, "e"), Entry(SYNCITEM_TYPE_DIRECTORY, "")};
  const std::vector<SyncObjectInfo::Ptr> folders = {
      Entry(SYNCITEM_TYPE_FILE, ".h"),  Entry(SYNCITEM_TYPE_FILE, "a/b"), Entry(SYNCITEM_TYPE_DIRECTORY, "a"),
      Entry(SYNCITEM_TYPE_FILE, "m/c"), Entry(SYNCITEM_TYPE_DIRECTORY, "m"), Entry(SYNCITEM_TYPE_DIRECTORY, "n"),
      Entry(SYNCITEM_TYPE_FILE, "t"),   Entry(SYNCITEM_TYPE_FILE, "z/d"), Entry(SYNCITEM_TYPE_DIRECTORY, "z"),
      Entry(SYNCITEM_TYPE_DIRECTORY, "")};
  const std::vector<SyncObjectInfo::Ptr> rootAlone = {Entry(SYNCITEM_TYPE_DIRECTORY, "")};
  const struct {
    const char* name;
    const std::vector<SyncObjectInfo::Ptr>* records;
    std::vector<std::string> folders, files;  // what the slave holds; no folder list: no slave root
    bool root;
    long long code;    // the notice; 0: trusted, nothing said
    const char* told;  // what the notice says of the root, or the folder it names
  } cases[] = {
      {"holds the manifest's first object", &contents, {"a"}, {}, true, 0, nullptr},
      {"holds another object", &contents, {}, {"z"}, true, 514, "a"},
      {"holds a temporary only", &contents, {}, {Info::_GetTemporaryPath("e")}, true, 510, "holds nothing"},
      {"empty", &contents, {}, {}, true, 510, "holds nothing"},
      {"gone", &contents, {}, {}, false, 510, "does not exist"},
      {"empty, the manifest records the root alone", &rootAlone, {}, {}, true, 0, nullptr},
      {"holds the first and the last folder", &folders, {"a", "z"}, {".h"}, true, 0, nullptr},
      {"holds the folders, lacks the first object, a file", &folders, {"a", "m", "z"}, {"t"}, true, 0, nullptr},
      {"holds the hidden file only", &folders, {}, {".h"}, true, 514, "a"},
      {"lacks the last folder", &folders, {"a", "m", "n"}, {".h", "t"}, true, 514, "z"},
      {"lacks the first folder", &folders, {"m", "n", "z"}, {".h", "t"}, true, 514, "a"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cache = mDir.Path() + "/cache" + std::to_string(++run);
    const std::string location = cache + "/manifest";
    Commit(cache, location, *c.records);
    for (const std::string& folder : c.folders) ASSERT_EQ(mkdir((slave + "/" + folder).c_str(), 0700), 0);
    for (const std::string& file : c.files) testsupport::WriteFile(slave + "/" + file, "x");
    Configure({"--manifest_mode", "input_output", "--cache_path", cache.c_str()});
    if (!c.root) {
      ASSERT_EQ(rmdir(slave.c_str()), 0);
    }
    const uint64_t warnings = mSession.Stats().GetOtherWarnings();
    testsupport::EventCapture events;
    ASSERT_EQ(mSession->InitializeManifest(location, "pair"), 0);
    const std::vector<testsupport::Fired> fired = events.Take();
    const std::vector<testsupport::Fired> told = testsupport::EventCapture::WithCode(fired, c.code ? c.code : 510);
    const std::vector<testsupport::Fired> lacks = testsupport::EventCapture::WithCode(fired, 514);
    // the slave as it was for the next case
    if (!c.root) {
      ASSERT_EQ(mkdir(slave.c_str(), 0700), 0);
    }
    for (const std::string& folder : c.folders) ASSERT_EQ(rmdir((slave + "/" + folder).c_str()), 0);
    for (const std::string& file : c.files) ASSERT_EQ(unlink((slave + "/" + file).c_str()), 0);
    if (!c.code) {
      EXPECT_TRUE(mSession->mWork.mManifest.mSlaveRead);
      EXPECT_EQ(mSession->mManifest.mMode, KSyncManifest::MODE_INPUT_OUTPUT);
      EXPECT_TRUE(told.empty());
      EXPECT_TRUE(lacks.empty());
      EXPECT_EQ(mSession.Stats().GetOtherWarnings(), warnings);
      continue;
    }
    EXPECT_FALSE(mSession->mWork.mManifest.mSlaveRead);
    EXPECT_TRUE(mSession->mWork.mManifest.mPreRead.empty());
    EXPECT_EQ(mSession->mManifest.mMode, KSyncManifest::MODE_OUTPUT_ONLY) << "the run lists the slave";
    EXPECT_EQ(mSession.Stats().GetOtherWarnings(), warnings + 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(testsupport::EventCapture::WithCode(fired, c.code == 510 ? 514 : 510).size(), 0u) << "one line";
    EXPECT_EQ(told[0].fields, (std::vector<std::string>{mSession.Config().GetRawSlaveURL(), c.told,
                                                        mSession->mManifest.mCurrentPath}));
  }
}

// Set-up copies the lines of most records while it checks the file and
// unmarshals them afterwards on several threads; records of other shapes
// (names with escaped bytes) are unmarshalled at once. Whatever the share of
// each thread, the kept entries are those the file's records unmarshal to,
// in file order, each with its own line and the node of its item made
// ahead; one record that makes no object, wherever it lies, keeps nothing.
TEST_F(SessionManifestTest, RecordsKeptByManyThreadsAreTheFileRecordsInOrder) {
  const std::string file = mDir.Path() + "/many.txt";
  Configure({"--threads", "4"});
  const KManifest::PathLess& less = mSession->mManifest.mLess;

  // Folders d0000.. of files, some of odd names, a link and a hashed file
  // in each; written in manifest order, each folder after its files.
  std::vector<SyncObjectInfo::Ptr> objects;
  const char* const odd[] = {"a,b", "a=b", "a&b", "new\nline", "x"};
  for (int d = 0; d < 700; ++d) {
    char dir[16];
    snprintf(dir, sizeof dir, "d%04d", d);
    std::vector<std::string> names;
    for (int f = 0; f < 8; ++f) names.push_back("f" + std::to_string(f));
    names.push_back(odd[d % 5]);
    names.push_back("link");
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = std::string(dir) + "/" + name;
      SyncObjectInfo::Ptr object = Entry(name == "link" ? SYNCITEM_TYPE_SYMLINK : SYNCITEM_TYPE_FILE, path);
      if (name == "link") object->GetProperties()->SetLinkTarget("../t," + name);
      if (name == "f3") object->GetProperties()->SetHash(std::string(40, 'a' + d % 6));
      objects.push_back(object);
    }
    objects.push_back(Entry(SYNCITEM_TYPE_DIRECTORY, dir));
  }
  objects.push_back(Entry(SYNCITEM_TYPE_DIRECTORY, ""));
  for (size_t i = 1; i < objects.size(); ++i)
    ASSERT_TRUE(less(objects[i - 1]->GetPath(), objects[i]->GetPath())) << objects[i]->GetPath();

  auto write = [&](const SyncObjectInfo* bad, size_t badAt) {
    KRecordStore::WriteSequential writer(less, KRecordStore::Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(file, nullptr).GetSuccess());
    SyncObjectRecord::Builder builder;
    for (size_t i = 0; i < objects.size(); ++i) {
      const SyncObjectInfo& info = bad && i == badAt ? *bad : *objects[i];
      ASSERT_TRUE(writer.WriteEncoded(info.GetPath(), builder.BuildLine(info, "")).GetSuccess());
    }
    ASSERT_TRUE(writer.Close().GetSuccess());
  };
  write(nullptr, 0);

  // What a plain read of the file gives: each record's object and line.
  std::vector<std::string> lines, built;
  {
    KRecordStore::ReadSequential reader(less, KRecordStore::Record::CRC_INPUT_OPTIONAL);
    ASSERT_TRUE(reader.Open(file, nullptr).GetSuccess());
    SyncObjectRecord::Builder builder;
    boost::shared_ptr<const KRecordStore::Record> record;
    while (reader.Read(&record).GetSuccess() && record) {
      SyncObjectInfo::Ptr object;
      ASSERT_TRUE(SyncObjectRecord::_Unmarshal(*record, &object).GetSuccess());
      lines.emplace_back(reader._GetLastLine());
      built.push_back(builder.BuildLine(*object, ""));
    }
    reader.Close();
  }
  ASSERT_EQ(lines.size(), objects.size());

  std::deque<SyncObjectInfo::Ptr> kept;
  std::deque<S::SyncItemPtr> nodes;
  ASSERT_TRUE(mSession->VerifyManifestFile(file, 50000, &kept, &nodes).GetSuccess());
  ASSERT_EQ(kept.size(), objects.size());
  ASSERT_EQ(nodes.size(), objects.size());
  SyncObjectRecord::Builder builder;
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i]->GetPath(), objects[i]->GetPath()) << i;
    // each item's node made ahead, unlinked; none for the root
    if (objects[i]->GetPath().empty()) {
      EXPECT_FALSE(nodes[i]);
    } else {
      ASSERT_TRUE(nodes[i]) << i;
      EXPECT_EQ(nodes[i]->GetPath(), objects[i]->GetPath()) << i;
      EXPECT_FALSE(nodes[i]->GetParent()) << i;
    }
    EXPECT_EQ(kept[i]->GetType(), objects[i]->GetType()) << i;
    EXPECT_EQ(builder.BuildLine(*kept[i], ""), built[i]) << i;
    ASSERT_TRUE(kept[i]->GetRecordLine()) << i;
    EXPECT_EQ(*kept[i]->GetRecordLine(), lines[i]) << i;
  }

  // A record describing no object in the first share, the middle or the
  // last record of all.
  for (const size_t at : {size_t(5), objects.size() / 2 + 1, objects.size() - 2}) {
    SCOPED_TRACE(at);
    const SyncObjectInfo bad(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, objects[at]->GetPath(),
                             std::make_shared<SyncObjectProperties>());
    write(&bad, at);
    EXPECT_TRUE(mSession->VerifyManifestFile(file, 50000, &kept, &nodes).GetSuccess());
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(nodes.empty());
  }
}

}  // namespace
