// Token buckets: free time, the paced scenario of a 1m/2m period, a cost that
// cannot be paid before its occurrence ends, touching occurrences with a
// running operation, clocks that step back, and a property run over random
// accepted configurations.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "KThrottle/buckets/KThrottleBurstLimitBuckets.h"

namespace {

using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::seconds;
using Op = KThrottleBurstLimitBucketsOp;

// 2024-01-10 12:00:00 UTC.
const KThrottleInstant kNoon(boost::gregorian::date(2024, 1, 10), hours(12));

KThrottleBurstLimitConfig::ConstPtr Config(std::vector<std::string> periods, uint64_t bytes = 8192,
                                           uint64_t ms = 0) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(bytes, ms);
  std::string error;
  EXPECT_LE(config->ParsePeriods(periods, &error), 1) << error;
  return config;
}

// Makes, starts and finishes one operation at its start time; returns it.
Op::Ptr RunOne(KThrottleBurstLimitBuckets& buckets, uint64_t cost, const KThrottleInstant& now) {
  Op::Ptr op = buckets.GetNextOp(cost, now);
  EXPECT_TRUE(op);
  if (!op) return op;
  buckets.OpStart(op, op->GetStartTime());
  buckets.OpDone(op, op->GetStartTime());
  return op;
}

TEST(ThrottleBuckets, NoPeriodIsFree) {
  KThrottleBurstLimitBuckets buckets(Config({}), TIME_MONOTONIC, kNoon);
  for (int i = 0; i < 3; ++i) {
    Op::Ptr op = RunOne(buckets, 8192, kNoon + seconds(i));
    EXPECT_EQ(op->GetKind(), Op::KIND_UNTHROTTLED);
    EXPECT_EQ(op->GetStartTime(), kNoon + seconds(i));
    EXPECT_EQ(op->GetSequence(), static_cast<uint64_t>(i));
  }
  EXPECT_EQ(buckets.GetAverageBucketTokens(), 0u);
  EXPECT_EQ(buckets.GetBurstBucketTokens(), 0u);
  EXPECT_EQ(buckets.GetPendingCount(), 0u);
}

TEST(ThrottleBuckets, PacedScenario) {
  KThrottleBurstLimitBuckets buckets(Config({"rate=1m,burst_rate=2m,burst_time=5s,start=00:00,end=00:00"}),
                                     TIME_MONOTONIC, kNoon);
  // Empty buckets: the average wait (8192 us) is the longer one.
  KThrottleInstant now = kNoon;
  for (int i = 1; i <= 3; ++i) {
    Op::Ptr op = RunOne(buckets, 8192, now);
    EXPECT_EQ(op->GetStartTime(), kNoon + microseconds(8192 * i));
    EXPECT_EQ(op->GetKind(), Op::KIND_THROTTLED);
    now = op->GetStartTime();
  }
  EXPECT_EQ(buckets.GetAverageBucketTokens(), 0u);

  // After a minute idle both buckets are full: the burst rate (4096 us per
  // operation) holds until the average bucket is drained, then the rate.
  now += seconds(60);
  Op::Ptr first = RunOne(buckets, 8192, now);
  EXPECT_EQ(first->GetStartTime(), now);
  EXPECT_EQ(buckets.GetAverageBucketTokens(), 10000000u - 8192);
  std::vector<int64_t> gaps;
  KThrottleInstant previous = first->GetStartTime();
  for (int i = 0; i < 3000; ++i) {
    Op::Ptr op = RunOne(buckets, 8192, previous);
    gaps.push_back((op->GetStartTime() - previous).total_microseconds());
    previous = op->GetStartTime();
  }
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(gaps[i], 4096) << i;
  for (int i = 2500; i < 3000; ++i) ASSERT_EQ(gaps[i], 8192) << i;
}

