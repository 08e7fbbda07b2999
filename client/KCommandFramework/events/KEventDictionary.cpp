/*
 * Turns event codes into definitions that are read from a YAML file or a binary cache of it.
 * _GetInstance makes the singleton through _CreateInstance, and the constructor starts Load, which
 * hands over to the base class's load sequence; DoLoadYaml, DoLoadCache and DoSaveCache are the
 * steps this class supplies. Lookups first reduce a code to its action id, then search
 * mDefinitions under the one recursive mutex that all instances share. Notices about a load are
 * logged in Reload only after that mutex has been released.
 */
#include "KCommandFramework/events/KEventDictionary.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <iterator>
#include <sstream>

#include "KCommandFramework/events/KDictionaryCacheFrame.h"
#include "KCommandFramework/events/KDictionaryYaml.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/yaml/KYamlNode.h"

// Class versions of the cache form; any other version is refused both ways.
BOOST_CLASS_VERSION(KEventDefinition, 1)
BOOST_CLASS_VERSION(KEventDictionary, 1)

using namespace KDictionaryYaml;

namespace {

// These two must equal the numbers given to BOOST_CLASS_VERSION above. If only one side is raised,
// save throws as well as load, so no cache can be written or read.
constexpr unsigned int kDefinitionVersion = 1;
constexpr unsigned int kDictionaryVersion = 1;

// Runs during static initialisation and makes the publisher on the way if no other file has done
// so yet.
short gEventId = KEventPublisher::_FindOrCreateComponent("EventDictionary");

// The stamp of the build that contains this code: a cache written by any
// other build of this file is never accepted.
KDictionaryBuildStamp& Stamp() {
  // Built on first use, so the stamp does not depend on the order in which files are initialised.
  static KDictionaryBuildStamp stamp(__DATE__, __TIME__);
  return stamp;
}

struct TagText {
  const char* tag;
  const char* english;
};
// The row number is the KTranslate value: _KTranslateToEnglish indexes with the tag and the two
// reverse lookups cast the row back. Tag 2, for example, is "directory". A row added or moved in
// the middle changes the meaning of every tag after it.
const TagText kTranslateTable[] = {
    {"REPORT_TYPE_BLOCK_SPECIAL", "block device"},
    {"REPORT_TYPE_CHAR_SPECIAL", "character device"},
    {"REPORT_TYPE_DIRECTORY", "directory"},
    {"REPORT_TYPE_ENCRYPTED", "encrypted file or directory"},
    {"REPORT_TYPE_FIFO", "FIFO"},
    {"REPORT_TYPE_FILE", "regular file"},
    {"REPORT_TYPE_HARDLINK", "hardlink"},
    {"REPORT_TYPE_LINK", "shortcut"},
    {"REPORT_TYPE_OTHER", "unknown"},
    {"REPORT_TYPE_REPARSE_POINT", "reparse point"},
    {"REPORT_TYPE_SOCKET", "socket"},
    {"REPORT_TYPE_UNINITIALIZED", "uninitialized"},
};
constexpr int kTranslateCount = sizeof(kTranslateTable) / sizeof(kTranslateTable[0]);

// The dictionaries' own load failure notice, known whatever the file holds:
// an event dictionary that failed to load must still get that logged. A
// definition of the code in the file takes its place.
const KEventDefinition& LoadFailureDefinition() {
  // Made once and never deleted, so the pointer FindAction gives out stays good even while the
  // definitions are emptied and reloaded.
  static const KEventDefinition* definition = [] {
    KEventDefinition* made = new KEventDefinition;
    made->mCode = KDictionary::kLoadFailureNotice;
    made->mScope = kScopeLocal;
    made->mExtraDataTypes = {kStatString};
    return made;
  }();
  return *definition;
}

// The comparison is exact, so "Local" or an empty name ends up as global, just like an unknown
// one.
int ScopeFromName(const std::string& name) {
  if (name == "global") return kScopeGlobal;
  if (name == "system") return kScopeSystem;
  if (name == "local") return kScopeLocal;
  return kScopeGlobal;
}

}  // namespace

// ---------------------------------------------------------------- serialization

