// The bucket worker: intake by kind, the choice of the next bucket, returned
// data, the classification of answers, JSON bodies and their split by rows,
// the outcome rules of a step against a scripted transport (no token,
// dropped and retried codes, repeated failures, renewed ids, refused
// buckets, merge buckets that meet a drop, data too large for a request),
// and on the worker's own thread: waking on new data and the end work
// (young data sent before the close, an unreachable server, a hanging
// request ended by StopCalls).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "ZarazOvevOridari/bucket/KBucketWorker.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "support/BucketDoubles.h"
#include "support/EventCapture.h"

namespace {

using buckettest::FakeAccount;
using buckettest::ScriptedTransport;
using Kind = KBucketWorker::BUCKET_CACHE_TYPE;
using Result = KBucketTransport::Result;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const Result kNoConnection("5000", 2101);

boost::property_tree::ptree ParseJson(const std::string& text) {
  boost::property_tree::ptree tree;
  std::istringstream in(text);
  boost::property_tree::read_json(in, tree);
  return tree;
}

// The values of the array (or single value) `key` of a JSON body.
Strings Values(const std::string& json, const std::string& key) {
  const boost::property_tree::ptree tree = ParseJson(json);
  Strings values;
  const auto& node = tree.get_child(key);
  if (node.empty()) return {node.data()};
  for (const auto& element : node) values.push_back(element.second.data());
  return values;
}

class Worker : public ::testing::Test {
 protected:
  KBucketWorker& Make(Kind kind) {
    auto transport = std::make_unique<ScriptedTransport>();
    mTransport = transport.get();
    mWorker = std::make_unique<KBucketWorker>(kind, std::set<std::string>{"t"}, mAccount, std::move(transport));
    mWorker->SetAgeLimit(0);
    return *mWorker;
  }
  void TearDown() override {
    if (mThread.joinable()) {
      mWorker->Terminate();
      mWorker->StopCalls();
      mThread.join();
    }
  }
  // Takes the next ready entry and runs one step on it; -1 when nothing was
  // ready, else whether the step succeeded.
  int Step() {
    uint64_t wait = 0;
    KBucketWorker::KBucketCache entry;
    if (!mWorker->GetNextData(wait, entry)) return -1;
    return mWorker->ProcessNextData(entry) ? 1 : 0;
  }
  void StartThread() { mThread = std::thread(std::ref(*mWorker)); }
  // Waits (at most 10 s) until the transport saw `count` requests.
  bool AwaitRequests(size_t count) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (mTransport->Requests().size() < count && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return mTransport->Requests().size() >= count;
  }

