// The output dictionary's tables, its YAML reader, its binary cache and its
// singleton. Lookups and rendering: KOutputStrings.cpp; replacement by a
// downloaded file: KOutputReplace.cpp.
#include "KCommandFramework/output/KOutputDictionary.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>
#include <boost/system/system_error.hpp>
#include <iterator>
#include <vector>

#include "KCommandFramework/events/KDictionaryCacheFrame.h"
#include "KCommandFramework/events/KDictionaryYaml.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "platform/text/KTextUtilities.h"

// Class versions of the cache form; any other version is refused both ways.
BOOST_CLASS_VERSION(KOutputDefinition, 4)
BOOST_CLASS_VERSION(KOutputDictionary, 2)

using namespace KDictionaryYaml;

namespace {

// These have to equal the BOOST_CLASS_VERSION values above. Boost passes those to save, which
// throws on a difference, so a change to the stored fields means raising both.
constexpr unsigned int kDefinitionVersion = 4;
constexpr unsigned int kDictionaryVersion = 2;

short gEventId = KEventPublisher::_FindOrCreateComponent("OutputDictionary");

// The stamp of the build that contains this code: a cache written by any
// other build of this file is never accepted.
KDictionaryBuildStamp& Stamp() {
  // The date and time are fixed when this source is compiled. A change elsewhere that doesn't
  // recompile it leaves the stamp as it was, and then the class versions alone keep old caches
  // out.
  static KDictionaryBuildStamp stamp(__DATE__, __TIME__);
  return stamp;
}

// Each name is both the YAML key looked up in a definition and the key in mFormats; a format not
// listed here is not read from the file.
const char* const kDefinitionFormats[] = {
    KOutputDictionary::kFormatDefault,   KOutputDictionary::kFormatMini,
    KOutputDictionary::kFormatStdio,     KOutputDictionary::kFormatTrayTitle,
    KOutputDictionary::kFormatTrayMessage,
};

std::string Text(const KYamlNode& node, const char* what) {
  return FromUtf8(ReadAs<std::string>(node, what));
}

// The optional text value of `key`; false when the key is absent.
bool OptionalText(const KYamlNode& document, const char* key, std::string& out) {
  const KYamlNode* node = document.Find(ToUtf8(key));
  // `out` keeps its old content in this case, so a caller that reuses one string has to go by the
  // result, as DoLoadYaml does.
  if (!node) return false;
  out = Text(*node, key);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- serialization

template <class Archive>
void KOutputDefinition::save(Archive& archive, unsigned int version) const {
  if (version != kDefinitionVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  // The archive holds no field names: load has to read the same fields in this order.
  archive << mCode << mSeverity << mCustomerVisible << mFormats << mFireOnce << mMaxFireCount;
}

template <class Archive>
void KOutputDefinition::load(Archive& archive, unsigned int version) {
  if (version != kDefinitionVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  archive >> mCode >> mSeverity >> mCustomerVisible >> mFormats >> mFireOnce >> mMaxFireCount;
}

template <class Archive>
void KOutputDefinition::serialize(Archive& archive, unsigned int version) {
  // Boost calls serialize in both directions; split_member picks save or load by the kind of
  // archive.
  boost::serialization::split_member(archive, *this, version);
}

template <class Archive>
void KOutputDictionary::save(Archive& archive, unsigned int version) const {
  if (version != kDictionaryVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  // The stamp goes first, so that load can refuse another build's cache before it touches the
  // tables.
  const std::string date = Stamp().Date();
  const std::string time = Stamp().Time();
  archive << date << time << mYamlModifiedTime;
  archive << mDefinitions << mTimeFormats << mErrorTexts << mSchemaVersion << mDictionaryVersion
          << mParseFormat << mParseDelimiter;
  // Written a second time as an end mark, which load compares with the copy in front of the
  // tables.
  archive << mYamlModifiedTime;
}

template <class Archive>
void KOutputDictionary::load(Archive& archive, unsigned int version) {
  if (version != kDictionaryVersion)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  std::string date, time;
  archive >> date >> time;
  // Equal class versions are not enough: the cache must also carry the stamp of this very build.
  // The exception ends up in DoLoadCache, which reports it and returns false.
  if (date != Stamp().Date() || time != Stamp().Time()) {
    _ReportLoadFailure(Stamp().Date() + " " + Stamp().Time() + " " + date + " " + time);
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
  }
  int64_t leading = 0, trailing = 0;
  archive >> leading;
  mYamlModifiedTime = leading;
  archive >> mDefinitions >> mTimeFormats >> mErrorTexts >> mSchemaVersion >> mDictionaryVersion >>
      mParseFormat >> mParseDelimiter;
  archive >> trailing;
  // If the tables were read out of step with how they were written, this place is likely to hold
  // another value, and the cache is refused.
  if (trailing != leading)
    throw boost::archive::archive_exception(boost::archive::archive_exception::other_exception);
}

template <class Archive>
void KOutputDictionary::serialize(Archive& archive, unsigned int version) {
  boost::serialization::split_member(archive, *this, version);
}

// ---------------------------------------------------------------- life cycle

KOutputDictionary* KOutputDictionary::_mInstance = nullptr;

// One mutex serves the instance pointer and the tables of all dictionaries. Being a local static,
// it is ready even when first used during static initialization. It must be recursive:
// _CreateInstance holds it while the constructor runs Clear and Load, which lock it again.
std::recursive_mutex& KOutputDictionary::_mInstanceMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

KOutputDictionary* KOutputDictionary::_CreateInstance() {
  KOutputDictionary* instance;
  bool created = false;
  {
    std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
    if (!_mInstance) {
      _mInstance = new KOutputDictionary();
      created = true;
    }
    instance = _mInstance;
  }
  // Logged after the lock is released, and once. Handling this event may itself ask for the
  // dictionary; _CreateInstance then finds _mInstance set, leaves `created` false and doesn't log
  // again, so the nesting ends there.
  if (created)
    KDEBUG_LOG(KDEBUG_V_Level, gEventId,
               "Loaded output dictionary, schema: " + std::to_string(instance->GetSchemaVersion()) +
                   ", version: " + instance->GetDictionaryVersion());
  return instance;
}

KOutputDictionary* KOutputDictionary::_SetInstanceForTesting(KOutputDictionary* dictionary) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // Nothing is deleted here: the caller gets the previous pointer and can put it back later. Both
  // pointers have to change, or the lock-free path of _GetInstance would go on returning the old
  // dictionary. After null, the next _GetInstance builds a new one.
  KOutputDictionary* previous = _mInstance;
  _mInstance = dictionary;
  _mPublished.store(dictionary, std::memory_order_release);
  return previous;
}

KOutputDictionary::KOutputDictionary() {
  // Sets defined defaults first, so the dictionary is usable even when neither file can be loaded.
  Clear();
  Load();
}

KOutputDictionary::KOutputDictionary(const std::string& yamlPath, const std::string& cachePath)
    : mYamlPath(yamlPath), mCachePath(cachePath) {
  Clear();
  Load();
}

KOutputDictionary::~KOutputDictionary() { Clear(); }

void KOutputDictionary::Load() {
  // Held across the whole sequence, so that the locking getters see the tables from before or
  // after a load, not halfway through it.
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  RunLoadSequence(kName, "Failed to open output dictionary: ", mYamlPath, mCachePath,
                  mYamlModifiedTime);
}

void KOutputDictionary::Clear() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  mDefinitions.clear();
  mTimeFormats.clear();
  mErrorTexts.clear();
  // -1 marks that no header has been read. The paths and mYamlModifiedTime are not reset here.
  mSchemaVersion = -1;
  mDictionaryVersion.clear();
  mParseFormat = kDefaultParseFormat;
  mParseDelimiter = '\t';
}

bool KOutputDictionary::GetOutputDefinition(const int64_t& code, KOutputDefinition* definition) const {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  auto found = mDefinitions.find(code);
  if (found == mDefinitions.end()) return false;
  // Copied under the lock, so the caller's definition is unaffected by a later reload. A null
  // pointer just asks whether the code is known.
  if (definition) *definition = found->second;
  return true;
}

void KOutputDictionary::SetOutputDefinition(const int64_t& code, const KOutputDefinition& definition) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // Replaces an existing definition, unlike DoLoadYaml, where the first one stays.
  mDefinitions[code] = definition;
}

std::string KOutputDictionary::_GetPath() {
  std::string path;
  KEventPublisher::_GetDictionaryPath(path, kName);
  return path;
}

size_t KOutputDictionary::GetDefinitionCount() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mDefinitions.size();
}

std::string KOutputDictionary::GetParseFormat() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mParseFormat;
}

