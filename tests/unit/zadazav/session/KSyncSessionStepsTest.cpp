// The per-item steps driven by the real worker loop over local trees, with
// endpoints that misbehave: a master listing that offers names which cannot
// be items (each refused, nothing outside the slave root touched), and a
// hard-link group whose first member's copy fails (the later members keep
// their own slave objects instead of being linked to a copy that failed),
// a hard link whose replacement of a slave object stops half-way, a slave
// that will not make a hard link (the name stored as a file of its own),
// links a stopped run made without recording them, and a retry asked for by
// the read of a folder after its children.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include <thread>
#include <tuple>
#include <vector>

#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "support/FaultOps.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

// An endpoint layer whose sessions are `Session`s over the wrapped
// endpoint's, each made with the layer's arguments.
template <class Session, class... Args>
class SessionLayer : public KDelegateOps {
 public:
  SessionLayer(KFileOps::Ptr wrapped, Args... args) : KDelegateOps(std::move(wrapped)), mArgs(std::move(args)...) {}
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    KFileOpSession::Ptr inner = KDelegateOps::CreateSession(info);
    if (!inner) return nullptr;
    return std::apply([&inner](const Args&... args) { return std::make_shared<Session>(inner, args...); }, mArgs);
  }

 private:
  std::tuple<Args...> mArgs;
};

// A listing of the master root that adds the given names to what the
// endpoint reports, each as a file of 4 bytes whose path is the name itself.
class ExtraNamesSession : public KDelegateOpSession {
 public:
  ExtraNamesSession(KFileOpSession::Ptr wrapped, const std::vector<std::string>& names)
      : KDelegateOpSession(std::move(wrapped)), mNames(names) {}
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk a, DoNotLog b,
                                                        AttributesHashes c, IncludeProps d, Compress e) override {
    KOpResultGetDirectoryListing::Ptr result = KDelegateOpSession::GetDirectoryListing(callback, a, b, c, d, e);
    if (GetSyncObjectInfo()->GetPath().empty()) {
      for (const std::string& name : mNames) {
        struct stat st = {};
        st.st_mode = S_IFREG | 0644;
        st.st_size = 4;
        st.st_nlink = 1;
        callback(name, std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, name,
                                                        std::make_shared<SyncObjectProperties>(st, nullptr, "")));
      }
    }
    return result;
  }

 private:
  std::vector<std::string> mNames;
};

typedef SessionLayer<ExtraNamesSession, std::vector<std::string>> ExtraNamesOps;

// A slave whose directory `gone` disappears just before it is listed, as if
// another program removed it meanwhile.
class VanishingSession : public KDelegateOpSession {
 public:
  VanishingSession(KFileOpSession::Ptr wrapped, std::string gone, std::string full)
      : KDelegateOpSession(std::move(wrapped)), mGone(std::move(gone)), mFull(std::move(full)) {}
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk a, DoNotLog b,
                                                        AttributesHashes c, IncludeProps d, Compress e) override {
    if (GetSyncObjectInfo()->GetPath() == mGone) rmdir(mFull.c_str());
    return KDelegateOpSession::GetDirectoryListing(callback, a, b, c, d, e);
  }

 private:
  std::string mGone, mFull;
};

typedef SessionLayer<VanishingSession, std::string, std::string> VanishingOps;

// A slave whose listings leave out the given names, as a record of a run
// that was stopped before it noted what it had made: the engine believes
// nothing is there.
class HidingSession : public KDelegateOpSession {
 public:
  HidingSession(KFileOpSession::Ptr wrapped, const std::vector<std::string>& hidden)
      : KDelegateOpSession(std::move(wrapped)), mHidden(hidden) {}
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk a, DoNotLog b,
                                                        AttributesHashes c, IncludeProps d, Compress e) override {
    const std::vector<std::string>& hidden = mHidden;
    ListingCallback filtered = [&hidden, &callback](const std::string& name, const SyncObjectInfo::Ptr& info) {
      if (std::find(hidden.begin(), hidden.end(), name) == hidden.end()) callback(name, info);
    };
    return KDelegateOpSession::GetDirectoryListing(filtered, a, b, c, d, e);
  }

 private:
  std::vector<std::string> mHidden;
};

typedef SessionLayer<HidingSession, std::vector<std::string>> HidingOps;

