// The replacement of a slave file through its temporary: a copy stopped part
// way (a write that fails) leaves the earlier version whole under the file's
// name and the written part in the temporary, which the next run resumes or
// starts afresh and moves into place; a copy that builds on the earlier data
// (a change list, a resume of the slave file) finds them copied into the
// temporary, and where the store cannot copy it the whole file is sent; a
// move that fails keeps the earlier version (and no block signatures of the
// new data under the file's key), and so does a store that answers a write
// or the move as done without doing it, which is found out by what tells
// the temporary (not by what stands at its name after the move); a file
// the slave lacks has nothing under its name until it is whole; and the
// listings of both sides keep the names reserved for temporaries out of
// the tree.
// The master is a local folder; the slave is a local folder behind the
// remote-store stand-in, which records every write it receives.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "support/FaultOps.h"
#include "support/Files.h"
#include "unit/zadazav/session/CopyPathFixture.h"
#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/item/KSyncReportItem.h"
#include "zadazav/local/KLocalFileOps.h"

namespace {

using namespace primitivetest;
using namespace copypath;

class ReplaceTest : public CopyPathTest {
 protected:
  std::string Slave() const { return Read(mDir.Path() + "/s/f"); }
  // The slave file `data`, from long before the master's time.
  void PlantSlave(const std::string& data) {
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", data));
    const struct timeval then[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimes((mDir.Path() + "/s/f").c_str(), then), 0);
  }
  static std::string Read(const std::string& path) {
    std::string data;
    return testsupport::ReadFile(path, data) ? data : std::string("<none>");
  }
  // One file step of "f" as a run makes it, the slave listed afresh.
  S::SyncReturn FileStep(S::SyncItemPtr* item) {
    *item = Item(access((mDir.Path() + "/s/f").c_str(), F_OK) == 0, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    S::KProcessWorkState state(mSession->mWork.mMutex);
    return mSession->ProcessSyncFileRelock(state, *item, nullptr);
  }
  // The slave behind a fault layer that refuses, for good, the `nth` call of
  // `op` and every later one (up to 100); the layer to `faults`.
  void RefuseSlave(testsupport::FaultOp op, int nth, std::shared_ptr<testsupport::FaultOps>* faults) {
    *faults = std::make_shared<testsupport::FaultOps>(mSession->mSlaveFO);
    ASSERT_EQ((*faults)->Initialize(testsupport::NoShutdownList()), 0);
    testsupport::Fault refused;
    refused.suggest = OP_RETRY_NEVER;
    (*faults)->FailNth(op, nth, refused, 100);
    mSession->mSlaveFO = *faults;
  }
  std::string Action(const S::SyncItemPtr& item) const { return ToKString(item->GetReportItem()->GetItemAction()); }
  // The first byte the writes since the last clear covered, checking that
  // they follow each other up to `end`.
  int64_t FirstWritten(int64_t end) const {
    const std::vector<testsupport::RemoteWrite> writes = mRemote->Writes();
    if (writes.empty()) return -1;
    int64_t at = writes.front().offset;
    for (const testsupport::RemoteWrite& w : writes) {
      EXPECT_EQ(w.offset, at);
      at = w.offset + w.length;
    }
    EXPECT_EQ(at, end);
    return writes.front().offset;
  }
};

TEST_F(ReplaceTest, AStoppedCopyKeepsTheEarlierVersionAndTheNextRunCompletesIt) {
  const int64_t size = 3 << 20;
  const std::string master = MasterBytes(size);
  const std::string earlier = OldSlaveBytes(master, {{0, size}});
  struct Case {
    const char* name;
    bool slave;          // the slave holds the earlier version
    int after;           // writes that succeed before the copy stops
    std::string rerun;   // the next run's action
    int64_t resumedAt;   // the first byte the next run writes
  };
  const std::vector<Case> cases = {
      {"replaced, stopped after two ranges", true, 2, "appending to", 2 << 20},
      {"replaced, stopped at its first write", true, 0, "modifying", 0},
      // no earlier version: nothing stands under the name until the file is
      // whole; the next run resumes the temporary
      {"new file, stopped after one range", false, 1, "appending to", 1 << 20},
      {"new file, stopped at its first write", false, 0, "modifying", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--buffer_size", "1048576", "--disable_retry_delay"});
    mSession->InstallItemSteps();
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    unlink((mDir.Path() + "/s/f").c_str());
    if (c.slave) PlantSlave(earlier);
    // a failed write to a remote store is tried once more uncompressed: both fail
    mRemote->FailWrites(2, c.after);
    S::SyncItemPtr item;
    EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_FAILURE);
    const std::string written = master.substr(0, static_cast<size_t>(c.after) << 20);
    if (c.slave)
      EXPECT_TRUE(Slave() == earlier) << "the slave file is not its earlier version";
    else
      EXPECT_EQ(Slave(), "<none>") << "a part of the new file stands under its name";
    if (c.after > 0) {
      EXPECT_TRUE(Read(Temporary()) == written);
    }

    mRemote->ClearWrites();
    EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_SUCCESS);
    EXPECT_EQ(Action(item), c.rerun);
    EXPECT_EQ(FirstWritten(size), c.resumedAt);
    EXPECT_TRUE(Slave() == master);
    EXPECT_EQ(access(Temporary().c_str(), F_OK), -1) << "the temporary is left";
    // the record is the file's, under its own name
    EXPECT_EQ(item->GetSlaveInfo()->GetPath(), "f");
    EXPECT_EQ(item->GetSlaveInfo()->GetProperties()->GetSize(), size);
  }
}

// A new file's copy that fails part way on a local slave: nothing stands
// under its name; a backup keeps the written part in the temporary for the
// next run, a restore (known by --restore, its master being local) leaves
// nothing in the user's tree.
TEST_F(ReplaceTest, AFailedCopyOfANewFileLeavesNothingUnderItsName) {
  const std::string master = MasterBytes(3 << 20);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool kept;  // the written part stays in the temporary
  };
  const std::vector<Case> cases = {
      {"a backup", {}, true},
      {"a restore", {"--restore"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--buffer_size", "1048576", "--disable_retry_delay"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Configure(options);
    unlink((mDir.Path() + "/s/f").c_str());
    unlink(Temporary().c_str());
    mSession->InstallItemSteps();
    std::shared_ptr<testsupport::FaultOps> faults;
    ASSERT_NO_FATAL_FAILURE(RefuseSlave(testsupport::FaultOp::PutFile, 2, &faults));
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    S::SyncItemPtr item;
    EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_FAILURE);
    EXPECT_EQ(Slave(), "<none>") << "a part of the new file stands under its name";
    if (c.kept)
      EXPECT_TRUE(Read(Temporary()) == master.substr(0, 1 << 20));
    else
      EXPECT_EQ(access(Temporary().c_str(), F_OK), -1) << "the restore left its temporary";
  }
}

TEST_F(ReplaceTest, ATemporaryThatIsNotTheMastersHeadIsStartedAfresh) {
  const std::string master = MasterBytes(3 << 20);
  Setup({"--buffer_size", "1048576"});
  mSession->InstallItemSteps();
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
  PlantSlave("earlier");
  std::string stale = master.substr(0, 1 << 20);
  stale[4711] ^= 1;
  ASSERT_TRUE(testsupport::WriteFile(Temporary(), stale));
  S::SyncItemPtr item;
  EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_SUCCESS);
  EXPECT_EQ(Action(item), "modifying");
  EXPECT_EQ(FirstWritten(3 << 20), 0);
  EXPECT_TRUE(Slave() == master);
  EXPECT_EQ(access(Temporary().c_str(), F_OK), -1);
}

