// The reason text that a session operation passes on to the operations it
// calls: the text it received followed by its own trace entry (see
// KSYNC_TRACE in session/KSyncSession.h).  Every change of every item takes
// such a text while item notes are on, and the notes keep it, so neither
// passing it on nor keeping it may cost an allocation per item.
//
// The texts are few (the chains of calls that lead to a change), so they are
// interned: each text is made once per process and kept until the process
// ends, and the next time the same chain passes a reason on, it finds the
// text by the received text's address and its own trace entry.  The notes
// keep the address (_Interned).  Past a bound on the interned texts (callers
// that put names or numbers in their reasons) a reason is built in a
// per-thread buffer of its nesting depth, which the next reason at the same
// depth reuses.  With notes off the text is empty and nothing is done.
//
// Contract: the trace entry is a string literal (its address identifies it).
// Use an object as a named local or as a call argument and never keep a
// reference to its text beyond its scope.  Objects of one thread end in the
// reverse order of their making, as locals and temporaries do.
//
// Threading: the interned texts are shared (a mutex guards their table, each
// thread keeps a cache of what it looked up); the buffers are per thread and
// an object belongs to the thread that made it.  Holds no secrets (trace
// entries and the callers' reasons).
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

  // An interned text equal to `text`, which lives until the process ends;
  // null past the bound on interned texts.
  static const std::string* _Interned(const std::string& text);

 private:
  const std::string* mText;
  std::string mOwn;  // the text beyond the pooled depths
  size_t mDepth;     // the depth this object took; restored when it ends
  bool mPooled;
};
