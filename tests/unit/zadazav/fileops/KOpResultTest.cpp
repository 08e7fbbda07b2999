// Operation results and their statistics, and the refusal builder.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <typeindex>

#include "support/ScriptedOps.h"
#include "support/EventCapture.h"
#include "support/DesireRecorder.h"
#include "platform/text/KTextUtilities.h"

using namespace testsupport;

namespace {

// ---- results -----------------------------------------------------------------

TEST(OpResult, MadeFromAnEventIsACompleteFailureThatIsNotRetried) {
  const KEventToOpResult converter(AnEvent());
  std::vector<KOpResult::Ptr> results{
      converter,
      std::shared_ptr<KOpResultGetAttribute>(converter),
      std::shared_ptr<KOpResultGetDirectoryListing>(converter),
      std::shared_ptr<KOpResultGetFile>(converter),
      std::shared_ptr<KOpResultHashFile>(converter),
      std::shared_ptr<KOpResultCreateDirectory>(converter),
      std::shared_ptr<KOpResultIsDirectoryWritable>(converter),
  };
  for (const KOpResult::Ptr& r : results) {
    SCOPED_TRACE(typeid(*r).name());
    EXPECT_TRUE(r->GetComplete());
    EXPECT_EQ(r->GetStatus(), -1);
    EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY_NEVER);
    EXPECT_FALSE(r->GetSuccess());
    EXPECT_EQ(r->GetEvent(), converter.GetEvent());
    EXPECT_EQ(r->GetStats().GetStorageUsedBytes(), -1);
    EXPECT_EQ(r->GetStats().GetStorageChangedPaddedBytes(), 0u);
    EXPECT_EQ(r->GetStats().GetClientUsed(), KClientUsed());
    EXPECT_TRUE(r->GetSane());
  }
  // Each conversion makes a new result.
  EXPECT_NE(KOpResult::Ptr(converter), KOpResult::Ptr(converter));
  EXPECT_FALSE(std::shared_ptr<KOpResultHashFile>(converter)->IsHashSet());
}

TEST(OpResult, SuccessNeedsStatusZeroAndNoEvent) {
  EXPECT_TRUE(KOpResult(true, 0, OP_RETRY_NONE).GetSuccess());
  EXPECT_TRUE(KOpResult(false, 0, OP_RETRY_NONE).GetSuccess());  // the complete flag is not read
  EXPECT_FALSE(KOpResult(true, 0, OP_RETRY_NONE, AnEvent()).GetSuccess());
  EXPECT_FALSE(KOpResult(true, 78, OP_RETRY_NEVER).GetSuccess());
  KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
  KOpResult fromStats(stats);
  EXPECT_TRUE(fromStats.GetSuccess());
  EXPECT_EQ(fromStats.GetStatsPtr(), stats);
  EXPECT_EQ(fromStats.GetRetrySuggest(), OP_RETRY_NONE);
  // A result always has statistics.
  EXPECT_TRUE(KOpResult(true, 0, OP_RETRY_NONE, KSyncItemStats::Ptr()).GetStatsPtr());
}

TEST(OpResult, StatisticsArithmetic) {
  KSyncItemStats fresh;
  fresh.AddStorageUsedBytes(0);
  EXPECT_EQ(fresh.GetStorageUsedBytes(), -1);
  fresh.AddStorageUsedBytes(4096);
  EXPECT_EQ(fresh.GetStorageUsedBytes(), 4096);

  KSyncItemStats a, b;
  a.Sum(b);
  EXPECT_EQ(a.GetStorageUsedBytes(), -1);
  KSyncItemStats hundred;
  hundred.AddStorageUsedBytes(100);
  hundred.Sum(KSyncItemStats());
  EXPECT_EQ(hundred.GetStorageUsedBytes(), 100);

  KSyncItemStats other;
  other.AddStorageUsedBytes(50);
  other.AddStorageChangedPaddedBytes(7);
  other.AddClientUsed(KClientUsed(0, 4096, 8192));
  hundred.Sum(other);
  hundred.Sum(other);
  EXPECT_EQ(hundred.GetStorageUsedBytes(), 200);
  EXPECT_EQ(hundred.GetStorageChangedPaddedBytes(), 14u);
  EXPECT_EQ(hundred.GetClientUsed(), KClientUsed(0, 4096, 16384));
}