// A slave that asks for one retry of the first attribute read of an
// existing directory `name` (the read after its children, once it was made).
class RetryOnceSession : public KDelegateOpSession {
 public:
  RetryOnceSession(KFileOpSession::Ptr wrapped, std::string name, std::string full, std::shared_ptr<int> failures)
      : KDelegateOpSession(std::move(wrapped)), mName(std::move(name)), mFull(std::move(full)),
        mFailures(std::move(failures)) {}
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk a, DoNotLog b, AttributesHashes c, IncludeProps d,
                                           Compress e) override {
    struct stat st;
    if (GetSyncObjectInfo()->GetPath() == mName && *mFailures == 0 && stat(mFull.c_str(), &st) == 0) {
      ++*mFailures;
      return std::make_shared<KOpResultGetAttribute>(true, -1, OP_RETRY, nullptr, nullptr);
    }
    return KDelegateOpSession::GetAttributes(a, b, c, d, e);
  }

 private:
  std::string mName, mFull;
  std::shared_ptr<int> mFailures;
};

typedef SessionLayer<RetryOnceSession, std::string, std::string, std::shared_ptr<int>> RetryOnceOps;

class SessionStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(mDir.File("m").c_str(), 0755);
    mkdir(mDir.File("s").c_str(), 0755);
  }

  void Configure(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(),
                 {"--master", mDir.File("m"), "--slave", mDir.File("s"), "--disable_ipc", "--threads", "1"});
    ASSERT_TRUE(mSession.Configure(extra)) << mSession.Problem();
    mSession->InstallItemSteps();
  }

  // Primes and works the session to its end; false when priming failed.
  bool Run() {
    EXPECT_EQ(0, mSession->mMasterFO->Initialize(mShutdown));
    EXPECT_EQ(0, mSession->mSlaveFO->Initialize(mShutdown));
    if (mSession->PrimeThePump()) return false;
    std::thread worker([this] {
      for (;;) {
        const S::WorkReturn result = mSession->ProcessWork();
        ASSERT_NE(result, S::ZADAZAV_WORK_FATAL);
        if (result == S::ZADAZAV_WORK_COMPLETE || result == S::ZADAZAV_WORK_SHUTDOWN) return;
      }
    });
    worker.join();
    return true;
  }

  // The names in a directory, sorted.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The master's group of two names, a1 and b2, holding "data".
  void PlantPair() {
    mDir.Write("m/a1", "data");
    ASSERT_EQ(0, link(mDir.File("m/a1").c_str(), mDir.File("m/b2").c_str()));
  }

  // The items the run's statistics counted as errors, then as warnings.
  std::vector<KSyncStats::Count> ErrorsAndWarnings() {
    std::vector<KSyncStats::Count> counted;
    KSyncStats::Count files, directories, third, fourth;
    for (KZadAzavError::Level level : {KZadAzavError::TH_ERROR, KZadAzavError::TH_WARNING}) {
      mStats.GetErrorStats(level, files, directories, third, fourth);
      counted.push_back(files + directories);
    }
    return counted;
  }

  static ino_t Inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  testsupport::ScratchDir mDir;
  testsupport::EngineSession mSession;
  KSyncStats& mStats = mSession.Stats();
  KShutdownFnList& mShutdown = mSession.Shutdown();
};

TEST_F(SessionStepsTest, ListedNamesThatCannotBeItemsAreRefusedAndNothingOutsideTheSlaveIsTouched) {
  mDir.Write("m/ok", "good");
  mDir.Write("outside", "mine");
  mkdir(mDir.File("s/x").c_str(), 0755);
  const std::vector<std::string> bad = {"..", ".", "", "x/y", std::string("nul\0name", 8), "../outside"};
  Configure();
  mSession->mMasterFO = std::make_shared<ExtraNamesOps>(mSession->mMasterFO, bad);
  ASSERT_TRUE(Run());
  EXPECT_EQ("good", testsupport::ReadFile(mDir.File("s/ok")));
  EXPECT_EQ("mine", testsupport::ReadFile(mDir.File("outside")));
  EXPECT_FALSE(testsupport::PathExists(mDir.File("s/x/y")));
  EXPECT_FALSE(testsupport::PathExists(mDir.File("s/nul")));
  EXPECT_FALSE(testsupport::PathExists(mDir.File("s/..outside")));
  // the scratch directory and the slave hold what the test and the master made
  EXPECT_EQ(Entries(mDir.Path()), (std::vector<std::string>{"m", "outside", "s"}));
  EXPECT_EQ(Entries(mDir.File("s")), (std::vector<std::string>{"ok", "x"}));
  EXPECT_TRUE(Entries(mDir.File("s/x")).empty());
}