template <class Archive>
void KEventDefinition::save(Archive& archive, unsigned int version) const {
  if (version != kDefinitionVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  // A binary archive holds no field names; load must read the same fields in the same order and
  // with the same types.
  archive << mCode << mScope << mExtraDataTypes;
}

template <class Archive>
void KEventDefinition::load(Archive& archive, unsigned int version) {
  if (version != kDefinitionVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  archive >> mCode >> mScope >> mExtraDataTypes;
}

template <class Archive>
void KEventDefinition::serialize(Archive& archive, unsigned int version) {
  boost::serialization::split_member(archive, *this, version);
}

template <class Archive>
void KEventDictionary::save(Archive& archive, unsigned int version) const {
  if (version != kDictionaryVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  // The stamp goes first, so that load can turn down another build's cache before it interprets
  // any definitions.
  const std::string date = Stamp().Date();
  const std::string time = Stamp().Time();
  // The modified time is written here and again at the end. The two copies frame the definitions
  // and let load notice when what lies between was not read as it was written.
  archive << date << time << mYamlModifiedTime;
  archive << mDefinitions << mSchemaVersion << mDictionaryVersion;
  archive << mYamlModifiedTime;
}

template <class Archive>
void KEventDictionary::load(Archive& archive, unsigned int version) {
  if (version != kDictionaryVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  std::string date, time;
  archive >> date >> time;
  // Must stay ahead of the remaining reads: the layout that follows is known to match only when
  // the stamp does.
  if (date != Stamp().Date() || time != Stamp().Time())
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  int64_t leading = 0, trailing = 0;
  archive >> leading;
  mYamlModifiedTime = leading;
  // The members are filled directly, so a throw from here on can leave them partly loaded.
  // DoLoadCache then answers false without emptying them.
  archive >> mDefinitions >> mSchemaVersion >> mDictionaryVersion;
  archive >> trailing;
  if (trailing != leading)
    throw boost::archive::archive_exception(boost::archive::archive_exception::other_exception);
}

template <class Archive>
void KEventDictionary::serialize(Archive& archive, unsigned int version) {
  boost::serialization::split_member(archive, *this, version);
}

// ---------------------------------------------------------------- code classes

long long KEventDictionary::GetActionID(long long code) const {
  // Examples: 42013 gives 42000, 250 stays 250, and -5 gives -1.
  if (code < 0) return -1;
  if (IsNVr(code)) return code - code % 1000;
  return code;
}

int KEventDictionary::GetTovriErrorCode(long long code) const {
  // 42013 gives 13 and 42000 gives 0, so 0 means a variant without an offset, while -1 means that
  // the code is no variant at all.
  return IsNVr(code) ? static_cast<int>(code % 1000) : -1;
}

// The result points into mDefinitions or to the built-in notice. Callers must finish with it
// before they release the mutex, because Clear destroys the map's entries.
const KEventDefinition* KEventDictionary::FindAction(long long code) const {
  const long long action = GetActionID(code);
  auto found = mDefinitions.find(action);
  if (found != mDefinitions.end()) return &found->second;
  return action == kLoadFailureNotice ? &LoadFailureDefinition() : nullptr;
}

// Looks the code up as given, without rounding: 42013 is not found when only 42000 is defined. The
// callers below therefore pass it through GetActionID first.
bool KEventDictionary::IsActionIDValid(long long code) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mDefinitions.count(code) != 0 || code == kLoadFailureNotice;
}

// The range test comes first, so a code of another class is answered without taking the mutex.
bool KEventDictionary::IsDebug(long long code) { return IsDbg(code) && IsActionIDValid(GetActionID(code)); }
bool KEventDictionary::IsNotice(long long code) { return IsNtc(code) && IsActionIDValid(GetActionID(code)); }
bool KEventDictionary::IsNoticeVariant(long long code) {
  return IsNVr(code) && IsActionIDValid(GetActionID(code));
}
bool KEventDictionary::IsValid(long long code) {
  // The three classes together cover every code from 0 up, so only negative codes are refused
  // before the lookup.
  return (IsDbg(code) || IsNtc(code) || IsNVr(code)) && IsActionIDValid(GetActionID(code));
}

// A variant has the scope of its action: 42013 is answered from 42000. An undefined code answers
// global too; IsValid tells the two cases apart.
int KEventDictionary::GetScope(long long code) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const KEventDefinition* definition = FindAction(code);
  return definition ? definition->mScope : kScopeGlobal;
}

int KEventDictionary::GetExtraDataCount(long long code) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const KEventDefinition* definition = FindAction(code);
  // 0 stands both for an event without extra fields and for an undefined code.
  return definition ? static_cast<int>(definition->mExtraDataTypes.size()) : 0;
}

// The index counts from 0 while the YAML keys count from 1. With two extra fields, index 0 is key
// "1", index 1 is key "2", and index 2 already falls back to kStatString.
int KEventDictionary::GetExtraDataType(long long code, int index) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const KEventDefinition* definition = FindAction(code);
  // One lookup: the definition's own list is the count of its extra data.
  const int count = definition ? static_cast<int>(definition->mExtraDataTypes.size()) : 0;
  if (!definition || count <= 0 || index < 0 || index >= count)
    return kStatString;
  return definition->mExtraDataTypes[index];
}

int KEventDictionary::GetSchemaVersion() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // -1 after Clear, until a load sets it.
  return mSchemaVersion;
}

std::string KEventDictionary::GetDictionaryVersion() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mDictionaryVersion;
}

