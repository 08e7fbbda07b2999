/*
 * Maps foreign error numbers to offsets that callers add to a notice family's base code. There is
 * one dictionary per translation type, created and loaded from its YAML file on first use and kept
 * in a process-wide map. A single recursive mutex guards that map and the contents of all
 * dictionaries, so a lookup waits while a reload is running and never meets a half-read table. A
 * file that cannot be read leaves its dictionary empty, and lookups then fall back to fixed rules.
 */
#include "KCommandFramework/events/KTranslationDictionary.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "KCommandFramework/events/KDictionary.h"
#include "KCommandFramework/events/KDictionaryYaml.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "platform/text/KTextUtilities.h"

// Both arrays are indexed by the KTranslationType value, so their order must follow the enum and a
// new type needs an entry in each.
const char* const KTranslationTypeNames[KTranslationTypeCount] = {
    "http", "zuravazid_status", "errno", "tev", "netapp", "local"};
const char* const KTranslationFileNames[KTranslationTypeCount] = {
    "http_translation_dict",   "zuravazid_status_translation_dict",
    "errno_translation_dict",  "tev_translation_dict",
    "netapp_translation_dict", "apple_translation_dict"};

using namespace KDictionaryYaml;

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("TranslationDictionary");

// Guards each index into the two name arrays; a type outside the range has no file and no
// instance.
bool KnownType(int type) { return type >= 0 && type < KTranslationTypeCount; }

const char* TypeName(KTranslationType type) {
  return KnownType(type) ? KTranslationTypeNames[type] : "unknown";
}

// Every entry of the document (but "event_code") as foreign number -> offset;
// within one base, the first entry for a number wins.
void ReadTable(const KYamlNode& document, KTranslationDictionary::Table& table, bool skipEventCode) {
  if (!document.IsMap())
    throw KYamlException("translation table is not a mapping: " + document.Describe(),
                         document.GetMark().line, document.GetMark().column);
  const std::string eventCode = ToUtf8("event_code");
  for (const KYamlNode::Entry& entry : document.Entries()) {
    // This key names the table's base code and is no foreign number, so it must be passed over
    // before the conversion below.
    if (skipEventCode && entry.first.Scalar() == eventCode) continue;
    const int64_t foreign = ReadAs<int64_t>(entry.first, "foreign number");
    const int32_t offset = ReadAs<int32_t>(entry.second, "offset");
    table.emplace(foreign, offset);
  }
}

}  // namespace

// Recursive because the methods nest while holding it: _ReloadAll calls _Reload, which calls
// Reload, which calls Clear and Load, and each locks again.
std::recursive_mutex& KTranslationDictionary::_mInstanceMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;  // never destroyed
  return *mutex;
}

std::map<KTranslationType, std::shared_ptr<KTranslationDictionary>>&
KTranslationDictionary::_mInstances() {
  // Never destroyed: detached threads may still translate while the process exits.
  static auto* instances = new std::map<KTranslationType, std::shared_ptr<KTranslationDictionary>>;
  return *instances;
}

int KTranslationDictionary::_TranslateToKErrorCode(long long base, KTranslationType type,
                                                   long long foreign) {
  // Without a translation the number itself is the offset as long as it fits in three digits: 43
  // gives 43, while -5 and 1200 both give 1.
  if (type == KTranslationNone) return foreign >= 0 && foreign <= 999 ? static_cast<int>(foreign) : 1;
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  std::shared_ptr<KTranslationDictionary> dictionary = _GetInstance(type);
  if (!dictionary) return 1;
  return dictionary->TranslateToKErrorCode(base, foreign);
}

// The base's own table goes first, then the default table, then the fixed rules. If base 5000 maps
// 2 to 7 and the default table maps 2 to 3 and 13 to 4, then for base 5000 the number 2 gives 7,
// 13 gives 4, an unlisted 950 stays 950 and an unlisted 40 gives 1.
int KTranslationDictionary::TranslateToKErrorCode(long long base, long long foreign) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  auto table = mTables.find(base);
  if (table != mTables.end()) {
    auto entry = table->second.find(foreign);
    if (entry != table->second.end()) return entry->second;
  }
  auto defaults = mTables.find(kDefaultTable);
  if (defaults != mTables.end()) {
    auto entry = defaults->second.find(foreign);
    if (entry != defaults->second.end()) return entry->second;
  }
  if (foreign >= 900 && foreign <= 999) return static_cast<int>(foreign);
  return 1;
}

std::shared_ptr<KTranslationDictionary> KTranslationDictionary::_GetInstance(KTranslationType type) {
  if (!KnownType(type)) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  auto& instances = _mInstances();
  auto found = instances.find(type);
  // The instance is stored even when its file could not be loaded, so later calls get the empty
  // dictionary without trying the file again; _Reload does that.
  if (found == instances.end())
    found = instances.emplace(type, std::shared_ptr<KTranslationDictionary>(
                                        new KTranslationDictionary(type), &_Destroy))
                .first;
  return found->second;
}

