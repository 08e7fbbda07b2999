// The delegate layer over the scripted back end: every session operation and
// its callbacks pass through unchanged, the endpoint takes over the wrapped
// facts and links itself on Initialize, and the session and information
// objects keep their own copies.
#include <gtest/gtest.h>

#include "support/EventCapture.h"
#include "support/ScriptedOps.h"
#include "unit/zadazav/fileops/layers/LayerTestTable.h"
#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"

using namespace testsupport;
using namespace layertest;

namespace {

// Each operation gets a fresh inner session, so mLastSession is the one under this delegate and
// its mLast can only come from the call just made. Comparing pointers rather than contents catches
// a delegate that rebuilds an equal result.
TEST_F(LayerTest, DelegateSessionPassesEveryOperationThroughUnchanged) {
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    KFileOpSession::Ptr inner = mBackEnd->CreateSession(SessionInfo());
    KDelegateOpSession delegate(inner);
    Counters counters;
    KOpResult::Ptr result = op.call(delegate, counters);
    EXPECT_EQ(mBackEnd->mLog->Last(), op.backEndCall);
    EXPECT_EQ(result.get(), mBackEnd->mLastSession->mLast.get());  // the very object
  }
}

TEST_F(LayerTest, DelegatePassesCallbacksThrough) {
  KDelegateOpSession delegate(mBackEnd->CreateSession(SessionInfo()));
  // One set of counters is shared by both operations, so the totals below are sums over the
  // listing and the hash. Running further operations here could change them.
  Counters counters;
  for (const Operation& op : Operations()) {
    if (op.name == "GetDirectoryListing" || op.name == "HashFile") op.call(delegate, counters);
  }
  EXPECT_EQ(counters.listed, 1);
  EXPECT_EQ(counters.retried, 7);
  EXPECT_EQ(counters.accounted, 3);
}

TEST_F(LayerTest, DelegateEndpointTakesOverTheWrappedFactsAndLinksOnInitialize) {
  auto delegate = std::make_shared<KDelegateOps>(mBackEnd);
  // These facts are there from construction, before Initialize; the parent link is not.
  EXPECT_EQ(delegate->GetCopy(), KFileOps::COPY_SLAVE);
  EXPECT_EQ(delegate->GetURL(), mBackEnd->GetURL());
  EXPECT_EQ(delegate->GetRawURL(), mBackEnd->GetRawURL());
  EXPECT_FALSE(mBackEnd->GetParent());

  // The failing answer shows two things at once: the value comes back unchanged, and the parent is
  // linked even though initialization fails.
  mBackEnd->mInitializeAnswer = -1;
  EXPECT_EQ(delegate->Initialize(NoShutdownList()), -1);  // failure values passed on
  EXPECT_EQ(mBackEnd->GetParent(), delegate);
  // Descent runs from the back end up through its parents, and an endpoint counts as descending
  // from itself.
  EXPECT_TRUE(mBackEnd->GetDescendsFrom(*delegate));
  EXPECT_FALSE(delegate->GetDescendsFrom(*mBackEnd));
  EXPECT_TRUE(delegate->GetDescendsFrom(*delegate));

  // Two layers: the back end descends from both.
  auto top = std::make_shared<KReadOnlyOps>(delegate, nullptr);
  // Initializing the top layer passes down through the delegate, so the -1 crosses two layers and
  // the chain becomes back end, delegate, top.
  EXPECT_EQ(top->Initialize(NoShutdownList()), -1);
  EXPECT_TRUE(mBackEnd->GetDescendsFrom(*top));
  EXPECT_TRUE(mBackEnd->GetDescendsFrom(*top, *delegate, KFileOps::COPY_MASTER));
  EXPECT_FALSE(top->GetDescendsFrom(*delegate, *mBackEnd, KFileOps::COPY_SLAVE));

  // The parent link is weak: it does not keep the layers alive.
  top.reset();
  // Both references have to go, since top wraps the delegate and would keep it alive.
  delegate.reset();
  EXPECT_FALSE(mBackEnd->GetParent());
}