char KOutputDictionary::GetParseDelimiter() {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  return mParseDelimiter;
}

std::string KOutputDictionary::GetTimeFormat(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  auto found = mTimeFormats.find(name);
  // An unknown name gives an empty string. The YAML file can fill just two entries, kFormatDefault
  // and kFormatMini.
  return found == mTimeFormats.end() ? std::string() : found->second;
}

bool KOutputDictionary::operator==(const KOutputDictionary& other) const {
  // Compares content alone: paths and modified time are left out, so a dictionary read from the
  // cache can equal one read from the YAML. No lock is taken, so neither side may change
  // meanwhile.
  return mDefinitions == other.mDefinitions && mTimeFormats == other.mTimeFormats &&
         mErrorTexts == other.mErrorTexts && mSchemaVersion == other.mSchemaVersion &&
         mDictionaryVersion == other.mDictionaryVersion && mParseFormat == other.mParseFormat &&
         mParseDelimiter == other.mParseDelimiter;
}

KEventDictionary& KOutputDictionary::Events() const {
  // An event dictionary set on this object has precedence over the one shared by the process.
  return mEventDictionary ? *mEventDictionary : *KEventDictionary::_GetInstance();
}

std::string KOutputDictionary::_GetBuildDate() { return Stamp().Date(); }
std::string KOutputDictionary::_GetBuildTime() { return Stamp().Time(); }