TEST_F(ReplaceTest, CopiesThatBuildOnTheEarlierDataFindThemInTheTemporary) {
  const std::string master = MasterBytes();
  const std::string old = OldSlaveBytes(master);
  struct Case {
    const char* name;
    std::string slave;  // the slave file's earlier version
    bool changeList;
    int64_t resume;     // the resume offset handed to the start (-1: none)
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      // only the listed ranges are sent: the rest of the file comes from the copy
      {"change list", old, true, -1, {"4096+10 put", "300000+5000 put", "900000+1 put"}},
      // the earlier version is the master's head: only the tail is sent
      {"resume of the slave file", master.substr(0, 600000), false, 600000,
       {"600000+" + std::to_string(kSize - 600000) + " put truncating"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--disable_retry_delay"});
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    PlantSlave(c.slave);
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    // the copy stops at its last write (and its one retry): the earlier
    // version is still whole
    mRemote->FailWrites(2, static_cast<int>(c.writes.size()) - 1);
    EXPECT_EQ(mSession->CopyFileStart(item, c.resume, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs",
                                      c.changeList ? ChangeList(Marker(), Marker()) : nullptr, nullptr, nullptr),
              S::ZADAZAV_SYNC_FAILURE);
    EXPECT_TRUE(Slave() == c.slave);

    // the next run: the temporary it left is copied over afresh
    mRemote->ClearWrites();
    item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    EXPECT_EQ(mSession->CopyFileStart(item, c.resume, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs",
                                      c.changeList ? ChangeList(Marker(), Marker()) : nullptr, nullptr, nullptr),
              S::ZADAZAV_SYNC_SUCCESS);
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_TRUE(Slave() == master);
    EXPECT_EQ(access(Temporary().c_str(), F_OK), -1);
  }
}

TEST_F(ReplaceTest, WhereTheStoreCannotCopyTheFileTheWholeFileIsSent) {
  const std::string master = MasterBytes();
  Setup({"--disable_retry_delay"});
  std::shared_ptr<testsupport::FaultOps> faults;
  ASSERT_NO_FATAL_FAILURE(RefuseSlave(testsupport::FaultOp::CopyFileOver, 1, &faults));
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
  PlantSlave(OldSlaveBytes(master));
  S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
  // the change list's ranges alone would leave the rest of the temporary empty
  EXPECT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs",
                                    ChangeList(Marker(), Marker()), nullptr, nullptr),
            S::ZADAZAV_SYNC_SUCCESS);
  EXPECT_EQ(faults->Calls(testsupport::FaultOp::CopyFileOver), 1);
  EXPECT_EQ(Writes(), std::vector<std::string>{"0+" + std::to_string(kSize) + " put truncating"});
  EXPECT_TRUE(Slave() == master);
  EXPECT_EQ(access(Temporary().c_str(), F_OK), -1);
}