// A type nobody has used yet is left alone, since its first use will read the current file anyway.
void KTranslationDictionary::_Reload(KTranslationType type) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  auto& instances = _mInstances();
  auto found = instances.find(type);
  if (found != instances.end()) found->second->Reload();
}

bool KTranslationDictionary::_HasInstance(KTranslationType type) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return _mInstances().count(type) != 0;
}

void KTranslationDictionary::_ReloadAll() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // Reloading changes the dictionaries in place and never the map, so the iteration stays valid.
  for (auto& instance : _mInstances()) _Reload(instance.first);
}

void KTranslationDictionary::_Destroy(KTranslationDictionary* dictionary) { delete dictionary; }

KTranslationDictionary::KTranslationDictionary(KTranslationType type) : mType(type) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  Clear();
  Load();
}

KTranslationDictionary::KTranslationDictionary(KTranslationType type, const std::string& yamlPath)
    : mType(type), mPath(yamlPath) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  Clear();
  Load();
}

KTranslationDictionary::~KTranslationDictionary() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  mTables.clear();
}

void KTranslationDictionary::Clear() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  mTables.clear();
  // -1 tells that no header has been read since the last clearing.
  mSchemaVersion = -1;
  mDictionaryVersion.clear();
}

int KTranslationDictionary::GetSchemaVersion() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mSchemaVersion;
}

std::string KTranslationDictionary::GetDictionaryVersion() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mDictionaryVersion;
}

// Returns a copy, which the caller can walk without the lock while a reload replaces the original.
std::map<int64_t, KTranslationDictionary::Table> KTranslationDictionary::GetTables() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mTables;
}

// Adds to what is already there, so callers run Clear first; otherwise old entries would win over
// new ones, as ReadTable never overwrites.
void KTranslationDictionary::Load() {
  // Declared before the lock and therefore destroyed after it, so the scope ends with this
  // function's hold on the mutex already released.
  KDictionary::LoadScope loading;
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  std::string path = mPath;
  if (path.empty()) {
    if (!KnownType(mType)) return;
    KEventPublisher::_GetDictionaryPath(path, KTranslationFileNames[mType]);
  }
  std::ifstream file(path);
  if (!file.is_open()) {
    KDictionary::_ReportLoadFailure("Failed to open " + std::string(TypeName(mType)) +
                                    " translation dictionary: " + path);
    return;
  }
  try {
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    const std::vector<KYamlNode> documents = KYamlReader::LoadAllString(text);
    // The order of the documents gives them their meaning: a header, the default table, then one
    // table per base. A third document with event_code 5000 and an entry 2: 7 makes number 2
    // translate to 7 for base 5000.
    int counter = 0;  // 0: no header yet; 1: header read; above 1: default table read
    for (const KYamlNode& document : documents) {
      if (counter == 0) {
        mSchemaVersion = ReadAs<int32_t>(Require(document, "schema_version"), "schema_version");
        // The counter stays 0 here, so the next document is read as a header in its turn.
        if (mSchemaVersion != 1) continue;
        mDictionaryVersion =
            FromUtf8(ReadAs<std::string>(Require(document, "dictionary_version"), "dictionary_version"));
        counter = 1;
      } else if (counter == 1) {
        ReadTable(document, mTables[kDefaultTable], false);
        ++counter;
      } else {
        const int64_t base = ReadAs<int64_t>(Require(document, "event_code"), "event_code");
        // A second document for the same base adds to the same table, and the earlier document's
        // entries win.
        ReadTable(document, mTables[base], true);
        ++counter;
      }
    }
  } catch (const KYamlException& e) {
    KDictionary::_ReportLoadFailure(std::string("YAML Exception : ") + e.what() + " in file " + path);
    // Tables read before the failing document go too, so a broken file never leaves a partial
    // dictionary.
    Clear();
  } catch (...) {
    KDictionary::_ReportLoadFailure("Unknown exception - clearing " + std::string(TypeName(mType)) +
                                    " translation dictionary");
    Clear();
  }
}

// Refills the same object, so holders of a pointer from _GetInstance see the new tables without
// fetching it again.
void KTranslationDictionary::Reload() {
  // The debug line below fires under the lock: what the load reported is
  // logged by the next event fired outside it.
  KDictionary::LoadScope loading;
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  Clear();
  Load();
  KDEBUG_LOG(KDEBUG_V_Level, gEventId,
             std::string("Loaded ") + TypeName(mType) + " translation dictionary, version: " +
                 mDictionaryVersion);
}