  FakeAccount mAccount;
  ScriptedTransport* mTransport = nullptr;
  std::unique_ptr<KBucketWorker> mWorker;
  std::thread mThread;
};

TEST_F(Worker, IntakeFollowsTheKind) {
  const struct {
    Kind kind;
    KBucketData first, second, expected;
    uint64_t rows, sizeAfterSend;
  } cases[] = {
      {KBucketWorker::BUCKET_CACHE_REPLACE, {{"K1", {"a"}}}, {{"K2", {"b", "c"}}}, {{"K2", {"b", "c"}}}, 1, 0},
      {KBucketWorker::BUCKET_CACHE_APPEND,
       {{"K1", {"a"}}},
       {{"K1", {"b", "c"}}, {"K2", {"x"}}},
       {{"K1", {"a", "b", "c"}}, {"K2", {"x"}}},
       3,
       0},
      {KBucketWorker::BUCKET_CACHE_MERGE,
       {{"K1", {"1"}}, {"K2", {"2"}}},
       {{"K2", {"3"}}},
       {{"K1", {"1"}}, {"K2", {"3"}}},
       1,
       1},
  };
  for (const auto& c : cases) {
    KBucketWorker& worker = Make(c.kind);
    const uint64_t bucket = worker.AllocBucket("t");
    EXPECT_EQ(worker.GetBucketSize(bucket), 0u);
    EXPECT_TRUE(worker.UpdateData(bucket, c.first, 0));
    EXPECT_TRUE(worker.UpdateData(bucket, c.second, 0));
    EXPECT_EQ(worker.GetBucketSize(bucket), c.rows) << c.kind;
    uint64_t wait = 0;
    KBucketWorker::KBucketCache entry;
    ASSERT_TRUE(worker.GetNextData(wait, entry));
    EXPECT_EQ(entry.mData, c.expected) << c.kind;
    EXPECT_EQ(worker.GetBucketSize(bucket), c.sizeAfterSend) << c.kind;
  }
  // A merge bucket sends its whole key set with the next data.
  KBucketWorker& merge = *mWorker;
  EXPECT_TRUE(merge.UpdateData(0, {{"K3", {"4"}}}, 0));
  uint64_t wait = 0;
  KBucketWorker::KBucketCache entry;
  ASSERT_TRUE(merge.GetNextData(wait, entry));
  EXPECT_EQ(entry.mData, (KBucketData{{"K1", {"1"}}, {"K2", {"3"}}, {"K3", {"4"}}}));
  EXPECT_FALSE(merge.UpdateData(99, {{"K", {"v"}}}, 0)) << "a bucket the worker never allocated";
}

TEST_F(Worker, TheBucketPendingLongestGoesOnceOldEnough) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_REPLACE);
  const uint64_t first = worker.AllocBucket("t");
  const uint64_t second = worker.AllocBucket("t");
  worker.SetAgeLimit(30000);
  worker.UpdateData(second, {{"k", {"older"}}}, 0);
  uint64_t wait = 0;
  KBucketWorker::KBucketCache entry;
  EXPECT_FALSE(worker.GetNextData(wait, entry));
  EXPECT_GT(wait, 20000u);
  EXPECT_LE(wait, 30000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  worker.UpdateData(first, {{"k", {"newer"}}}, 0);
  worker.SetAgeLimit(0);
  ASSERT_TRUE(worker.GetNextData(wait, entry));
  EXPECT_EQ(entry.mLocalId, second);
  ASSERT_TRUE(worker.GetNextData(wait, entry));
  EXPECT_EQ(entry.mLocalId, first);
  // Empty data makes nothing to send; a release without data does.
  worker.UpdateData(first, {}, 0);
  EXPECT_FALSE(worker.GetNextData(wait, entry));
  EXPECT_EQ(wait, 0u);
  worker.Release(first);
  ASSERT_TRUE(worker.GetNextData(wait, entry));
  EXPECT_TRUE(entry.mCloseRequested);
  EXPECT_TRUE(entry.mData.empty());
}

TEST_F(Worker, ReturnedLinesGoBeforeNewerOnesAndTheListsAreCut) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_APPEND);
  const uint64_t bucket = worker.AllocBucket("t");
  Strings older, newer;
  for (int i = 0; i < 150; ++i) older.push_back("o" + std::to_string(i));
  for (int i = 0; i < 100; ++i) newer.push_back("n" + std::to_string(i));
  worker.UpdateData(bucket, {{"logs", older}}, 0);
  uint64_t wait = 0;
  KBucketWorker::KBucketCache entry;
  ASSERT_TRUE(worker.GetNextData(wait, entry));
  worker.UpdateData(bucket, {{"logs", newer}}, 0);
  worker.PutBackToCache(entry);
  EXPECT_EQ(worker.GetBucketSize(bucket), 250u) << "counted before the cut";
  ASSERT_TRUE(worker.GetNextData(wait, entry));
  Strings expected = older;
  expected.insert(expected.end(), newer.begin(), newer.begin() + 50);
  EXPECT_EQ(entry.mData["logs"], expected);
}

