// The progress reporter over a clock the test moves: the two commands'
// statistics (names, kinds, values, the Debug list with and without cache
// counters), skipped periodic reports, periodic and final rates, swapped
// reads and writes, the efficiency rule, and when statistics dumps happen.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/logging/KTaskStat.h"
#include "support/EventCapture.h"
#include "unit/zadazav/LocalFsTestSupport.h"
#include "zadazav/report/KSyncStatusReporter.h"

namespace {

typedef KSyncSessionStatsScope::KSyncSessionStats SessionStats;

// Every "status_report" processed in this process, unpacked.
class ReportLog : public KCommandModule {
 public:
  static ReportLog& _Get() {
    // The initializer of a local static runs once, so the module is registered a single time
    // however many tests ask for it. It is not deleted here and stays usable until the process
    // ends.
    static ReportLog* log = [] {
      testsupport::EventLog::_Get();  // starts the processor and the event log first
      ReportLog* module = new ReportLog();
      KCommandProcessor::_RegisterCommandModule(module, false);
      return module;
    }();
    return *log;
  }
  // Hands over the reports gathered since the last call and leaves the log empty, so each check
  // sees only what the steps just before it produced.
  std::vector<std::list<KTaskStat>> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::list<KTaskStat>> out;
    out.swap(mReports);
    return out;
  }
  // Every command becomes one entry, so a report made of two commands shows up as two. Unpacking
  // works on a local list and needs no lock; the mutex guards mReports alone.
  bool Process(const KCommandObject& command) override {
    std::list<KTaskStat> stats;
    KTaskUtils::UnpackTaskStats(command.mData, stats);
    std::lock_guard<std::mutex> lock(mMutex);
    mReports.push_back(stats);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"status_report"}; }
  void Init() override {}
  void Destroy() override {}

 private:
  std::mutex mMutex;
  std::vector<std::list<KTaskStat>> mReports;
};

class FixedSession : public KSyncSessionStatsScope::KSyncSessionStatsSource {
 public:
  // Copies the statistics as they are at the call, so a test can change mStats after the reporter
  // is made and still see the change in the next report.
  void GetStats(SessionStats* snapshot) override { *snapshot = mStats; }
  SessionStats mStats;
};

// The value of the statistic `name` within the section `section` ("" for
// the ones before the first title).
std::string Value(const std::list<KTaskStat>& stats, const std::string& section, const std::string& name) {
  // Names such as "Files" occur in several sections, so the walk keeps the last title seen and
  // compares names only within the wanted section. The first match wins. A statistic that is
  // absent gives "<missing>", which cannot be confused with an empty or zero value.
  std::string current;
  for (const KTaskStat& s : stats) {
    if (s.mName == "title") {
      current = s.mValue;
    } else if (current == section && s.mName == name) {
      return s.mValue;
    }
  }
  return "<missing>";
}

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    localfstest::UseShippedConfig();
    // Both logs live as long as the process, so what earlier tests left is dropped first. The call
    // also registers the report module before any reporter runs.
    ReportLog::_Get().Take();
    testsupport::EventLog::_Get().Take();
  }

  // Adds the words that every reporter here needs; the session id S-7 comes back as
  // "task_session". The clock reads mNow at each call, so a test moves time by changing mNow. A
  // second call replaces mConfig, so finish with the first reporter before asking for another.
  std::unique_ptr<KSyncStatusReporter> Reporter(std::vector<std::string> words) {
    words.insert(words.end(), {"-m", "/nonexistent/m", "-s", "/nonexistent/s", "--sessionid", "S-7"});
    mConfig = localfstest::Config(words);
    return std::unique_ptr<KSyncStatusReporter>(
        new KSyncStatusReporter(*mConfig, mSession, mStats, [this] { return mNow; }));
  }

  // The values of the dump notices named `name`, in firing order.
  static std::vector<std::string> Dumped(const std::string& name) {
    std::vector<std::string> values;
    // Take empties the event log, whatever the name: a second call for another name finds nothing
    // unless a new report came in between.
    for (const testsupport::Fired& f : testsupport::EventLog::_Get().Take())
      if (f.code == 264 && f.fields.size() == 2 && f.fields[0] == name) values.push_back(f.fields[1]);
    return values;
  }

  int64_t mNow = 1000;
  std::shared_ptr<KSyncConfig> mConfig;
  FixedSession mSession;
  // An object of the test's own, not the process-wide instance. The framework builds a new fixture
  // for each test, so the counters start at zero every time.
  KSyncStats mStats{false};
};

