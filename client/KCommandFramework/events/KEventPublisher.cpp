/*
 * Registers named components and decides, per component and debug level, whether a debug line is
 * logged. FindOrCreateComponent gives each name an id and appends one mask byte per level to
 * mLogMask, filled from the default levels. Changes to the tables and the mask are made under
 * mMutex, while ShouldLog reads the mask through atomics alone. The static functions forward to
 * the single instance, which the first caller creates, possibly during static initialisation. The
 * paths of the dictionary files are also built here.
 */
#include "KCommandFramework/events/KEventPublisher.h"

#include <cstdio>

#include "KCommandFramework/events/KFileTreeNotices.h"
#include "KCommandFramework/events/KSessionNotices.h"
#include "KCommandFramework/events/KTimerNotices.h"
#include "platform/dirs/KDirectories.h"

// This array and the two below run in parallel, indexed by level: entry 1 is KDEBUG_VV_Level, with
// key debug_vv, off by default.
const char* const KDebugLevelNames[KDebugLevelCount] = {"KDEBUG_V_Level", "KDEBUG_VV_Level",
                                                        "KDEBUG_VVV_Level"};
const char* const KDebugKeyNames[KDebugLevelCount] = {"debug_v", "debug_vv", "debug_vvv"};
// Holds constants only, so it is ready before any dynamic initialisation and the constructor can
// read it however early it runs.
const bool KDebugLevelDefaults[KDebugLevelCount] = {true, false, false};

KEventPublisher* KEventPublisher::_mInstance = nullptr;

namespace {
// The publisher's own component, for its debug lines.
short gEventId = KEventPublisher::_FindOrCreateComponent("KEventPublisher");
}  // namespace

KEventPublisher::KEventPublisher() {
  for (auto& byte : mLogMask) byte.store(0, std::memory_order_relaxed);
  for (int level = 0; level < KDebugLevelCount; ++level) mDefaultLevels[level] = KDebugLevelDefaults[level];
}

KEventPublisher::~KEventPublisher() {}

// 0 means ready; ShouldLog logs nothing as long as this returns anything else.
int KEventPublisher::Initialize() { return InitializeDebugGate(); }

KEventPublisher* KEventPublisher::_GetInstance() {
  // First called during static initialisation, before any thread exists; the
  // local static makes a concurrent first call safe all the same.
  static KEventPublisher* instance = [] {
    // Nothing here deletes the instance, so it outlasts static destruction. The _Install calls
    // below run while the local static is still being initialised and must not come back to
    // _GetInstance on this thread, which C++ leaves undefined.
    _mInstance = new KEventPublisher();
    // Failures of the file-tree walkers and of the command timers' thread,
    // and what the session manager tells, become events once events exist.
    KFileTreeNotices::_Install();
    KSessionNotices::_Install();
    KTimerNotices::_Install();
    return _mInstance;
  }();
  return instance;
}

short KEventPublisher::_FindOrCreateComponent(const char* name) {
  // A std::string must not be built from null, so a null name becomes the component with the empty
  // name.
  return _GetInstance()->FindOrCreateComponent(name ? name : "");
}
short KEventPublisher::_GetComponentId(const std::string& name) { return _GetInstance()->GetComponentId(name); }
std::string KEventPublisher::_GetComponentName(short id) { return _GetInstance()->GetComponentName(id); }
std::string KEventPublisher::_GetProcessName() { return _GetInstance()->GetProcessName(); }
void KEventPublisher::_SetProcessName(const char* name) { _GetInstance()->SetProcessName(name ? name : ""); }
bool KEventPublisher::_GetVerbose() { return _GetInstance()->GetVerbose(); }
void KEventPublisher::_SetVerbose(bool on) { _GetInstance()->SetVerbose(on); }
bool KEventPublisher::_GetStdoutLog() { return _GetInstance()->GetStdoutLog(); }
void KEventPublisher::_SetStdoutLog(bool on) { _GetInstance()->SetStdoutLog(on); }
bool KEventPublisher::_GetFireCounterEnabled() { return _GetInstance()->GetFireCounterEnabled(); }
void KEventPublisher::_SetFireCounterEnabled(bool on) { _GetInstance()->SetFireCounterEnabled(on); }

namespace {
// The YAML file and its cache differ only in the suffix and so lie side by side: "event_dict"
// gives event_dict.yaml and event_dict.cache in the configuration directory.
void DictionaryPath(std::string& out, const std::string& name, const char* suffix) {
  std::string path;
  KUtilities::GetConfigDirectory(path);
  KUtilities::AppendDirectory(path, name, '/');
  path += suffix;
  // An application directory inside the private folder (an `appdir` install,
  // a test home) must not leave that folder open.
  KUtilities::MakeDirectoryInPrivateFolder(path, 022, true);
  out = path;
}
}  // namespace

void KEventPublisher::_GetDictionaryPath(std::string& out, const std::string& name) {
  DictionaryPath(out, name, ".yaml");
}
void KEventPublisher::_GetCachedDictionaryPath(std::string& out, const std::string& name) {
  DictionaryPath(out, name, ".cache");
}