TEST_F(ReplaceTest, AMoveThatFailsKeepsTheEarlierVersion) {
  const std::string master = MasterBytes();
  Setup({"--disable_retry_delay"});
  mSession->InstallItemSteps();
  std::shared_ptr<testsupport::FaultOps> faults;
  ASSERT_NO_FATAL_FAILURE(RefuseSlave(testsupport::FaultOp::MoveFileOver, 1, &faults));
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
  PlantSlave("earlier");
  S::SyncItemPtr item;
  EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_FAILURE);
  EXPECT_EQ(faults->Calls(testsupport::FaultOp::MoveFileOver), 1);
  EXPECT_EQ(ToKString(item->GetReportItem()->GetItemResult()), "not synced");
  EXPECT_EQ(Slave(), "earlier");
  EXPECT_TRUE(Read(Temporary()) == master);
}

// A store's word is not taken for the replacement: a temporary that holds
// less than was sent is not moved over the file, and a move answered as done
// that was not is found out.  Either way the file keeps its earlier version
// and the copy fails, saying why; the next one completes it.
TEST_F(ReplaceTest, AStoreThatSaysItDidWhatItDidNotCostsNoVersion) {
  const std::string master = MasterBytes();
  const std::string temporary = KZadAzavUtils::GetReplacementName("f");
  struct Case {
    const char* name;
    testsupport::FaultOp op;
    int nth;  // the call answered 0 and not passed on
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"the last range's write", testsupport::FaultOp::PutFile, 4,
       "480: f | " + temporary + " | holds 786432 bytes | 1048576 bytes were sent"},
      {"the move", testsupport::FaultOp::MoveFileOver, 1,
       "481: f | " + temporary + " | f holds 7 bytes, but 1048576 bytes were sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--disable_retry_delay", "--buffer_size", "262144"});
    mSession->InstallItemSteps();
    auto faults = std::make_shared<testsupport::FaultOps>(mSession->mSlaveFO);
    ASSERT_EQ(faults->Initialize(testsupport::NoShutdownList()), 0);
    testsupport::Fault unkept;
    unkept.status = 0;
    faults->FailNth(c.op, c.nth, unkept);
    mSession->mSlaveFO = faults;
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    PlantSlave("earlier");
    Fired();
    S::SyncItemPtr item;
    EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_FAILURE);
    EXPECT_EQ(faults->Failures(c.op), 1);
    const std::vector<std::string> fired = Fired();
    EXPECT_NE(std::find(fired.begin(), fired.end(), c.notice), fired.end()) << testing::PrintToString(fired);
    EXPECT_EQ(ToKString(item->GetReportItem()->GetItemResult()), "not synced");
    EXPECT_EQ(Slave(), "earlier");

    EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_SUCCESS);
    EXPECT_TRUE(Slave() == master);
    EXPECT_EQ(access(Temporary().c_str(), F_OK), -1);
  }
}

// A slave whose move over a file does what `move` does instead of moving
// (the wrapped session's own MoveFileOver passed in), answered as its
// result says.
class MoveHookOps : public KDelegateOps {
 public:
  typedef std::function<KOpResult::Ptr(KFileOpSession&, const std::string&)> Move;
  MoveHookOps(KFileOps::Ptr wrapped, Move move) : KDelegateOps(std::move(wrapped)), mMove(std::move(move)) {}
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    KFileOpSession::Ptr wrapped = mWrapped->CreateSession(info);
    return wrapped ? std::make_shared<Session>(wrapped, mMove) : wrapped;
  }

 private:
  class Session : public KDelegateOpSession {
   public:
    Session(KFileOpSession::Ptr wrapped, const Move& move) : KDelegateOpSession(std::move(wrapped)), mMove(move) {}
    KOpResult::Ptr MoveFileOver(const std::string& newPath) override { return mMove(*mWrapped, newPath); }

   private:
    Move mMove;
  };
  Move mMove;
};