TEST(BucketWorker, AnswersAreClassified) {
  const struct {
    Result answer;
    int code;
  } cases[] = {
      {{"0", 0}, 0},          {{"0", 5011}, 0},         {{"5000", 2101}, -3},   {{"5000", 0}, -3},
      {{"7", 0}, -1},         {{"-1", -1}, -1},         {{"-1", 4242}, -1},     {{"-1", 5001}, 5001},
      {{"-1", 5011}, 5011},   {{"-1", 5013}, 5013},     {{"-1", 5016}, 5016},   {{"-1", 2001}, -2},
      {{"-1", 1900}, -2},     {{"-1", 5000}, -2},       {{"-1", 9000}, -2},     {{"-1", 5007}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KBucketWorker::GetBucketRespCode(c.answer), c.code) << c.answer.first << "," << c.answer.second;
}

TEST(BucketWorker, DataBecomesAJsonObjectOfStringsAndArrays) {
  std::string json;
  ASSERT_TRUE(KBucketWorker::ToJson({{"A", {"1"}}, {"B", {"x", "y"}}, {"C", {}}, {"X.Y", {"2"}}}, json));
  const boost::property_tree::ptree tree = ParseJson(json);
  EXPECT_EQ(tree.get<std::string>("A"), "1");
  EXPECT_EQ(Values(json, "B"), (Strings{"x", "y"}));
  EXPECT_FALSE(tree.get_child_optional("C"));
  EXPECT_EQ(tree.get<std::string>("X.Y"), "2") << "a dotted key is a member of an object";
  EXPECT_FALSE(KBucketWorker::ToJson({{"C", {}}}, json)) << "nothing to write";
}

TEST(BucketWorker, RowsAreSplitWithinTheLimitAndOversizedRowsLeftOut) {
  KBucketData data;
  for (int row = 0; row < 40; ++row) {
    data["logs"].push_back(row == 10 ? std::string(3000, 'x') : "line " + std::to_string(row) + std::string(90, '/'));
    data["severity"].push_back("INFO");
  }
  std::vector<size_t> oversized;
  const std::vector<KBucketData> pieces = KBucketWorker::SplitByRows(data, 2000, &oversized);
  ASSERT_EQ(oversized.size(), 1u);
  EXPECT_GT(oversized[0], 3000u);
  EXPECT_GT(pieces.size(), 2u);
  KBucketData joined;
  for (const KBucketData& piece : pieces) {
    std::string json;
    ASSERT_TRUE(KBucketWorker::ToJson(piece, json));
    EXPECT_LE(json.size(), 2000u);
    for (const auto& key : piece) joined[key.first].insert(joined[key.first].end(), key.second.begin(), key.second.end());
  }
  data["logs"].erase(data["logs"].begin() + 10);
  data["severity"].erase(data["severity"].begin() + 10);
  EXPECT_EQ(joined, data);
}

TEST_F(Worker, ABucketIsOpenedWithItsDataThenUpdatedAndClosedOnceReleased) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_APPEND);
  const uint64_t bucket = worker.AllocBucket("job_log_v1");
  EXPECT_EQ(worker.GetBucketId(bucket), "500");
  worker.UpdateData(bucket, {{"logs", {"a", "b"}}}, 7000);
  EXPECT_EQ(Step(), 1);
  worker.UpdateData(bucket, {{"logs", {"c"}}}, 0);
  EXPECT_EQ(Step(), 1);
  worker.Release(bucket);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats(), (Strings{"open job_log_v1 500", "update append 500", "close 500"}));
  const auto requests = mTransport->Requests();
  EXPECT_EQ(Values(requests[0].body, "logs"), (Strings{"a", "b"}));
  EXPECT_EQ(requests[0].createTs, 7000u);
  EXPECT_EQ(Values(requests[1].body, "logs"), (Strings{"c"}));
  EXPECT_FALSE(worker.UpdateData(bucket, {{"logs", {"late"}}}, 0));
  EXPECT_EQ(worker.GetBucketId(bucket), "");
  EXPECT_EQ(Step(), -1);

  // Released without data: opened without a body, then closed.
  const uint64_t empty = worker.AllocBucket("task_log_v1");
  worker.Release(empty);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats().back(), "close 501");
  EXPECT_EQ(mTransport->Requests().at(3).what, "open task_log_v1");
  EXPECT_EQ(mTransport->Requests().at(3).body, "");
}

