// The Hyper-V central module: batches folded into one "hyperv_detail_v1"
// record at "complete" (machines in the order sent, "host_os" only when
// known, a machine without its name dropped), nothing while inactive,
// nothing for an empty listing, and listings of several threads merged
// without loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"
#include "ZarazOvevOridari/handlers/KhypervCentral.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

KCommandObject Batch(std::initializer_list<std::pair<const std::string, std::string>> keys) {
  KCommandObject command(KhypervCentral::kDeliveryCommand);
  command.mData.insert(keys.begin(), keys.end());
  return command;
}

// A batch of `count` machines m<first>.. with every key.
KCommandObject Machines(int first, int count, bool complete) {
  KCommandObject command(KhypervCentral::kDeliveryCommand);
  for (int i = 0; i < count; ++i) {
    const std::string d = std::to_string(i), n = std::to_string(first + i);
    command.mData.emplace("vmuuid" + d, "u" + n);
    command.mData.emplace("vmname" + d, "vm" + n);
    command.mData.emplace("vmgene" + d, "2");
    command.mData.emplace("vmdriv" + d, "C" + n);
    command.mData.emplace("vmosnm" + d, "os" + n);
  }
  if (complete) command.mData.emplace("complete", "");
  return command;
}

TEST(KhypervCentral, TenThenOneMachineMakeOneRecordInOrder) {
  handlertest::BucketRecorder buckets;
  KhypervCentral central;
  central.Init();
  KCommandObject first = Machines(0, 10, false);
  first.mData.emplace("osname", "Windows Server");
  EXPECT_TRUE(central.Process(first));
  EXPECT_TRUE(buckets.Take().empty());
  EXPECT_TRUE(central.Process(Machines(10, 1, true)));
  const auto records = buckets.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, "hyperv_detail_v1");
  KBucketRecord expected;
  for (int n = 0; n < 11; ++n) {
    const std::string s = std::to_string(n);
    expected["vm_uuid"].push_back("u" + s);
    expected["vm_name"].push_back("vm" + s);
    expected["vm_generation"].push_back("2");
    expected["vm_firstdrive"].push_back("C" + s);
    expected["vm_os"].push_back("os" + s);
  }
  expected["host_os"] = {"Windows Server"};
  EXPECT_EQ(records[0].second, expected);
  // The pending listing is gone with it.
  central.Process(Batch({{"complete", ""}}));
  EXPECT_TRUE(buckets.Take().empty());
}

TEST(KhypervCentral, Deliveries) {
  struct Case {
    const char* what;
    std::vector<KCommandObject> batches;
    KBucketRecord record;  // empty: nothing published
  } cases[] = {
      {"a machine without its name is dropped; one without generation kept",
       {Batch({{"vmuuid0", "a"}, {"vmuuid1", "b"}, {"vmname1", "B"}, {"vmdriv1", "D"}, {"complete", ""}})},
       {{"vm_uuid", {"b"}}, {"vm_name", {"B"}}, {"vm_generation", {""}}, {"vm_firstdrive", {"D"}}, {"vm_os", {""}}}},
      {"only the host's system", {Batch({{"osname", "W"}, {"complete", "x"}})}, {{"host_os", {"W"}}}},
      {"a later osname replaces the earlier", {Batch({{"osname", "A"}}), Batch({{"osname", "B"}, {"complete", ""}})},
       {{"host_os", {"B"}}}},
      {"an empty complete batch publishes nothing", {Batch({{"complete", ""}})}, {}},
      {"a listing without complete goes with the next",
       {Batch({{"vmuuid0", "a"}, {"vmname0", "A"}}), Batch({{"vmuuid0", "b"}, {"vmname0", "B"}, {"complete", ""}})},
       {{"vm_uuid", {"a", "b"}},
        {"vm_name", {"A", "B"}},
        {"vm_generation", {"", ""}},
        {"vm_firstdrive", {"", ""}},
        {"vm_os", {"", ""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handlertest::BucketRecorder buckets;
    KhypervCentral central;
    central.Init();
    for (const KCommandObject& batch : c.batches) EXPECT_TRUE(central.Process(batch));
    const auto records = buckets.Take();
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, c.record);
  }
}

TEST(KhypervCentral, InactiveDeliveriesAreTakenAndIgnored) {
  handlertest::BucketRecorder buckets;
  KhypervCentral central;
  EXPECT_TRUE(central.Process(Machines(0, 2, true)));  // before Init
  central.Init();
  EXPECT_TRUE(central.Process(Machines(0, 1, false)));
  central.Destroy();
  EXPECT_TRUE(central.Process(Machines(5, 1, true)));  // after Destroy
  central.Init();                                        // Init empties the machines
  EXPECT_TRUE(central.Process(Batch({{"complete", ""}})));
  EXPECT_TRUE(buckets.Take().empty());
  EXPECT_FALSE(central.Process(KCommandObject("vmw_sinfo_delivery")));
  EXPECT_EQ(central.GetCommandTypes(), std::list<std::string>{"hv_sinfo_delivery"});
}

TEST(KhypervCentral, ListingsOfSeveralThreadsMergeWithoutLoss) {
  handlertest::BucketRecorder buckets;
  KhypervCentral central;
  central.Init();
  constexpr int kThreads = 8, kBatches = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&central, t] {
      for (int b = 0; b < kBatches; ++b) central.Process(Machines((t * kBatches + b) * 10, 10, b + 1 == kBatches));
    });
  for (std::thread& thread : threads) thread.join();
  central.Process(Batch({{"complete", ""}}));
  std::vector<std::string> uuids;
  for (const auto& record : buckets.Take()) {
    const KBucketRecord& r = record.second;
    for (const char* field : {"vm_name", "vm_generation", "vm_firstdrive", "vm_os"})
      EXPECT_EQ(r.at(field).size(), r.at("vm_uuid").size()) << field;
    uuids.insert(uuids.end(), r.at("vm_uuid").begin(), r.at("vm_uuid").end());
  }
  EXPECT_EQ(uuids.size(), size_t{kThreads * kBatches * 10});
  std::sort(uuids.begin(), uuids.end());
  EXPECT_EQ(std::unique(uuids.begin(), uuids.end()), uuids.end());
}

}  // namespace