// The move is believed by what it carries from the temporary, not by the
// file's size nor by what stands at the temporary's name afterwards: a store
// that loses the temporary and says it moved it (the file keeps an earlier
// version of the new one's size) is found out, while one where someone
// puts something at the temporary's name as soon as it is free has moved
// the file all the same.
TEST_F(ReplaceTest, AMoveIsBelievedByWhatTellsTheTemporary) {
  const std::string master = MasterBytes();
  const std::string earlier = OldSlaveBytes(master);
  const std::string temporary = KZadAzavUtils::GetReplacementName("f");
  const std::string planted = Temporary();
  struct Case {
    const char* name;
    MoveHookOps::Move move;
    S::SyncReturn result;
    std::string notice;  // what a 481 notice begins with, empty for none
  };
  const std::vector<Case> cases = {
      {"the temporary lost",
       [](KFileOpSession& session, const std::string&) {
         session.RemoveFile();
         return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
       },
       S::ZADAZAV_SYNC_FAILURE, "481: f | " + temporary + " | f is still the file it was (inode "},
      {"a FIFO at the temporary's name right after the move",
       [planted](KFileOpSession& session, const std::string& to) {
         KOpResult::Ptr moved = session.MoveFileOver(to);
         EXPECT_EQ(mkfifo(planted.c_str(), 0644), 0);
         return moved;
       },
       S::ZADAZAV_SYNC_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--disable_retry_delay"});
    mSession->InstallItemSteps();
    auto hooked = std::make_shared<MoveHookOps>(mSession->mSlaveFO, c.move);
    ASSERT_EQ(hooked->Initialize(testsupport::NoShutdownList()), 0);
    mSession->mSlaveFO = hooked;
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    PlantSlave(earlier);
    Fired();
    S::SyncItemPtr item;
    EXPECT_EQ(FileStep(&item), c.result);
    std::vector<std::string> notices;
    for (const std::string& line : Fired())
      if (line.compare(0, 4, "481:") == 0) notices.push_back(line);
    if (c.notice.empty()) {
      EXPECT_TRUE(notices.empty()) << testing::PrintToString(notices);
      EXPECT_TRUE(Slave() == master);
    } else {
      EXPECT_EQ(notices.size(), 1u);
      if (!notices.empty()) {
        EXPECT_EQ(notices[0].compare(0, c.notice.size(), c.notice), 0) << notices[0];
      }
      EXPECT_TRUE(Slave() == earlier);
    }
    unlink(planted.c_str());
  }
}

// A local slave whose last range of a file is written through a session of
// its own, as another thread of a shared copy writes it: the session the
// copy closes saw the temporary short of its end.
class LateEndOps : public KLocalFileOps {
 public:
  using KLocalFileOps::KLocalFileOps;
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    return std::make_shared<Session>(*this, info, GetLocalSysInfo(), GetThrottle());
  }

 private:
  class Session : public KLocalFileOpSession {
   public:
    Session(KLocalFileOps& ops, SyncObjectInfo::Ptr info, KOpSysInfo::Ptr facts,
            std::shared_ptr<KSyncThrottle> throttle)
        : KLocalFileOpSession(std::move(info), std::move(facts), std::move(throttle)), mOps(ops) {}
    KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                           const std::string& hash, SyncObjectInfo::Ptr info, int64_t total, Final final,
                           Compress compress, HashMode mode, SeekZero seekZero) override {
      if (final != FINAL_ON || offset == 0)
        return KLocalFileOpSession::PutFile(data, length, offset, truncate, hash, info, total, final, compress,
                                            mode, seekZero);
      const KFileOpSession::Ptr other = mOps.KLocalFileOps::CreateSession(GetSyncObjectInfo());
      KOpResult::Ptr put = other->PutFile(data, length, offset, truncate, hash, info, total, final, compress, mode,
                                          seekZero);
      other->CloseFile();
      return put;
    }

   private:
    KLocalFileOps& mOps;
  };
};

// On a local slave the size its writing session saw stands for the
// temporary only where it is what was sent: where another session wrote the
// end, the store is asked, and the file is moved into place.
TEST_F(ReplaceTest, WhereAnotherSessionWroteTheEndTheTemporaryIsLookedAt) {
  const std::string master = MasterBytes();
  Configure({"--disable_retry_delay", "--buffer_size", "262144"});
  unlink(Temporary().c_str());
  mSession->InstallItemSteps();
  mSession->mSlaveFO = std::make_shared<LateEndOps>(mDir.Path() + "/s", mDir.Path() + "/s", nullptr,
                                                    KFileOps::COPY_SLAVE, mSession.Config());
  ASSERT_EQ(mSession->mSlaveFO->Initialize(testsupport::NoShutdownList()), 0);
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "a changed file" : "a new file");
    unlink((mDir.Path() + "/s/f").c_str());
    if (earlier) PlantSlave("earlier");
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    Fired();
    S::SyncItemPtr item;
    EXPECT_EQ(FileStep(&item), S::ZADAZAV_SYNC_SUCCESS) << testing::PrintToString(Fired());
    EXPECT_TRUE(Slave() == master);
    EXPECT_EQ(access(Temporary().c_str(), F_OK), -1);
  }
}

