// The data server's bucket calls where no network is involved: without the
// system identity nothing is sent; a fill without data or over the request
// limit is not sent and says so (never "done"), while a body of exactly the
// limit is tried; an opening over the limit empties its data and is tried
// with an empty body; the reservation needs the identity and an
// "auth_header" and publishes no answer when its call fails. A call that is
// tried finds no server address here and ends as ("5000", 0). (The calls on
// the wire run against the Tev double in tests/shell/bucket_publish.sh.)
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/dirs/KDirectories.h"
#include "support/ScratchDir.h"

namespace {

using Result = KNetworkCommand_v1::BucketResult;
const Result kNotSent("-1", -1);
const Result kTried("5000", 0);
constexpr size_t kLimit = KNetworkCommand_v1::kBucketDataLimit;
const char kHeader[] = "Authorization: Basic dG9r";

class AnswerCounter : public KCommandModule {
 public:
  bool Process(const KCommandObject&) override {
    ++mAnswers;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"tev_resserve_bucket_ids_response"}; }
  void Init() override {}
  void Destroy() override {}
  int mAnswers = 0;
};

class BucketCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    for (const char* key : {"dataapi_server", "system_id", "system_key"}) KConfigManager::_Remove(key);
    KCommandProcessor::_Init(false);
    mCounter = new AnswerCounter();
    KCommandProcessor::_RegisterCommandModule(mCounter, false);
  }
  void TearDown() override {
    KCommandProcessor::_Destroy();
    for (const char* key : {"system_id", "system_key"}) KConfigManager::_Remove(key);
  }
  static void SetIdentity(bool id, bool key) {
    KConfigManager::_Remove("system_id");
    KConfigManager::_Remove("system_key");
    if (id) KConfigManager::_Set("system_id", std::string("S1"));
    if (key) KConfigManager::_Set("system_key", std::string("scrambled"));
  }
  Result Open(std::string& data) {
    std::string id = "42";
    return mModule.SyncNetCallCreateBucket("job_log_v1", id, data, 0, kHeader, "A1");
  }
  Result Fill(const std::string& data) { return mModule.SyncNetCallUpdateBucket("42", "append", data, kHeader); }

  testsupport::ScratchDir mHome{"bucketcalls"};
  KNetworkCommand_v1 mModule;
  AnswerCounter* mCounter = nullptr;
};

TEST_F(BucketCalls, WithoutTheSystemIdentityNothingIsSent) {
  for (int present = 0; present < 3; ++present) {
    SetIdentity(present == 1, present == 2);
    std::string data = "{\"a\":\"1\"}";
    EXPECT_EQ(Open(data), kNotSent) << present;
    std::string id;
    EXPECT_EQ(mModule.SyncNetCallCreateBucket("job_log_v1", id, kHeader, ""), kNotSent) << present;
    EXPECT_EQ(Fill(data), kNotSent) << present;
    EXPECT_EQ(mModule.SyncNetCallCloseBucket("42", kHeader), kNotSent) << present;
    KCommandObject reserve("tev_reserve_bucket_ids");
    reserve.mData = {{"auth_header", kHeader}, {"reserve_size", "200"}};
    EXPECT_FALSE(mModule.HandleReservedBucketIds(reserve)) << present;
  }
  EXPECT_EQ(mCounter->mAnswers, 0);
}

TEST_F(BucketCalls, AFillIsSentOnlyWithDataWithinTheLimit) {
  SetIdentity(true, true);
  EXPECT_EQ(Fill(""), kNotSent);
  EXPECT_EQ(Fill(std::string(kLimit + 1, 'x')), kNotSent) << "too large: not sent, and not reported as done";
  EXPECT_EQ(Fill(std::string(kLimit, 'x')), kTried);
  EXPECT_EQ(mModule.SyncNetCallCloseBucket("", kHeader), kTried);
}

TEST_F(BucketCalls, AnOpeningOverTheLimitGoesWithAnEmptyBody) {
  SetIdentity(true, true);
  std::string exact(kLimit, 'x');
  EXPECT_EQ(Open(exact), kTried);
  EXPECT_EQ(exact.size(), kLimit) << "the limit itself is kept";
  std::string over(kLimit + 1, 'x');
  EXPECT_EQ(Open(over), kTried);
  EXPECT_TRUE(over.empty());
}

TEST_F(BucketCalls, TheReservationNeedsItsHeaderAndAnswersOnlyWhenTheCallWorked) {
  SetIdentity(true, true);
  KCommandObject reserve("tev_reserve_bucket_ids");
  reserve.mData = {{"reserve_size", "200"}};
  EXPECT_FALSE(mModule.HandleReservedBucketIds(reserve)) << "no auth_header";
  reserve.mData.emplace("auth_header", kHeader);
  EXPECT_FALSE(mModule.HandleReservedBucketIds(reserve)) << "no server address";
  EXPECT_EQ(mCounter->mAnswers, 0);
}

}  // namespace