TEST_F(ReporterTest, TheTwoCommandsOfAFinalReport) {
  auto reporter = Reporter({});
  // 10000 bytes changed, of which 8000 belong to files handled as sub-files, with 500 really
  // transferred for them.
  mStats.UpdateSyncedStats(0, 0, 0, 10000, 8000, 500);
  mStats.UpdateProcessedStats(12, 3, 5000);
  mSession.mStats.mItemSync = 4;
  mSession.mStats.mThrottleStats.mDiskRead.mOpsRunning = 2;
  // A negative value shows that the counter is printed with its sign and does not wrap to a huge
  // number.
  mSession.mStats.mBusyThreads = -1;
  reporter->ReportProgress(true);
  auto reports = ReportLog::_Get().Take();
  ASSERT_EQ(2u, reports.size());

  const std::list<KTaskStat>& main = reports[0];
  // Name and kind of each statistic in the order sent; a "title" opens a section. The last one,
  // "Errors", has nothing after it in this run without errors.
  const std::vector<std::pair<std::string, int>> expected = {
      {"relative_progress", 0}, {"task_session", 5}, {"title", 5},       {"Started", 1},
      {"Duration", 2},          {"title", 5},        {"Files", 0},       {"Directories", 0},
      {"Bytes processed", 3},   {"Bytes changed", 3}, {"title", 5},      {"Files", 0},
      {"Directories", 0},       {"Bytes", 3},        {"Uncompressed bytes", 3}, {"title", 5},
      {"Files", 0},             {"Efficiency", 6},   {"Bytes processed", 3}, {"Bytes transferred", 3},
      {"title", 5},             {"Files", 0},        {"Directories", 0}, {"Bytes", 3},
      {"title", 5},             {"Read rate", 4},    {"Write rate", 4},  {"title", 5},
      {"bytesChangedPadded", 0}, {"bytesUsed", 0},   {"bytesTotal", 0},  {"bytesUsedUnknown", 0},
      {"bytesUsedClient", 0},   {"bytesUsedClientUnknown", 0}, {"title", 5},
  };
  // Must stop the test on a mismatch: the loop below walks the report and indexes expected, so a
  // longer report would read past its end.
  ASSERT_EQ(expected.size(), main.size());
  size_t i = 0;
  for (const KTaskStat& s : main) {
    EXPECT_EQ(expected[i].first, s.mName) << i;
    EXPECT_EQ(expected[i].second, s.mType) << s.mName;
    ++i;
  }
  // 12 files + 3 directories processed.
  EXPECT_EQ("15", Value(main, "", "relative_progress"));
  EXPECT_EQ("S-7", Value(main, "", "task_session"));
  // The start comes from the statistics object and its real clock, not from the mNow that the
  // reporter is given.
  EXPECT_EQ(std::to_string(mStats.GetStartTime()), Value(main, "Time", "Started"));
  EXPECT_EQ("12", Value(main, "Processed", "Files"));
  EXPECT_EQ("10000", Value(main, "Processed", "Bytes changed"));
  // The changed bytes with the sub-file part replaced by what was sent for it: 10000 - 8000 + 500.
  EXPECT_EQ("2500", Value(main, "Transferred", "Uncompressed bytes"));
  // The share saved, in percent and rounded down: (8000 - 500) * 100 / 8000 = 93.75.
  EXPECT_EQ("93", Value(main, "Subfile", "Efficiency"));
  EXPECT_EQ("Errors", main.back().mValue);

  const std::list<KTaskStat>& debug = reports[1];
  // The title, the session id and 40 counters.
  ASSERT_EQ(42u, debug.size());
  EXPECT_EQ("Debug", debug.front().mValue);
  EXPECT_EQ("S-7", Value(debug, "Debug", "task_session"));
  EXPECT_EQ("4", Value(debug, "Debug", "mItemSync"));
  EXPECT_EQ("2", Value(debug, "Debug", "diskOpsRunning"));
  EXPECT_EQ("-1", Value(debug, "Debug", "mBusyThreads"));
  EXPECT_EQ("mZeroPatchBuffers", debug.back().mName);
  for (const KTaskStat& s : debug)
    if (s.mName != "title" && s.mName != "task_session") {
      EXPECT_EQ(kStatCount, s.mType) << s.mName;
    }
}

