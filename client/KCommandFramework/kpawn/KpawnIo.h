// The daemon's registry of child-output handlers. It holds one prototype
// handler per name; for each task process that names a handler it clones the
// prototype, creates the clone's pipes, gives the caller the ends meant for
// the child and starts one reader thread that runs the clone's pump
// (KpawnHandlerBase::HandlePipes). Quiescing interrupts and joins that
// thread, so the handler's Quiesced() has finished when it returns, and
// closes the pipes.
//
// Service set-up (once, before the scheduler starts):
//
//   KpawnIo::_ActivateSingleton();
//   KpawnIo::_RegisterHandler(KpawnZadazav::kName, std::make_unique<KpawnZadazav>());
//   ... the other handlers, each under its name ...
//   std::atexit(&KpawnIo::_Thunderstrike);   // exit never waits for readers
//
// and at shut-down, after the scheduler has stopped: _DeactivateSingleton().
//
// Job runner, for a task whose "stdio" setting is "NAME" or "NAME:LABEL":
//
//   int in = -1, out = -1, err = -1;
//   KpawnIo::_ActivateHandler(name, key, sessionId, jobHashId, taskHashId, label, in, out, err);
//   ... start the child: stdin /dev/null, stdout `out`, stderr `err`
//       (/dev/null for a -1); the descriptors are close-on-exec, so the
//       child gets them only through dup2 ...
//   KpawnIo::_ChildStarted(key);   // the parent's copies of the child's ends go
//   ... the child ends (or is killed, or could not be started) ...
//   KpawnIo::_QuiesceHandler(key);
//
// The key is the task's hash id: one activation per key. After the child has
// exited, _QuiesceHandler delivers every line the child wrote, its last
// unterminated line included, and returns in about the time the handler
// takes for them. A child that keeps its streams open (say, through a
// process it left behind) holds a quiescing up to the pump's 500 ms wait
// plus what it still reads; then the rest is dropped. Without _ChildStarted
// the pump never sees end of file: complete lines are still delivered, the
// unterminated last one is not.
//
// A refused activation (no registry, an unregistered name, a key already
// active) is silent; the caller sees -1 in every output (without a registry
// the outputs are left as the caller set them). A failure to clone or to
// start the reader thread is thrown to the caller; the registry's lock is
// released, and an activation whose thread did not start stays kept until it
// is quiesced.
//
// Debug lines (component "KpawnIo", level vvv) name the child's three
// descriptors on activation and quiescing, on the caller's thread.
//
// Threading: every member operation holds the registry's lock for its whole
// run, also while a quiescing waits for the reader thread; so activations and
// quiescings are serialised, and a handler's callbacks (on the reader thread)
// must never call the registry. Lock order: the instance lock before the
// registry's lock. Secrets: none; the handlers pass lines on unchanged.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandlerBase.h"

namespace boost {
class thread;
}

class KpawnIo {
 public:
  // One activation: the clone serving the child, its reader thread (none
  // before it started and after it was joined or forgotten), and the child's
  // descriptor numbers as they were handed out.
  struct HandlerBucket {
    HandlerBucket();
    HandlerBucket(HandlerBucket&&) noexcept;
    ~HandlerBucket();

    std::shared_ptr<KpawnHandlerBase> mHandler;
    std::unique_ptr<boost::thread> mThread;
    int mChildIn = KpawnHandlerBase::InvalidPipe;
    int mChildOut = KpawnHandlerBase::InvalidPipe;
    int mChildErr = KpawnHandlerBase::InvalidPipe;
  };

  // What a reader thread runs: makes the session active, runs the pump,
  // closes the descriptors. Holds the clone alive while the thread runs.
  struct RunHandler {
    std::shared_ptr<KpawnHandlerBase> mHandler;
    uint64_t mSessionId;
    void operator()() const;
  };

  // ---- front ends: each works on its own copy of the singleton reference;
  // without a registry they do nothing (_StronglyQuiescent gives false) ----

  // Creates the registry when none exists.
  static void _ActivateSingleton();
  // Drops the singleton; the registry is destroyed when its last user is done:
  // it quiesces every activation, then deletes the prototypes.
  static void _DeactivateSingleton();
  // The registry owns the prototype; a name registered again gets the new one.
  static void _RegisterHandler(const std::string& name, std::unique_ptr<KpawnHandlerBase> prototype);
  static void _UnregisterHandler(const std::string& name);
  // Sets the outputs (and *inWrite, when given) to -1, then activates a clone
  // of `name` under `key`, its reader thread in session `sessionId`, and puts
  // the child's input read end, output write end and error write end (and the
  // parent's input write end) in the outputs.
  static void _ActivateHandler(const std::string& name, const std::string& key, uint64_t sessionId,
                               const std::string& jobHashId, const std::string& taskHashId,
                               const std::string& label, int& in, int& out, int& err, int* inWrite = nullptr);
  // Closes the handler's copies of the child's three ends once the child
  // holds its own, so its exit shows as end of file. Unknown keys are ignored.
  static void _ChildStarted(const std::string& key);
  // Quiesces the activation under `key` and removes it; returns after its
  // Quiesced() has run. Unknown keys (the empty one too) are ignored.
  static void _QuiesceHandler(const std::string& key);
  // True while a registry exists: activations under different keys are
  // independent, so tasks with handlers may run side by side.
  static bool _StronglyQuiescent();
  // Forgets the reader threads of all activations (they run on unobserved),
  // so that the registry's destruction at process exit does not wait for
  // them. A plain function, for std::atexit.
  static void _Thunderstrike();
  // The singleton reference (empty when none), taken under the instance lock.
  static std::shared_ptr<KpawnIo> Instance();

  ~KpawnIo();
  KpawnIo(const KpawnIo&) = delete;
  KpawnIo& operator=(const KpawnIo&) = delete;

  // ---- members of the same names (each under the registry's lock) ----
  void RegisterHandler(const std::string& name, std::unique_ptr<KpawnHandlerBase> prototype);
  void UnregisterHandler(const std::string& name);
  void ActivateHandler(const std::string& name, const std::string& key, uint64_t sessionId,
                       const std::string& jobHashId, const std::string& taskHashId, const std::string& label,
                       int& in, int& out, int& err, int* inWrite);
  void ChildStarted(const std::string& key);
  void QuiesceHandler(const std::string& key);
  bool StronglyQuiescent() const { return true; }
  void Thunderstrike();

 private:
  KpawnIo();

  // Interrupts and joins the bucket's thread (unless forgotten), then closes
  // the clone's descriptors. The caller holds mLock and keeps the map entry.
  void QuiesceHandler(HandlerBucket& bucket);
  void QuiesceAllHandlers();

  std::mutex mLock;
  std::map<std::string, std::unique_ptr<KpawnHandlerBase>> mPrototypes;
  std::map<std::string, HandlerBucket> mActive;
};
