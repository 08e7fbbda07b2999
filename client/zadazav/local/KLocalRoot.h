// The root directory of one local endpoint, held open for the endpoint's
// life, and the directories below it that the endpoint's sessions have
// resolved lately.
//
// KLocalAnchor resolves every path below the root from this descriptor
// instead of opening the root path again for each call.  The root is opened
// on first use (the engine may create it during the run); a failed open is
// not remembered, so a root made later is found by the next call.
//
// Directory cache: the engine works through one folder at a time, so the
// last few directories resolved beneath the root are kept open, keyed by
// their path below it.  A cached descriptor names the directory that was
// resolved beneath the root (never through a symbolic link); if somebody
// renames that directory while the run works in it, the run's calls follow
// it to its new place rather than to whatever now stands at the old name.
// Renames and directory removals made through the endpoint empty the cache,
// so the endpoint's own changes are always seen.
//
// Threading: every member may be called from any thread (one mutex, held
// only to look up or store a descriptor, never across a system call other
// than the close of an evicted entry).  Secrets: none.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One open directory descriptor, closed when the last holder lets it go.
class KLocalDirFd {
 public:
  explicit KLocalDirFd(int fd) : mFd(fd) {}
  ~KLocalDirFd();
  KLocalDirFd(const KLocalDirFd&) = delete;
  KLocalDirFd& operator=(const KLocalDirFd&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

class KLocalRoot {
 public:
  typedef std::shared_ptr<const KLocalDirFd> DirPtr;

  // `rootPath` ends in '/' (or is empty: an endpoint without a root).
  // `cacheSize` directories below the root are kept open (0: none).
  explicit KLocalRoot(std::string rootPath, size_t cacheSize = kDefaultCacheSize);

  const std::string& GetPath() const { return mPath; }
  // The root's descriptor; empty with *err set when it cannot be opened.
  DirPtr Open(int* err);
  // The cached descriptor of the directory `relative` (names joined by '/',
  // no "." or ".." parts), or empty.
  DirPtr Find(const std::string& relative);
  void Remember(const std::string& relative, const DirPtr& dir);
  // Drops every cached directory (the root stays open).
  void Forget();

  enum { kDefaultCacheSize = 8 };

 private:
  const std::string mPath;
  const size_t mCacheSize;
  std::mutex mMutex;
  DirPtr mRoot;
  // Most recently used first.
  std::vector<std::pair<std::string, DirPtr>> mCache;
};