TEST(ThrottleBuckets, CostNotPaidBeforeTheEndGoesToTheFreeTimeAfter) {
  // 12:00:00 to 12:00:05 at 2000 units/s: 8192 units need 4.096 s.
  KThrottleBurstLimitBuckets buckets(Config({"rate=2k,burst_rate=2k,burst_time=5s,start=12:00:00,end=12:00:05"}),
                                     TIME_MONOTONIC, kNoon + seconds(3));
  Op::Ptr op = buckets.GetNextOp(8192, kNoon + seconds(3));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->GetKind(), Op::KIND_UNTHROTTLED);
  EXPECT_EQ(op->GetStartTime(), kNoon + seconds(5));
  // One handed out and not started: nothing more.
  EXPECT_FALSE(buckets.GetNextOp(1, kNoon + seconds(5)));
}

TEST(ThrottleBuckets, TouchingOccurrencesWaitForTheRunningOperation) {
  KThrottleBurstLimitBuckets buckets(Config({"rate=1m,burst_rate=1m,burst_time=1s,start=12:00:00,end=12:00:10",
                                             "rate=2m,burst_rate=2m,burst_time=1s,start=12:00:10,end=13:00:00"}),
                                     TIME_MONOTONIC, kNoon);
  Op::Ptr running = buckets.GetNextOp(8192, kNoon);
  ASSERT_TRUE(running);
  buckets.OpStart(running, running->GetStartTime());
  const KThrottleInstant later = kNoon + seconds(10) + microseconds(500000);
  EXPECT_FALSE(buckets.GetNextOp(8192, later));
  EXPECT_FALSE(buckets.GetConforming(later));
  buckets.OpDone(running, later);
  EXPECT_TRUE(buckets.GetConforming(later));
  // The new occurrence starts with empty buckets at its own rate.
  Op::Ptr next = buckets.GetNextOp(8192, later);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->GetStartTime(), later + microseconds(4096));
  EXPECT_EQ(next->GetKind(), Op::KIND_THROTTLED);
}

TEST(ThrottleBuckets, ClockSteppingBackKeepsTheWaitOwed) {
  KThrottleBurstLimitBuckets buckets(Config({"rate=1m,burst_rate=2m,burst_time=5s,start=00:00,end=00:00"}),
                                     TIME_BIDIRECTIONAL, kNoon);
  Op::Ptr op = buckets.GetNextOp(8192, kNoon);
  ASSERT_EQ(op->GetStartTime(), kNoon + microseconds(8192));
  const KThrottleInstant back = kNoon - hours(1);
  EXPECT_TRUE(buckets.GetConforming(back));
  EXPECT_EQ(op->GetStartTime(), back + microseconds(8192));
  EXPECT_EQ(buckets.GetBucketsFilledThroughTime(), back + microseconds(8192));
  EXPECT_EQ(buckets.GetLastOpTime(), back + microseconds(8192));
  // Started before its (moved) start time after a second step back.
  buckets.OpStart(op, back);
  EXPECT_EQ(op->GetStartTime(), back);
}

TEST(ThrottleBuckets, StepBackBeforeTheOccurrenceRebuildsTheMap) {
  KThrottleBurstLimitBuckets buckets(Config({"rate=1m,burst_rate=2m,burst_time=5s,start=08:00,end=12:30"}),
                                     TIME_BIDIRECTIONAL, kNoon);
  const KThrottleInstant todayEnd = kNoon + boost::posix_time::minutes(30);
  EXPECT_EQ(buckets.GetNextApplyPeriods()->begin()->first, todayEnd);
  // Yesterday 11:00: yesterday's occurrence is the one in force.
  buckets.UpdateTime(kNoon - hours(25));
  EXPECT_EQ(buckets.GetNextApplyPeriods()->begin()->first, todayEnd - hours(24));
  EXPECT_TRUE(buckets.GetPeriodsChanged());
}

