// The session's tree: listing merges and the resolution of children that
// exist on one side only (also down a one-sided subtree and against the
// manifest reader's position), a slave side whose children are not known,
// completion from the bottom up through the real worker loop, and state
// changes that change nothing.
#include <gtest/gtest.h>

#include <map>

#include "SessionObjects.h"
#include "support/EngineSession.h"
#include "support/ScratchDir.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

using sessiontest::IdleReader;
using sessiontest::Object;

// "a" is a file, "a/" a directory.
Info::ListingPtr Listing(const std::string& dir, std::initializer_list<std::string> names) {
  auto listing = std::make_shared<Info::Listing>();
  for (std::string name : names) {
    const bool directory = name.back() == '/';
    if (directory) name.pop_back();
    (*listing)[name] = Object(directory ? SYNCITEM_TYPE_DIRECTORY : SYNCITEM_TYPE_FILE,
                              dir.empty() ? name : dir + "/" + name);
  }
  return listing;
}

class SessionTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string m = mDir.Path() + "/m", s = mDir.Path() + "/s";
    mkdir(m.c_str(), 0700);
    mkdir(s.c_str(), 0700);
    std::vector<std::string> words{"--master", m, "--slave", s};
    words.insert(words.end(), mExtraArgs.begin(), mExtraArgs.end());
    ASSERT_TRUE(mSession.Configure(words)) << mSession.Problem();
  }

  // The root with a directory on the master and, with `slave`, on the slave.
  S::SyncItemPtr Prime(bool slave = true) {
    mSession->AddRootUnlocked();
    S::SyncItemPtr root = mSession->mWork.mRoot;
    mSession->SetItemMasterInfoLocked(root, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                      Object(SYNCITEM_TYPE_DIRECTORY, ""), "test, ");
    if (slave)
      mSession->SetItemSlaveInfoLocked(root, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                       Object(SYNCITEM_TYPE_DIRECTORY, ""), "test, ");
    else
      mSession->SetItemSlaveInfoLocked(root, S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "test, ");
    return root;
  }

  S::SyncItemPtr Child(const S::SyncItemPtr& dir, const std::string& name) {
    for (auto it = dir->GetChildrenBegin(); it != dir->GetChildrenEnd(); ++it)
      if (it->first == name) return it->second;
    ADD_FAILURE() << "no child " << name;
    return S::SyncItemPtr();
  }

  std::vector<std::string> mExtraArgs;  // more engine options for SetUp
  testsupport::ScratchDir mDir;
  testsupport::EngineSession mSession;
  KSyncStats& mStats = mSession.Stats();
};

TEST_F(SessionTreeTest, ChildrenOnOneSideOnlyAreResolvedOnceBothListingsAreKnown) {
  S::SyncItemPtr root = Prime();
  mSession->PopulateChildrenMasterInfoLocked(root, Listing("", {"a", "c", "x/"}), "test, ");
  EXPECT_EQ(Child(root, "a")->GetSlaveState(), S::ZADAZAV_COPY_STATE_INITIAL) << "slave children not known yet";
  mSession->PopulateChildrenSlaveInfoLocked(root, Listing("", {"b", "c"}), "test, ");

  struct Case {
    const char* name;
    S::ItemCopyState master, slave;
    S::ItemAction action;
    S::ItemState state;
  } cases[] = {
      {"a", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, S::ZADAZAV_ACTION_SYNC,
       S::ZADAZAV_STATE_WITH_META},
      {"b", S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_ACTION_SKIP,
       S::ZADAZAV_STATE_WITH_META},
      {"c", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_ACTION_SYNC,
       S::ZADAZAV_STATE_WITH_META},
      {"x", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, S::ZADAZAV_ACTION_SYNC,
       S::ZADAZAV_STATE_WITH_META},
  };
  for (const Case& c : cases) {
    S::SyncItemPtr child = Child(root, c.name);
    EXPECT_EQ(child->GetMasterState(), c.master) << c.name;
    EXPECT_EQ(child->GetSlaveState(), c.slave) << c.name;
    EXPECT_EQ(child->GetAction(), c.action) << c.name;
    EXPECT_EQ(child->GetState(), c.state) << c.name;
  }
  EXPECT_EQ(Child(root, "x")->GetQueue(), &mSession->mWork.mWaitDirectoryRead);
  EXPECT_EQ(Child(root, "a")->GetQueue(), &mSession->mWork.mWaitWork);
  EXPECT_EQ(Child(root, "b")->GetReportItem()->GetItemReason(), KSyncReportItem::REPORT_REASON_DELETES_DISABLED);
  const S::KSyncSessionStats& stats = mSession->mWork.mStats;
  EXPECT_EQ(stats.mNodesInTree, 5);
  EXPECT_EQ(stats.mDirectoriesInTree, 2);
  EXPECT_EQ(stats.mLeavesInTree, 3);
  EXPECT_EQ(stats.mItemSync, 2);
  EXPECT_EQ(stats.mZadAzav, 2);
  EXPECT_EQ(stats.mMasterNodesInTree, 4);
  EXPECT_EQ(stats.mSlaveNodesInTree, 3);
  EXPECT_EQ(mStats.Read(KSyncStats::kFileMasterDoesNotExist), 1u);
}