TEST(OpResult, GetAttributeSanity) {
  struct Case {
    const char* name;
    bool complete;
    KOpRetrySuggest suggest;
    SyncItemType type;  // SYNCITEM_TYPE_NOT_YET_KNOWN stands for "no info"
    bool notFound;
    bool sane;
  } cases[] = {
      {"complete success without info", true, OP_RETRY_NONE, SYNCITEM_TYPE_NOT_YET_KNOWN, false, false},
      {"the same marked not found", true, OP_RETRY_NONE, SYNCITEM_TYPE_NOT_YET_KNOWN, true, true},
      {"the same with suggestion 2", true, OP_RETRY, SYNCITEM_TYPE_NOT_YET_KNOWN, false, true},
      {"not complete", false, OP_RETRY_NONE, SYNCITEM_TYPE_NOT_YET_KNOWN, false, true},
      {"info of the invalid type", true, OP_RETRY_NONE, SYNCITEM_TYPE_INVALID, false, false},
      {"a file", true, OP_RETRY_NONE, SYNCITEM_TYPE_FILE, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncObjectInfo::Ptr info;
    if (c.type != SYNCITEM_TYPE_NOT_YET_KNOWN) {
      info = std::make_shared<SyncObjectInfo>(c.type, SyncObjectInfo::PATH_RELATIVE, "a");
    }
    KOpResultGetAttribute result(c.complete, 0, c.suggest, info, nullptr);
    if (c.notFound) result.SetNotFound();
    EXPECT_EQ(result.GetSane(), c.sane);
  }
}

TEST(OpResult, GetAttributePropertiesAndStatRecord) {
  KOpResultGetAttribute empty(true, 0, OP_RETRY_NONE, nullptr, nullptr);
  struct stat st;
  std::memset(&st, 0xab, sizeof st);
  empty.GetStructStat(st);
  const struct stat zero = {};
  EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
  EXPECT_FALSE(empty.GetProps());
  EXPECT_FALSE(empty.GetMetaData());

  KOpResultGetAttribute full(true, 0, OP_RETRY_NONE, FileInfo("f", 1234), nullptr);
  full.GetStructStat(st);
  EXPECT_EQ(st.st_size, 1234);
  EXPECT_EQ(full.GetProps(), full.GetSyncObjectInfo()->GetProperties());
  EXPECT_EQ(full.GetMetaData(), full.GetProps()->GetMetaData());
}

TEST(OpResult, HashResultForms) {
  KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
  KOpResultHashFile ok("abc", 10, stats);
  EXPECT_TRUE(ok.GetSuccess());
  EXPECT_TRUE(ok.IsHashSet());
  EXPECT_EQ(ok.GetHashedLength(), 10);
  EXPECT_EQ(ok.GetStatsPtr(), stats);
  KOpResultHashFile failed(stats, OP_RETRY, AnEvent());
  EXPECT_EQ(failed.GetStatus(), -1);
  EXPECT_EQ(failed.GetRetrySuggest(), OP_RETRY);
  EXPECT_FALSE(failed.IsHashSet());
  EXPECT_EQ(failed.GetHashedLength(), -1);
}

TEST(OpResultDeathTest, FailedHashWithoutEventIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KOpResultHashFile(nullptr, OP_RETRY_NEVER, nullptr), "event");
}

TEST(OpResult, SynthesizedResultCallsTheHookWithOperationPathAndMessage) {
  class Builder : public KSynthesizeOpResult {
   public:
    using KSynthesizeOpResult::KSynthesizeOpResult;
    std::shared_ptr<KEvent> CreateEvent(const std::string& op, const std::string& path,
                                        const std::string& message) const override {
      std::shared_ptr<KEvent> event = AnEvent();
      event->mFields = {KEvent::Field(op), KEvent::Field(path), KEvent::Field(message)};
      return event;
    }
  };
  std::vector<std::string> texts;
  Builder builder([&texts](const std::string& t) { texts.push_back(t); });
  KOpResult::Ptr r = builder.Result("PutFile", "a/b", "");
  builder.Result("Rename", "a/b", "c/d");
  EXPECT_EQ(texts, (std::vector<std::string>{"PutFile a/b", "Rename a/b c/d"}));
  ASSERT_TRUE(r->GetEvent());
  EXPECT_EQ(std::string(r->GetEvent()->mFields[0]), "PutFile");
  EXPECT_EQ(std::string(r->GetEvent()->mFields[1]), "a/b");

  Builder silent(nullptr);
  KOpResult::Ptr quiet = silent.Result("PutFile", "a/b", "");
  EXPECT_EQ(quiet->GetStatus(), -1);
  Builder copy(builder);
  copy.Result("X", "p", "");
  EXPECT_EQ(texts.back(), "X p");
}

TEST(OpResult, BoundDesireFailureReportsAFailedDesire) {
  testsupport::DesireRecorder desires;
  KSynthesizeOpResult::_BoundDesireFailure("PutFile a/b");
  EXPECT_EQ(desires.mExpressions, std::vector<std::string>{"0"});
}

}  // namespace
