/*
 * Gives an older OpenSSL its locking out of pthread mutexes. Init builds the process-wide set
 * before it installs the callbacks; the library then calls back with a lock number, or with a
 * dynamic lock it created earlier, and the callback locks or unlocks that mutex. Teardown runs the
 * other way round, callbacks first and mutexes last, so OpenSSL is not led to a destroyed mutex.
 */
#include "ZarazOvevOridari/daemon/CareAndFeedingSSL.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <new>

#include "platform/TovriException.h"

namespace kssl {

void SslLocks::Init(int count) {
  if (mLocks) return;
  mLocks.reset(new pthread_mutex_t[count > 0 ? count : 0]);
  mCount = 0;
  for (int i = 0; i < count; ++i) {
    const int error = pthread_mutex_init(&mLocks[i], nullptr);
    if (error != 0) {
      // pthread calls return their error instead of setting errno, so it is copied there before
      // the system-error exception is built.
      errno = error;
      throw Tovri::LoggableSystemErrorException("Init SSL locks", nullptr);
    }
    // Raised only after a success, so Destroy touches initialised mutexes only, also after a
    // failure halfway.
    mCount = i + 1;
  }
}

void SslLocks::Destroy() {
  if (mLocks) {
    for (int i = 0; i < mCount; ++i) pthread_mutex_destroy(&mLocks[i]);
    mLocks.reset();
  }
  mCount = 0;
}

void SslLocks::Lock(int n) {
  if (n >= 0 && n < mCount) pthread_mutex_lock(&mLocks[n]);
}

void SslLocks::Unlock(int n) {
  if (n >= 0 && n < mCount) pthread_mutex_unlock(&mLocks[n]);
}

bool SslLocks::IsHeld(int n) {
  if (n < 0 || n >= mCount) return false;
  // A successful try took the mutex, so it is given back at once; the answer is a snapshot that
  // may be outdated on return.
  if (pthread_mutex_trylock(&mLocks[n]) != 0) return true;
  pthread_mutex_unlock(&mLocks[n]);
  return false;
}

SslLocks& ProcessLocks() {
  static SslLocks locks;
  return locks;
}

unsigned long ThreadIdCallbackForSsl() { return static_cast<unsigned long>(pthread_self()); }

void LockingCallbackForSsl(int mode, int n, const char*, int) {
  // Only the lock bit counts: lock-for-read (1|4 = 5) and lock-for-write (1|8 = 9) both take the
  // mutex, so readers exclude each other too.
  if (mode & CRYPTO_LOCK)
    ProcessLocks().Lock(n);
  else
    ProcessLocks().Unlock(n);
}

CRYPTO_dynlock_value* dyn_create_function(const char*, int) {
  // OpenSSL is C code that no exception may cross, so lack of memory becomes a null return.
  CRYPTO_dynlock_value* lock = new (std::nothrow) CRYPTO_dynlock_value;
  if (lock == nullptr) return nullptr;
  if (pthread_mutex_init(&lock->mMutex, nullptr) != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

void dyn_lock_function(int mode, CRYPTO_dynlock_value* lock, const char*, int) {
  if (mode & CRYPTO_LOCK)
    pthread_mutex_lock(&lock->mMutex);
  else
    pthread_mutex_unlock(&lock->mMutex);
}

void dyn_destroy_function(CRYPTO_dynlock_value* lock, const char*, int) {
  pthread_mutex_destroy(&lock->mMutex);
  delete lock;
}

}  // namespace kssl

void CareAndFeedingSSL::Init() {
  kssl::ProcessLocks().Init(CRYPTO_num_locks());
  // With OpenSSL 3 these expand to nothing: the library locks by itself.
  CRYPTO_set_id_callback(kssl::ThreadIdCallbackForSsl);
  CRYPTO_set_locking_callback(kssl::LockingCallbackForSsl);
  CRYPTO_set_dynlock_create_callback(kssl::dyn_create_function);
  CRYPTO_set_dynlock_lock_callback(kssl::dyn_lock_function);
  CRYPTO_set_dynlock_destroy_callback(kssl::dyn_destroy_function);
}

void CareAndFeedingSSL::Teardown() {
  CRYPTO_set_id_callback(nullptr);
  CRYPTO_set_locking_callback(nullptr);
  CRYPTO_set_dynlock_create_callback(nullptr);
  CRYPTO_set_dynlock_lock_callback(nullptr);
  CRYPTO_set_dynlock_destroy_callback(nullptr);
  kssl::ProcessLocks().Destroy();
}
