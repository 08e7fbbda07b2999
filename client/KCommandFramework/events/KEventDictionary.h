// The event dictionary: which event codes exist, with which scope and which
// types their extra fields have; the numeric rules that sort codes into
// debug codes (0-99), notices (100-999) and notice variants (1000 and above:
// an action id, a multiple of 1000, plus an error offset 0-999); and the
// file-type tags that event fields carry.
//
// A process-wide singleton loaded on first use from CONFIG_DIR/event_dict.yaml
// through its binary cache event_dict.cache (see KDictionary.h). Every
// lookup takes the class's recursive mutex. The YAML form is documented at
// the top of config/event_dict.yaml. One code is known whatever the file
// holds: the dictionaries' load failure notice (KDictionary::
// kLoadFailureNotice; local, one text field), so that a dictionary that
// failed to load can still have that logged. It is not counted among the
// definitions and never written to a cache; a definition of the code in the
// file takes its place.
#pragma once
#include <cstdint>
#include <map>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/events/KDictionary.h"
#include "KCommandFramework/events/KEventTypes.h"

namespace boost {
namespace serialization {
class access;
}
}  // namespace boost

class KEventDefinition {
 public:
  bool operator==(const KEventDefinition& other) const {
    return mCode == other.mCode && mScope == other.mScope && mExtraDataTypes == other.mExtraDataTypes;
  }
  bool operator!=(const KEventDefinition& other) const { return !(*this == other); }

  int64_t mCode = -1;
  int32_t mScope = kScopeGlobal;  // a KCommandScope
  // Entry i: the KTaskStatType of the event's extra field i + 1.
  std::vector<int32_t> mExtraDataTypes;

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void save(Archive& archive, unsigned int version) const;
  template <class Archive>
  void load(Archive& archive, unsigned int version);
  template <class Archive>
  void serialize(Archive& archive, unsigned int version);
};

class KEventDictionary : public KDictionary {
 public:
  static constexpr const char* kName = "event_dict";

  // ---- code classes (pure arithmetic) ----
  bool IsDbg(long long code) const { return code >= 0 && code <= 99; }
  bool IsNtc(long long code) const { return code >= 100 && code <= 999; }
  bool IsNVr(long long code) const { return code >= 1000; }
  // The code for debug codes and notices, code rounded down to a multiple of
  // 1000 for variants, -1 for negative codes.
  long long GetActionID(long long code) const;
  // False exactly for a variant that is not a multiple of 1000.
  bool IsActionID(long long code) const { return !(IsNVr(code) && code % 1000 != 0); }
  // code mod 1000 for variants, else -1.
  int GetTovriErrorCode(long long code) const;

  // ---- against the definitions (each takes the mutex) ----
  bool IsActionIDValid(long long code);
  bool IsDebug(long long code);
  bool IsNotice(long long code);
  bool IsNoticeVariant(long long code);
  bool IsValid(long long code);
  int GetScope(long long code);  // a KCommandScope; 0 when undefined
  int GetExtraDataCount(long long code);
  int GetExtraDataType(long long code, int index);  // 5 when out of range
  int GetSchemaVersion();
  std::string GetDictionaryVersion();

  // ---- static helpers ----
  static KTaskStatType _NameToExtraDataType(const std::string& name);
  // English text of a file-type tag; "invalid" outside 0..11.
  static std::string _KTranslateToEnglish(int tag);
  // The tag whose English text / dictionary tag equals the text; else 12.
  static KTranslate _KTranslateFromEnglish(const std::string& text);
  static KTranslate _KTranslateFromTag(const std::string& tag);

  // ---- life cycle ----
  static KEventDictionary* _GetInstance();
  // Makes `dictionary` the process's instance and returns the previous one
  // (the caller keeps ownership of both). For tests only.
  static KEventDictionary* _SetInstanceForTesting(KEventDictionary* dictionary);
  // Paths of the configuration directory's event_dict.yaml / .cache.
  KEventDictionary();
  // Explicit paths (an empty one takes the default).
  KEventDictionary(const std::string& yamlPath, const std::string& cachePath);
  ~KEventDictionary() override;
  // Runs the load sequence (KDictionary::RunLoadSequence); true when loaded.
  bool Load();
  // Empties and reloads under the mutex, then logs the new versions (debug v).
  void Reload();
  void Clear();
  bool operator==(const KEventDictionary& other) const;

  const std::string& GetYamlPath() const { return mYamlPath; }
  const std::string& GetCachePath() const { return mCachePath; }
  int64_t GetYamlModifiedTime() const { return mYamlModifiedTime; }
  size_t GetDefinitionCount();

  // The stamp written into and expected in caches ("Mmm dd yyyy", "hh:mm:ss").
  static std::string _GetBuildDate();
  static std::string _GetBuildTime();
  // Replaces the stamp (tests only: simulates another build); empty texts restore it.
  static void _SetBuildStampForTesting(const std::string& date, const std::string& time);

 protected:
  bool DoLoadYaml(std::istream& in) override;
  bool DoLoadCache(std::istream& in) override;
  void DoSaveCache(std::ostream& out) override;
  void ClearContent() override { Clear(); }

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void save(Archive& archive, unsigned int version) const;
  template <class Archive>
  void load(Archive& archive, unsigned int version);
  template <class Archive>
  void serialize(Archive& archive, unsigned int version);

  const KEventDefinition* FindAction(long long code) const;  // mutex held

  std::map<int64_t, KEventDefinition> mDefinitions;
  int32_t mSchemaVersion = -1;
  std::string mDictionaryVersion;
  int64_t mYamlModifiedTime = 0;
  std::string mYamlPath;
  std::string mCachePath;

  static KEventDictionary* _mInstance;
  // The instance once made (or set), read without the lock; null before.
  static std::atomic<KEventDictionary*> _mPublished;
  // Makes the instance under the lock unless there is one; gives it back.
  static KEventDictionary* _CreateInstance();
  // Guards the creation of the instance and every access to the definitions
  // (a function-local static, usable during static initialisation).
  static std::recursive_mutex& _mInstanceMutex();
};