// A remote store whose own words may not tell its objects apart: it states
// no inode, and either no entity tag or one and the same for every object;
// it keeps the replacement mark a write's attributes carry (and moves or
// copies it with the object) only when `keepsMarks`; its move over a file
// moves, or deletes the source instead, or copies it, and answers as done
// either way; `afterMove` runs once the move was answered.
class UntoldStoreOps : public KDelegateOps {
 public:
  enum class Move { kMoves, kLoses, kCopies };
  struct Store {
    bool oneTag = false;
    bool keepsMarks = false;
    Move move = Move::kMoves;
    std::function<void()> afterMove;
    std::mutex mutex;
    std::map<std::string, std::string> marks;  // by path
  };
  UntoldStoreOps(KFileOps::Ptr wrapped, std::shared_ptr<Store> store)
      : KDelegateOps(std::move(wrapped)), mStore(std::move(store)) {}
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    KFileOpSession::Ptr wrapped = mWrapped->CreateSession(info);
    return wrapped ? std::make_shared<Session>(wrapped, mStore) : wrapped;
  }

 private:
  class Session : public KDelegateOpSession {
   public:
    Session(KFileOpSession::Ptr wrapped, std::shared_ptr<Store> store)
        : KDelegateOpSession(std::move(wrapped)), mStore(std::move(store)) {}
    KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                             IncludeProps includeProps, Compress compress) override {
      KOpResultGetAttribute::Ptr got = mWrapped->GetAttributes(notFoundOk, doNotLog, hashes, includeProps, compress);
      const SyncObjectInfo::Ptr info = got->GetSyncObjectInfo();
      if (!info || !info->GetProperties()) return got;
      const SyncObjectProperties::Ptr& props = info->GetProperties();
      struct stat st;
      props->GetStructStat(&st);
      st.st_ino = 0;
      st.st_dev = 0;
      props->SetStructStat(st);
      if (mStore->oneTag) props->SetEntityTag("\"one\"");
      std::lock_guard<std::mutex> lock(mStore->mutex);
      const auto mark = mStore->marks.find(Path());
      if (mark != mStore->marks.end()) props->SetReplacementMark(mark->second);
      return got;
    }
    KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                           const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                           Compress compress, HashMode hashMode, SeekZero seekZero) override {
      const KOpResult::Ptr written = mWrapped->PutFile(data, length, offset, truncate, chunkHash, info, totalSize,
                                                       final, compress, hashMode, seekZero);
      const SyncObjectInfo::ConstPtr set = info;
      if (written->GetSuccess() && mStore->keepsMarks && set && set->GetProperties() &&
          !set->GetProperties()->GetReplacementMark().empty()) {
        std::lock_guard<std::mutex> lock(mStore->mutex);
        mStore->marks[Path()] = set->GetProperties()->GetReplacementMark();
      }
      return written;
    }
    KOpResult::Ptr MoveFileOver(const std::string& newPath) override {
      KOpResult::Ptr moved = std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
      if (mStore->move == Move::kLoses) {
        mWrapped->RemoveFile();
      } else {
        const bool copies = mStore->move == Move::kCopies;
        const KOpResult::Ptr done = copies ? mWrapped->CopyFileOver(newPath) : mWrapped->MoveFileOver(newPath);
        EXPECT_TRUE(done->GetSuccess());
        std::lock_guard<std::mutex> lock(mStore->mutex);
        const auto mark = mStore->marks.find(Path());
        mStore->marks.erase(newPath);
        if (mark != mStore->marks.end()) {
          mStore->marks[newPath] = mark->second;
          if (!copies) mStore->marks.erase(Path());
        }
      }
      if (mStore->afterMove) mStore->afterMove();
      return moved;
    }

   private:
    std::string Path() const { return GetSyncObjectInfo()->GetPath(); }
    std::shared_ptr<Store> mStore;
  };
  std::shared_ptr<Store> mStore;
};