TEST_F(LayerTest, DelegateEndpointForwardsEndpointOperations) {
  auto delegate = std::make_shared<KDelegateOps>(mBackEnd);
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, nullptr);
  SyncObjectInfo::Ptr info = Info("a");
  KFileOpSession::Ptr session = delegate->CreateSession(info);
  EXPECT_EQ(session, mBackEnd->mLastSession);  // unwrapped
  EXPECT_EQ(delegate->GetSysInfo(), mBackEnd->mSysInfo);
  EXPECT_EQ(readOnly->GetSysInfo(), mBackEnd->mSysInfo);
  EXPECT_EQ(delegate->InitializeDirectory(), mBackEnd->mInitializeDirectoryAnswer);

  auto other = std::make_shared<FakeOps>("m", "m", KFileOps::COPY_MASTER);
  // The whole call list is compared at the end, so anything logged by the setup above has to be
  // cleared first.
  mBackEnd->mLog->calls.clear();
  // Both layers get the same calls in the same order, which is why the expected log is one round
  // repeated twice.
  for (const KFileOps::Ptr& layer : {KFileOps::Ptr(delegate), KFileOps::Ptr(readOnly)}) {
    EXPECT_EQ(layer->FilterInfo(NoConfig(), *other, *layer, KFileOps::FILTER_ACTION_DELETE, KFileOps::COPY_SLAVE, info),
              mBackEnd->mFiltered);
    EXPECT_TRUE(layer->GetInexpensiveHash(info, 77));
    // This call is checked by its answer alone; the expected log has no entry for it.
    EXPECT_TRUE(layer->GetLocalHash(info));
    KOpResult::Ptr used = layer->ClientUsed(Bytes("abcd"), 4, 8, KFileOpSession::TRUNCATE_ON, 12,
                                            KFileOpSession::FINAL_ON, KFileOpSession::SeekZero(512));
    EXPECT_EQ(used->GetStats().GetClientUsed(), KClientUsed(0, -1, 4));
  }
  // The logged numbers follow the order of the arguments: ClientUsed(4,8,1,12,1,512) is everything
  // after the data, with both flags shown as 1.
  const std::vector<std::string> once{"FilterInfo(3,1,a)", "GetInexpensiveHash(77)", "ClientUsed(4,8,1,12,1,512)"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(mBackEnd->mLog->calls, twice);
}

TEST_F(LayerTest, DelegateSessionKeepsItsOwnCopyOfTheObjectInfo) {
  KFileOpSession::Ptr inner = mBackEnd->CreateSession(SessionInfo());
  KDelegateOpSession delegate(inner);
  // Both the info object and the properties inside it must be different objects, or a change made
  // through one session would show in the other.
  EXPECT_NE(delegate.GetSyncObjectInfo(), inner->GetSyncObjectInfo());
  EXPECT_NE(delegate.GetSyncObjectInfo()->GetProperties(), inner->GetSyncObjectInfo()->GetProperties());
  // Changing the inner session's path after the delegate was built leaves the delegate at
  // "dir/obj", which proves the copy was taken at construction.
  inner->GetSyncObjectInfo()->SetPath(SyncObjectInfo::PATH_RELATIVE, "moved");
  EXPECT_EQ(delegate.GetSyncObjectInfo()->GetPath(), "dir/obj");
  // Copying a delegate duplicates the object info again but shares the wrapped session, so both
  // copies act on the same inner one.
  KDelegateOpSession copy(delegate);
  EXPECT_NE(copy.GetSyncObjectInfo(), delegate.GetSyncObjectInfo());
  EXPECT_EQ(copy.GetWrapped(), inner);
}

TEST_F(LayerTest, DelegateInformationHasItsOwnPermanentErrorFlag) {
  KDelegateOpSysInfo delegate(mBackEnd->mSysInfo);
  EXPECT_EQ(delegate.GetURL(), mBackEnd->mSysInfo->GetURL());
  EXPECT_EQ(delegate.GetRawURL(), mBackEnd->mSysInfo->GetRawURL());
  // The flag is tested in both directions: set on the delegate it must not reach the wrapped
  // object, and set on the wrapped object it must not reach a delegate.
  delegate.SetPermanentErrorOccurred();
  EXPECT_FALSE(mBackEnd->mSysInfo->GetPermanentErrorOccurred());
  // A second delegate is needed because the first already has its flag set. It is built while the
  // wrapped flag is still clear, so only a later change is covered.
  KDelegateOpSysInfo other(mBackEnd->mSysInfo);
  mBackEnd->mSysInfo->SetPermanentErrorOccurred();
  EXPECT_FALSE(other.GetPermanentErrorOccurred());
  // Unlike the flag, these questions are answered by the wrapped object: "p" comes back as
  // "/canon/p".
  EXPECT_TRUE(other.IsRemoteNetworkFileStore());
  std::string canonical;
  EXPECT_TRUE(other.GetCanonicalPath("p", &canonical));
  EXPECT_EQ(canonical, "/canon/p");
  std::vector<std::string> paths;
  EXPECT_TRUE(other.GetAddressablePaths("q", &paths));
  EXPECT_EQ(paths, std::vector<std::string>{"/canon/q"});
}

}  // namespace
