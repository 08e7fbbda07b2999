// The debug gate's switches: the verbosity settings from the configuration
// store (through the reader it installed), applied at the first gate query
// and again on SIGUSR1 or _LoadConfig.
//
// Lock order: the configuration store's lock may be held while the
// publisher's is taken, never the reverse. The settings are therefore read
// from the store before mMutex is taken.
#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <string>

#include "KCommandFramework/debug/KDebugSignal.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace {

// 0 not started, 1 running, 2 done.
std::atomic<int> gGateState{0};

std::atomic<KEventPublisher::SettingsReader> gSettingsReader{nullptr};

bool ReadSetting(const std::string& key, std::list<std::string>& values) {
  const KEventPublisher::SettingsReader reader = gSettingsReader.load();
  return reader && reader(key, values);
}

// Runs on the watcher thread after a SIGUSR1.
void ReloadAfterSignal() {
  static const short id = KEventPublisher::_FindOrCreateComponent("KEventPublisher");
  KDEBUG_LOG(KDEBUG_VV_Level, id, "Received SIGUSR1, reloading configuration file...");
  KEventPublisher::_GetInstance()->LoadConfig();
}

void LevelsUpTo(int level, bool levels[KDebugLevelCount]) {
  for (int i = 0; i < KDebugLevelCount; ++i) levels[i] = i <= level;
}

}  // namespace

int KEventPublisher::InitializeDebugGate() {
  int expected = 0;
  // Only the first query does the work; a query that comes in meanwhile (from
  // another thread, or from the work itself) sees the switches as they are.
  if (!gGateState.compare_exchange_strong(expected, 1)) return 0;
  InitLogMap();
  ::openlog("KDEBUG", LOG_PID, LOG_LOCAL0);
  KDebugSignal::_EnsureWatcher(ReloadAfterSignal);
  if (!KDebugSignal::_Route(&KEventPublisher::_SubRequestHandler))
    std::fputs("Logger Error: Failed to route SIGUSR1 to configuration callback.", stderr);
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mInitialized.store(true, std::memory_order_release);
  }
  gGateState.store(2);
  return 0;
}

void KEventPublisher::InitLogMap() { LoadConfig(); }

void KEventPublisher::_SetSettingsReader(SettingsReader reader) { gSettingsReader.store(reader); }

void KEventPublisher::_LoadConfig() {
  KEventPublisher* publisher = _GetInstance();
  // After a fork the child has no watcher thread; start it again.
  if (publisher->IsInitialized()) KDebugSignal::_EnsureWatcher(ReloadAfterSignal);
  publisher->LoadConfig();
}

void KEventPublisher::_SubRequestHandler(int) { KDebugSignal::_Notify(); }

void KEventPublisher::LoadConfig() {
  std::list<std::string> defaults;
  const bool haveDefault = ReadSetting("debug_default", defaults);
  const std::string defaultLevel = haveDefault ? defaults.front() : std::string();
  std::list<std::string> names[KDebugLevelCount];
  bool have[KDebugLevelCount];
  for (int level = 0; level < KDebugLevelCount; ++level) have[level] = ReadSetting(KDebugKeyNames[level], names[level]);

  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (haveDefault) {
    int level = 0;
    for (int i = 0; i < KDebugLevelCount; ++i)
      if (defaultLevel == KDebugKeyNames[i]) level = i;
    bool levels[KDebugLevelCount];
    LevelsUpTo(level, levels);
    SetDefaultLevels(levels, true);
  }
  for (int level = 0; level < KDebugLevelCount; ++level) {
    if (!have[level]) continue;
    bool levels[KDebugLevelCount];
    LevelsUpTo(level, levels);
    for (const std::string& name : names[level]) {
      const short id = FindOrCreateComponent(name);
      if (GetComponentName(id) != name) continue;  // the registry is full
      SetComponentLevels(id, levels);
      std::printf("Log level for '%s' set to '%s'\n", name.c_str(), KDebugLevelNames[level]);
    }
  }
  std::fflush(stdout);
}
