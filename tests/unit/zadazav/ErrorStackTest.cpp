// The per-thread error stack: one entry per thread, levels, pop and push
// back, and the error and warning notices.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/EventCapture.h"
#include "zadazav/item/KSyncError.h"

namespace {

using std::string;
using std::vector;

template <typename F>
void OnFreshThread(F f) {
  std::thread thread(f);
  thread.join();
}

TEST(ErrorStack, FreshThreadHasNothingToReport) {
  testsupport::EventLog& log = testsupport::EventLog::_Get();
  OnFreshThread([&log] {
    log.Take();
    EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_UNKNOWN);
    KSyncError::_ReportLastError();
    EXPECT_TRUE(log.Take().empty());
    KSyncError::KErrorLog popped;
    popped.mOperation = "junk";
    KSyncError::_Pop(&popped);
    EXPECT_TRUE(popped == KSyncError::KErrorLog());
  });
}

TEST(ErrorStack, LastPushWinsAndIsReported) {
  testsupport::EventLog& log = testsupport::EventLog::_Get();
  OnFreshThread([&log] {
    KSyncError::_PushError("sync", "master incompatible with filter", -1, "KSyncSession", "/x", false);
    EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_ERROR);
    log.Take();
    KSyncError::_PushWarning("truncate", "failure", -1, "WebDavOps", "/a/b", true);
    EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_WARNING);
    EXPECT_EQ(testsupport::EventLog::DebugLines(log.Take()),
              vector<string>{"(Warning) truncate failed with failure (-1) for '/a/b' in module WebDavOps"});

    KSyncError::_ReportLastError();
    KSyncError::_ReportLastError();  // the entry stays until cleared
    vector<testsupport::Fired> fired = log.Take();
    ASSERT_EQ(fired.size(), 2u);
    for (const testsupport::Fired& f : fired) {
      EXPECT_EQ(f.code, 259);
      EXPECT_EQ(f.fields, vector<string>{"'/a/b' truncate failed with failure"});
    }

    KSyncError::_PushError("rename", "No such file or directory", 2, "KLocalFileOps", "d/f", true);
    KSyncError::_ReportLastError();
    fired = log.Take();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].fields, vector<string>{"rename failed with No such file or directory (2) for 'd/f' in module KLocalFileOps"});
    EXPECT_EQ(fired[1].code, 258);
    EXPECT_EQ(fired[1].fields, vector<string>{"'d/f' rename failed with No such file or directory"});

    KSyncError::_ClearLog();
    EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_UNKNOWN);
    KSyncError::_ReportLastError();
    EXPECT_TRUE(log.Take().empty());
  });
}

TEST(ErrorStack, EntryWithoutErrorTextIsStoredButNotReported) {
  testsupport::EventLog& log = testsupport::EventLog::_Get();
  OnFreshThread([&log] {
    KSyncError::_PushError("open", "", 5, "m", "p", false);
    EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_UNKNOWN);
    log.Take();
    KSyncError::_ReportLastError();
    EXPECT_TRUE(log.Take().empty());
    KSyncError::KErrorLog popped;
    KSyncError::_Pop(&popped);
    EXPECT_EQ(popped.mOperation, "open");
    EXPECT_EQ(popped.mCode, 5);
    EXPECT_EQ(popped.mLevel, KZadAzavError::TH_ERROR);
  });
}

TEST(ErrorStack, PopAndPushBackRestoreExactlyWithoutADebugLine) {
  testsupport::EventLog& log = testsupport::EventLog::_Get();
  OnFreshThread([&log] {
    KSyncError::_PushWarning("read", "short", 61, "KLocalFileOps", "a/b", false);
    KSyncError::KErrorLog saved;
    KSyncError::_Pop(&saved);
    EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_UNKNOWN) << "pop clears";
    log.Take();
    KSyncError::_Push(saved);
    EXPECT_TRUE(log.Take().empty());
    KSyncError::KErrorLog again;
    KSyncError::_Pop(&again);
    EXPECT_TRUE(again == saved);
    EXPECT_EQ(again.mPath, "a/b");
    EXPECT_EQ(again.mLevel, KZadAzavError::TH_WARNING);
  });
}

TEST(ErrorStack, ThreadsDoNotSeeEachOther) {
  OnFreshThread([] {
    KSyncError::_PushError("sync", "failure", -1, "m", "p", false);
    OnFreshThread([] {
      EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_UNKNOWN);
      KSyncError::_PushWarning("w", "x", 0, "m", "p", false);
    });
    EXPECT_EQ(KSyncError::_GetLastErrorLevel(), KZadAzavError::TH_ERROR);
  });
}

}  // namespace