// Where the store's identity of the temporary is one it shares with the
// file it replaces (none at all, or one tag for every object), the move is
// believed only by what tells them apart: the mark the temporary was given,
// where the store keeps it; else the temporary's time, where it is not the
// earlier file's.  Where nothing does, the file is not counted synced, even
// when the move was done: a lost move (the temporary deleted, answered as
// done) must never pass for one.  What stands at the temporary's name is
// the temporary only when it carries its mark: a copy in its place is
// found out, something planted there after the move is not taken for it.
TEST_F(ReplaceTest, AMoveIsBelievedOnlyByWhatTellsTheTemporaryFromTheEarlierFile) {
  typedef UntoldStoreOps::Move Move;
  const std::string master = MasterBytes();
  const std::string earlier = OldSlaveBytes(master);
  const std::string temporary = KZadAzavUtils::GetReplacementName("f");
  const std::string planted = Temporary();
  struct Case {
    const char* name;
    bool oneTag;
    bool keepsMarks;
    bool sameTime;       // the new version has the earlier one's time
    Move move;
    bool plant;          // a FIFO at the temporary's name once the move is answered
    std::string notice;  // what the 481 notice says after the paths, empty for none
    std::string slave;   // what the file holds afterwards
  };
  const std::string untold = "nothing the store shows of f tells it from the file it was";
  const std::string unmarked = "f does not carry the mark its temporary was given";
  const std::vector<Case> cases = {
      {"no tag, marks kept: done", false, true, true, Move::kMoves, false, "", master},
      {"no tag, marks kept: lost", false, true, true, Move::kLoses, false, unmarked, earlier},
      {"no tag, marks kept: copied", false, true, true, Move::kCopies, false, "the temporary is still there", master},
      {"no tag, marks kept: done, a FIFO planted", false, true, true, Move::kMoves, true, "", master},
      {"one tag, marks kept: done", true, true, false, Move::kMoves, false, "", master},
      {"one tag, marks kept: lost", true, true, false, Move::kLoses, false, unmarked, earlier},
      {"no tag, no marks, a new time: done", false, false, false, Move::kMoves, false, "", master},
      {"no tag, no marks, a new time: lost", false, false, false, Move::kLoses, false,
       "f shows the modification time 1500000000", earlier},
      {"one tag, no marks, the same time: lost", true, false, true, Move::kLoses, false, untold, earlier},
      {"no tag, no marks, the same time: done", false, false, true, Move::kMoves, false, untold, master},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--disable_retry_delay"});
    auto store = std::make_shared<UntoldStoreOps::Store>();
    store->oneTag = c.oneTag;
    store->keepsMarks = c.keepsMarks;
    store->move = c.move;
    if (c.plant) store->afterMove = [planted] { EXPECT_EQ(mkfifo(planted.c_str(), 0644), 0); };
    auto untoldStore = std::make_shared<UntoldStoreOps>(mSession->mSlaveFO, store);
    ASSERT_EQ(untoldStore->Initialize(testsupport::NoShutdownList()), 0);
    mSession->mSlaveFO = untoldStore;
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    if (c.sameTime) {
      const struct timeval then[2] = {{1500000000, 0}, {1500000000, 0}};
      ASSERT_EQ(utimes((mDir.Path() + "/m/f").c_str(), then), 0);
    }
    PlantSlave(earlier);
    Fired();
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    EXPECT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs", nullptr,
                                      nullptr, nullptr),
              c.notice.empty() ? S::ZADAZAV_SYNC_SUCCESS : S::ZADAZAV_SYNC_FAILURE);
    std::vector<std::string> notices;
    for (const std::string& line : Fired())
      if (line.compare(0, 4, "481:") == 0) notices.push_back(line);
    if (c.notice.empty()) {
      EXPECT_TRUE(notices.empty()) << testing::PrintToString(notices);
    } else {
      const std::string expected = "481: f | " + temporary + " | " + c.notice;
      EXPECT_EQ(notices.size(), 1u);
      if (!notices.empty()) {
        EXPECT_EQ(notices[0].compare(0, expected.size(), expected), 0) << notices[0];
      }
    }
    EXPECT_TRUE(Slave() == c.slave) << "the file does not hold what it should";
    unlink(planted.c_str());
    KSyncError::_ClearLog();
  }
}

// A slave whose writes that carry attributes land their data and then fail
// at the attributes, as a back end says it when its attribute change fails
// (a warning on the thread's log, and the result's word that only the
// attributes failed); with `everywhere`, an attribute change under any name
// fails too (a file system that keeps no modes).
class AttributesFailOps : public KDelegateOps {
 public:
  AttributesFailOps(KFileOps::Ptr wrapped, bool everywhere)
      : KDelegateOps(std::move(wrapped)), mEverywhere(everywhere) {}
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    KFileOpSession::Ptr wrapped = mWrapped->CreateSession(info);
    return wrapped ? std::make_shared<Session>(wrapped, mEverywhere) : wrapped;
  }

 private:
  static KOpResult::Ptr Refused() {
    KSyncError::_PushWarning("set mode", "Operation not permitted", EPERM, "KLocalFileOps", "f", true);
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  }
  class Session : public KDelegateOpSession {
   public:
    Session(KFileOpSession::Ptr wrapped, bool everywhere)
        : KDelegateOpSession(std::move(wrapped)), mEverywhere(everywhere) {}
    KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                           const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                           Compress compress, HashMode hashMode, SeekZero seekZero) override {
      const KOpResult::Ptr written = mWrapped->PutFile(data, length, offset, truncate, chunkHash, nullptr, totalSize,
                                                       final, compress, hashMode, seekZero);
      if (!info || !written->GetSuccess()) return written;
      const KOpResult::Ptr failed = Refused();
      failed->SetOnlyAttributesFailed();
      return failed;
    }
    KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override {
      return mEverywhere ? Refused() : KDelegateOpSession::SetAttributes(mask, std::move(info));
    }

   private:
    bool mEverywhere;
  };
  bool mEverywhere;
};