TEST_F(Worker, WithoutATokenNothingIsSentAndNothingLost) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_APPEND);
  mAccount.SetToken(false);
  const uint64_t bucket = worker.AllocBucket("t");
  worker.UpdateData(bucket, {{"logs", {"a"}}}, 0);
  worker.Release(bucket);
  EXPECT_EQ(Step(), 0) << "a retry";
  EXPECT_EQ(worker.GetBucketSize(bucket), 1u);
  EXPECT_TRUE(mTransport->Requests().empty());
  mAccount.SetToken(true);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats(), (Strings{"open t 500", "close 500"}));

  // An open bucket: neither the update nor the close goes out without it.
  const uint64_t open = worker.AllocBucket("t");
  worker.UpdateData(open, {{"logs", {"b"}}}, 0);
  EXPECT_EQ(Step(), 1);
  mAccount.SetToken(false);
  worker.UpdateData(open, {{"logs", {"c"}}}, 0);
  worker.Release(open);
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(mTransport->Requests().size(), 3u);
  mAccount.SetToken(true);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats(), (Strings{"open t 500", "close 500", "open t 501", "update append 501", "close 501"}));
}

TEST_F(Worker, DroppedAndRetriedAnswers) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_REPLACE);
  const uint64_t bucket = worker.AllocBucket("t");
  worker.UpdateData(bucket, {{"k", {"1"}}}, 0);
  EXPECT_EQ(Step(), 1);
  mTransport->Answer({{"-1", 2001}});
  worker.UpdateData(bucket, {{"k", {"2"}}}, 0);
  EXPECT_EQ(Step(), 1) << "dropped counts as ended";
  EXPECT_EQ(worker.GetBucketSize(bucket), 0u);
  EXPECT_EQ(Step(), -1) << "not retried";
  mTransport->Answer({{"-1", 4242}});
  worker.UpdateData(bucket, {{"k", {"3"}}}, 0);
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(Step(), 1) << "an unknown code is retried";
  EXPECT_EQ(mTransport->Whats(), (Strings{"open t 500", "update set 500", "update set 500", "update set 500"}));
}

TEST_F(Worker, AnOpenLogBucketGivesUpItsMultiLineKeysAfterFourLostRequests) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_APPEND);
  const uint64_t bucket = worker.AllocBucket("t");
  worker.UpdateData(bucket, {{"one", {"z"}}}, 0);
  EXPECT_EQ(Step(), 1);
  worker.UpdateData(bucket, {{"logs", {"x", "y"}}}, 0);
  mTransport->Answer({kNoConnection, kNoConnection, kNoConnection});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(worker.GetBucketSize(bucket), 2u) << "put back whole after " << i + 1;
  }
  worker.UpdateData(bucket, {{"one", {"w"}}}, 0);
  mTransport->Answer({kNoConnection});
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(Step(), 1);
  const std::string last = mTransport->Requests().back().body;
  EXPECT_FALSE(ParseJson(last).get_child_optional("logs"));
  EXPECT_EQ(Values(last, "one"), (Strings{"w"})) << "the single value is left";
}

TEST_F(Worker, AnIdInUseIsRenewedOrTakenAsOpened) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_REPLACE);
  const uint64_t first = worker.AllocBucket("t");
  worker.UpdateData(first, {{"k", {"1"}}}, 0);
  mTransport->Answer({{"-1", 5011}});
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats(), (Strings{"open t 500", "open t 501"}));

  // After a lost opening, the same answer means that one got through.
  const uint64_t second = worker.AllocBucket("t");
  worker.UpdateData(second, {{"k", {"2"}}}, 0);
  mTransport->Answer({kNoConnection, {"-1", 5011}});
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats(), (Strings{"open t 500", "open t 501", "open t 502", "open t 502", "update set 502"}));

  // 5014 on an update: opened again under the same id.
  mTransport->Answer({{"-1", 5014}});
  worker.UpdateData(second, {{"k", {"3"}}}, 0);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats().back(), "open t 502");
}

