// The read-only layer over the scripted back end: every write refused (with
// the reject-all endpoint where both refuse alike), every read passed on, and
// the refusal texts without credentials.
#include <gtest/gtest.h>

#include "support/EventCapture.h"
#include "support/ScriptedOps.h"
#include "unit/zadazav/fileops/layers/LayerTestTable.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"

using namespace testsupport;
using namespace layertest;

namespace {

// Runs the shared operation table, where readOnlyRefuses decides which of two outcomes an
// operation must have: a refusal made by the layer itself, or the back end's own result.
TEST_F(LayerTest, ReadOnlyRefusesEveryWriteAndPassesTheReads) {
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, Hook());
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    KFileOpSession::Ptr session = readOnly->CreateSession(SessionInfo());
    // Cleared after the session is made, so that the log holds nothing but what the operation
    // itself sends down.
    mBackEnd->mLog->calls.clear();
    Counters counters;
    KOpResult::Ptr result = op.call(*session, counters);
    if (op.readOnlyRefuses) {
      // The back end must not see a refused write at all; a refusal made after forwarding it would
      // come too late.
      EXPECT_TRUE(mBackEnd->mLog->calls.empty()) << mBackEnd->mLog->Last();
      ExpectRefusal(op, result, 280003, "dir/obj");
    } else {
      EXPECT_EQ(mBackEnd->mLog->Last(), op.backEndCall);
      // Comparing the pointers shows that a read result is handed on as it is, not rebuilt by the
      // layer.
      EXPECT_EQ(result.get(), mBackEnd->mLastSession->mLast.get());
      // The hook is for refusals. The texts gather over the whole loop, so one left from an
      // earlier refusal would fail this check too.
      EXPECT_TRUE(mHookTexts.empty());
    }
  }
}

TEST_F(LayerTest, SetAttributesWithoutInfoReportsTheSessionsOwnObject) {
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, Hook());
  auto reject =
      std::make_shared<KRejectAllOps>("", "", false, '/', URL_TYPE_LOCAL, 0, nullptr, KFileOps::COPY_MASTER, Hook());
  // Both endpoints are held through the base pointer so that one loop can demand the same text
  // from each of them.
  for (const KFileOps::Ptr& ops : {KFileOps::Ptr(readOnly), KFileOps::Ptr(reject)}) {
    // With no info to name, the refusal describes the object the session was created for; the null
    // must not be followed.
    ops->CreateSession(SessionInfo())->SetAttributes(2, nullptr);
    ASSERT_EQ(mHookTexts.size(), 1u);
    EXPECT_EQ(mHookTexts[0], "SetAttributes dir/obj " + SessionInfo()->ToKString("", false));
    // Without this the second endpoint would find two texts and fail the size check.
    mHookTexts.clear();
  }
  testsupport::EventLog::_Get().Take();
}

// The refusal of an endpoint operation has no object path to show, so it names the URL, and that
// must be the form without user name and password, both in the hook text and in the event fields.
TEST_F(LayerTest, EndpointRefusalsNameTheURLWithoutCredentials) {
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, Hook());
  KOpResult::Ptr result = readOnly->InitializeDirectory();
  EXPECT_TRUE(mBackEnd->mLog->calls.empty());  // the wrapped root is not looked at
  EXPECT_EQ(result->GetStatus(), -1);
  EXPECT_EQ(result->GetRetrySuggest(), OP_RETRY_NEVER);
  ASSERT_EQ(mHookTexts.size(), 1u);
  EXPECT_EQ(mHookTexts[0], "InitializeDirectory https://store.example/dav/root");

  // The first URL carries a user name and password and the second is the same address without
  // them; the expected texts use the second.
  auto reject = std::make_shared<KRejectAllOps>("http://bob:pw@h.example/x", "http://h.example/x", true, '/',
                                                URL_TYPE_WEBDAV, 0xff, nullptr, KFileOps::COPY_MASTER, Hook());
  // Drops the text of the read-only refusal, so that the comparison below sees just the two texts
  // of this endpoint, in call order.
  mHookTexts.clear();
  EXPECT_EQ(reject->InitializeDirectory()->GetStatus(), -1);
  KOpResult::Ptr used = reject->ClientUsed(Bytes("ab"), 2, 0, KFileOpSession::TRUNCATE_OFF, 2, KFileOpSession::FINAL_ON,
                                           KFileOpSession::SeekZero(0));
  EXPECT_FALSE(used->GetSuccess());
  EXPECT_EQ(mHookTexts,
            (std::vector<std::string>{"InitializeDirectory http://h.example/x", "ClientUsed http://h.example/x"}));
  // The events of both endpoints are still in the log here, since nothing was taken from it
  // earlier in the test.
  for (const testsupport::Fired& fired : testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take())) {
    for (const std::string& field : fired.fields) EXPECT_EQ(field.find("secret"), std::string::npos) << field;
    for (const std::string& field : fired.fields) EXPECT_EQ(field.find("pw@"), std::string::npos) << field;
  }
}

TEST_F(LayerTest, RefusalWithoutHookStillFails) {
  // A default-constructed hook is an empty function, and calling one would throw, so the refusal
  // has to test it first. The result and its event do not depend on the hook.
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, KSynthesizeOpResult::FailureHook());
  KOpResult::Ptr result = readOnly->CreateSession(SessionInfo())->RemoveFile();
  EXPECT_EQ(result->GetStatus(), -1);
  EXPECT_TRUE(result->GetEvent());
  testsupport::EventLog::_Get().Take();
}

TEST_F(LayerTest, LayersOverABackEndWithoutSessionsAnswerNoSession) {
  class NoSessions : public FakeOps {
   public:
    NoSessions() : FakeOps("u", "u", KFileOps::COPY_MASTER) {}
    // Stands for a back end that cannot give a session. The layer has to answer null as well, as a
    // wrapper around null would look usable until its first forwarded call.
    KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr) override { return nullptr; }
  };
  auto readOnly = std::make_shared<KReadOnlyOps>(std::make_shared<NoSessions>(), nullptr);
  EXPECT_FALSE(readOnly->CreateSession(Info("a")));
}

}  // namespace