TEST_F(ReporterTest, CacheCountersOnlyWhenEnabled) {
  SessionStats stats;
  stats.mSlaveCacheStats.mGetAccessCalls = 9;  // counted, but the cache is off
  std::list<KTaskStat> debug;
  KSyncStatusReporter::_BuildDebugList(stats, "", debug);
  // The 9 calls are left out: the cache's mEnabled decides, not whether its counters are zero.
  EXPECT_EQ(42u, debug.size());
  stats.mMasterCacheStats.mEnabled = true;
  stats.mMasterCacheStats.mCreateSessionCalls = 3;
  debug.clear();
  KSyncStatusReporter::_BuildDebugList(stats, "", debug);
  // An enabled cache adds four entries: 42, then 46 with the master's, then 50 with both.
  ASSERT_EQ(46u, debug.size());
  EXPECT_EQ("masterCacheCreateSessionCalls", debug.back().mName);
  EXPECT_EQ("3", debug.back().mValue);
  stats.mSlaveCacheStats.mEnabled = true;
  debug.clear();
  KSyncStatusReporter::_BuildDebugList(stats, "", debug);
  ASSERT_EQ(50u, debug.size());
  EXPECT_EQ("slaveCacheCreateSessionCalls", debug.back().mName);
  // The value set at the start of the test appears now that its cache is enabled.
  EXPECT_EQ("9", Value(debug, "Debug", "slaveCacheGetAccessCalls"));
}

TEST_F(ReporterTest, PeriodicReportsNeedASecondAndRateSinceTheLastOne) {
  auto reporter = Reporter({});
  // No time has passed since the construction, so a periodic report is dropped whole: neither of
  // the two commands is sent.
  reporter->ReportProgress(false);  // same second as the construction
  EXPECT_TRUE(ReportLog::_Get().Take().empty());

  mNow += 2;
  mStats.UpdateNetworkTraffic(0, 3000);
  reporter->ReportProgress(false);
  auto reports = ReportLog::_Get().Take();
  ASSERT_EQ(2u, reports.size());
  // 3000 bytes in the 2 seconds since the reporter was made.
  EXPECT_EQ("1500", Value(reports[0], "Rates", "Write rate"));
  EXPECT_EQ("0", Value(reports[0], "Rates", "Read rate"));

  // Within the same second again: nothing, and the snapshot stays the last one.
  mStats.UpdateNetworkTraffic(0, 7);
  reporter->ReportProgress(false);
  EXPECT_TRUE(ReportLog::_Get().Take().empty());
  // The 7 bytes were counted before the skipped report. Had that report moved the snapshot, the
  // next rate would be 0; as it did not, it is 7 / 2, rounded down to 3.
  mNow += 2;
  reporter->ReportProgress(false);
  reports = ReportLog::_Get().Take();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("3", Value(reports[0], "Rates", "Write rate"));
  // Totals run on from the start; only the periodic rates look at the last interval.
  EXPECT_EQ("3007", Value(reports[0], "Transferred", "Bytes"));

  // The final report rates the whole run since the reporter was made.
  mNow += 2;
  reporter->ReportProgress(true);
  reports = ReportLog::_Get().Take();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("501", Value(reports[0], "Rates", "Write rate"));  // 3007 bytes in 6 seconds
}

// A final report is not skipped when no time has passed. The elapsed time of 0 counts as 1 second,
// so the rates equal the byte counts and nothing is divided by zero.
TEST_F(ReporterTest, FinalInTheFirstSecondDividesByOne) {
  auto reporter = Reporter({});
  mStats.UpdateNetworkTraffic(250, 4000);
  reporter->ReportProgress(true);
  auto reports = ReportLog::_Get().Take();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("250", Value(reports[0], "Rates", "Read rate"));
  EXPECT_EQ("4000", Value(reports[0], "Rates", "Write rate"));
}

