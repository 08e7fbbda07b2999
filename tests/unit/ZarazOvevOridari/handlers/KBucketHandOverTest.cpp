// The hand-over of bucket records to the bucket manager: a record of a type
// that no worker serves is dropped with a debug line; a served one becomes
// the data of a new, released bucket (the worker opens it with that data at
// its end: seen in its level-vv line "Bucket to Tev ...").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"

namespace {

class BucketHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    KCommandProcessor::_Init(false);
    KCommandObject ids(KBucketManager::kReserveAnswer);
    ids.mData = {{"status", "SUCCESS"}, {"min_bucket_id", "1"}, {"max_bucket_id", "200"}};
    mManager = KBucketManager::_GetInstance();
    mManager->Process(ids);
    mManager->SetToken("token");
  }
  void TearDown() override {
    delete mManager;
    KCommandProcessor::_Destroy();
    testsupport::SetDebugLevels("BucketHandOver", false);
    testsupport::SetDebugLevels(kbucket::kComponentName, false);
  }

  testsupport::ScratchDir mHome{"bucket_handover"};
  KBucketManager* mManager = nullptr;
};

TEST_F(BucketHandOver, ARecordOfAnUnservedTypeIsDropped) {
  testsupport::SetDebugLevels("BucketHandOver", true);
  testsupport::EventCapture events;
  PublishBucketRecord("no_such_v1", {{"k", {"v"}}});
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            std::vector<std::string>{"No bucket session for no_such_v1: record dropped"});
}

TEST_F(BucketHandOver, ARecordBecomesTheDataOfAReleasedBucket) {
  testsupport::SetDebugLevels(kbucket::kComponentName, false, true);
  testsupport::EventCapture events;
  PublishBucketRecord("hyperv_detail_v1", {{"vm_uuid", {"u1", "u2"}}});
  delete mManager;  // its end opens the bucket with the record
  mManager = nullptr;
  std::vector<std::string> opened;
  for (const std::string& line : testsupport::EventCapture::DebugLines(events.Take()))
    if (line.rfind("Bucket to Tev 11 hyperv_detail_v1:", 0) == 0) opened.push_back(line);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("\"u2\""), std::string::npos) << opened[0];
}

}  // namespace
