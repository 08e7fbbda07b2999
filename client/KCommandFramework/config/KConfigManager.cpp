// The configuration store's singleton, its key store and its groups. The node
// operations are in KConfigManagerNodes.cpp.
#include "KCommandFramework/config/KConfigManager.h"

#include <utility>
#include <vector>

#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/config/KYamlDetail.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/crypto/KScramble.h"

const char* const KConfigManager::kClientVersion = "6.0.1610";

KConfigManager* KConfigManager::_mInstance = nullptr;

namespace {
// The store raises no events of its own; registering makes it known to the
// publisher (and to the verbosity settings) under its name.
const short gEventId = KEventPublisher::_FindOrCreateComponent("ConfigManager");

const char* const kSensitiveKeys[] = {"system_key", "pass", "sync_pass", "restore_pass", "runasp",
                                      "dataapi_token"};

std::string Prefixed(const std::string& prefix, const std::string& key) { return prefix + "_" + key; }
}  // namespace

KConfigManager::KConfigManager() { mKeys.emplace("client_version", kClientVersion); }

std::recursive_mutex& KConfigManager::InstanceMutex() {
  // Built on first use (possibly during another file's static initialisation)
  // and never destroyed, so threads still running at exit can use it.
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

KConfigManager::Hold KConfigManager::_Hold() { return Hold(InstanceMutex()); }

KConfigManager& KConfigManager::Instance() {
  if (!_mInstance) {
    _mInstance = new KConfigManager();
    // The event publisher's verbosity settings are keys of this store.
    KEventPublisher::_SetSettingsReader([](const std::string& key, StringList& values) { return _Get(key, values); });
  }
  return *_mInstance;
}

// ---- reading keys ----

bool KConfigManager::_Have(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  return Instance().mKeys.count(key) != 0;
}

bool KConfigManager::_Have(const std::string& prefix, const std::string& key) {
  return _Have(Prefixed(prefix, key));
}

bool KConfigManager::_Get(const std::string& key, std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  const Pairs& keys = Instance().mKeys;
  auto found = keys.find(key);  // the first of equal keys: the earliest added
  if (found == keys.end()) return false;
  value = found->second;
  return true;
}

bool KConfigManager::_Get(const std::string& key, StringList& values) {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  auto range = Instance().mKeys.equal_range(key);
  bool any = false;
  for (auto it = range.first; it != range.second; ++it) {
    values.push_back(it->second);
    any = true;
  }
  return any;
}

bool KConfigManager::_Get(const std::string& prefix, const std::string& key, std::string& value) {
  return _Get(Prefixed(prefix, key), value);
}

bool KConfigManager::_Get(const std::string& prefix, Pairs& map) {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  const Pairs& keys = Instance().mKeys;
  Pairs result;
  bool found = false;
  for (const auto& entry : map) {
    auto range = keys.equal_range(Prefixed(prefix, entry.first));
    for (auto it = range.first; it != range.second; ++it) {
      result.emplace(entry.first, it->second);
      found = true;
    }
  }
  if (found) map.swap(result);
  return found;
}

void KConfigManager::_GetMapOfMapKey(std::string& key, const std::string& prefix, const std::string& name) {
  key = Prefixed(prefix, name);
}

// ---- setting keys ----

void KConfigManager::Set(const std::string& key, const StringList& values) {
  mKeys.erase(key);
  for (const std::string& value : values)
    if (!value.empty()) mKeys.emplace(key, value);
}

// Groups the map's entries by key (empty values dropped, the empty key never
// applied) and hands each key with its list to `apply`, in key order.
template <typename Apply>
void KConfigManager::ForEachKey(const Pairs& map, Apply apply) {
  auto it = map.begin();
  while (it != map.end()) {
    const std::string& key = it->first;
    StringList collected;
    for (; it != map.end() && it->first == key; ++it)
      if (!it->second.empty()) collected.push_back(it->second);
    if (!key.empty()) apply(key, collected);
  }
}

// The keys of one answer are written in one pass: the group file once, then
// memory. The outcome is that of recording key by key: a key that is not
// UTF-8 text is refused alone (memory keeps its values); when the file
// cannot be written no key changes in memory; the result is true when every
// key was written.
bool KConfigManager::RecordKeys(const Pairs& map, const std::string& group, const GiveUp& giveUp) {
  KeyRecord record;
  if (!StageKeys(map, group, giveUp, nullptr, record)) return false;
  ApplyKeys(record);
  return record.allText;
}

bool KConfigManager::StageKeys(const Pairs& map, const std::string& group, const GiveUp& giveUp,
                               KUtilities::KFileSet* set, KeyRecord& record) {
  bool givenUp = false;
  size_t counted = 0;
  Pairs file;  // each key once per value, or once with "" (which erases it)
  ForEachKey(map, [&](const std::string& key, StringList& values) {
    if (givenUp || (giveUp && ++counted % kyaml_detail::kGiveUpEvery == 0 && giveUp())) {
      givenUp = true;
      return;
    }
    bool text = kyaml_detail::IsValidUtf8(key);
    for (const std::string& value : values) text = text && kyaml_detail::IsValidUtf8(value);
    if (!text) {
      KDEBUG_LOG(KDEBUG_V_Level, kyaml_detail::EventId(),
                 "ERROR: not recording a key that is not UTF-8 text in group " + group);
      record.allText = false;
      return;
    }
    if (values.empty()) file.emplace_hint(file.end(), key, std::string());
    for (const std::string& value : values) file.emplace_hint(file.end(), key, value);
    record.keys.emplace_back(key, std::move(values));
  });
  if (givenUp) return false;
  if (record.keys.empty()) return true;
  return KYaml::_Record(file, group, giveUp, set);
}

void KConfigManager::ApplyKeys(const KeyRecord& record) {
  for (const auto& key : record.keys) Set(key.first, key.second);
}

void KConfigManager::_Set(const Pairs& map) {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  KConfigManager& self = Instance();
  ForEachKey(map, [&self](const std::string& key, const StringList& values) { self.Set(key, values); });
}

void KConfigManager::_Set(const std::string& key, const std::string& value) {
  Pairs map;
  map.emplace(key, value);
  _Set(map);
}

void KConfigManager::_Set(const std::string& key, const StringList& values) {
  Pairs map;
  if (values.empty()) map.emplace(key, std::string());
  for (const std::string& value : values) map.emplace(key, value);
  _Set(map);
}

void KConfigManager::_Set(const std::string& prefix, const std::string& key, const std::string& value) {
  _Set(Prefixed(prefix, key), value);
}

void KConfigManager::_Set(const std::string& prefix, const Pairs& map) {
  if (map.empty()) return;
  Pairs prefixed;
  for (const auto& entry : map) prefixed.emplace(Prefixed(prefix, entry.first), entry.second);
  _Set(prefixed);
}

void KConfigManager::_Remove(const std::string& key) { _Set(key, std::string()); }

void KConfigManager::_Remove(const std::string& prefix, const std::string& key) {
  _Remove(Prefixed(prefix, key));
}

void KConfigManager::_Remove(const std::string& prefix, const StringList& keys) {
  Pairs map;
  for (const std::string& key : keys) map.emplace(Prefixed(prefix, key), std::string());
  _Set(map);
}

// ---- groups ----

bool KConfigManager::Record(const std::string& key, const StringList& values, const std::string& group) {
  Pairs one;
  if (values.empty()) one.emplace(key, std::string());
  for (const std::string& value : values) one.emplace(key, value);
  if (!KYaml::_Record(one, group)) return false;
  Set(key, values);
  return true;
}

int KConfigManager::_Recall(const std::string& group) {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  KConfigManager& self = Instance();
  Pairs pairs;
  if (!KYaml::_Recall(pairs, group)) return 2;
  if (pairs.empty()) return 1;
  // Each key read replaces all in-memory values of that key; keys of the
  // group that repeat become one list.
  auto it = pairs.begin();
  while (it != pairs.end()) {
    const std::string key = it->first;
    StringList values;
    for (; it != pairs.end() && it->first == key; ++it) values.push_back(it->second);
    self.Set(key, values);
  }
  return 0;
}

bool KConfigManager::_Record(const Pairs& map, const std::string& group) {
  return _Record(map, group, GiveUp());
}

bool KConfigManager::_Record(const Pairs& map, const std::string& group, const GiveUp& giveUp) {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  return Instance().RecordKeys(map, group, giveUp);
}

bool KConfigManager::_Record(const std::string& key, const std::string& value, const std::string& group) {
  Pairs map;
  map.emplace(key, value);
  return _Record(map, group);
}

bool KConfigManager::_Record(const std::string& key, const StringList& values, const std::string& group) {
  Pairs map;
  if (values.empty()) map.emplace(key, std::string());
  for (const std::string& value : values) map.emplace(key, value);
  return _Record(map, group);
}

bool KConfigManager::_Record(const std::string& prefix, const std::string& key, const std::string& value,
                             const std::string& group) {
  return _Record(Prefixed(prefix, key), value, group);
}

bool KConfigManager::_Record(const std::string& prefix, const Pairs& map, const std::string& group) {
  if (map.empty()) return true;
  Pairs prefixed;
  for (const auto& entry : map) prefixed.emplace(Prefixed(prefix, entry.first), entry.second);
  return _Record(prefixed, group);
}

void KConfigManager::_Erase(const std::string& key, const std::string& group) {
  _Record(key, std::string(), group);
}

void KConfigManager::_Erase(const std::string& prefix, const std::string& key, const std::string& group) {
  _Erase(Prefixed(prefix, key), group);
}

void KConfigManager::_Erase(const std::string& prefix, const StringList& keys, const std::string& group) {
  Pairs map;
  for (const std::string& key : keys) map.emplace(Prefixed(prefix, key), std::string());
  _Record(map, group);
}

void KConfigManager::_EraseGroup(const std::string&) {}

// ---- sensitive values ----

bool KConfigManager::_ShouldEncode(const std::string& key) {
  for (const char* sensitive : kSensitiveKeys)
    if (key == sensitive) return true;
  return false;
}

bool KConfigManager::_Encode(const std::string& key, const std::string& value, std::string& out) {
  const std::string plain(value);  // value and out may be one string
  out = plain;
  if (!_ShouldEncode(key)) return false;
  KUtilities::Obfuscate(plain, out);
  return true;
}

bool KConfigManager::_Decode(const std::string& key, const std::string& value, std::string& out) {
  const std::string scrambled(value);
  out = scrambled;
  if (!_ShouldEncode(key)) return false;
  KUtilities::Clarify(scrambled, out);
  return true;
}
