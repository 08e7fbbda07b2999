// Translation dictionaries: map foreign error numbers (errno values, HTTP
// statuses, transport and server status codes, ...) to error offsets 0..999,
// per action id (a base event code, a multiple of 1000) with a default table
// for all of them. A caller raises the notice variant
//
//   base + KTranslationDictionary::_TranslateToKErrorCode(base, type, number)
//
// after checking KEventDictionary::IsNoticeVariant(base); KNotice.h does both.
// One dictionary per type, loaded on first use from CONFIG_DIR/<file>.yaml (no
// cache) and kept for the life of the process. The YAML form is documented at the top of
// each config/*_translation_dict.yaml file. All dictionaries share one
// recursive mutex, held across every translation and every load.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

enum KTranslationType : int {
  KTranslationNone = -1,  // no dictionary: 0..999 are their own offset
  KTranslationHttp = 0,
  KTranslationZuravazidStatus = 1,
  KTranslationErrno = 2,
  KTranslationTev = 3,
  KTranslationNetapp = 4,
  KTranslationLocal = 5,  // error numbers of local file operations on this platform
};
constexpr int KTranslationTypeCount = 6;

// "http", "zuravazid_status", "errno", "tev", "netapp", "local": indexed by
// type; the name is also the first field of a translated failure notice.
extern const char* const KTranslationTypeNames[KTranslationTypeCount];
// File names (before ".yaml") by type.
extern const char* const KTranslationFileNames[KTranslationTypeCount];

class KTranslationDictionary {
 public:
  using Table = std::map<int64_t, int32_t>;  // foreign number -> offset
  static constexpr int64_t kDefaultTable = -1;

  // The offset to add to `base` for the foreign number. Type -1: the number
  // itself for 0..999, else 1. Otherwise the entry of the base's table, else
  // of the default table, else the number itself for 900..999, else 1. A type
  // outside -1..5 has no dictionary and gives 1.
  static int _TranslateToKErrorCode(long long base, KTranslationType type, long long foreign);
  int TranslateToKErrorCode(long long base, long long foreign);

  // The type's dictionary, created and loaded on first use; null for a type
  // outside 0..5.
  static std::shared_ptr<KTranslationDictionary> _GetInstance(KTranslationType type);
  // Reloads the type's dictionary if it exists (creates none).
  static void _Reload(KTranslationType type);
  static void _ReloadAll();
  // Whether the type's dictionary has been created.
  static bool _HasInstance(KTranslationType type);

  explicit KTranslationDictionary(KTranslationType type);
  // Loads from an explicit file (tests and tools); not registered as the type's instance.
  KTranslationDictionary(KTranslationType type, const std::string& yamlPath);
  ~KTranslationDictionary();

  void Load();
  void Reload();
  void Clear();

  KTranslationType GetType() const { return mType; }
  int GetSchemaVersion();
  std::string GetDictionaryVersion();
  const std::string& GetPath() const { return mPath; }
  // Copies of the tables (base -1 is the default table).
  std::map<int64_t, Table> GetTables();

  static void _Destroy(KTranslationDictionary* dictionary);

 private:
  KTranslationDictionary(const KTranslationDictionary&) = delete;
  KTranslationDictionary& operator=(const KTranslationDictionary&) = delete;

  KTranslationType mType;
  std::map<int64_t, Table> mTables;
  int32_t mSchemaVersion = -1;
  std::string mDictionaryVersion;
  std::string mPath;  // empty: the configuration directory's file of the type

  static std::map<KTranslationType, std::shared_ptr<KTranslationDictionary>>& _mInstances();
  static std::recursive_mutex& _mInstanceMutex();
};
