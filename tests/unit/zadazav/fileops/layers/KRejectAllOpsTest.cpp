// The reject-all endpoint: every operation refused without calling a
// callback, refusals with empty payloads, and the facts its creator gives it.
#include <gtest/gtest.h>

#include "support/EventCapture.h"
#include "support/ScriptedOps.h"
#include "unit/zadazav/fileops/layers/LayerTestTable.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"

using namespace testsupport;
using namespace layertest;

namespace {

// Callers may pass callbacks for listing, retry and accounting; a refusal must return without
// calling them, because nothing was listed, retried or transferred.
TEST_F(LayerTest, RejectAllRefusesEverythingAndCallsNoCallback) {
  auto reject =
      std::make_shared<KRejectAllOps>("", "", true, '/', URL_TYPE_WEBDAV, 0xff, nullptr, KFileOps::COPY_MASTER, Hook());
  // Declared outside the loop, so the counts add up over all operations and one check for zero at
  // the end covers the whole table.
  Counters counters;
  for (const Operation& op : Operations()) {
    KFileOpSession::Ptr session = reject->CreateSession(SessionInfo());
    // The code here is 300003, while the read-only layer refuses with 280003, so an event tells
    // which of the two refused.
    ExpectRefusal(op, op.call(*session, counters), 300003, "dir/obj");
  }
  EXPECT_EQ(counters.listed, 0);
  EXPECT_EQ(counters.retried, 0);
  EXPECT_EQ(counters.accounted, 0);
}

// A caller may read the payload without looking at the status first. Pointers are therefore null,
// lengths and offsets zero, and flags false, so that nothing in a refusal can pass for data.
TEST_F(LayerTest, RefusalPayloadsAreEmpty) {
  auto reject = std::make_shared<KRejectAllOps>("", "", false, '/', URL_TYPE_LOCAL, 0, nullptr, KFileOps::COPY_MASTER,
                                                KSynthesizeOpResult::FailureHook());
  KFileOpSession::Ptr session = reject->CreateSession(SessionInfo());
  KOpResultGetAttribute::Ptr attributes = session->GetAttributes(
      KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
      KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
  EXPECT_FALSE(attributes->GetSyncObjectInfo());
  EXPECT_FALSE(attributes->GetNotFound());  // a failure, not a missing object
  // Ten bytes are asked for and the refusal still reports length 0, so the requested length does
  // not leak into the answer.
  KOpResultGetFile::Ptr file = session->GetFile(0, 10, KFileOpSession::COMPRESS_OFF);
  EXPECT_FALSE(file->GetResultData());
  EXPECT_EQ(file->GetResultLength(), 0);
  EXPECT_EQ(file->GetResultOffset(), 0);
  KOpResultHashFile::Ptr hash = session->HashFile(-1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_FALSE(hash->IsHashSet());
  EXPECT_EQ(hash->GetHashedLength(), 0);
  EXPECT_FALSE(session->CreateDirectory(nullptr)->DidDirectoryAlreadyExist());
  EXPECT_FALSE(session->IsDirectoryWritable()->GetIsWritable());
  // The storage figure is -1 and not 0 in a refusal, unlike the lengths above, so it cannot be
  // mistaken for storage that is in use but empty.
  EXPECT_EQ(hash->GetStats().GetStorageUsedBytes(), -1);
  testsupport::EventLog::_Get().Take();
}

// The values differ from those in the tests above, such as a backslash, 0x2a and COPY_SLAVE, so a
// fact that was fixed in the class instead of taken from the constructor would show.
TEST_F(LayerTest, RejectAllEndpointFacts) {
  auto reject = std::make_shared<KRejectAllOps>("u", "r", true, '\\', URL_TYPE_VHDX, 0x2a, nullptr,
                                                KFileOps::COPY_SLAVE, nullptr);
  KOpSysInfo::Ptr facts = reject->GetSysInfo();
  EXPECT_TRUE(facts->IsRemoteNetworkFileStore());
  EXPECT_EQ(facts->GetSlashChar(), '\\');
  EXPECT_EQ(facts->GetType(), URL_TYPE_VHDX);
  EXPECT_EQ(facts->GetSupportedProps(), 0x2a);
  // The two path questions treat their output differently when they fail: the canonical path
  // leaves the string alone, whereas the addressable paths clear the vector, so the old entry is
  // gone.
  std::string out = "untouched";
  EXPECT_FALSE(facts->GetCanonicalPath("a", &out));
  EXPECT_EQ(out, "untouched");
  std::vector<std::string> paths{"old"};
  EXPECT_FALSE(facts->GetAddressablePaths("a", &paths));
  EXPECT_TRUE(paths.empty());

  // Initialisation succeeds although operations are refused; a layer that holds such an endpoint
  // can therefore start up.
  EXPECT_EQ(reject->Initialize(NoShutdownList()), 0);
  SyncObjectInfo::Ptr info = Info("x");
  // Filtering is not refused either: the info comes back as the same object, neither changed into
  // another nor dropped.
  EXPECT_EQ(
      reject->FilterInfo(NoConfig(), *reject, *reject, KFileOps::FILTER_ACTION_WRITE_START, KFileOps::COPY_SLAVE, info),
      info);
  EXPECT_EQ(reject->CreateSession(info)->GetSyncObjectInfo(), info);  // shared, not copied
  EXPECT_FALSE(reject->GetInexpensiveHash(info, 1));
  EXPECT_TRUE(reject->GetLocalHash(info));
}

}  // namespace