void KOutputDictionary::_SetBuildStampForTesting(const std::string& date, const std::string& time) {
  // Caches saved under the previous stamp are refused from here on, unless the new date and time
  // are the same.
  Stamp().Set(date, time);
}

// ---------------------------------------------------------------- files

bool KOutputDictionary::DoLoadYaml(std::istream& in) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  try {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<KYamlNode> documents = KYamlReader::LoadAllString(text);
    // The position of a document decides its meaning: the first is the header, the second the
    // error texts, and each later one defines an event.
    enum { kHeader, kErrorTexts, kDefinitions } state = kHeader;
    for (const KYamlNode& document : documents) {
      if (state == kHeader)
        mSchemaVersion = ReadAs<int32_t>(Require(document, "schema_version"), "schema_version");
      // Under another schema version the document is skipped and the state stays kHeader, so the
      // next document is again read as a header.
      if (mSchemaVersion != 1) continue;

      if (state == kHeader) {
        mDictionaryVersion = Text(Require(document, "dictionary_version"), "dictionary_version");
        mParseFormat = Text(Require(document, "format_parse"), "format_parse");
        const std::string delimiter =
            Text(Require(document, "format_parse_delimiter"), "format_parse_delimiter");
        // Only the first character counts: ", " gives a comma. An empty text, a NUL or a line
        // break leaves the current delimiter, a tab after Clear; a line break would split a record
        // in two.
        if (!delimiter.empty() && delimiter[0] != '\0' && delimiter[0] != '\n' && delimiter[0] != '\r')
          mParseDelimiter = delimiter[0];
        std::string pattern;
        if (OptionalText(document, "time_default", pattern)) mTimeFormats[kFormatDefault] = pattern;
        if (OptionalText(document, "time_mini", pattern)) mTimeFormats[kFormatMini] = pattern;
        state = kErrorTexts;
        continue;
      }

      // A document that is neither sequence nor map, such as an empty one, means no error texts
      // but still takes up the second place.
      if (state == kErrorTexts) {
        if (document.IsSequence())
          throw KYamlException("the error-text document is a sequence", document.GetMark().line,
                               document.GetMark().column);
        if (document.IsMap()) {
          // Document order, so that a later entry of a number replaces an earlier one.
          for (const KYamlNode::Entry& entry : document.EntriesInOrder()) {
            const int32_t number = ReadAs<int32_t>(entry.first, "error number");
            const std::string value = Text(entry.second, "error text");
            // Numbers outside 0 to 999 are passed over without failing the load.
            if (number >= 0 && number <= 999) mErrorTexts[number] = value;
          }
        }
        state = kDefinitions;
        continue;
      }

      KOutputDefinition definition;
      definition.mCode = ReadAs<int64_t>(Require(document, "event_code"), "event_code");
      // Tested before the required keys below, so a document with a negative code needs none of
      // them.
      if (definition.mCode < 0) continue;
      definition.mSeverity = Text(Require(document, "severity"), "severity");
      // Just the exact text "true" switches it on; "True" or "1" counts as false. The same holds
      // for fire_once.
      definition.mCustomerVisible = Text(Require(document, "customer_visible"), "customer_visible") == "true";
      std::string value;
      if (OptionalText(document, "fire_once", value)) definition.mFireOnce = value == "true";
      if (OptionalText(document, "max_fire_count", value))
        definition.mMaxFireCount = KUtilities::StringToInt(value);
      // A format that is absent gets no entry, which keeps it distinct from one given as an empty
      // text.
      for (const char* format : kDefinitionFormats)
        if (OptionalText(document, format, value)) definition.mFormats[format] = value;
      mDefinitions.emplace(definition.mCode, definition);  // the first definition stays
    }
    return true;
  } catch (const KYamlException& e) {
    _ReportLoadFailure(std::string("YAML Exception : ") + e.what() + " in file " + mYamlPath);
  } catch (...) {
    _ReportLoadFailure("Unknown exception - clearing output dictionary");
  }
  // Both failures end here: what was read before the error is dropped, so a half-read file is
  // never used.
  Clear();
  return false;
}