// A copy that failed moves its temporary into place only when the copy
// wrote every range, its failure being only the attributes of its last
// write, and only where no file stands at the name, or the slave is a
// local disk: on a remote store a file that stands keeps its version, data
// and attributes alike, and the temporary is removed; a local disk that
// refuses an attribute refuses it under any name, and the data take the
// name.  Data that took the name while their attributes are refused there
// too are the slave's, recorded with their attributes inconsistent.  An
// attribute warning still on the thread's log when a later read fails
// (zero-length reads, which push no error of their own) does not make a
// temporary that holds only part of the new data the file.  The temporary
// begins as a copy of the earlier version (a change list), so it has the
// file's size all along.
TEST_F(ReplaceTest, AFailedCopyIsMovedIntoPlaceOnlyWhenEveryRangeWasWritten) {
  const std::string master = MasterBytes();
  const std::string earlier = OldSlaveBytes(master);
  struct Case {
    const char* name;
    bool warningBefore;    // an attribute warning stands on the thread's log
    int failedRead;        // the master read that gets nothing, 0 for none
    bool attributesFail;   // the last write fails at its attributes
    bool everywhere;       // and so does an attribute change under the name
    bool local;            // the slave is the local folder itself, not a remote store
    bool stands;           // the earlier version stands at the name
    std::string slave;     // what the file holds afterwards
    S::SyncReturn result;
  };
  const S::SyncReturn failed = S::ZADAZAV_SYNC_FAILURE, done = S::ZADAZAV_SYNC_SUCCESS;
  const std::vector<Case> cases = {
      {"an attribute warning, then a read that gets nothing", true, 2, false, false, false, true, earlier, failed},
      {"the last write fails at its attributes", false, 0, true, false, false, true, earlier, failed},
      // its attributes are then written under its name
      {"a new file's last write fails at its attributes", false, 0, true, false, false, false, master, done},
      {"a new file's attributes fail under its name too", false, 0, true, true, false, false, master, failed},
      {"on a local disk, the last write fails at its attributes", false, 0, true, false, true, true, master, done},
      {"on a local disk, the attributes fail under the name too", false, 0, true, true, true, true, master, failed},
      {"on a local disk, an attribute warning, then a read that gets nothing", true, 2, false, false, true, true,
       earlier, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--disable_retry_delay"});
    if (c.local) mSession->mSlaveFO = mRemote->GetWrapped();
    if (c.failedRead > 0) {
      auto masterFaults = std::make_shared<testsupport::FaultOps>(mSession->mMasterFO);
      ASSERT_EQ(masterFaults->Initialize(testsupport::NoShutdownList()), 0);
      testsupport::Fault nothing;
      nothing.status = 0;
      masterFaults->FailNth(testsupport::FaultOp::GetFile, c.failedRead, nothing, 100);
      mSession->mMasterFO = masterFaults;
    }
    if (c.attributesFail) {
      auto failing = std::make_shared<AttributesFailOps>(mSession->mSlaveFO, c.everywhere);
      ASSERT_EQ(failing->Initialize(testsupport::NoShutdownList()), 0);
      mSession->mSlaveFO = failing;
    }
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    unlink((mDir.Path() + "/s/f").c_str());
    if (c.stands) PlantSlave(earlier);
    S::SyncItemPtr item = Item(c.stands, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    KSyncError::_ClearLog();
    if (c.warningBefore)
      KSyncError::_PushWarning("set mode", "Operation not permitted", EPERM, "KLocalFileOps", "f", true);
    EXPECT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs",
                                      ChangeList(Marker(), Marker()), nullptr, nullptr),
              c.result);
    EXPECT_TRUE(Slave() == c.slave) << "the file does not hold what it should";
    if (c.attributesFail) {
      EXPECT_EQ(access(Temporary().c_str(), F_OK), -1) << "the temporary is left";
    }
    // What the next run knows of the slave: the new data, written, where
    // they took the name.
    const SyncObjectInfo::ConstPtr recorded = item->GetSlaveInfo();
    const bool written = c.slave == master;
    ASSERT_TRUE(recorded && recorded->GetProperties());
    EXPECT_EQ(recorded->GetProperties()->GetDataState() == SYNCITEM_STATE_INCONSISTENT, !written);
    EXPECT_EQ(recorded->GetProperties()->GetMetaState() == SYNCITEM_STATE_INCONSISTENT, c.result != done);
    if (written) {
      EXPECT_EQ(recorded->GetProperties()->GetSize(), static_cast<int64_t>(master.size()));
    }
    KSyncError::_ClearLog();
  }
}