TEST_F(SessionTreeTest, ResolutionRunsDownASubtreeThatOnlyTheMasterHas) {
  S::SyncItemPtr root = Prime();
  mSession->PopulateChildrenMasterInfoLocked(root, Listing("", {"x/"}), "test, ");
  mSession->PopulateChildrenSlaveInfoLocked(root, Listing("", {}), "test, ");
  S::SyncItemPtr x = Child(root, "x");
  EXPECT_EQ(x->GetSlaveChildrenState(), S::ZADAZAV_COPY_CHILDREN_KNOWN) << "an absent slave has no children";
  mSession->PopulateChildrenMasterInfoLocked(x, Listing("x", {"y/", "f"}), "test, ");
  S::SyncItemPtr y = Child(x, "y");
  EXPECT_EQ(y->GetSlaveState(), S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
  EXPECT_EQ(Child(x, "f")->GetSlaveState(), S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
  mSession->PopulateChildrenMasterInfoLocked(y, Listing("x/y", {"z"}), "test, ");
  EXPECT_EQ(Child(y, "z")->GetSlaveState(), S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
  EXPECT_EQ(Child(y, "z")->GetPath(), "x/y/z");
}

TEST_F(SessionTreeTest, NodesMadeAheadOfAMergeAreLinkedAndAChildAlreadyThereKeepsItsNode) {
  S::SyncItemPtr root = Prime();
  mSession->PopulateChildrenMasterInfoLocked(root, Listing("", {"x/"}), "test, ");
  S::SyncItemPtr x = Child(root, "x");
  // the slave listed "b" first: its node is in the tree before the master's merge
  mSession->PopulateChildrenSlaveInfoLocked(x, Listing("x", {"b"}), "test, ");
  S::SyncItemPtr b = Child(x, "b");

  auto listing = Listing("x", {"a", "b", "c/"});
  (*listing)[".."] = Object(SYNCITEM_TYPE_FILE, "x/..");
  const Info::MadeChildren prepared = mSession->PrepareChildrenUnlocked(x->GetPath(), *listing);
  const std::vector<S::SyncItemPtr>& made = prepared.mNodes;
  ASSERT_EQ(made.size(), listing->size());
  EXPECT_FALSE(made[0]) << "a refused name gets no node";
  for (size_t i = 1; i < made.size(); ++i) {
    ASSERT_TRUE(made[i]);
    EXPECT_FALSE(made[i]->GetParentPointer());
  }
  EXPECT_EQ(made[1]->GetPath(), "x/a");
  EXPECT_EQ(made[3]->GetPath(), "x/c");
  const int64_t nodes = mSession->mWork.mStats.mNodesInTree;

  mSession->PopulateChildrenMasterInfoLocked(x, listing, "test, ", &prepared);
  EXPECT_EQ(Child(x, "a"), made[1]);
  EXPECT_EQ(Child(x, "c"), made[3]);
  EXPECT_EQ(Child(x, "b"), b) << "the node already in the tree stays";
  EXPECT_FALSE(made[2]->GetParentPointer()) << "the spare node is not linked";
  EXPECT_EQ(std::distance(x->GetChildrenBegin(), x->GetChildrenEnd()), 3);
  EXPECT_EQ(mSession->mWork.mStats.mNodesInTree, nodes + 2);
  // the merge went on as without nodes made ahead
  EXPECT_EQ(Child(x, "a")->GetMasterState(), S::ZADAZAV_COPY_STATE_WITH_PROPERTIES);
  EXPECT_EQ(Child(x, "b")->GetMasterState(), S::ZADAZAV_COPY_STATE_WITH_PROPERTIES);
  EXPECT_EQ(Child(x, "c")->GetType(), SYNCITEM_TYPE_DIRECTORY);
  EXPECT_EQ(Child(x, "c")->GetPath(), "x/c");
}

TEST_F(SessionTreeTest, ExcludeListsDecideAlikeForNodesMadeAheadOfTheMerge) {
  // the item list matches names, the path list whole paths; "x/keep" matches
  // neither.  Plain texts are matched ahead, wildcards with the merge.  The
  // merge decides alike without help (0), with nodes made ahead (1), and
  // with verdicts found ahead for the names while a node ("keep", its slave
  // side placed first, as the manifest reader does) is already there (2).
  struct Lists {
    std::vector<std::string> args;
    bool matchedAhead;
  } lists[] = {
      {{"--exclude_items", "a.tmp", "--exclude_paths", "x/skipme"}, true},
      {{"--exclude_items", "*.tmp", "--exclude_paths", "x/skip*"}, false},
  };
  struct Outcome {
    S::ItemAction action;
    KSyncReportItem::Reason reason;
    bool operator==(const Outcome& o) const { return action == o.action && reason == o.reason; }
  };
  for (const Lists& l : lists) {
    mExtraArgs = l.args;
    std::map<std::string, Outcome> outcomes[3];
    for (int ahead = 0; ahead < 3; ++ahead) {
      SetUp();
      S::SyncItemPtr root = Prime();
      mSession->PopulateChildrenMasterInfoLocked(root, Listing("", {"x/"}), "test, ");
      mSession->PopulateChildrenSlaveInfoLocked(root, Listing("", {"x/"}), "test, ");
      S::SyncItemPtr x = Child(root, "x");
      auto listing = Listing("x", {"a.tmp", "keep", "skipme", "sub/"});
      const Info::MadeChildren made = mSession->PrepareChildrenUnlocked(x->GetPath(), *listing);
      for (const Info::ExcludeMatch& match : made.mExcludes)
        EXPECT_EQ(match.mItem != nullptr, l.matchedAhead) << l.args[1];
      std::vector<Info::ExcludeMatch> verdicts = mSession->MatchChildrenExcludesUnlocked(x->GetPath(), *listing);
      EXPECT_EQ(verdicts.size(), l.matchedAhead ? listing->size() : 0u) << l.args[1];
      if (ahead == 2) {
        mSession->PopulateChildrenSlaveInfoLocked(x, Listing("x", {"keep"}), "test, ");
        const S::SyncItem* const keep = Child(x, "keep").get();
        mSession->PopulateChildrenMasterInfoLocked(x, listing, "test, ", nullptr, &verdicts);
        EXPECT_EQ(Child(x, "keep").get(), keep) << "the node already there took its name's verdict";
        if (!verdicts.empty()) {
          size_t at = 0;
          for (const auto& entry : *listing)
            EXPECT_EQ(verdicts[at++].mItem, Child(x, entry.first).get()) << l.args[1] << " " << entry.first;
        }
      } else {
        mSession->PopulateChildrenMasterInfoLocked(x, listing, "test, ", ahead ? &made : nullptr);
        mSession->PopulateChildrenSlaveInfoLocked(x, Listing("x", {"keep"}), "test, ");
      }
      EXPECT_FALSE(mSession->mWork.mExcludeHint) << "the verdict counts only during its node's merge";
      for (const char* name : {"a.tmp", "keep", "skipme", "sub"}) {
        S::SyncItemPtr child = Child(x, name);
        outcomes[ahead][name] = Outcome{child->GetAction(), child->GetReportItem()->GetItemReason()};
      }
    }
    EXPECT_EQ(outcomes[1]["a.tmp"].action, S::ZADAZAV_ACTION_SKIP) << l.args[1];
    EXPECT_EQ(outcomes[1]["a.tmp"].reason, KSyncReportItem::REPORT_REASON_EXCLUDED) << l.args[1];
    EXPECT_EQ(outcomes[1]["skipme"].action, S::ZADAZAV_ACTION_SKIP) << l.args[1];
    EXPECT_EQ(outcomes[1]["keep"].action, S::ZADAZAV_ACTION_SYNC) << l.args[1];
    EXPECT_EQ(outcomes[1]["sub"].action, S::ZADAZAV_ACTION_SYNC) << l.args[1];
    for (const char* name : {"a.tmp", "keep", "skipme", "sub"}) {
      EXPECT_TRUE(outcomes[0][name] == outcomes[1][name]) << l.args[1] << " " << name;
      EXPECT_TRUE(outcomes[0][name] == outcomes[2][name]) << l.args[1] << " " << name;
    }
  }
}

TEST_F(SessionTreeTest, ManifestReaderPositionDecidesWhichChildrenAreMissingOnTheSlave) {
  struct Case {
    SyncItemType lastType;
    S::ItemCopyState c, q;
  } cases[] = {
      {SYNCITEM_TYPE_FILE, S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, S::ZADAZAV_COPY_STATE_INITIAL},
      {SYNCITEM_TYPE_INVALID, S::ZADAZAV_COPY_STATE_INITIAL, S::ZADAZAV_COPY_STATE_INITIAL},
  };
  for (const Case& c : cases) {
    SetUp();
    mSession->mWork.mManifest.mSlaveRead.reset(new IdleReader);
    mSession->mWork.mManifest.mLastSlaveReadType = c.lastType;
    mSession->mWork.mManifest.mLastSlaveReadPath = "m";
    S::SyncItemPtr root = Prime();
    mSession->SetSlaveChildrenStateLocked(root, S::ZADAZAV_COPY_CHILDREN_MANIFEST_READ, "test, ");
    mSession->PopulateChildrenMasterInfoLocked(root, Listing("", {"c", "q"}), "test, ");
    EXPECT_EQ(Child(root, "c")->GetSlaveState(), c.c) << "last record type " << c.lastType;
    EXPECT_EQ(Child(root, "q")->GetSlaveState(), c.q) << "last record type " << c.lastType;
    // a child the reader has not passed waits for it
    EXPECT_EQ(Child(root, "q")->GetState(), S::ZADAZAV_STATE_WAIT_READ_MANIFEST);
    EXPECT_EQ(Child(root, "q")->GetQueue(), &mSession->mWork.mWaitManifestRead);
  }
}

TEST_F(SessionTreeTest, SlaveChildrenNotKnownMakeEachChildFetchItsSlaveSide) {
  S::SyncItemPtr root = Prime();
  mSession->PopulateChildrenMasterInfoLocked(root, Listing("", {"a", "d/"}), "test, ");
  mSession->SetSlaveChildrenStateLocked(root, S::ZADAZAV_COPY_CHILDREN_NOT_KNOWN, "test, ");
  EXPECT_EQ(root->GetSlaveDataState(), SYNCITEM_STATE_INCONSISTENT);
  for (const char* name : {"a", "d"}) {
    S::SyncItemPtr child = Child(root, name);
    EXPECT_EQ(child->GetSlaveState(), S::ZADAZAV_COPY_STATE_NOT_YET_KNOWN) << name;
    EXPECT_EQ(child->GetState(), S::ZADAZAV_STATE_WAIT_GET_ATTRIBUTES) << name;
  }
  EXPECT_EQ(Child(root, "d")->GetQueue(), &mSession->mWork.mWaitDirectoryRead);
}

TEST_F(SessionTreeTest, TheWorkQueueFollowsTheRelevantType) {
  // items before the resume point are skipped whatever they are
  mSession->mManifest.mResumeSkipActive = true;
  mSession->mManifest.mResumeSkipPath = "m";
  S::SyncItemPtr root = Prime();
  auto master = Listing("", {"a", "b/"});
  (*master)["n"] = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "n");
  mSession->PopulateChildrenMasterInfoLocked(root, master, "test, ");
  mSession->PopulateChildrenSlaveInfoLocked(root, Listing("", {"a/", "b", "n/"}), "test, ");
  struct Case {
    const char* name;
    S::ItemAction action;
    S::KSyncItemQueue* queue;
  } cases[] = {
      // master file, slave directory, skipped: waits with the directories
      {"a", S::ZADAZAV_ACTION_SKIP, &mSession->mWork.mWaitDirectoryRead},
      // master directory, slave file, skipped: its own type decides
      {"b", S::ZADAZAV_ACTION_SKIP, &mSession->mWork.mWaitDirectoryRead},
      // master not yet known: type unknown, waits with the files
      {"n", S::ZADAZAV_ACTION_INVALID, &mSession->mWork.mWaitWork},
  };
  for (const Case& c : cases) {
    S::SyncItemPtr child = Child(root, c.name);
    EXPECT_EQ(child->GetAction(), c.action) << c.name;
    EXPECT_EQ(child->GetQueue(), c.queue) << c.name;
  }
  EXPECT_EQ(Child(root, "n")->GetState(), S::ZADAZAV_STATE_WAIT_GET_ATTRIBUTES);
}

TEST_F(SessionTreeTest, SettingTheSameStateAgainChangesNothing) {
  S::SyncItemPtr root = Prime();
  mSession->PopulateChildrenMasterInfoLocked(root, Listing("", {"a"}), "test, ");
  mSession->PopulateChildrenSlaveInfoLocked(root, Listing("", {"a"}), "test, ");
  S::SyncItemPtr a = Child(root, "a");
  const std::string before = a->ToKString();
  const size_t queued = mSession->mWork.mWaitWork.size();
  mSession->SetItemStateLocked(a, a->GetState(), "again, ");
  EXPECT_EQ(a->ToKString(), before);
  EXPECT_EQ(mSession->mWork.mWaitWork.size(), queued);
}

TEST_F(SessionTreeTest, TheLoopCompletesTheTreeFromTheBottomUpAndLeavesEveryCounterAtZero) {
  // root: master d/ e/ top, slave d/ old; d: master f g, slave f old2; e exists on the master only
  mSession->mSteps.mSync = [this](S::KProcessWorkState&, const S::SyncItemPtr& item,
                                  const std::shared_ptr<S::CopyFile::State>&) -> S::SyncReturnConverter {
    if (item->GetState() != S::ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD ||
        item->GetType() != SYNCITEM_TYPE_DIRECTORY)
      return S::ZADAZAV_SYNC_SUCCESS;
    const std::string& path = item->GetPath();
    mSession->PopulateChildrenMasterInfoLocked(
        item, path.empty() ? Listing("", {"d/", "e/", "top"}) : Listing(path, {"f", "g"}), "test, ");
    if (item->GetSlaveChildrenState() == S::ZADAZAV_COPY_CHILDREN_INITIAL)
      mSession->PopulateChildrenSlaveInfoLocked(
          item, path.empty() ? Listing("", {"d/", "old"}) : Listing(path, {"f", "old2"}), "test, ");
    return S::ZADAZAV_SYNC_SUCCESS;
  };
  std::vector<std::string> skipped;
  mSession->mSteps.mSkip = [&skipped](S::KProcessWorkState&, const S::SyncItemPtr& item) -> S::SyncReturnConverter {
    if (item->GetState() == S::ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD) skipped.push_back(item->GetPath());
    return S::ZADAZAV_SYNC_SUCCESS;
  };
  Prime();  // before any worker runs, as priming is
  S::WorkReturn result;
  while ((result = mSession->ProcessWork()) != S::ZADAZAV_WORK_COMPLETE) ASSERT_NE(result, S::ZADAZAV_WORK_SHUTDOWN);
  S::KSyncSessionStats stats;
  mSession->GetStats(&stats);
  EXPECT_FALSE(mSession->mWork.mRoot);
  EXPECT_EQ(stats.mItemsCompleted, 10);
  EXPECT_EQ(stats.mFilesCompleted, 7);
  EXPECT_EQ(skipped, (std::vector<std::string>{"d/old2", "old"})) << "extra slave files are left alone";
  for (int64_t value : {stats.mNodesInTree, stats.mLeavesInTree, stats.mDirectoriesInTree, stats.mMasterNodesInTree,
                        stats.mSlaveNodesInTree, stats.mZadAzav, stats.mDirDelete, stats.mItemSync, stats.mItemDelete,
                        static_cast<int64_t>(stats.mBusyThreads), stats.mWaitWorkDepth, stats.mWaitDirectoryReadDepth})
    EXPECT_EQ(value, 0);
  EXPECT_EQ(stats.mNodesInTreeMax, 10);
}

}  // namespace
