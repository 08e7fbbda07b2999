// The retry policy of the session's primitives (ShouldRetry): which
// suggestions are retried, the back-off of each retry, the two limits, the
// configured exponents; its sleep, which every shutdown request ends; and
// ErrorOccurred's three reasons to stay silent.
#include <chrono>
#include <thread>

#include "unit/zadazav/session/PrimitiveFixture.h"

namespace {

using namespace primitivetest;

std::string Line(unsigned wait, const char* phrase = "do it") {
  return std::string("Attempt to ") + phrase + " failed.  Will retry in " + std::to_string(wait) + " seconds.";
}

class RetryTest : public PrimitiveTest {};

TEST_F(RetryTest, SuggestionsSequencesAndLimits) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::vector<KOpRetrySuggest> suggestions;  // asked in order, one call each
    std::vector<bool> answers;
    std::vector<unsigned> waits;  // the debug lines written
    uint32_t retries, extended;   // the counts at the end
  } cases[] = {
      {"nothing to retry", {}, {OP_RETRY_NONE, OP_RETRY_NEVER, static_cast<KOpRetrySuggest>(4)}, {false, false, false},
       {}, 0, 0},
      {"doubling up to the maximum", {}, {OP_RETRY, OP_RETRY, OP_RETRY, OP_RETRY, OP_RETRY, OP_RETRY},
       {true, true, true, true, true, true}, {32, 64, 128, 256, 512, 512}, 6, 6},
      {"extended goes on from every retry granted", {}, {OP_RETRY, OP_RETRY, OP_RETRY_EXTENDED, OP_RETRY_EXTENDED},
       {true, true, true, true}, {32, 64, 128, 256}, 2, 4},
      {"ordinary limit, extended left", {"--max_retries", "2"}, {OP_RETRY, OP_RETRY, OP_RETRY, OP_RETRY_EXTENDED},
       {true, true, false, true}, {32, 64, 128}, 2, 3},
      {"extended limit counts ordinary retries", {"--max_extended_retries", "2"},
       {OP_RETRY, OP_RETRY, OP_RETRY_EXTENDED, OP_RETRY}, {true, true, false, true}, {32, 64, 128}, 3, 3},
      {"one second minimum is exponent 1", {"--min_retry_time", "1"}, {OP_RETRY, OP_RETRY_EXTENDED}, {true, true},
       {2, 4}, 1, 2},
      {"maximum below the minimum", {"--max_retry_time", "4"}, {OP_RETRY, OP_RETRY}, {true, true}, {4, 4}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra = c.extra;
    extra.push_back("--disable_retry_delay");
    Configure(extra);
    Fired();
    uint32_t retries = 0, extended = 0;
    std::vector<bool> answers;
    for (KOpRetrySuggest s : c.suggestions) answers.push_back(mSession->ShouldRetry(s, retries, extended, "do it"));
    EXPECT_EQ(answers, c.answers);
    std::vector<std::string> lines;
    for (unsigned w : c.waits) lines.push_back(Line(w));
    EXPECT_EQ(Fired(), lines);
    EXPECT_EQ(retries, c.retries);
    EXPECT_EQ(extended, c.extended);
  }
}

TEST_F(RetryTest, DefaultLimitsAllowFourteenAndOneHundredSeventyTwo) {
  Configure({"--disable_retry_delay"});
  for (KOpRetrySuggest s : {OP_RETRY, OP_RETRY_EXTENDED}) {
    uint32_t retries = 0, extended = 0;
    uint64_t total = 0;
    int granted = 0;
    while (mSession->ShouldRetry(s, retries, extended, "do it")) ++granted;
    for (const std::string& line : Fired()) total += std::stoull(line.substr(line.find("in ") + 3));
    EXPECT_EQ(granted, s == OP_RETRY ? 14 : 172);
    EXPECT_EQ(total, s == OP_RETRY ? 5600u : 86496u);
  }
}

TEST_F(RetryTest, ShutdownRefusesTheRetryAndKeepsTheCounts) {
  Configure();
  mSession->RequestShutdownAsyncUnlocked();
  uint32_t retries = 0, extended = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mSession->ShouldRetry(OP_RETRY, retries, extended, "do it"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(retries, 1u);
  EXPECT_EQ(extended, 1u);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(RetryTest, EveryShutdownStateEndsTheSleepAtOnce) {
  for (int state : {S::SHUTDOWN_ASYNC, S::SHUTDOWN_SYNC_DONE, S::SHUTDOWN_COMPLETE, S::SHUTDOWN_FATAL}) {
    SCOPED_TRACE(state);
    Configure();
    std::thread requester([this, state] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (state == S::SHUTDOWN_ASYNC) {
        mSession->RequestShutdownAsyncUnlocked();
        return;
      }
      std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
      mSession->mWork.mShutdown = state;
      mSession->mWork.mRetrySleepCondition.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mSession->SleepWithShutdownCheck(600));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    requester.join();
  }
}

TEST_F(RetryTest, SleepRunsToItsDeadlineWithoutShutdown) {
  Configure();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mSession->SleepWithShutdownCheck(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
}

TEST_F(RetryTest, ErrorOccurredStaysSilentWhenAsked) {
  Configure({"--exclude_errors", "*/quiet*"});
  const std::shared_ptr<KEvent> event = KNotice::_BuildVariant(46000, KTranslationNone, 1,
                                                               ksyncsession::Origin(__LINE__), {"x"});
  ASSERT_TRUE(event->IsValid());
  Fired();
  mSession->ErrorOccurred(*Object("d/loud"), event, F::DO_NOT_LOG_OFF);
  EXPECT_EQ(Fired(), std::vector<std::string>{"46001: x"});
  mSession->ErrorOccurred(*Object("d/loud"), event, F::DO_NOT_LOG_ON);
  mSession->ErrorOccurred(*Object("d/loud"), nullptr, F::DO_NOT_LOG_OFF);
  mSession->ErrorOccurred(*Object("d/quiet.txt"), event, F::DO_NOT_LOG_OFF);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(RetryTest, ResultFromStatisticsIsASuccess) {
  auto stats = std::make_shared<KSyncItemStats>();
  KOpResult result(stats);
  EXPECT_TRUE(result.GetSuccess());
  EXPECT_EQ(result.GetStatus(), 0);
  EXPECT_EQ(result.GetRetrySuggest(), OP_RETRY_NONE);
  EXPECT_FALSE(result.GetEvent());
  EXPECT_EQ(result.GetStatsPtr(), stats);
}

}  // namespace
