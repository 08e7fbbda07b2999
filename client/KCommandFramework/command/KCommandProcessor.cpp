#include "KCommandFramework/command/KCommandProcessor.h"

#include <chrono>

#include "platform/kassert.h"

KCommandProcessor* KCommandProcessor::_mInstance = nullptr;
std::shared_mutex KCommandProcessor::_mInstanceMutex;
std::atomic<bool> KCommandProcessor::_mShutdown(false);
std::atomic<bool> KCommandProcessor::_mStopRequested(false);
std::atomic<bool> KCommandProcessor::_mEventPairsWanted(false);
std::recursive_mutex KCommandProcessor::_mTimerLock;
std::condition_variable_any KCommandProcessor::_mTimerCond;
std::thread* KCommandProcessor::_mTimerThread = nullptr;
std::atomic<bool> KCommandProcessor::_mTimerNotified(false);

namespace {
const std::string kAllCommands = "*";

// Commands being processed, by every thread, and by the calling thread (a
// module may process further commands, or end the processor, from within
// one): _Destroy waits for the others before it frees the modules.
std::atomic<int> gInFlight(0);
thread_local int tInFlight = 0;
// How long _Destroy waits for commands other threads are processing (a
// detached worker firing a notice); past it, it goes on as if they were done.
constexpr auto kInFlightWait = std::chrono::seconds(1);

struct InFlight {
  InFlight() { ++tInFlight; }
  ~InFlight() {
    --tInFlight;
    --gInFlight;
  }
};
}  // namespace

void KCommandProcessor::_Init(bool startTimers) {
  std::unique_lock<std::shared_mutex> lock(_mInstanceMutex);
  if (!_mInstance) _mInstance = new KCommandProcessor();
  // Cleared before the timer thread starts: a thread that still saw the last
  // _Destroy's shut-down would end at its first look, and no timer would fire.
  _mShutdown = false;
  _mStopRequested = false;
  if (startTimers && !_mTimerThread) {
    // A processor initialised again after _Destroy gets a working timer thread.
    _mTimerNotified = false;
    _mTimerThread = new std::thread(&KCommandProcessor::_RunCommandTimers);
  }
}

void KCommandProcessor::_RegisterCommandModule(KCommandModule* module, bool callInit) {
  std::shared_lock<std::shared_mutex> lock(_mInstanceMutex);
  if (_mInstance) _mInstance->RegisterCommandModule(module, callInit);
}

bool KCommandProcessor::_Process(const KCommandObject& command) {
  KCommandProcessor* instance;
  {
    // Counted while the lock is held, so a _Destroy that has marked the
    // shut-down sees every call that got past it.
    std::shared_lock<std::shared_mutex> lock(_mInstanceMutex);
    instance = _mShutdown ? nullptr : _mInstance;
    if (instance) ++gInFlight;
  }
  if (!instance) return false;
  const InFlight counted;
  return instance->Process(command);
}

bool KCommandProcessor::_Process(const std::string& commandName) {
  return _Process(KCommandObject(commandName));
}

bool KCommandProcessor::_PublishTestInfo(const KCommandObject& command) {
  return _Process(command);
}

void KCommandProcessor::_Destroy() {
  {
    std::unique_lock<std::shared_mutex> lock(_mInstanceMutex);
    _mShutdown = true;
    std::lock_guard<std::recursive_mutex> timerLock(_mTimerLock);
    if (_mTimerThread) {
      _mTimerNotified = true;
      _mTimerCond.notify_all();
    }
  }
  if (_mTimerThread) {
    _mTimerThread->join();
    delete _mTimerThread;
    _mTimerThread = nullptr;
  }
  // No new command starts now; the modules are freed once those other
  // threads are processing have returned.
  const auto until = std::chrono::steady_clock::now() + kInFlightWait;
  while (gInFlight.load() > tInFlight && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (_mInstance) {
    delete _mInstance;
    _mInstance = nullptr;
  }
}

KCommandProcessor::~KCommandProcessor() { ShutdownCommandModules(); }

bool KCommandProcessor::Process(const KCommandObject& command) {
  if (mHasAllCommandModules) {
    auto all = mModules.find(kAllCommands);
    if (all != mModules.end()) Publish(all, command);
  }
  auto entry = mModules.find(command.mCommandName);
  if (entry == mModules.end()) return false;
  return Publish(entry, command);
}

bool KCommandProcessor::Publish(ModuleMap::iterator entry, const KCommandObject& command) {
  bool result = true;
  for (KCommandModule* module : entry->second)
    if (!module->Process(command)) result = false;
  return result;
}

void KCommandProcessor::RegisterCommandModule(KCommandModule* module, bool callInit) {
  const std::list<std::string> types = module->GetCommandTypes();
  if (types.empty())
    kdesire_fail("!types.empty()", "KClientCommand", 514, "RegisterCommandModule", nullptr);
  module->mRegistrations = static_cast<int32_t>(types.size());
  if (callInit) module->Init();
  for (const std::string& name : types) {
    if (name == kAllCommands) mHasAllCommandModules = true;
    if ((name == kAllCommands || name == "KEvent") && module->ReadsEventPairs()) _mEventPairsWanted = true;
    mModules[name].push_back(module);
  }
}

void KCommandProcessor::ShutdownCommandModules() {
  for (auto& entry : mModules) {
    for (KCommandModule*& module : entry.second) {
      if (!module) continue;
      if (--module->mRegistrations == 0) {
        module->Destroy();
        delete module;
      }
      module = nullptr;
    }
  }
  mModules.clear();
  _mEventPairsWanted = false;
}