size_t KEventDictionary::GetDefinitionCount() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mDefinitions.size();
}

// ---------------------------------------------------------------- static helpers

KTaskStatType KEventDictionary::_NameToExtraDataType(const std::string& name) {
  // A name that is not in this map, including an empty or misspelt one, becomes a string field
  // instead of failing the load.
  static const std::map<std::string, KTaskStatType> kTypes = {
      {"count", kStatCount},         {"timestamp", kStatTimestamp},
      {"duration", kStatDuration},   {"bytes", kStatBytes},
      {"bytes_per_second", kStatBytesPerSecond}, {"percentage", kStatPercentage},
      {"password", kStatPassword},   {"integer", kStatInteger},
      {"boolean", kStatBoolean},
  };
  auto found = kTypes.find(name);
  return found == kTypes.end() ? kStatString : found->second;
}

std::string KEventDictionary::_KTranslateToEnglish(int tag) {
  // The bounds test keeps the index inside the table; the same answer serves REPORT_TYPE_INVALID,
  // which the reverse lookups return for unknown text.
  if (tag < 0 || tag >= kTranslateCount) return "invalid";
  return kTranslateTable[tag].english;
}

KTranslate KEventDictionary::_KTranslateFromEnglish(const std::string& text) {
  for (int tag = 0; tag < kTranslateCount; ++tag)
    if (text == kTranslateTable[tag].english) return static_cast<KTranslate>(tag);
  return REPORT_TYPE_INVALID;
}

KTranslate KEventDictionary::_KTranslateFromTag(const std::string& text) {
  for (int tag = 0; tag < kTranslateCount; ++tag)
    if (text == kTranslateTable[tag].tag) return static_cast<KTranslate>(tag);
  return REPORT_TYPE_INVALID;
}

std::string KEventDictionary::_GetBuildDate() { return Stamp().Date(); }
std::string KEventDictionary::_GetBuildTime() { return Stamp().Time(); }

void KEventDictionary::_SetBuildStampForTesting(const std::string& date, const std::string& time) {
  // Saving and loading both ask Stamp() each time, so a new stamp applies at once and makes caches
  // written under the previous one unacceptable.
  Stamp().Set(date, time);
}

// ---------------------------------------------------------------- life cycle

KEventDictionary* KEventDictionary::_mInstance = nullptr;

std::recursive_mutex& KEventDictionary::_mInstanceMutex() {
  // Has to be recursive: _CreateInstance holds it while the constructor loads, and Reload holds it
  // while Clear and the load steps lock it again. A plain mutex would deadlock there.
  static std::recursive_mutex mutex;
  return mutex;
}

KEventDictionary* KEventDictionary::_CreateInstance() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // The constructor loads the whole dictionary with the mutex held, so a second thread waits here
  // and then receives the finished instance.
  if (!_mInstance) _mInstance = new KEventDictionary();
  return _mInstance;
}

KEventDictionary::KEventDictionary() {
  KEventPublisher::_GetDictionaryPath(mYamlPath, kName);
  KEventPublisher::_GetCachedDictionaryPath(mCachePath, kName);
  Load();
}

KEventDictionary::KEventDictionary(const std::string& yamlPath, const std::string& cachePath)
    : mYamlPath(yamlPath), mCachePath(cachePath) {
  Load();
}

KEventDictionary::~KEventDictionary() { Clear(); }

bool KEventDictionary::Load() {
  // Also runs from the constructors, where virtual calls reach this class's overrides but not
  // those of a class derived from it.
  return RunLoadSequence(kName, "Failed to open event dictionary: ", mYamlPath, mCachePath,
                         mYamlModifiedTime);
}

void KEventDictionary::Reload() {
  {
    // Declared before the lock, so it ends after the mutex is released.
    LoadScope loading;
    std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
    // One lock spans emptying and loading, so lookups from other threads wait and do not see the
    // dictionary half filled.
    Clear();
    Load();
  }
  // Outside the block on purpose of order: the mutex and the LoadScope are gone before anything is
  // logged. The two getters lock separately, so another reload in between could show in the
  // values.
  KDEBUG_LOG(KDEBUG_V_Level, gEventId,
             "Loaded event dictionary, schema: " + std::to_string(GetSchemaVersion()) +
                 ", version: " + GetDictionaryVersion());
  _LogLoadFailures();
}

// Keeps both paths and mYamlModifiedTime; only what a load fills from the file's content is reset.
void KEventDictionary::Clear() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  mDefinitions.clear();
  mSchemaVersion = -1;
  mDictionaryVersion.clear();
}

// Takes no lock, so neither dictionary may change meanwhile. The paths are left out, which lets
// dictionaries loaded from different files compare equal.
bool KEventDictionary::operator==(const KEventDictionary& other) const {
  return mDefinitions == other.mDefinitions && mSchemaVersion == other.mSchemaVersion &&
         mDictionaryVersion == other.mDictionaryVersion &&
         mYamlModifiedTime == other.mYamlModifiedTime;
}