// A sub-file replacement stores the block signatures of its new data under
// the temporary's key: they become the file's with the move, and a move that
// fails leaves the file none that describe data it does not hold (the next
// copy would build its deltas on them).
TEST_F(ReplaceTest, TheNewDataSignaturesAreTheTemporarysUntilTheMove) {
  const std::string first = MasterBytes();
  std::string second = first;
  second[100] ^= 1;
  Setup({"--disable_retry_delay", "--subfile_minsize", "4096", "--buffer_size", "262144"});
  KSignatureCache cache;
  ASSERT_EQ(cache.SetConfig(mDir.Path() + "/sig", "", "", "", ""), 1);
  mSession->mSignatureCache = &cache;
  const std::string temporary = KZadAzavUtils::GetReplacementName("f");
  const auto signature = [&cache](const std::string& key) {
    KSignatureBlock_v1* block = nullptr;
    if (cache.Read(key, 0, block) != 0 || !block) return std::string("<none>");
    const std::unique_ptr<KSignatureBlock_v1> owned(block);
    return std::string(reinterpret_cast<const char*>(block->GetSignature()), block->GetLength());
  };
  const auto copy = [this]() {
    return mSession->CopyFileStart(Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker()), -1,
                                   KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs", nullptr, nullptr,
                                   nullptr);
  };

  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", first));
  PlantSlave("earlier");
  EXPECT_EQ(copy(), S::ZADAZAV_SYNC_SUCCESS);
  EXPECT_TRUE(Slave() == first);
  const std::string ofFirst = signature("f");
  EXPECT_NE(ofFirst, "<none>");
  EXPECT_EQ(signature(temporary), "<none>");

  std::shared_ptr<testsupport::FaultOps> faults;
  ASSERT_NO_FATAL_FAILURE(RefuseSlave(testsupport::FaultOp::MoveFileOver, 1, &faults));
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", second));
  EXPECT_EQ(copy(), S::ZADAZAV_SYNC_FAILURE);
  EXPECT_TRUE(Slave() == first);
  EXPECT_TRUE(Read(Temporary()) == second);
  const std::string ofSecond = signature(temporary);
  EXPECT_NE(ofSecond, "<none>");
  EXPECT_NE(ofSecond, ofFirst);
  const std::string left = signature("f");
  EXPECT_TRUE(left == "<none>" || left == ofFirst) << "the file's signatures describe the temporary's data";
  mSession->mSignatureCache = nullptr;
  cache.Shutdown();
}

TEST_F(ReplaceTest, ListingsOfBothSidesSetTemporariesAside) {
  Configure();
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const std::string longName = std::string(230, 'l');
  // every folder holds the same entries
  const std::vector<std::string> files = {
      "f",
      KZadAzavUtils::GetReplacementName("f"),          // the temporary of f
      longName,
      KZadAzavUtils::GetReplacementName(longName),     // of the long name, cut
      "report.krand.0." + hex,                          // a user's file of the form
      KZadAzavUtils::GetReplacementName("gone"),        // no file beside it
      KZadAzavUtils::GetReplacementName("d"),           // d is a folder
  };
  const std::string moved = "g.krand.4711." + hex;     // a folder moved aside
  const std::string folder = KZadAzavUtils::GetReplacementName("e");  // a folder at a reserved name
  for (const char* side : {"m", "s"}) {
    for (const std::string& name : files)
      ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/" + side + "/" + name, "data"));
    for (const std::string& name : {std::string("d"), moved, folder})
      ASSERT_EQ(mkdir((mDir.Path() + "/" + side + "/" + name).c_str(), 0700), 0);
  }
  // what a listing of either side keeps, and what it sets aside
  const std::vector<std::string> items = {"d", "f", moved, longName, "report.krand.0." + hex};
  const std::vector<std::string> aside = {files[1], files[3], files[5], files[6], folder};
  const SyncObjectInfo::Ptr dir =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "");
  struct Case {
    const char* name;
    bool slave;
    bool collect;
    std::vector<std::string> temporaries;  // handed back
    uint64_t leftOut;                      // counted, in all so far
  };
  const std::vector<Case> cases = {
      {"master", false, true, {}, aside.size()},
      {"slave, temporaries collected", true, true, aside, aside.size()},
      {"slave, temporaries dropped", true, false, {}, aside.size()},
      {"master again", false, false, {}, 2 * aside.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Info::ListingPtr listing;
    Info::Temporaries temporaries;
    ASSERT_EQ(mSession->GetDirListingUnlocked(c.slave ? *mSession->mSlaveFO : *mSession->mMasterFO, dir, &listing,
                                              F::NOT_FOUND_OK_OFF, F::DO_NOT_LOG_OFF, F::ATTRIBUTES_HASHES_OFF,
                                              F::INCLUDE_PROPS_ON, c.collect ? &temporaries : nullptr),
              1);
    std::vector<std::string> names;
    for (const auto& entry : *listing) names.push_back(entry.first);
    std::vector<std::string> expected = items;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    std::vector<std::string> handed;
    for (const SyncObjectInfo::Ptr& info : temporaries) handed.push_back(info->GetPath());
    std::sort(handed.begin(), handed.end());
    expected = c.temporaries;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(mSession->GetTemporaryCounts().mLeftOut, c.leftOut);
    EXPECT_EQ(mSession->GetTemporaryCounts().mRemoved, 0u);
  }
}

}  // namespace
