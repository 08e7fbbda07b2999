// The engine's list of clean-up steps run at the very end of a run, after
// the session and its endpoints are gone.  The entry point makes one list per
// process before the session, hands it to the session (which passes it to the
// Initialize of every endpoint and layer) and destroys it late in teardown.
//
// Contract: steps run last-added first, each exactly once per list; a step
// reports a problem by returning an event, which is fired at once, and the
// remaining steps still run.  Exceptions thrown by a step are not caught.
//
// Threading: no lock; the list belongs to the entry point's thread (filled
// during set-up, shut down after every other thread was joined).
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <stack>

class KEvent;

class KShutdownFnList {
 public:
  // One clean-up step; an empty pointer means nothing to report.
  typedef std::function<std::shared_ptr<KEvent>()> Fn;

  KShutdownFnList() = default;
  // The copy holds copies of the same steps and is independent of `other`.
  KShutdownFnList(const KShutdownFnList& other) = default;
  KShutdownFnList& operator=(const KShutdownFnList&) = delete;
  // Runs whatever steps are still on the list.
  ~KShutdownFnList();

  void Add(Fn fn) { mFns.push(std::move(fn)); }
  bool GetEmpty() const { return mFns.empty(); }

  // Runs and removes every step; true when none returned an event.
  bool Shutdown();

 private:
  std::stack<Fn, std::deque<Fn>> mFns;
};
