// The lock set and callbacks the daemon offers OpenSSL (OpenSSL 3 ignores
// their installation, so they are tested directly): numbers outside the set
// are ignored, a second Init keeps the first set, Teardown is harmless when
// repeated, dynamic locks lock and go away.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <pthread.h>

#include "ZarazOvevOridari/daemon/CareAndFeedingSSL.h"

namespace {

TEST(SslLocks, NumbersOutsideTheSetAreIgnored) {
  kssl::SslLocks locks;
  for (int n : {-1, 0, 3}) {
    locks.Lock(n);  // before Init: no set, nothing happens
    EXPECT_FALSE(locks.IsHeld(n));
  }
  locks.Init(3);
  EXPECT_EQ(locks.Count(), 3);
  locks.Lock(1);
  EXPECT_TRUE(locks.IsHeld(1));
  EXPECT_FALSE(locks.IsHeld(0));
  locks.Lock(-1);
  locks.Lock(3);
  locks.Unlock(7);
  locks.Unlock(1);
  EXPECT_FALSE(locks.IsHeld(1));

  locks.Init(5);  // keeps the first set
  EXPECT_EQ(locks.Count(), 3);
  locks.Destroy();
  locks.Destroy();
  EXPECT_EQ(locks.Count(), 0);
  locks.Lock(0);
  EXPECT_FALSE(locks.IsHeld(0));
}

TEST(SslLocks, CallbacksUseTheProcessSetUntilTeardown) {
  CareAndFeedingSSL::Init();
  kssl::SslLocks& locks = kssl::ProcessLocks();
  ASSERT_EQ(locks.Count(), CRYPTO_num_locks());
  kssl::LockingCallbackForSsl(CRYPTO_LOCK | CRYPTO_WRITE, 0, __FILE__, __LINE__);
  EXPECT_TRUE(locks.IsHeld(0));
  kssl::LockingCallbackForSsl(CRYPTO_UNLOCK | CRYPTO_WRITE, 0, __FILE__, __LINE__);
  EXPECT_FALSE(locks.IsHeld(0));
  EXPECT_EQ(kssl::ThreadIdCallbackForSsl(), static_cast<unsigned long>(pthread_self()));

  CareAndFeedingSSL::Teardown();
  CareAndFeedingSSL::Teardown();
  EXPECT_EQ(locks.Count(), 0);
  kssl::LockingCallbackForSsl(CRYPTO_LOCK, 0, __FILE__, __LINE__);  // a late call does nothing
  EXPECT_FALSE(locks.IsHeld(0));
}

TEST(SslLocks, DynamicLocksLockAndAreReleased) {
  CRYPTO_dynlock_value* lock = kssl::dyn_create_function(__FILE__, __LINE__);
  ASSERT_NE(lock, nullptr);
  kssl::dyn_lock_function(CRYPTO_LOCK, lock, __FILE__, __LINE__);
  EXPECT_NE(pthread_mutex_trylock(&lock->mMutex), 0);
  kssl::dyn_lock_function(CRYPTO_UNLOCK, lock, __FILE__, __LINE__);
  EXPECT_EQ(pthread_mutex_trylock(&lock->mMutex), 0);
  pthread_mutex_unlock(&lock->mMutex);
  kssl::dyn_destroy_function(lock, __FILE__, __LINE__);  // leak checkers see nothing left
}

}  // namespace
