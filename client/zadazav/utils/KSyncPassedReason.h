// The reason text that a session operation passes on to the operations it
// calls: the text it received followed by its own trace entry (see
// KSYNC_TRACE in session/KSyncSession.h).  Every change of every item takes
// such a text while item notes are on, so building it must not allocate.
//
// Operations nest, so each thread keeps one buffer per nesting depth and
// reuses it: a reason made at depth N lives in the thread's buffer N until
// the object that made it goes out of scope, and the next reason made at the
// same depth overwrites it.  Beyond the pooled depths an object keeps its
// own text.  With notes off the text is empty and nothing is copied.
//
// Contract: use it as a named local (or as a call argument) and never keep a
// reference to its text beyond its scope.  Objects of one thread must end in
// the reverse order of their making, as locals and temporaries do.
//
// Threading: the buffers are per thread; an object belongs to the thread
// that made it.  Holds no secrets (trace entries and the callers' reasons).
#pragma once
#include <cstddef>
#include <string>

class KSyncPassedReason {
 public:
  KSyncPassedReason(bool on, const std::string& reason, const char* trace);
  ~KSyncPassedReason();
  KSyncPassedReason(const KSyncPassedReason&) = delete;
  KSyncPassedReason& operator=(const KSyncPassedReason&) = delete;

  const std::string& Get() const { return *mText; }
  operator const std::string&() const { return *mText; }  // NOLINT: passed where a reason text is taken

 private:
  const std::string* mText;
  std::string mOwn;  // the text beyond the pooled depths
  size_t mDepth;     // the depth this object took; restored when it ends
  bool mPooled;
};