TEST_F(Worker, ARefusedBucketTakesNoMoreDataButIsStillClosed) {
  for (Kind kind : {KBucketWorker::BUCKET_CACHE_APPEND, KBucketWorker::BUCKET_CACHE_MERGE}) {
    KBucketWorker& worker = Make(kind);
    const uint64_t bucket = worker.AllocBucket("t");
    const std::string id = worker.GetBucketId(bucket);
    worker.UpdateData(bucket, {{"k", {"1"}}}, 0);
    EXPECT_EQ(Step(), 1);
    worker.UpdateData(bucket, {{"k", {"2"}}}, 0);
    worker.Release(bucket);
    mTransport->Answer({{"-1", 5013}});
    EXPECT_EQ(Step(), 1);
    EXPECT_FALSE(worker.UpdateData(bucket, {{"k", {"3"}}}, 0)) << kind;
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(Step(), -1) << kind;
    const std::string mode = kind == KBucketWorker::BUCKET_CACHE_APPEND ? "append" : "set";
    EXPECT_EQ(mTransport->Whats(), (Strings{"open t " + id, "update " + mode + " " + id, "close " + id})) << kind;
  }
}

TEST_F(Worker, AReleasedMergeBucketMeetingADropIsNotTakenAgainAtOnce) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_MERGE);
  const uint64_t bucket = worker.AllocBucket("t");
  worker.UpdateData(bucket, {{"k", {"1"}}}, 0);
  EXPECT_EQ(Step(), 1);
  worker.UpdateData(bucket, {{"k", {"2"}}}, 0);
  worker.Release(bucket);
  mTransport->Answer({{"-1", 2001}});
  EXPECT_EQ(Step(), 1);
  uint64_t wait = 0;
  KBucketWorker::KBucketCache entry;
  EXPECT_FALSE(worker.GetNextData(wait, entry));
  // A close that the server will not take is not repeated either.
  worker.Release(bucket);
  mTransport->Answer({{"0", 0}, {"-1", 7777}});
  EXPECT_EQ(Step(), 0);
  mTransport->Answer({{"0", 0}, {"-1", 2001}});
  EXPECT_EQ(Step(), 1);
  EXPECT_FALSE(worker.GetNextData(wait, entry));
  EXPECT_EQ(mTransport->Whats(),
            (Strings{"open t 500", "update set 500", "update set 500", "close 500", "update set 500", "close 500"}));
}

TEST_F(Worker, DataTooLargeForARequestGoesInPiecesOrIsDroppedWithANotice) {
  testsupport::EventCapture events;
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_APPEND);
  const uint64_t bucket = worker.AllocBucket("job_log_v1");
  Strings lines;
  for (int i = 0; i < 1500; ++i) lines.push_back(std::to_string(i) + std::string(990, 'a'));
  worker.UpdateData(bucket, {{"logs", lines}}, 0);
  EXPECT_EQ(Step(), 1);
  const auto requests = mTransport->Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].what, "open job_log_v1");
  EXPECT_EQ(requests[0].body, "");
  Strings arrived;
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].what, "update append");
    EXPECT_LE(requests[i].body.size(), KNetworkCommand_v1::kBucketDataLimit);
    const Strings part = Values(requests[i].body, "logs");
    arrived.insert(arrived.end(), part.begin(), part.end());
  }
  EXPECT_EQ(arrived, lines);

  // Replace data over the limit cannot be cut: dropped, with its size.
  KBucketWorker& replace = Make(KBucketWorker::BUCKET_CACHE_REPLACE);
  const uint64_t big = replace.AllocBucket("client_env_v1");
  replace.UpdateData(big, {{"k", {std::string(950000, 'b')}}}, 0);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(mTransport->Whats(), (Strings{"open client_env_v1 501"}));
  const auto notices = testsupport::EventCapture::WithCode(events.Take(), KBucketWorker::kOversizedDataNotice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].fields.at(0), "client_env_v1");
  EXPECT_GT(std::stoull(notices[0].fields.at(1)), 950000u);
}