TEST_F(SessionStepsTest, HardLinkPeersKeepTheirSlaveObjectsWhenTheFirstCopyFails) {
  // Every copy fails: a1 is missing on the slave, b2 and b3 hold older
  // contents.  Whichever member comes first, its failed copy must not make
  // the others links to what its slave path holds.
  mDir.Write("m/a1", "same");
  ASSERT_EQ(0, link(mDir.File("m/a1").c_str(), mDir.File("m/b2").c_str()));
  ASSERT_EQ(0, link(mDir.File("m/a1").c_str(), mDir.File("m/b3").c_str()));
  mDir.Write("s/b2", "old two");
  mDir.Write("s/b3", "old three");
  const ino_t b2 = Inode(mDir.File("s/b2")), b3 = Inode(mDir.File("s/b3"));

  Configure();
  auto faulty = std::make_shared<testsupport::FaultOps>(mSession->mSlaveFO);
  testsupport::Fault fault;
  fault.suggest = OP_RETRY_NEVER;
  faulty->FailNth(testsupport::FaultOp::PutFile, 1, fault, 1000);
  mSession->mSlaveFO = faulty;
  ASSERT_TRUE(Run());
  EXPECT_EQ(3, faulty->Failures(testsupport::FaultOp::PutFile));
  EXPECT_EQ(0, faulty->Calls(testsupport::FaultOp::CreateHardLink));
  EXPECT_EQ(b2, Inode(mDir.File("s/b2")));
  EXPECT_EQ(b3, Inode(mDir.File("s/b3")));
  EXPECT_EQ("old two", testsupport::ReadFile(mDir.File("s/b2")));
  EXPECT_EQ("old three", testsupport::ReadFile(mDir.File("s/b3")));
  EXPECT_FALSE(testsupport::PathExists(mDir.File("s/a1")));
}

TEST_F(SessionStepsTest, HardLinkPeersOfAFailedFirstCopyEachCopyThemselves) {
  // Only the first copy fails.  The second member's own good copy must not
  // make the third a link to the first member's slave path.
  mDir.Write("m/a1", "same");
  ASSERT_EQ(0, link(mDir.File("m/a1").c_str(), mDir.File("m/b2").c_str()));
  ASSERT_EQ(0, link(mDir.File("m/a1").c_str(), mDir.File("m/b3").c_str()));
  Configure();
  auto faulty = std::make_shared<testsupport::FaultOps>(mSession->mSlaveFO);
  testsupport::Fault fault;
  fault.suggest = OP_RETRY_NEVER;
  faulty->FailNth(testsupport::FaultOp::PutFile, 1, fault);
  mSession->mSlaveFO = faulty;
  ASSERT_TRUE(Run());
  EXPECT_EQ(1, faulty->Failures(testsupport::FaultOp::PutFile));
  EXPECT_EQ(0, faulty->Calls(testsupport::FaultOp::CreateHardLink));
  std::vector<std::string> copied;
  for (const char* name : {"a1", "b2", "b3"})
    if (testsupport::PathExists(mDir.File(std::string("s/") + name))) {
      EXPECT_EQ("same", testsupport::ReadFile(mDir.File(std::string("s/") + name))) << name;
      copied.push_back(name);
    }
  EXPECT_EQ(2u, copied.size());
}

TEST_F(SessionStepsTest, HardLinkPeersBecomeLinksOfTheFirstCopy) {
  PlantPair();
  mDir.Write("s/b2", "other content");  // a separate slave file is replaced by the link
  const ino_t before = Inode(mDir.File("s/b2"));
  Configure();
  ASSERT_TRUE(Run());
  EXPECT_EQ(Inode(mDir.File("s/a1")), Inode(mDir.File("s/b2")));
  EXPECT_NE(before, Inode(mDir.File("s/b2")));
  EXPECT_EQ("data", testsupport::ReadFile(mDir.File("s/b2")));
  // no temporary link is left behind
  EXPECT_EQ(Entries(mDir.File("s")), (std::vector<std::string>{"a1", "b2"}));
}

