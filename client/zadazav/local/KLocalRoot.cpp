/*
 * Opens the root directory on first use and keeps a short list of open directories below it.
 * Callers share each descriptor through a shared_ptr, so an entry dropped from the list is closed
 * only when its last holder lets go. Both the root and the list are guarded by one mutex.
 */
#include "zadazav/local/KLocalRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

KLocalDirFd::~KLocalDirFd() {
  if (mFd >= 0) ::close(mFd);
}

KLocalRoot::KLocalRoot(std::string rootPath, size_t cacheSize) : mPath(std::move(rootPath)), mCacheSize(cacheSize) {}

KLocalRoot::DirPtr KLocalRoot::Open(int* err) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRoot) return mRoot;
  }
  // The root path is the administrator's: a symbolic link there is followed.
  const int fd = ::open(mPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return DirPtr();
  }
  // Declared before the lock, so a surplus descriptor is closed after the mutex is released when
  // another thread stored its own first.
  DirPtr opened = std::make_shared<const KLocalDirFd>(fd);
  std::lock_guard<std::mutex> lock(mMutex);
  // Another thread may have opened it meanwhile; keep one.
  if (!mRoot) mRoot = opened;
  return mRoot;
}

KLocalRoot::DirPtr KLocalRoot::Find(const std::string& relative) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (size_t i = 0; i < mCache.size(); ++i) {
    if (mCache[i].first != relative) continue;
    if (i > 0) std::swap(mCache[i], mCache[0]);
    return mCache[0].second;
  }
  return DirPtr();
}

void KLocalRoot::Remember(const std::string& relative, const DirPtr& dir) {
  if (mCacheSize == 0 || !dir) return;
  DirPtr evicted;  // closed after the lock is let go
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& entry : mCache) {
    // A path already listed gets the new descriptor in place, so no path has two entries.
    if (entry.first == relative) {
      evicted = std::move(entry.second);
      entry.second = dir;
      return;
    }
  }
  if (mCache.size() >= mCacheSize) {
    evicted = std::move(mCache.back().second);
    mCache.pop_back();
  }
  mCache.insert(mCache.begin(), std::make_pair(relative, dir));
}

void KLocalRoot::Forget() {
  std::vector<std::pair<std::string, DirPtr>> dropped;
  std::lock_guard<std::mutex> lock(mMutex);
  // The swap leaves the cache empty; the descriptors are released by `dropped`, which outlives the
  // lock.
  dropped.swap(mCache);
}
