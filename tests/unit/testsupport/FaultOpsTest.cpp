// The fault-injecting layer: it fails exactly the planted calls of the chosen
// operation (counted across the endpoint and its sessions), answers with the
// operation's own result type carrying the planted status, retry suggestion
// and event, and passes every other call to the endpoint below.
#include <gtest/gtest.h>

#include <cerrno>

#include "KCommandFramework/events/KEvent.h"
#include "support/FaultOps.h"
#include "support/ScriptedOps.h"

namespace {

using testsupport::Fault;
using testsupport::FaultOp;

// Lays a FaultOps over a FakeOps whose call log shows what got through. The tests plant faults by
// operation and call number, then call through sessions created from mOps or on mOps itself, and
// check three things: the answers, the layer's own counts, and the log below. Planting comes
// before the calls because a fault is tied to a call's number, not to a session. Each test gets a
// new pair, so nothing planted or counted carries over.
class FaultLayer : public ::testing::Test {
 protected:
  FaultLayer()
      : mBelow(std::make_shared<testsupport::FakeOps>("fake", "fake", KFileOps::COPY_SLAVE)),
        mOps(std::make_shared<testsupport::FaultOps>(mBelow)) {}

  // Makes a new event for each fault, so a test can tell by pointer whether an answer carries this
  // fault's event.
  static Fault AFault(int32_t status, KOpRetrySuggest suggest) {
    Fault fault;
    fault.status = status;
    fault.suggest = suggest;
    fault.event = std::make_shared<KEvent>();
    return fault;
  }
  // Every argument is fixed, so two answers can differ only through a planted fault.
  KOpResult::Ptr Put(const KFileOpSession::Ptr& session) {
    const unsigned char data[] = "x";
    return session->PutFile(data, 1, 0, KFileOpSession::TRUNCATE_OFF, "", nullptr, 1, KFileOpSession::FINAL_ON,
                            KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NONE,
                            KFileOpSession::SeekZero());
  }

  // Has to stay declared before mOps: members are initialised in declaration order, and mOps is
  // built from it.
  std::shared_ptr<testsupport::FakeOps> mBelow;
  std::shared_ptr<testsupport::FaultOps> mOps;
};

TEST_F(FaultLayer, FailsThePlantedCallsAcrossSessionsAndPassesTheOthers) {
  const Fault fault = AFault(EIO, OP_RETRY_EXTENDED);
  // Starts at the second call and lasts for two, so calls 2 and 3 fail: results[1] and results[2].
  mOps->FailNth(FaultOp::PutFile, 2, fault, 2);
  std::vector<KOpResult::Ptr> results;
  // A new session for each call: a count kept per session would never get past 1, and the fault
  // would not strike.
  for (int i = 0; i < 4; ++i) results.push_back(Put(mOps->CreateSession(testsupport::FileInfo("f"))));
  EXPECT_TRUE(results[0]->GetSuccess());
  EXPECT_TRUE(results[3]->GetSuccess());
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(results[i]->GetSuccess());
    // A planted failure is still a complete result.
    EXPECT_TRUE(results[i]->GetComplete());
    EXPECT_EQ(results[i]->GetStatus(), EIO);
    EXPECT_EQ(results[i]->GetRetrySuggest(), OP_RETRY_EXTENDED);
    EXPECT_EQ(results[i]->GetEvent(), fault.event);
  }
  // Only the calls that passed reached the endpoint below.
  int reached = 0;
  // Finding the text at position 0 makes this a prefix test, and each match adds 1.
  for (const std::string& call : mBelow->mLog->calls) reached += call.rfind("PutFile(", 0) == 0;
  EXPECT_EQ(reached, 2);
  // Failed calls are counted along with those passed on: 4 calls, 2 failures, 2 reached the log.
  EXPECT_EQ(mOps->Calls(FaultOp::PutFile), 4);
  EXPECT_EQ(mOps->Failures(FaultOp::PutFile), 2);
  EXPECT_EQ(mOps->Calls(FaultOp::GetFile), 0);
}

TEST_F(FaultLayer, EachOperationAnswersItsOwnResultType) {
  const Fault fault = AFault(-1, OP_RETRY);
  // Without a count, one call fails for each operation, which is why the second
  // InitializeDirectory below succeeds.
  for (FaultOp op : {FaultOp::GetAttributes, FaultOp::GetFile, FaultOp::HashFile, FaultOp::CreateOneDirectory,
                     FaultOp::IsDirectoryWritable, FaultOp::GetDirectoryListing, FaultOp::InitializeDirectory})
    mOps->FailNth(op, 1, fault);
  KFileOpSession::Ptr session = mOps->CreateSession(testsupport::FileInfo("f"));
  KOpResultGetAttribute::Ptr attributes = session->GetAttributes(
      KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
      KFileOpSession::INCLUDE_PROPS_OFF, KFileOpSession::COMPRESS_OFF);
  EXPECT_EQ(attributes->GetStatus(), -1);
  EXPECT_EQ(attributes->GetSyncObjectInfo(), nullptr);
  KOpResultGetFile::Ptr data = session->GetFile(10, 5, KFileOpSession::COMPRESS_OFF);
  // The failed read keeps the offset asked for, 10, but reports no data in place of the 5 bytes.
  EXPECT_EQ(data->GetResultLength(), 0);
  EXPECT_EQ(data->GetResultOffset(), 10);
  // A failed hash always carries an event.
  Fault bare = fault;
  bare.event = nullptr;
  // Adds a second fault for the same operation; the one planted for call 1 stays.
  mOps->FailNth(FaultOp::HashFile, 2, bare);
  // Uses up the fault on call 1, so that the next call is number 2 and meets the fault without an
  // event.
  session->HashFile(1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  KOpResultHashFile::Ptr hash = session->HashFile(1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_NE(hash->GetEvent(), nullptr);
  EXPECT_FALSE(hash->IsHashSet());
  EXPECT_FALSE(session->CreateOneDirectory()->GetSuccess());
  EXPECT_FALSE(session->IsDirectoryWritable()->GetIsWritable());
  bool called = false;
  EXPECT_FALSE(session
                   ->GetDirectoryListing([&](const std::string&, SyncObjectInfo::Ptr) { called = true; },
                                         KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                         KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF,
                                         KFileOpSession::COMPRESS_OFF)
                   ->GetSuccess());
  // A failed listing must not hand entries to the callback before it fails.
  EXPECT_FALSE(called);
  EXPECT_EQ(mOps->InitializeDirectory()->GetRetrySuggest(), OP_RETRY);
  EXPECT_TRUE(mOps->InitializeDirectory()->GetSuccess());
  EXPECT_TRUE(mBelow->mLog->Last() == "InitializeDirectory");
  // Nothing of the failed calls reached the endpoint below.
  for (const std::string& call : mBelow->mLog->calls) EXPECT_EQ(call.find("Get"), std::string::npos) << call;
}

TEST_F(FaultLayer, ClearForgetsFaultsAndCounts) {
  // Without the Clear that follows, this fault would strike the first RemoveFile.
  mOps->FailNth(FaultOp::RemoveFile, 1, AFault(-1, OP_RETRY));
  mOps->Clear();
  EXPECT_TRUE(mOps->CreateSession(testsupport::FileInfo("f"))->RemoveFile()->GetSuccess());
  EXPECT_EQ(mOps->Calls(FaultOp::RemoveFile), 1);
  EXPECT_EQ(mOps->Failures(FaultOp::RemoveFile), 0);
  EXPECT_STREQ(testsupport::FaultOpName(FaultOp::RemoveFile), "RemoveFile");
}

}  // namespace