bool KEventPublisher::ShouldLog(long long code, short componentId) {
  // Only the debug level codes pass; for notices and variants the answer is false.
  if (code < 0 || code > KDEBUG_VVV_Level) return false;
  if (!mInitialized.load(std::memory_order_acquire) && Initialize() != 0) return false;
  // Same rule as GetIndex, without the lock: the bytes of a component are
  // written before the count that publishes them.
  const int count = mMaskCount.load(std::memory_order_acquire);
  if (componentId < 0 || count <= 0) return false;
  // Each component owns a run of KDebugLevelCount bytes. With three levels, level 1 of component 2
  // is byte 1 + 3 * 2 = 7. An index past the end uses the last byte in use: with 6 bytes, 7
  // becomes 5.
  int index = static_cast<int>(code) + KDebugLevelCount * componentId;
  if (index >= count) index = count - 1;
  return mLogMask[index].load(std::memory_order_relaxed) != 0;
}

short KEventPublisher::CreateComponent(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A full mask gives id 0, which is also the first component's id, so the caller then shares that
  // component's levels. The name is not recorded, and a later call tries again.
  if (mMaskCount.load(std::memory_order_relaxed) >= kLogMaskLimit) {
    std::fputs("Component log mask is full!", stderr);
    return 0;
  }
  // Ids count up from 0 and none is removed here, which keeps component n at byte KDebugLevelCount
  // * n of the mask. The name has to be entered before InitializeComponent, which refuses unknown
  // ids.
  const short id = static_cast<short>(mComponentNames.size());
  mComponentNames[id] = name;
  mComponentIds[name] = id;
  if (InitializeComponent(id) != 0) {
    std::fputs("Unable to initialize component", stderr);
    return 0;
  }
  return id;
}

short KEventPublisher::FindOrCreateComponent(const std::string& name) {
  // Held across search and creation, so two threads asking for the same new name get the same id.
  // CreateComponent and InitializeComponent lock it again, hence the recursive mutex.
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto found = mComponentIds.find(name);
  if (found != mComponentIds.end()) return found->second;
  return CreateComponent(name);
}

int KEventPublisher::InitializeComponent(short id) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mComponentNames.count(id)) {
    std::fputs("Invalid component ID.", stderr);
    return -1;
  }
  // Bytes are appended at the end whatever the id is. This fits the id only when each component is
  // initialised once and in id order, as CreateComponent does.
  const int base = mMaskCount.load(std::memory_order_relaxed);
  for (int level = 0; level < KDebugLevelCount; ++level)
    mLogMask[base + level].store(mDefaultLevels[level] ? 1 : 0, std::memory_order_relaxed);
  mMaskCount.store(base + KDebugLevelCount, std::memory_order_release);
  return 0;
}

short KEventPublisher::GetComponentId(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto found = mComponentIds.find(name);
  // -1 for an unknown name, because 0 is a real id; nothing is created here.
  return found == mComponentIds.end() ? -1 : found->second;
}

std::string KEventPublisher::GetComponentName(short id) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto found = mComponentNames.find(id);
  return found == mComponentNames.end() ? std::string() : found->second;
}

// -1 comes back only for a negative id or while no component exists; an id that is too large gets
// the last byte, as in ShouldLog.
int KEventPublisher::GetIndex(KDebugLevelID level, short id) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const int count = mMaskCount.load(std::memory_order_relaxed);
  if (id < 0 || count <= 0) return -1;
  int index = static_cast<int>(level) + KDebugLevelCount * id;
  return index >= count ? count - 1 : index;
}

std::string KEventPublisher::GetProcessName() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mProcessName;
}
void KEventPublisher::SetProcessName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mProcessName = name;
}
void KEventPublisher::SetVerbose(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mVerbose.store(on, std::memory_order_relaxed);
}
void KEventPublisher::SetStdoutLog(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mStdoutLog.store(on, std::memory_order_relaxed);
}
void KEventPublisher::SetFireCounterEnabled(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mFireCounterEnabled.store(on, std::memory_order_relaxed);
}

bool KEventPublisher::SetComponentLevels(short id, const bool levels[KDebugLevelCount]) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Unknown ids are refused here and not moved to the last byte, so a wrong id cannot change
  // another component's levels.
  if (!mComponentNames.count(id)) return false;
  for (int level = 0; level < KDebugLevelCount; ++level)
    mLogMask[KDebugLevelCount * id + level].store(levels[level] ? 1 : 0, std::memory_order_relaxed);
  return true;
}

bool KEventPublisher::GetComponentLevel(short id, KDebugLevelID level) {
  const int index = GetIndex(level, id);
  // Because GetIndex limits the index, an id beyond the last component reports that component's
  // highest level.
  return index >= 0 && mLogMask[index].load(std::memory_order_relaxed) != 0;
}

void KEventPublisher::SetDefaultLevels(const bool levels[KDebugLevelCount], bool applyToAll) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (int level = 0; level < KDebugLevelCount; ++level) mDefaultLevels[level] = levels[level];
  // Without applyToAll the new defaults reach only components created from now on; those already
  // registered keep their bytes.
  if (!applyToAll) return;
  for (auto& component : mComponentNames) SetComponentLevels(component.first, levels);
}

void KEventPublisher::GetDefaultLevels(bool levels[KDebugLevelCount]) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // The array parameter is a plain pointer in C++, so the caller must provide room for
  // KDebugLevelCount entries.
  for (int level = 0; level < KDebugLevelCount; ++level) levels[level] = mDefaultLevels[level];
}
