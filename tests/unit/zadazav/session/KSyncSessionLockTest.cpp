// The work-lock token and its unlock scope, the step-result converter, and
// pause and shutdown requests as the worker loop sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/EngineSession.h"
#include "support/ScratchDir.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;

TEST(SessionLock, UnlockScopeLeavesTheLockHeldExactlyOnceAtItsEnd) {
  std::mutex mutex;
  S::KProcessWorkState state(mutex);
  EXPECT_TRUE(state.GetLocked());
  {
    S::KProcessWorkUnlock unlock(state);
    EXPECT_FALSE(state.GetLocked());
    EXPECT_TRUE(mutex.try_lock()) << "released for the scope";
    mutex.unlock();
    unlock.Lock();
    unlock.Lock();
    EXPECT_TRUE(state.GetLocked());
    unlock.Unlock();
    unlock.Unlock();
    EXPECT_FALSE(state.GetLocked());
    unlock.Lock();
  }  // the scope already holds the lock: its end does nothing more
  EXPECT_TRUE(state.GetLocked());
  std::thread other([&] { EXPECT_FALSE(mutex.try_lock()) << "held by the token"; });
  other.join();
}

// A token takes a lock that another thread holds only once it is released,
// whether the hold ends while the token still tries (short) or after it
// went to sleep on the mutex (long); and tokens of many threads never hold
// it at once.
TEST(SessionLock, ATakenLockIsWaitedForAndHeldByOneTokenAtATime) {
  for (const int holdMicroseconds : {20, 20000}) {
    SCOPED_TRACE(holdMicroseconds);
    std::mutex mutex;
    std::atomic<bool> held(false), released(false);
    // another thread takes the mutex and holds it for a while; returns once it holds it
    auto holdElsewhere = [&]() {
      held = false;
      released = false;
      std::thread holder([&] {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
        std::this_thread::sleep_for(std::chrono::microseconds(holdMicroseconds));
        released = true;
      });
      while (!held) std::this_thread::yield();
      return holder;
    };
    std::thread first = holdElsewhere();
    {
      S::KProcessWorkState state(mutex);
      EXPECT_TRUE(released) << "taken on construction";
      state.Unlock();
      std::thread second = holdElsewhere();
      state.Lock();
      EXPECT_TRUE(released) << "taken back";
      second.join();
    }
    first.join();
  }

  std::mutex mutex;
  long long counted = 0;  // guarded by the tokens alone
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&] {
      S::KProcessWorkState state(mutex);
      for (int i = 0; i < 20000; ++i) {
        ++counted;
        state.Unlock();
        state.Lock();
      }
    });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(counted, 8 * 20000);
}

TEST(SessionLock, ObjectsReleasedLaterGoOnlyOnceTheLockIsReleased) {
  std::mutex mutex;
  std::weak_ptr<int> first, second;
  {
    S::KProcessWorkState state(mutex);
    auto object = std::make_shared<int>(1);
    first = object;
    state.ReleaseLater(std::move(object));
    EXPECT_FALSE(first.expired()) << "kept while the lock is held";
    {
      S::KProcessWorkUnlock unlock(state);
      EXPECT_TRUE(first.expired()) << "freed when the lock was released";
    }
    auto again = std::make_shared<int>(2);
    second = again;
    state.ReleaseLater(again);
    again.reset();
    EXPECT_FALSE(second.expired());
    // while an object goes, the lock is already free for other workers
    struct Probe {
      explicit Probe(std::mutex& mutex) : mMutex(mutex) {}
      ~Probe() {
        EXPECT_TRUE(mMutex.try_lock());
        mMutex.unlock();
      }
      std::mutex& mMutex;
    };
    state.ReleaseLater(std::make_shared<Probe>(mutex));
  }
  EXPECT_TRUE(second.expired()) << "freed when the token ends";
}

TEST(SessionLock, SyncReturnConverter) {
  struct Case {
    int in;
    S::SyncReturn out;
  } cases[] = {{-1, S::ZADAZAV_SYNC_FAILURE}, {0, S::ZADAZAV_SYNC_SUCCESS}, {1, S::ZADAZAV_SYNC_SUCCESS},
               {2, S::ZADAZAV_SYNC_SUCCESS},  {-2, S::ZADAZAV_SYNC_SUCCESS}};
  for (const Case& c : cases) EXPECT_TRUE(S::SyncReturnConverter(c.in) == c.out) << c.in;
  EXPECT_TRUE(S::SyncReturnConverter(S::ZADAZAV_SYNC_RUNNING) == S::ZADAZAV_SYNC_RUNNING);
  EXPECT_TRUE(S::SyncReturnConverter(S::ZADAZAV_SYNC_INVALID) == S::ZADAZAV_SYNC_INVALID);
}

TEST(SessionLock, PauseShutdownAndAnEmptySession) {
  testsupport::ScratchDir dir;
  testsupport::EngineSession engine({"--master", dir.Path(), "--slave", dir.Path()});
  ASSERT_TRUE(engine.Ready()) << engine.Problem();
  S::KSyncSessionInfo& session = *engine;

  // paused: the worker waits and comes back paused once woken
  session.Pause(true);
  S::WorkReturn paused = S::ZADAZAV_WORK_NONE;
  std::thread worker([&] { paused = session.ProcessWork(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  session.Pause(false);
  worker.join();
  EXPECT_EQ(paused, S::ZADAZAV_WORK_PAUSED);

  // no root: the walk ends at once
  EXPECT_EQ(session.ProcessWork(), S::ZADAZAV_WORK_COMPLETE);
  EXPECT_TRUE(session.mWork.mComplete);

  EXPECT_FALSE(session.IsShutdownRequested());
  session.RequestShutdownAsyncUnlocked();
  session.RequestShutdownAsyncUnlocked();
  EXPECT_EQ(session.mWork.mShutdown, S::SHUTDOWN_ASYNC);
  EXPECT_TRUE(session.IsShutdownRequested());
}

TEST(SessionLock, ShutdownRequestWithOneWorkerClosesTheWalk) {
  testsupport::ScratchDir dir;
  testsupport::EngineSession engine({"--master", dir.Path(), "--slave", dir.Path()});
  ASSERT_TRUE(engine.Ready()) << engine.Problem();
  S::KSyncSessionInfo& session = *engine;
  int closes = 0;
  session.mSteps.mCompleteManifest = [&closes] {
    ++closes;
    return true;
  };
  session.RequestShutdownAsyncUnlocked();
  EXPECT_EQ(session.ProcessWork(), S::ZADAZAV_WORK_SHUTDOWN);
  EXPECT_EQ(session.mWork.mShutdown, S::SHUTDOWN_COMPLETE);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(session.ProcessWork(), S::ZADAZAV_WORK_SHUTDOWN);
  EXPECT_EQ(closes, 1);
}

}  // namespace