TEST_F(Worker, NewDataWakesAnIdleWorker) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_REPLACE);
  worker.SetAgeLimit(200);
  StartThread();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it looked and waits 20 s now
  const uint64_t bucket = worker.AllocBucket("t");
  const auto start = Clock::now();
  worker.UpdateData(bucket, {{"k", {"v"}}}, 0);
  ASSERT_TRUE(AwaitRequests(1));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(15)) << "not the idle back-off (20 s)";
}

TEST_F(Worker, AtItsEndYoungDataIsSentThenEveryOpenBucketClosed) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_APPEND);
  StartThread();
  const uint64_t sent = worker.AllocBucket("t");
  worker.UpdateData(sent, {{"logs", {"early"}}}, 0);
  ASSERT_TRUE(AwaitRequests(1));
  worker.SetAgeLimit(30000);
  const uint64_t young = worker.AllocBucket("t");
  worker.UpdateData(young, {{"logs", {"young"}}}, 0);
  worker.UpdateData(sent, {{"logs", {"more"}}}, 0);
  const auto start = Clock::now();
  worker.Terminate();
  // Not after the young bucket's 30 s age limit.
  EXPECT_TRUE(worker.WaitFinished(start + std::chrono::seconds(20)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  mThread.join();
  EXPECT_EQ(mTransport->Whats(),
            (Strings{"open t 500", "update append 500", "open t 501", "close 500", "close 501"}));
  EXPECT_EQ(Values(mTransport->Requests()[2].body, "logs"), (Strings{"young"}));
}

TEST_F(Worker, AtItsEndAnUnreachableServerIsGivenUpAtOnceAndWhatIsLeftCounted) {
  testsupport::SetDebugLevels(kbucket::kComponentName, true);
  testsupport::EventCapture events;
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_APPEND);
  worker.SetAgeLimit(30000);
  for (const char* line : {"a", "b"}) worker.UpdateData(worker.AllocBucket("t"), {{"logs", {line}}}, 0);
  mTransport->Answer({kNoConnection, kNoConnection, kNoConnection});
  StartThread();
  worker.Terminate();
  EXPECT_TRUE(worker.WaitFinished(Clock::now() + std::chrono::seconds(60)));
  mThread.join();
  EXPECT_EQ(mTransport->Requests().size(), 1u);
  const Strings lines = testsupport::EventCapture::DebugLines(events.Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "BUCKET - Worker 1 - ended with 2 bucket(s) of unsent data and 0 bucket(s) left open"),
            lines.end());
  testsupport::SetDebugLevels(kbucket::kComponentName, false);
}

TEST_F(Worker, AHangingRequestAtTheEndIsEndedByStopCalls) {
  KBucketWorker& worker = Make(KBucketWorker::BUCKET_CACHE_REPLACE);
  mTransport->Hold();
  StartThread();
  worker.UpdateData(worker.AllocBucket("t"), {{"k", {"v"}}}, 0);
  ASSERT_TRUE(AwaitRequests(1));
  worker.Terminate();
  EXPECT_FALSE(worker.WaitFinished(Clock::now() + std::chrono::milliseconds(300)));
  worker.StopCalls();
  EXPECT_TRUE(worker.WaitFinished(Clock::now() + std::chrono::seconds(60)));
  mThread.join();
  EXPECT_EQ(mTransport->Requests().size(), 1u) << "nothing more after the stop";
}

}  // namespace
