// The thread callbacks that OpenSSL may ask of a threaded program: a thread id
// and a set of mutexes (static and dynamic locks). The daemon installs them
// once during start-up, before the service threads exist, and removes them
// during shut-down, after the service has been taken down. OpenSSL 3 manages
// its own locking and ignores the installation, so today they only matter
// for an older library; the lock set itself works either way.
//
// Threading: Init and Teardown run on the main thread while no other thread
// uses OpenSSL; the callbacks run on any thread and read the lock set without
// a lock of their own. A lock number outside the set is ignored, so calls
// before Init or after Teardown take no lock and do no harm. Secrets: none.
#pragma once
#include <pthread.h>

#include <memory>

// A dynamic lock handed to OpenSSL: one mutex, owned by OpenSSL between its
// create and destroy callbacks.
struct CRYPTO_dynlock_value {
  pthread_mutex_t mMutex;
};

class CareAndFeedingSSL {
 public:
  // Builds the lock set and installs the five callbacks (thread id, locking,
  // dynamic create, lock, destroy). Throws Tovri::LoggableSystemErrorException
  // ("Init SSL locks") when a mutex cannot be initialised; no callback is then
  // installed.
  static void Init();
  // Installs null callbacks and releases the lock set. Never fails; harmless
  // when repeated or without Init.
  static void Teardown();
};

namespace kssl {

// The static locks: an array of mutexes of which the first `count` are usable.
class SslLocks {
 public:
  SslLocks() = default;
  ~SslLocks() { Destroy(); }
  SslLocks(const SslLocks&) = delete;
  SslLocks& operator=(const SslLocks&) = delete;

  // Builds `count` mutexes unless a set exists (a second Init keeps the
  // first). When mutex i fails, the count becomes i and the loggable
  // exception is thrown; the set stays until Destroy.
  void Init(int count);
  // Destroys the usable mutexes and frees the set; a second call does nothing.
  void Destroy();
  // Lock or unlock mutex n; any n outside 0..count-1 is ignored.
  void Lock(int n);
  void Unlock(int n);
  int Count() const { return mCount; }
  // Whether mutex n is held (by anyone); false outside the set. For tests.
  bool IsHeld(int n);

 private:
  std::unique_ptr<pthread_mutex_t[]> mLocks;
  int mCount = 0;
};

// The process's lock set, used by the callbacks.
SslLocks& ProcessLocks();

// The callbacks, with the signatures OpenSSL prescribes (file and line unused).
unsigned long ThreadIdCallbackForSsl();
void LockingCallbackForSsl(int mode, int n, const char* file, int line);
CRYPTO_dynlock_value* dyn_create_function(const char* file, int line);
void dyn_lock_function(int mode, CRYPTO_dynlock_value* lock, const char* file, int line);
void dyn_destroy_function(CRYPTO_dynlock_value* lock, const char* file, int line);

}  // namespace kssl