bool KOutputDictionary::DoLoadCache(std::istream& in) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  try {
    {
      // Declared before the archive that reads from it, so it is destroyed after it.
      KDictionaryCacheFrame frame(in);
      boost::archive::binary_iarchive archive(frame.Archive());
      archive >> *this;
    }
    // A well-formed cache is still rejected when the YAML file has changed since: stored time 1000
    // against a file time of 1060 gives false. The call stays inside the try block, so its
    // file-system errors are reported as well.
    return _GetModifiedTime(mYamlPath) == mYamlModifiedTime;
  } catch (const boost::archive::archive_exception& e) {
    // Has to come before the std::exception handler, its base class, which would otherwise catch
    // these too. The version, stamp and end mark errors thrown by load arrive here.
    _ReportLoadFailure(std::string("Corrupt cache archive detected; discarding; ") + e.what());
  } catch (const std::exception& e) {  // file-system and system errors included
    _ReportLoadFailure(std::string("IO error loading cache; discarding; ") + e.what());
  } catch (...) {
    _ReportLoadFailure("Unknown exception loading cache; discarding");
  }
  return false;
}

// Takes no lock itself but hands the mutex to Save along with the dictionary.
void KOutputDictionary::DoSaveCache(std::ostream& out) { KDictionaryCacheFrame::Save(out, *this, _mInstanceMutex()); }

// ---------------------------------------------------------------- instance without the lock

std::atomic<KOutputDictionary*> KOutputDictionary::_mPublished{nullptr};

KOutputDictionary* KOutputDictionary::_GetInstance() {
  // The acquire pairs with the release stores, so a thread that sees the pointer also sees the
  // tables loaded before it was published. After the first publication, calls return here without
  // the mutex.
  if (KOutputDictionary* instance = _mPublished.load(std::memory_order_acquire)) return instance;
  KOutputDictionary* instance = _CreateInstance();
  // The lock makes the comparison and the store one step against _SetInstanceForTesting. If a test
  // has set another dictionary since _CreateInstance returned, that one stays published, while
  // this call still returns the instance it obtained.
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // Published unless a test set another one meanwhile.
  if (_mInstance == instance) _mPublished.store(instance, std::memory_order_release);
  return instance;
}
