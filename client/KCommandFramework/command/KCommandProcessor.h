// The process-wide command processor: hands each command object synchronously
// to the modules registered for it — first the "*" modules, then those of the
// command's name, in registration order — on the calling thread, with no lock
// of its own held while modules run. It owns the registered modules and the
// command timers, which share its start-up and shut-down.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"

class KCommandProcessor {
 public:
  // One command timer (KCommandTimer.h, with the timer operations).
  class KCommandTimer;
  using ModuleList = std::list<KCommandModule*>;
  using ModuleMap = std::map<std::string, ModuleList>;
  using TimerList = std::list<std::shared_ptr<KCommandTimer>>;

  // Creates the singleton when there is none; with `startTimers` starts the
  // timer thread unless it runs already. Clears the shutdown flag.
  static void _Init(bool startTimers);
  // Registers a heap-allocated module (ownership passes to the processor);
  // without a running processor nothing happens.
  static void _RegisterCommandModule(KCommandModule* module, bool callInit);
  // Dispatches a command; false when the processor doesn't run, when no module
  // is registered for the name, or when one of them returned false.
  static bool _Process(const KCommandObject& command);
  static bool _Process(const std::string& commandName);
  static bool _PublishTestInfo(const KCommandObject& command);
  // Whether a registered module that gets "KEvent" commands (by that name
  // or "*") reads their pairs (KCommandModule::ReadsEventPairs).
  static bool _EventPairsWanted() { return _mEventPairsWanted.load(std::memory_order_acquire); }
  // Refuses further work, ends the timer thread, destroys modules and singleton.
  // Call after every thread that dispatches has stopped.
  static void _Destroy();
  // The process is stopping (the daemon's shut-down asks first of all):
  // long work that may be given up without harm, such as storing a
  // configuration answer, asks _StopRequested as it goes and gives up, so
  // the shut-down never waits on it. Commands are still processed until
  // _Destroy. _Init clears the request.
  static void _RequestStop() { _mStopRequested.store(true, std::memory_order_release); }
  static bool _StopRequested() { return _mStopRequested.load(std::memory_order_acquire); }

  // --- Command timers (KCommandTimer.cpp) ---
  static bool _UpsertCommandTimer(int32_t interval, int32_t fuzz, const std::string& name,
                                  const KCommandObject::DataMap& data, bool merge, bool once,
                                  int32_t stopAfter, int32_t dropAfter, bool rearm,
                                  bool bumpOnly);
  static void _UpsertCommandTimer(int32_t interval, const std::string& name, bool rearm);
  static bool _UpsertCommandTimer(int32_t interval, const std::string& name,
                                  const KCommandObject::DataMap& data, bool rearm);
  static void _UpsertCommandTimerOnce(int32_t interval, const std::string& name, bool rearm);
  static bool _UpsertCommandTimerOnce(int32_t interval, const std::string& name,
                                      const KCommandObject::DataMap& data, bool rearm);
  static bool _UpsertCommandTimerOnceMergeData(int32_t interval, const std::string& name,
                                               const KCommandObject::DataMap& data, bool rearm);
  static void _UpsertCommandTimerFuzzy(int32_t interval, int32_t fuzz, const std::string& name,
                                       bool rearm);
  static bool _UpsertCommandTimerFuzzyLimited(int32_t interval, int32_t fuzz,
                                              const std::string& name,
                                              const KCommandObject::DataMap& data,
                                              int32_t stopAfter, int32_t dropAfter, bool rearm);
  static void _BumpExtantCommandTimer(int32_t interval, const std::string& name);
  static bool _DeleteCommandTimer(const std::string& name);
  // Body of the timer thread started by _Init(true): publishes due timers
  // once a second until _Destroy sets _mTimerNotified.
  static void _RunCommandTimers();
  // A command module that throws while a timer fires does not end the timer
  // thread: the failure ("timer NAME" and the exception's text) is filed,
  // and handed to the reporter that the event publisher installs when it
  // comes into being (events/KTimerNotices.h: the events lie above the
  // processor); none before.
  using FailureReporter = void (*)(const std::string& where, const std::string& text, const char* file, int line);
  static void _SetFailureReporter(FailureReporter reporter);

  // Instance operations.
  bool Process(const KCommandObject& command);
  bool Publish(ModuleMap::iterator entry, const KCommandObject& command);
  void RegisterCommandModule(KCommandModule* module, bool callInit);
  void ShutdownCommandModules();

  TimerList mTimers;        // guarded by _mTimerLock, in creation order
  ModuleMap mModules;       // written only during start-up
  bool mHasAllCommandModules = false;

  static KCommandProcessor* _mInstance;
  static std::shared_mutex _mInstanceMutex;
  static std::atomic<bool> _mShutdown;
  static std::atomic<bool> _mStopRequested;
  static std::atomic<bool> _mEventPairsWanted;
  static std::recursive_mutex _mTimerLock;
  static std::condition_variable_any _mTimerCond;
  static std::thread* _mTimerThread;
  static std::atomic<bool> _mTimerNotified;

 private:
  KCommandProcessor() = default;
  ~KCommandProcessor();
  KCommandProcessor(const KCommandProcessor&) = delete;
  KCommandProcessor& operator=(const KCommandProcessor&) = delete;
};