TEST_F(SessionStepsTest, AReplacedHardLinkLeavesNoStrayNameAndTheNextRunConverges) {
  // A slave object in the way of a later group member is replaced.  Whatever
  // step of the replacement fails (as a killed run would stop there), the
  // slave holds no name but the items' own, the name keeps what it held
  // until the link stands, and the next run links it.
  struct Case {
    const char* name;
    bool plant;
    testsupport::FaultOp op;
    int nth;  // the call that fails (the first member's copy moves once)
  };
  const Case cases[] = {
      {"nothing fails", false, testsupport::FaultOp::Rename, 1},
      {"the removal fails", true, testsupport::FaultOp::RemoveLink, 1},
      {"the link fails", true, testsupport::FaultOp::CreateHardLink, 1},
      {"the move over the name fails", true, testsupport::FaultOp::MoveFileOver, 2},
  };
  PlantPair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(mDir.File("s/a1").c_str());
    unlink(mDir.File("s/b2").c_str());
    mDir.Write("s/b2", "other content");
    Configure();
    auto faulty = std::make_shared<testsupport::FaultOps>(mSession->mSlaveFO);
    testsupport::Fault fault;
    fault.suggest = OP_RETRY_NEVER;
    if (c.plant) faulty->FailNth(c.op, c.nth, fault, 1000);
    mSession->mSlaveFO = faulty;
    ASSERT_TRUE(Run());
    EXPECT_EQ(0, faulty->Calls(testsupport::FaultOp::Rename));
    for (const std::string& name : Entries(mDir.File("s")))
      EXPECT_TRUE(name == "a1" || name == "b2") << "stray slave name " << name;
    if (c.plant && faulty->Failures(c.op) > 0) {
      EXPECT_EQ("other content", testsupport::ReadFile(mDir.File("s/b2"))) << "the name keeps what it held";
    }

    Configure();
    ASSERT_TRUE(Run());
    EXPECT_EQ(Entries(mDir.File("s")), (std::vector<std::string>{"a1", "b2"}));
    EXPECT_EQ(Inode(mDir.File("s/a1")), Inode(mDir.File("s/b2")));
    EXPECT_EQ("data", testsupport::ReadFile(mDir.File("s/b2")));
  }
}

TEST_F(SessionStepsTest, NamesOfAGroupThatTheSlaveWillNotLinkAreStoredAsFilesOfTheirOwn) {
  // A slave whose file system makes no hard links (its facts say so before
  // any name is linked), or that refuses one link for good (a file with as
  // many names as it may have): the later member is stored as a file of its
  // own with the group's data, whether the slave lacked it or held an older
  // file there, and the run counts no error or warning.  Where the file
  // system makes none, no link is tried and nothing is removed for one; the
  // run says once that the names go as files, and the rerun copies nothing.
  struct Case {
    const char* name;
    bool noLinksHere;  // the file system makes no hard links
    bool older;        // the slave holds an older file at the later name
  };
  const Case cases[] = {
      {"no hard links, the name missing", true, false},
      {"no hard links, an older file there", true, true},
      {"one link refused, the name missing", false, false},
      {"one link refused, an older file there", false, true},
  };
  PlantPair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(mDir.File("s/a1").c_str());
    unlink(mDir.File("s/b2").c_str());
    if (c.older) mDir.Write("s/b2", "older");
    const std::vector<KSyncStats::Count> before = ErrorsAndWarnings();
    Configure();
    const auto facts = std::dynamic_pointer_cast<KLocalOpSysInfo>(mSession->mSlaveFO->GetSysInfo());
    ASSERT_TRUE(facts);
    if (c.noLinksHere) facts->NoteHardLinksRefused();
    auto faulty = std::make_shared<testsupport::FaultOps>(mSession->mSlaveFO);
    testsupport::Fault fault;
    fault.suggest = OP_RETRY_NEVER;
    fault.linkRefused = true;
    faulty->FailNth(testsupport::FaultOp::CreateHardLink, 1, fault, 1000);
    mSession->mSlaveFO = faulty;
    testsupport::EventCapture events;
    ASSERT_TRUE(Run());
    EXPECT_EQ("data", testsupport::ReadFile(mDir.File("s/a1")));
    EXPECT_EQ("data", testsupport::ReadFile(mDir.File("s/b2")));
    EXPECT_EQ(Entries(mDir.File("s")), (std::vector<std::string>{"a1", "b2"}));
    EXPECT_EQ(before, ErrorsAndWarnings()) << "errors and warnings counted";
    const size_t told = testsupport::EventCapture::WithCode(events.Take(), 288).size();
    if (c.noLinksHere) {
      EXPECT_EQ(0, faulty->Calls(testsupport::FaultOp::CreateHardLink));
      EXPECT_EQ(0, faulty->Calls(testsupport::FaultOp::RemoveLink));
      EXPECT_EQ(1u, told) << "the run says once that the names go as files";
      const ino_t copied = Inode(mDir.File("s/b2"));
      Configure();
      std::dynamic_pointer_cast<KLocalOpSysInfo>(mSession->mSlaveFO->GetSysInfo())->NoteHardLinksRefused();
      ASSERT_TRUE(Run());
      EXPECT_EQ(copied, Inode(mDir.File("s/b2"))) << "the rerun copies nothing";
    } else {
      EXPECT_EQ(1, faulty->Calls(testsupport::FaultOp::CreateHardLink));
      EXPECT_EQ(0, faulty->Calls(testsupport::FaultOp::RemoveLink))
          << "no name of the backup is removed for a link that is not made";
      EXPECT_EQ(0u, told) << "the slave keeps the other links";
    }
  }
}