TEST_F(ReporterTest, SwappedReadAndWrite) {
  auto reporter = Reporter({});
  reporter->SwapNetworkReadAndWrite(true);
  mStats.UpdateNetworkTraffic(600, 200);
  mNow += 2;
  reporter->ReportProgress(true);
  auto reports = ReportLog::_Get().Take();
  ASSERT_EQ(2u, reports.size());
  // The rates change places: read is 200 / 2 and write is 600 / 2. "Transferred" follows the swap
  // too and shows 600, the count given as the first argument.
  EXPECT_EQ("100", Value(reports[0], "Rates", "Read rate"));
  EXPECT_EQ("300", Value(reports[0], "Rates", "Write rate"));
  EXPECT_EQ("600", Value(reports[0], "Transferred", "Bytes"));
  // The current values of the dump never change places.
  EXPECT_EQ(std::vector<std::string>{"600"}, Dumped("curReadBytes"));
}

TEST_F(ReporterTest, Efficiency) {
  // Savings are rounded down, so 3 and 1 give 66, not 67. Nothing processed gives 0 without a
  // division, and so does a transfer as large as the data or larger (5 and 9), where the unsigned
  // difference would wrap.
  const struct {
    unsigned long long processed, transferred;
    const char* efficiency;
  } cases[] = {{1000, 250, "75"}, {3, 1, "66"}, {0, 0, "0"}, {5, 5, "0"}, {5, 9, "0"}};
  for (const auto& c : cases) {
    // New statistics for each case, because the updates add up and would mix the cases.
    KSyncStats stats(false);
    stats.UpdateSyncedStats(0, 1, 0, 0, c.processed, c.transferred);
    mConfig = localfstest::Config({"-m", "/nonexistent/m", "-s", "/nonexistent/s"});
    KSyncStatusReporter reporter(*mConfig, mSession, stats, [this] { return mNow; });
    reporter.ReportProgress(true);
    auto reports = ReportLog::_Get().Take();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(c.efficiency, Value(reports[0], "Subfile", "Efficiency")) << c.processed << "/" << c.transferred;
  }
}

TEST_F(ReporterTest, DumpsWithStatsAtTheFirstReportThenByInterval) {
  auto reporter = Reporter({"--stats", "--stats_interval", "10"});
  std::vector<int64_t> dumpedAt;
  for (int step = 1; step <= 21; ++step) {
    mNow += 1;
    reporter->ReportProgress(false);
    // Asking at every step empties the log, so a dump is credited to the second that fired it.
    if (!Dumped("curFilesProcessed").empty()) dumpedAt.push_back(mNow - 1000);
  }
  // The first report dumps at second 1, then each time 10 seconds have passed since the last dump.
  EXPECT_EQ((std::vector<int64_t>{1, 11, 21}), dumpedAt);
  mNow += 1;
  // Only one second after the dump at 21, yet the final report dumps without waiting for the
  // interval.
  reporter->ReportProgress(true);
  EXPECT_EQ(1u, Dumped("curFilesProcessed").size());
}

TEST_F(ReporterTest, DumpsOnlyAtTheEndByDefaultAndNeverWithoutTerminationStats) {
  auto reporter = Reporter({});
  mNow += 1;
  reporter->ReportProgress(false);
  // By default a periodic report sends no dump. The call also clears the event log, so what is
  // taken below comes from the final report alone.
  EXPECT_TRUE(Dumped("curFilesProcessed").empty());
  reporter->ReportProgress(true);
  // Takes the events directly, as the order and the names of the whole dump matter; Dumped would
  // return one name and discard the rest.
  std::vector<testsupport::Fired> fired = testsupport::EventLog::_Get().Take();
  std::vector<std::string> names;
  for (const testsupport::Fired& f : fired)
    if (f.code == 264) names.push_back(f.fields.at(0) + "=" + f.fields.at(1));
  // Twelve current values, then the complete Debug list of 42 entries with its title and session
  // id. The first Debug counter is therefore at index 12 + 2 = 14.
  ASSERT_EQ(12u + 42u, names.size());
  EXPECT_EQ("curFilesProcessed=0", names[0]);
  EXPECT_EQ("bytesUsedClientUnknown=0", names[11]);
  EXPECT_EQ("title=Debug", names[12]);
  EXPECT_EQ("task_session=S-7", names[13]);
  EXPECT_EQ("mZadAzav=0", names[14]);

  // With this option even the final report, which dumped above, fires no statistics notices.
  auto quiet = Reporter({"--no_termination_stats"});
  quiet->ReportProgress(true);
  EXPECT_TRUE(Dumped("curFilesProcessed").empty());
}

}  // namespace
