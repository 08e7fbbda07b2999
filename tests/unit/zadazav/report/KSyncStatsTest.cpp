// The run statistics: which call feeds which reading, the error levels and
// their desire failures, the difference sums, snapshots by Assign (also two
// in opposite directions at once), and counting from many threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/DesireRecorder.h"
#include "zadazav/report/KSyncStats.h"

namespace {

typedef KSyncStats::Count Count;

// Walks the counters by casting 0 to kCounterCount - 1, so a counter added before kCounterCount is
// checked here without a change to the test.
TEST(RunStats, FreshObjectIsZero) {
  KSyncStats stats(false);
  for (int c = 0; c < KSyncStats::kCounterCount; ++c) EXPECT_EQ(0u, stats.Read(KSyncStats::Counter(c))) << c;
  EXPECT_EQ(0, stats.GetRunTime());
  // Only an upper bound: the clock may tick between the construction and this line, so equality
  // could fail now and then.
  EXPECT_LE(stats.GetStartTime(), static_cast<int64_t>(std::time(nullptr)));
  // No logs: the log calls do nothing and there is no path.
  stats.LogInit("https://u:pw@h/x", "/tmp/s");
  stats.LogSyncEvent("a", "b", "c");
  stats.LogDiffEvent("a", "b");
  EXPECT_EQ("", stats.GetSyncLogPath());
  EXPECT_EQ("", stats.GetDiffLogPath());
}

// Nearly every argument has its own value, so two counters that change places or feed the wrong
// reading show up as a wrong number.
TEST(RunStats, UpdatesReachTheirReadings) {
  KSyncStats s(false);
  s.UpdateNetworkTraffic(1, 2);
  s.UpdateProcessedStats(3, 4, 5);
  s.UpdateSyncedStats(6, 7, 8, 9, 10, 11);
  s.UpdateSkippedStats(12, 13, 14);
  s.SkippedFile(100);
  s.SkippedDirectory();
  s.UpdateMatchStats(15, 16, 17, 18, 19);
  s.UpdateDeletedStats(20, 21, 22);
  Count a, b, c, d, e, f;
  s.GetNetworkTraffic(a, b);
  EXPECT_EQ((std::vector<Count>{1, 2}), (std::vector<Count>{a, b}));
  s.GetProcessedStats(a, b, c);
  EXPECT_EQ((std::vector<Count>{3, 4, 5}), (std::vector<Count>{a, b, c}));
  // Files and directories together, 3 + 4; the 5 bytes stay out.
  EXPECT_EQ(7u, s.GetObjectsProcessed());
  s.GetSyncedStats(a, b, c, d, e, f);
  EXPECT_EQ((std::vector<Count>{6, 7, 8, 9, 10, 11}), (std::vector<Count>{a, b, c, d, e, f}));
  // The sum of the first two synced arguments, 6 + 7; the third, 8, does not count here.
  EXPECT_EQ(13u, s.GetFilesSynced());
  s.GetSkippedStats(a, b, c);
  // The single-item calls add to the bulk update: SkippedDirectory makes 12 into 13, and
  // SkippedFile(100) adds one file (13 to 14) and its bytes (14 to 114).
  EXPECT_EQ((std::vector<Count>{13, 14, 114}), (std::vector<Count>{a, b, c}));
  s.GetMatchStats(a, b, c, d, e);
  EXPECT_EQ((std::vector<Count>{15, 16, 17, 18, 19}), (std::vector<Count>{a, b, c, d, e}));
  s.GetDeletedStats(a, b, c);
  EXPECT_EQ((std::vector<Count>{20, 21, 22}), (std::vector<Count>{a, b, c}));

  // The Add and Increment calls return the total after their own change, so a caller needs no
  // second read that another thread could get in front of.
  EXPECT_EQ(5u, s.AddBytesUsed(5));
  EXPECT_EQ(12u, s.AddBytesUsed(7));
  EXPECT_EQ(12u, s.GetBytesUsed());
  EXPECT_EQ(3u, s.AddBytesUsedClientUnknown(3));
  EXPECT_EQ(3u, s.GetBytesUsedClientUnknown());
  EXPECT_EQ(1u, s.IncrementSkippedWarningItems());
  EXPECT_EQ(2u, s.IncrementSkippedWarningItems());
  EXPECT_EQ(1u, s.IncrementOtherWarnings());
  EXPECT_EQ(1u, s.GetOtherWarnings());
}

TEST(RunStats, DoneSoFarCountsFoldersMadeWhoseContentsAreUnderWay) {
  KSyncStats s(false);
  s.UpdateProcessedStats(2, 0, 10);
  s.UpdateSyncedStats(1, 0, 0, 10, 0, 0);
  s.UpdateDeletedStats(1, 1, 0);
  for (int i = 0; i < 3; ++i) s.DirectoryMade();
  Count processed, synced, deleted;
  s.GetDoneSoFar(processed, synced, deleted);
  // Processed is 2 files + 0 complete folders + 3 made ones; synced is 1 + 3; deleted is 1 + 1,
  // without the bytes.
  EXPECT_EQ(5u, processed);  // two files and three folders that stand on the slave
  EXPECT_EQ(4u, synced);
  EXPECT_EQ(2u, deleted);
  // A made folder complete counts once, as processed and synced; an
  // unchanged one only as processed.
  s.DirectoryCompleted(true, true);
  s.DirectoryCompleted(false, false);
  // Two made folders are still under way. Processed is 2 files + 2 complete folders + 2 made = 6.
  // Synced stays 1 file + 1 complete folder + 2 made = 4, because the completed folder only moved
  // from one group to the other.
  s.GetDoneSoFar(processed, synced, deleted);
  EXPECT_EQ(6u, processed);
  EXPECT_EQ(4u, synced);
  Count files, directories, bytes;
  s.GetProcessedStats(files, directories, bytes);
  // The plain reading has complete folders only; the two still under way appear in GetDoneSoFar
  // alone.
  EXPECT_EQ(2u, directories);
}

TEST(RunStats, DifferencesAndMetadataDifferences) {
  KSyncStats s(false);
  s.FileMetasDiffer();
  s.DirectoryMetasDiffer();
  s.FileSizesMatch();
  s.FileTimesMatch();
  s.FileChangeListEmpty();
  // Matches and an empty change list are no differences, and metadata differences have a sum of
  // their own.
  EXPECT_EQ(0u, s.GetDifferences());
  EXPECT_EQ(2u, s.GetMetaDifferences());
  // Each of the fourteen difference counters counts once.
  s.FileSizesDiffer();
  s.FileHashesDiffer();
  s.FileNoMasterHash();
  s.FileNoSlaveHash();
  s.FileBinariesDiffer();
  s.FileMasterDoesNotExist();
  s.FileSlaveDoesNotExist();
  s.FileTimesDiffer();
  s.ChangeListNotEmpty();
  s.FilterMismatch();
  s.FileInconsistent();
  s.DirectoryMasterDoesNotExist();
  s.DirectorySlaveDoesNotExist();
  s.TypesDiffer();
  // One call each, so a counter left out of the sum would give 13 and one added twice 15.
  EXPECT_EQ(14u, s.GetDifferences());
  EXPECT_EQ(2u, s.GetMetaDifferences());
}

TEST(RunStats, ErrorLevels) {
  KSyncStats s(false);
  // Collects the failed desires from here to the end of the test; it is not emptied in between, so
  // the sizes checked below add up.
  testsupport::DesireRecorder desires;
  s.UpdateErrorStats(KZadAzavError::TH_ERROR, 1, 0, 0, 0);
  s.UpdateErrorStats(KZadAzavError::TH_ERROR, 0, 1, 2, 3);
  s.UpdateErrorStats(KZadAzavError::TH_WARNING, 4, 5, 6, 7);
  EXPECT_TRUE(desires.mExpressions.empty());
  Count a, b, c, d;
  s.GetErrorStats(KZadAzavError::TH_ERROR, a, b, c, d);
  // The two error calls add up position by position: 1 + 0, 0 + 1, 0 + 2, 0 + 3.
  EXPECT_EQ((std::vector<Count>{1, 1, 2, 3}), (std::vector<Count>{a, b, c, d}));
  s.GetErrorStats(KZadAzavError::TH_WARNING, a, b, c, d);
  EXPECT_EQ((std::vector<Count>{4, 5, 6, 7}), (std::vector<Count>{a, b, c, d}));

  // Another level counts nothing: 15 fails one desire, 0 two.
  s.UpdateErrorStats(static_cast<KZadAzavError::Level>(15), 9, 9, 9, 9);
  EXPECT_EQ(1u, desires.mExpressions.size());
  s.UpdateErrorStats(KZadAzavError::TH_UNKNOWN, 9, 9, 9, 9);
  // One from level 15 before and two from this call.
  EXPECT_EQ(3u, desires.mExpressions.size());
  for (KZadAzavError::Level level : {KZadAzavError::TH_UNKNOWN, static_cast<KZadAzavError::Level>(15)}) {
    // The four variables still hold 4, 5, 6, 7 when the first level is read, so the zeros show
    // that the getter writes its outputs for an unknown level and does not leave them as they
    // were.
    s.GetErrorStats(level, a, b, c, d);
    EXPECT_EQ((std::vector<Count>{0, 0, 0, 0}), (std::vector<Count>{a, b, c, d}));
  }
  // The nines of the unknown levels did not end up in the error counters.
  s.GetErrorStats(KZadAzavError::TH_ERROR, a, b, c, d);
  EXPECT_EQ(1u, a);

  s.UpdateDeleteErrors(KZadAzavError::TH_ERROR, 1, 2);
  s.UpdateDeleteErrors(KZadAzavError::TH_WARNING, 3, 4);
  s.UpdateDeleteErrors(KZadAzavError::TH_UNKNOWN, 5, 6);
  s.GetDeleteErrors(KZadAzavError::TH_ERROR, a, b);
  EXPECT_EQ((std::vector<Count>{1, 2}), (std::vector<Count>{a, b}));
  s.GetDeleteErrors(KZadAzavError::TH_WARNING, a, b);
  EXPECT_EQ((std::vector<Count>{3, 4}), (std::vector<Count>{a, b}));
  // As above, a and b come in as 3 and 4 and must be set to zero; the 5 and 6 given for this level
  // were counted nowhere.
  s.GetDeleteErrors(KZadAzavError::TH_UNKNOWN, a, b);
  EXPECT_EQ((std::vector<Count>{0, 0}), (std::vector<Count>{a, b}));
}

TEST(RunStats, AssignCopiesEveryCounterAndTheStart) {
  KSyncStats source(false);
  source.UpdateSyncedStats(1, 2, 3, 4, 5, 6);
  source.UpdateDeleteErrors(KZadAzavError::TH_WARNING, 7, 8);
  source.AddBytesUsedClient(9);
  KSyncStats snapshot(false);
  snapshot.Assign(source);
  for (int c = 0; c < KSyncStats::kCounterCount; ++c)
    EXPECT_EQ(source.Read(KSyncStats::Counter(c)), snapshot.Read(KSyncStats::Counter(c))) << c;
  EXPECT_EQ(source.GetStartTime(), snapshot.GetStartTime());
  // Onto itself: unchanged, and no deadlock on its one mutex.
  snapshot.Assign(snapshot);
  // The sixth synced argument, and below it the first delete warning, so the values are the
  // source's and not merely equal zeros.
  EXPECT_EQ(6u, snapshot.Read(KSyncStats::kSubfileBytesTransferred));
  EXPECT_EQ(7u, snapshot.Read(KSyncStats::kDeleteWarningFirst));
}

TEST(RunStats, OppositeAssignsAndCountingFromManyThreads) {
  KSyncStats a(false);
  KSyncStats b(false);
  const int kThreads = 8;
  const int kCalls = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference, which is sound because all threads are joined before a and b go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // One file and two bytes in a single call: this fixed ratio is what the checks after the
        // join rely on. Splitting it into two calls would let a snapshot fall between them.
        a.UpdateProcessedStats(1, 0, 2);
        a.FileSizesMatch();
        // Snapshots both ways at once must not deadlock.
        if (i % 1000 == 0) (t % 2 ? a : b).Assign(t % 2 ? b : a);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Count files, directories, bytes;
  // The exact total cannot be foretold, since odd threads replace a by an older copy from b; only
  // the ratio of bytes to files holds.
  a.GetProcessedStats(files, directories, bytes);
  // b's copies into a set it back now and then; each copy and each update
  // is whole, so files and bytes always move together.
  EXPECT_EQ(files * 2, bytes);
  // Nothing counts into b directly, so its numbers come from snapshots alone and a half-made copy
  // would break the ratio.
  Count bFiles, bDirectories, bBytes;
  b.GetProcessedStats(bFiles, bDirectories, bBytes);
  EXPECT_EQ(bFiles * 2, bBytes);
}

// No Assign takes part here, so unlike the test before, the totals must be exact.
TEST(RunStats, NoLostUpdatesUnderContention) {
  KSyncStats s(false);
  const int kThreads = 8;
  const int kCalls = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        s.UpdateSyncedStats(1, 0, 0, 3, 0, 0);
        s.IncrementOtherWarnings();
      }
    });
  for (std::thread& t : threads) t.join();
  // 8 threads with 50000 calls make 400000 files, and three times that, 1200000, in changed bytes.
  // The cast makes the product a Count, like the reading it is compared with.
  EXPECT_EQ(static_cast<Count>(kThreads) * kCalls, s.GetFilesSynced());
  EXPECT_EQ(static_cast<Count>(kThreads) * kCalls * 3, s.Read(KSyncStats::kBytesChanged));
  EXPECT_EQ(static_cast<Count>(kThreads) * kCalls, s.GetOtherWarnings());
}

}  // namespace