TEST_F(SessionStepsTest, LinksAlreadyOnTheSlaveThatTheRunDoesNotKnowOfAreTakenOver) {
  // A run stopped after making a link and before recording it: the next run
  // believes nothing is there.  A link already right stays, a wrong one is
  // replaced, and the run counts no error or warning.
  struct Case {
    const char* name;
    const char* symlinkTarget;  // what the slave's `l` points to
    bool hardLinked;            // the slave's `b2` is a link of its `a1`
  } cases[] = {
      {"both already made", "a1", true},
      {"a stale symlink and a separate file", "elsewhere", false},
  };
  PlantPair();
  ASSERT_EQ(0, symlink("a1", mDir.File("m/l").c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"a1", "b2", "l"}) unlink(mDir.File(std::string("s/") + name).c_str());
    mDir.Write("s/a1", "data");
    if (c.hardLinked)
      ASSERT_EQ(0, link(mDir.File("s/a1").c_str(), mDir.File("s/b2").c_str()));
    else
      mDir.Write("s/b2", "other");
    ASSERT_EQ(0, symlink(c.symlinkTarget, mDir.File("s/l").c_str()));
    const std::vector<KSyncStats::Count> before = ErrorsAndWarnings();
    Configure();
    mSession->mSlaveFO = std::make_shared<HidingOps>(mSession->mSlaveFO, std::vector<std::string>{"b2", "l"});
    ASSERT_TRUE(Run());
    EXPECT_EQ(before, ErrorsAndWarnings()) << "errors and warnings counted";
    EXPECT_EQ(Entries(mDir.File("s")), (std::vector<std::string>{"a1", "b2", "l"}));
    EXPECT_EQ(Inode(mDir.File("s/a1")), Inode(mDir.File("s/b2")));
    EXPECT_EQ("data", testsupport::ReadFile(mDir.File("s/b2")));
    char target[64] = {};
    ASSERT_GT(readlink(mDir.File("s/l").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("a1", target);
  }
}

TEST_F(SessionStepsTest, ARetryOfTheDirectoryReadAfterItsChildrenSleepsWithoutTheWorkLock) {
  // The back-off sleep takes the work lock itself: a retry asked for while a
  // step held the lock would never end.  The run must finish, with the
  // folder's time set from the retried read.
  mkdir(mDir.File("m/d").c_str(), 0755);
  mDir.Write("m/d/f", "x");
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, mDir.File("m/d").c_str(), times, 0));
  Configure({"--min_retry_time", "1", "--max_retry_time", "1"});
  auto failures = std::make_shared<int>(0);
  mSession->mSlaveFO = std::make_shared<RetryOnceOps>(mSession->mSlaveFO, "d", mDir.File("s/d"), failures);
  std::future<bool> run = std::async(std::launch::async, [this] { return Run(); });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end: the back-off waits for a lock its own thread holds";
    std::abort();
  }
  ASSERT_TRUE(run.get());
  EXPECT_EQ(1, *failures);
  struct stat st;
  ASSERT_EQ(0, stat(mDir.File("s/d").c_str(), &st));
  EXPECT_EQ(1500000000, st.st_mtime);
  EXPECT_EQ("x", testsupport::ReadFile(mDir.File("s/d/f")));
}

TEST_F(SessionStepsTest, AnExtraSlaveDirectoryAlreadyGoneCountsAsRemoved) {
  mkdir(mDir.File("s/gone").c_str(), 0755);
  mDir.Write("m/kept", "k");
  Configure({"--allow_delete"});
  mSession->mSlaveFO = std::make_shared<VanishingOps>(mSession->mSlaveFO, "gone", mDir.File("s/gone"));
  ASSERT_TRUE(Run());
  KSyncStats::Count files, directories, third, fourth;
  mStats.GetErrorStats(KZadAzavError::TH_ERROR, files, directories, third, fourth);
  EXPECT_EQ(0u, files + directories);
  mStats.GetErrorStats(KZadAzavError::TH_WARNING, files, directories, third, fourth);
  EXPECT_EQ(0u, files + directories);
  EXPECT_EQ(Entries(mDir.File("s")), (std::vector<std::string>{"kept"}));
}

}  // namespace