TEST(ThrottleBucketsDeathTest, Misuse) {
  auto config = Config({"rate=1m,burst_rate=2m,burst_time=5s,start=00:00,end=00:00"});
  EXPECT_DEATH(
      {
        KThrottleBurstLimitBuckets buckets(config, TIME_MONOTONIC, kNoon);
        buckets.UpdateTime(kNoon - seconds(1));
      },
      "now >= mLastObservedTime");
  EXPECT_DEATH(
      {
        KThrottleBurstLimitBuckets buckets(config, TIME_MONOTONIC, kNoon);
        buckets.GetNextOp(8193, kNoon);
      },
      "GetMaxInitialBurstBytes");
  EXPECT_DEATH(
      {
        KThrottleBurstLimitBuckets buckets(config, TIME_MONOTONIC, kNoon);
        Op::Ptr op = buckets.GetNextOp(1, kNoon);
        buckets.OpStart(op, kNoon + seconds(1));
        buckets.OpStart(op, kNoon + seconds(1));
      },
      "mNextOp");
}

// Random accepted configurations (short daily windows, some touching) driven
// on a simulated clock with several operations running at once: no
// invariant breaks, every start is at or after the request, and a throttled
// operation starts inside the occurrence whose buckets paid it.
TEST(ThrottleBuckets, PropertyRandomAcceptedConfigurations) {
  std::mt19937_64 random(20240110);
  int configurations = 0;
  while (configurations < 60) {
    const uint64_t bytes = std::vector<uint64_t>{1, 512, 8192, 100000}[random() % 4];
    std::vector<std::string> texts;
    int64_t at = 12 * 3600 - 30;  // seconds of the day
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      if (random() % 2) at += static_cast<int64_t>(random() % 20);  // a gap, or touching
      const int64_t length = 1 + static_cast<int64_t>(random() % 30);
      const uint64_t rate = 1 + random() % 200000;
      const uint64_t burst = rate + random() % 400000;
      char text[200];
      std::snprintf(text, sizeof text, "rate=%llu,burst_rate=%llu,burst_time=%llums,start=%02d:%02d:%02d,end=%02d:%02d:%02d",
                    static_cast<unsigned long long>(rate), static_cast<unsigned long long>(burst),
                    static_cast<unsigned long long>(1 + random() % 3000), int(at / 3600), int(at / 60 % 60),
                    int(at % 60), int((at + length) / 3600), int((at + length) / 60 % 60), int((at + length) % 60));
      texts.push_back(text);
      at += length;
    }
    KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(bytes, random() % 3 ? 0 : 50);
    if (config->ParsePeriods(texts, nullptr) == 2) continue;  // only accepted configurations
    ++configurations;

    KThrottleInstant now = kNoon - seconds(40);
    KThrottleBurstLimitBuckets buckets(config, TIME_MONOTONIC, now);
    std::multimap<KThrottleInstant, Op::Ptr> running;  // by finish time
    const KThrottleInstant stop = kNoon + seconds(150);
    while (now < stop) {
      if (!running.empty() && (random() % 3 == 0 || running.size() > 3)) {
        auto first = running.begin();
        now = std::max(now, first->first);
        buckets.OpDone(first->second, now);
        running.erase(first);
        continue;
      }
      const uint64_t cost = random() % (bytes + 1);
      Op::Ptr op = buckets.GetNextOp(cost, now);
      if (!op) {
        ASSERT_FALSE(running.empty());  // only a new occurrence waiting for the old one
        auto first = running.begin();
        now = std::max(now, first->first);
        buckets.OpDone(first->second, now);
        running.erase(first);
        continue;
      }
      ASSERT_GE(op->GetStartTime(), now);
      if (op->GetKind() == Op::KIND_THROTTLED) {
        auto occurrence = config->GetNextPeriod(op->GetStartTime());
        ASSERT_TRUE(occurrence);
        EXPECT_LE(occurrence->GetStart(), op->GetStartTime());
      }
      now = op->GetStartTime();
      buckets.OpStart(op, now);
      running.emplace(now + microseconds(static_cast<int64_t>(random() % 3000000)), op);
      now += microseconds(static_cast<int64_t>(random() % 200000));
    }
  }
}

}  // namespace
