// The process-wide registry behind every event: the process name that events
// carry as their source, the logging components (each source file registers
// one by name at start-up and keeps the short id it gets back) with three
// verbosity switches each (v, vv, vvv), the flags the output modules read,
// and the paths of the dictionaries' YAML files and binary caches.
//
// Typical use in a source file that logs:
//
//   static short gEventId = KEventPublisher::_FindOrCreateComponent("sync/session");
//   ...
//   KDEBUG_LOG(KDEBUG_VV_Level, gEventId, "opened " + path);
//
// (KDEBUG_LOG lives in KEvent.h.)
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

// The debug levels; their values are also the debug event codes.
enum KDebugLevelID {
  KDEBUG_V_Level = 0,
  KDEBUG_VV_Level = 1,
  KDEBUG_VVV_Level = 2,
};
constexpr int KDebugLevelCount = 3;

// "KDEBUG_V_Level", "KDEBUG_VV_Level", "KDEBUG_VVV_Level".
extern const char* const KDebugLevelNames[KDebugLevelCount];
// The configuration keys "debug_v", "debug_vv", "debug_vvv".
extern const char* const KDebugKeyNames[KDebugLevelCount];
// Levels a new component gets unless the settings say otherwise: v only.
extern const bool KDebugLevelDefaults[KDebugLevelCount];

class KEventPublisher {
 public:
  static constexpr int kLogMaskSize = 3000;
  // A registration is refused once this many mask bytes are in use (999 components).
  static constexpr int kLogMaskLimit = kLogMaskSize - KDebugLevelCount;

  virtual ~KEventPublisher();
  // Runs once, at the first debug-gate query; returns 0 on success.
  virtual int Initialize();

  // ---- static front ends (create the instance on first use) ----
  static KEventPublisher* _GetInstance();
  // The component's id, registering the name when it is new; 0 when full.
  static short _FindOrCreateComponent(const char* name);
  // The id registered for the name, or -1. Never registers.
  static short _GetComponentId(const std::string& name);
  // The name registered for the id; empty for an unknown id.
  static std::string _GetComponentName(short id);
  static std::string _GetProcessName();
  static void _SetProcessName(const char* name);
  static bool _GetVerbose();
  static void _SetVerbose(bool on);
  static bool _GetStdoutLog();
  static void _SetStdoutLog(bool on);
  static bool _GetFireCounterEnabled();
  static void _SetFireCounterEnabled(bool on);
  // CONFIG_DIR "/" name ".yaml" (".cache"); creates the configuration
  // directory when it is missing.
  static void _GetDictionaryPath(std::string& out, const std::string& name);
  static void _GetCachedDictionaryPath(std::string& out, const std::string& name);
  static void _Tests() {}

  // The debug gate: true only for a debug code (0 v, 1 vv, 2 vvv) whose level
  // is on for the component. Costs no lock and no allocation.
  static bool _ShouldLog(long long code, short componentId) {
    if (code > KDEBUG_VVV_Level || code < 0) return false;
    return _GetInstance()->ShouldLog(code, componentId);
  }
  bool ShouldLog(long long code, short componentId);

  // ---- members (all take mMutex) ----
  short CreateComponent(const std::string& name);
  short FindOrCreateComponent(const std::string& name);
  int InitializeComponent(short id);
  short GetComponentId(const std::string& name);
  std::string GetComponentName(short id);
  // level + 3 * id, held to the bytes in use; -1 when the byte reads as off
  // (negative id, or no component registered yet).
  int GetIndex(KDebugLevelID level, short id);

  std::string GetProcessName();
  void SetProcessName(const std::string& name);
  bool GetVerbose() const { return mVerbose.load(std::memory_order_relaxed); }
  void SetVerbose(bool on);
  bool GetStdoutLog() const { return mStdoutLog.load(std::memory_order_relaxed); }
  void SetStdoutLog(bool on);
  bool GetFireCounterEnabled() const { return mFireCounterEnabled.load(std::memory_order_relaxed); }
  void SetFireCounterEnabled(bool on);

  // ---- switches, for the verbosity settings ----
  // Sets the three switches of a registered component (false for an unknown id).
  bool SetComponentLevels(short id, const bool levels[KDebugLevelCount]);
  bool GetComponentLevel(short id, KDebugLevelID level);
  // The levels new components get; with applyToAll every registered component
  // is set to them as well.
  void SetDefaultLevels(const bool levels[KDebugLevelCount], bool applyToAll);
  void GetDefaultLevels(bool levels[KDebugLevelCount]);
  int GetMaskCount() const { return mMaskCount.load(std::memory_order_acquire); }
  bool IsInitialized() const { return mInitialized.load(std::memory_order_acquire); }

  std::recursive_mutex& Mutex() { return mMutex; }

  // ---- verbosity settings (KEventPublisherSettings.cpp) ----
  // Reads the values of one settings key, appending them; true when the key
  // has a value. The configuration store installs its reader when it comes
  // into being (the store lies above the events); until then there are no
  // settings and the defaults hold.
  using SettingsReader = bool (*)(const std::string& key, std::list<std::string>& values);
  static void _SetSettingsReader(SettingsReader reader);
  // Applies the settings "debug_default", "debug_v", "debug_vv" and
  // "debug_vvv" as the configuration store holds them now (no file is read).
  // The daemon calls it after recalling its "Debug" group and whenever its
  // configuration changes.
  static void _LoadConfig();
  void LoadConfig();
  void InitLogMap();
  // SIGUSR1's handler: it only notes the signal; a watcher thread then
  // applies the settings again.
  static void _SubRequestHandler(int signalNumber);

 protected:
  KEventPublisher();

 private:
  KEventPublisher(const KEventPublisher&) = delete;
  KEventPublisher& operator=(const KEventPublisher&) = delete;
  // Initialize's work: settings, system log, SIGUSR1 (KEventPublisherSettings.cpp).
  int InitializeDebugGate();

  std::recursive_mutex mMutex;
  std::string mProcessName;
  std::map<short, std::string> mComponentNames;
  std::map<std::string, short> mComponentIds;
  // One byte per (component, level): 0 off, 1 on. Read without the lock by the gate.
  std::atomic<uint8_t> mLogMask[kLogMaskSize];
  std::atomic<bool> mStdoutLog{false};
  std::atomic<bool> mVerbose{false};
  std::atomic<bool> mFireCounterEnabled{true};
  bool mDefaultLevels[KDebugLevelCount];
  std::atomic<int> mMaskCount{0};
  std::atomic<bool> mInitialized{false};

  static KEventPublisher* _mInstance;
};