// ---------------------------------------------------------------- files

bool KEventDictionary::DoLoadYaml(std::istream& in) {
  try {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading and parsing need no shared state, so the mutex is taken only afterwards.
    const std::vector<KYamlNode> documents = KYamlReader::LoadAllString(text);
    std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
    bool headerSeen = false;
    for (const KYamlNode& document : documents) {
      // Until a document with schema_version 1 has been met, each document is treated as a
      // possible header and passed over if its version differs. The accepted header supplies the
      // dictionary version, and the documents after it are event definitions.
      if (!headerSeen) mSchemaVersion = ReadAs<int32_t>(Require(document, "schema_version"), "schema_version");
      if (mSchemaVersion != 1) continue;
      if (!headerSeen) {
        mDictionaryVersion =
            FromUtf8(ReadAs<std::string>(Require(document, "dictionary_version"), "dictionary_version"));
        headerSeen = true;
        continue;
      }
      KEventDefinition definition;
      definition.mCode = ReadAs<int64_t>(Require(document, "event_code"), "event_code");
      // GetActionID answers -1 for all negative codes, so a stored definition for -1 would be
      // found for every one of them.
      if (definition.mCode < 0) continue;
      if (const KYamlNode* scope = document.Find(ToUtf8("event_scope")))
        definition.mScope = ScopeFromName(FromUtf8(scope->ScalarOr(std::string())));
      // Extra fields are keyed "1", "2" and so on without gaps. With keys 1, 2 and 4 the loop
      // stops at 3 and the event has two fields.
      for (int n = 1;; ++n) {
        const KYamlNode* extra = document.Find(ToUtf8(std::to_string(n)));
        if (!extra) break;
        // Also protects the front() below, which needs at least one element. Only that first
        // element names the type; later ones are not read.
        if (!extra->IsSequence() || extra->size() == 0)
          throw KYamlException("extra data " + std::to_string(n) + " of event " +
                                   std::to_string(definition.mCode) + " is not a sequence",
                               extra->GetMark().line, extra->GetMark().column);
        const std::string typeName = FromUtf8(extra->Elements().front().ScalarOr(std::string()));
        definition.mExtraDataTypes.push_back(_NameToExtraDataType(typeName));
      }
      mDefinitions.emplace(definition.mCode, definition);  // the first definition stays
    }
    return true;
  } catch (const KYamlException& e) {
    _ReportLoadFailure(std::string("YAML Exception : ") + e.what() + " in file " + mYamlPath);
  } catch (...) {
    _ReportLoadFailure("Unknown exception - clearing event dictionary");
  }
  // Definitions read before the failure are dropped, so a YAML load gives the whole file or
  // nothing.
  Clear();
  return false;
}

bool KEventDictionary::DoLoadCache(std::istream& in) {
  try {
    {
      // The archive reads from the frame and is declared after it, so it is destroyed first. The
      // block also releases the mutex before the file's time is looked up.
      KDictionaryCacheFrame frame(in);
      boost::archive::binary_iarchive archive(frame.Archive());
      std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
      archive >> *this;
    }
    // Tests for equality, not for age: a YAML file replaced by an older copy makes the cache stale
    // as well. This false is no failure and reports none.
    return _GetModifiedTime(mYamlPath) == mYamlModifiedTime;
  } catch (...) {
    // Reached for a foreign build stamp or class version too, since load throws for those just as
    // for damaged data.
    _ReportLoadFailure(std::string(KEVENT_FILE) + ": Corrupt cache archive detected; discarding");
  }
  return false;
}

void KEventDictionary::DoSaveCache(std::ostream& out) { KDictionaryCacheFrame::Save(out, *this, _mInstanceMutex()); }

// ---------------------------------------------------------------- instance without the lock

std::atomic<KEventDictionary*> KEventDictionary::_mPublished{nullptr};

KEventDictionary* KEventDictionary::_GetInstance() {
  // Pairs with the release stores below: a thread that sees the pointer also sees the dictionary
  // it points to fully built, without touching the mutex.
  if (KEventDictionary* instance = _mPublished.load(std::memory_order_acquire)) return instance;
  KEventDictionary* instance = _CreateInstance();
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // Published unless a test set another one meanwhile.
  if (_mInstance == instance) _mPublished.store(instance, std::memory_order_release);
  return instance;
}

KEventDictionary* KEventDictionary::_SetInstanceForTesting(KEventDictionary* dictionary) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  KEventDictionary* previous = _mInstance;
  _mInstance = dictionary;
  // Both pointers change under the mutex to stay in step. Passing null clears them, and the next
  // _GetInstance then makes a new instance.
  _mPublished.store(dictionary, std::memory_order_release);
  return previous;
}
