// The session cache: a thread's last entry comes back first, idle entries of
// a path serve other threads, the oldest idle entry is closed to make room,
// closing a path ends all its sessions, and thread records go with their
// threads while the cache lives.
#include <gtest/gtest.h>

#include <thread>

#include "support/ScriptedOps.h"
#include "zadazav/copy/KSyncSessionCache.h"

namespace {

typedef KSyncCopyScope::Cache Cache;

class SessionCacheTest : public ::testing::Test {
 protected:
  SessionCacheTest()
      : mOps(std::make_shared<testsupport::FakeOps>("/m", "/m", KFileOps::COPY_MASTER)),
        mCache(Cache::_Create(mOps, 2)) {}

  Cache::EntryPtr Get(const std::string& path) { return mCache->GetAccess(*testsupport::FileInfo(path)); }
  Cache::Stats Stats() {
    Cache::Stats stats;
    mCache->GetStats(&stats);
    return stats;
  }
  // Runs `body` on another thread and waits for it.
  static void OnThread(const std::function<void()>& body) { std::thread(body).join(); }

  std::shared_ptr<testsupport::FakeOps> mOps;
  Cache::Ptr mCache;
};

TEST_F(SessionCacheTest, OldestIdleEntryMakesRoom) {
  Cache::EntryPtr p = Get("p");
  const KFileOpSession::Ptr pSession = p->GetSession();
  p->Release();
  Get("q")->Release();
  Cache::EntryPtr r = Get("r");
  EXPECT_FALSE(p->GetSession());
  const Cache::Stats stats = Stats();
  EXPECT_EQ(1, stats.mForcedClose);
  EXPECT_EQ(3, stats.mCreateSessionCalls);
  EXPECT_EQ(3, stats.mGetAccessCalls);
  EXPECT_TRUE(stats.mEnabled);
  // The closed path opens a new session.
  EXPECT_NE(pSession, Get("p")->GetSession());
}

TEST_F(SessionCacheTest, ActiveEntriesGrowPastTheLimit) {
  Cache::EntryPtr a = Get("a"), b = Get("b"), c = Get("c");
  EXPECT_TRUE(a->GetSession() && b->GetSession() && c->GetSession());
  EXPECT_EQ(0, Stats().mForcedClose);
}

TEST_F(SessionCacheTest, SameThreadGetsItsLastEntryBack) {
  Cache::EntryPtr first = Get("p");
  first->Release();
  Cache::EntryPtr again = Get("p");
  EXPECT_EQ(first, again);
  const Cache::Stats stats = Stats();
  EXPECT_EQ(2, stats.mGetAccessCalls);
  EXPECT_EQ(1, stats.mCreateSessionCalls);
  EXPECT_EQ(0, stats.mFromOtherThread);
}

TEST_F(SessionCacheTest, IdleEntryServesAnotherThread) {
  Cache::EntryPtr mine = Get("p");
  mine->Release();
  Cache::EntryPtr theirs;
  OnThread([&] { theirs = Get("p"); });
  EXPECT_EQ(mine, theirs);
  EXPECT_EQ(1, Stats().mFromOtherThread);
  // The other thread holds the only entry: this thread opens a new one.
  Cache::EntryPtr next = Get("p");
  EXPECT_NE(mine, next);
  EXPECT_EQ(2, Stats().mCreateSessionCalls);
}

TEST_F(SessionCacheTest, ClosingAPathEndsEverySessionOfIt) {
  Cache::EntryPtr held;
  OnThread([&] { held = Get("p"); });
  const KFileOpSession::Ptr taken = held->GetSession();
  {
    Cache::Access access;
    access = Get("p");
    access.Close();
  }
  EXPECT_FALSE(held->GetSession());
  EXPECT_TRUE(taken);  // the holder keeps the session it took
  OnThread([&] { held->Release(); });
  // Nothing of p is left: the next access opens a session.
  Get("p");
  EXPECT_EQ(3, Stats().mCreateSessionCalls);
  EXPECT_EQ(0, Stats().mFromOtherThread);
}

TEST_F(SessionCacheTest, OnlyTheLastReleaseIsTheThreadsLastEntry) {
  Cache::EntryPtr p = Get("p"), q = Get("q");
  p->Release();
  q->Release();
  // Another thread takes p away; q stays this thread's last entry.
  OnThread([&] { Get("p"); });
  EXPECT_EQ(q, Get("q"));
  const Cache::Stats stats = Stats();
  EXPECT_EQ(1, stats.mFromOtherThread);
  EXPECT_EQ(2, stats.mCreateSessionCalls);
}

TEST_F(SessionCacheTest, ThreadEndingFirstLeavesItsEntryIdleUntilTheCacheEnds) {
  Cache::EntryPtr left;
  OnThread([&] {
    Cache::Access access;
    access = Get("p");
    left = Get("q");
    left->Release();
  });
  EXPECT_EQ(left, Get("q"));
  EXPECT_EQ(1, Stats().mFromOtherThread);
  left->Release();
  mCache.reset();
  EXPECT_FALSE(left->GetSession());
  // A release or close after the cache has ended does nothing.
  left->Release();
  left->Close();
}

}  // namespace
