// The output dictionary: how events are shown. For an event code it holds
// the customer severity ("low", "medium", "high"), whether customers see it,
// the fire limits per session (once, or at most N times) and the line formats
// by format name; for the whole system the raw line format of the log files
// with its field delimiter, the time patterns of the formats and the texts of
// error numbers 0-999.
//
// A process-wide singleton loaded on first use from
// CONFIG_DIR/customer_output_dict.yaml through its binary cache
// customer_output_dict.cache (see KDictionary.h). The YAML form is documented
// at the top of config/customer_output_dict.yaml. The daemon replaces the
// file at run time with a downloaded one (the file at _GetTmpPath(), adopted
// by Reload()).
//
// Format names: "format_parse" (raw lines of the log files), "format_default"
// (log lines, statistics), "format_stdio" (console), "format_trayicon_title"
// and "format_trayicon_msg" (notifications); "format_mini" may be defined.
// Placeholders of a format: $TS time, $EC code, $PN process, $CN component,
// $SI session id, $FN source file, $LN source line, $CS severity, $ES error
// text, $EO engineering-only (1/0), $1, $2, ... the extra fields, $$ a "$".
//
// One class-wide recursive mutex guards the creation of the instance and
// every table lookup; it may be held while the event dictionary's mutex is
// taken, never the other way round.
#pragma once
#include <cstdint>
#include <map>
#include <atomic>
#include <mutex>
#include <string>

#include "KCommandFramework/events/KDictionary.h"

class KEvent;
class KEventDictionary;

namespace boost {
namespace serialization {
class access;
}
}  // namespace boost

// One event code's output settings.
class KOutputDefinition {
 public:
  bool operator==(const KOutputDefinition& other) const {
    return mCode == other.mCode && mSeverity == other.mSeverity &&
           mCustomerVisible == other.mCustomerVisible && mFormats == other.mFormats &&
           mFireOnce == other.mFireOnce && mMaxFireCount == other.mMaxFireCount;
  }
  bool operator!=(const KOutputDefinition& other) const { return !(*this == other); }

  int64_t mCode = -1;
  std::string mSeverity;  // "low", "medium" or "high"
  bool mCustomerVisible = false;
  std::map<std::string, std::string> mFormats;  // by format name
  bool mFireOnce = false;
  int32_t mMaxFireCount = 10000;  // 0 or less: no limit

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void save(Archive& archive, unsigned int version) const;
  template <class Archive>
  void load(Archive& archive, unsigned int version);
  template <class Archive>
  void serialize(Archive& archive, unsigned int version);
};

class KOutputDictionary : public KDictionary {
 public:
  static constexpr const char* kName = "customer_output_dict";
  static constexpr const char* kFormatParse = "format_parse";
  static constexpr const char* kFormatDefault = "format_default";
  static constexpr const char* kFormatMini = "format_mini";
  static constexpr const char* kFormatStdio = "format_stdio";
  static constexpr const char* kFormatTrayTitle = "format_trayicon_title";
  static constexpr const char* kFormatTrayMessage = "format_trayicon_msg";
  static constexpr const char* kDefaultParseFormat = "$TS\t$EC\t$PN\t$CN\t$SI\t$FN\t$LN\t$CS\t$EO";

  // ---- life cycle ----
  // The process's dictionary, created and loaded on first use; never null,
  // never freed.
  static KOutputDictionary* _GetInstance();
  // Makes `dictionary` the process's instance and returns the previous one
  // (the caller keeps ownership of both). For tests and test tools only.
  static KOutputDictionary* _SetInstanceForTesting(KOutputDictionary* dictionary);

  // Paths of the configuration directory's files; loads at once.
  KOutputDictionary();
  // Explicit paths (an empty one takes the default); loads at once.
  KOutputDictionary(const std::string& yamlPath, const std::string& cachePath);
  ~KOutputDictionary() override;

  // The load sequence of KDictionary with the name "customer_output_dict".
  void Load();
  // Empties the tables; the paths and the recorded modification time stay.
  void Clear();

  int32_t GetSchemaVersion() const { return mSchemaVersion; }
  std::string GetDictionaryVersion() const { return mDictionaryVersion; }
  // Exact code only (no action-id fallback).
  bool GetOutputDefinition(const int64_t& code, KOutputDefinition* definition) const;
  void SetOutputDefinition(const int64_t& code, const KOutputDefinition& definition);

  // The YAML path of "customer_output_dict" in the configuration directory.
  static std::string _GetPath();

  // ---- output strings, severities and fire limits ----
  // Resolves the line format of `code` for the format `name`: the code's own
  // definition (a variant's, else its action's), its format of that name,
  // else its "format_default", else the raw format. `name` comes back as the
  // name of the format chosen. False (nothing changed) for a code the event
  // dictionary doesn't know.
  bool GetFormatString(int64_t code, std::string& name, std::string& format);
  // Turns decimal seconds in `text` into local time text with the format's
  // time pattern (its own, else that of "format_default"); the raw format
  // has none, so its text stays decimal.
  void GetTimeString(const std::string& name, std::string& text);
  // Control bytes and bytes 0x80-0xFF (and, with `raw`, the raw delimiter and
  // "%") become "%" and two lower-case hex digits.
  std::string EscapeInvalidChars(const std::string& text, bool raw) const;
  // The same, appended to `out`.
  void AppendEscaped(std::string& out, const std::string& text, bool raw) const;
  // Renders the event in the named format into `out`; false (out unchanged)
  // for a code the event dictionary doesn't know.
  bool GetOutputString(const KEvent& event, const std::string& name, std::string& out);
  // The text of an error number 0-999; false (out unchanged) when there is none.
  bool GetErrorString(int number, std::string& out);
  // The definition's severity of the code's action; empty when undefined.
  std::string GetSeverity(int64_t code);
  bool IsCustomerVisible(const KEvent& event);
  // "NONE", "INFO", "WARNING", "ERROR", or empty for an unknown severity.
  std::string GetCustomerSeverity(const KEvent& event);
  // The event's effective severity: always "low", "medium" or "high".
  std::string GetSeverity(const KEvent& event);
  bool GetIsFireOnce(int64_t code);
  int32_t GetMaxFireCount(int64_t code);  // 0 when undefined
  // Firings of the code's action in the calling thread's active session.
  int32_t GetCurrentFireCount(int64_t code);
  bool GetWasFired(int64_t code);
  bool GetMaxFireCountReached(int64_t code);

  // ---- replacement ----
  // Where a downloaded replacement is put: _GetPath() + ".tmp".
  static std::string _GetTmpPath();
  // The replacement path of this dictionary: its YAML path + ".tmp".
  std::string GetTmpPath() const { return mYamlPath + ".tmp"; }
  // Moves the replacement file of the process's dictionary into place.
  static void _ReplaceFile();
  // Adopts the replacement file when it parses with a schema-1 header and at
  // least one definition: its bytes replace the YAML file (through a
  // temporary file renamed over it) and the cache is rewritten. Otherwise
  // the previous dictionary is loaded again. The replacement file is removed
  // in both cases (kept only when the swap itself failed).
  void Reload();

  // ---- inspection (tests and tools) ----
  const std::string& GetYamlPath() const { return mYamlPath; }
  const std::string& GetCachePath() const { return mCachePath; }
  int64_t GetYamlModifiedTime() const { return mYamlModifiedTime; }
  size_t GetDefinitionCount();
  std::string GetParseFormat();
  char GetParseDelimiter();
  // The time pattern stored under a format name; empty when none.
  std::string GetTimeFormat(const std::string& name);
  bool operator==(const KOutputDictionary& other) const;

  // The event dictionary consulted for codes, extra-field counts and types:
  // the process's own unless one is set here (tests and tools).
  void SetEventDictionary(KEventDictionary* dictionary) { mEventDictionary = dictionary; }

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

  KEventDictionary& Events() const;
  // The definition of the code's action id; null when none (mutex held).
  const KOutputDefinition* FindAction(int64_t code) const;
  // Copies the replacement over the YAML file; true when the replacement was
  // consumed (copied, or equal to the file already).
  static bool ReplaceFile(const std::string& yamlPath, const std::string& tmpPath);
  // Writes the cache through a temporary file renamed over it.
  void WriteCache();

  std::map<int64_t, KOutputDefinition> mDefinitions;
  std::map<std::string, std::string> mTimeFormats;
  std::map<int32_t, std::string> mErrorTexts;
  int32_t mSchemaVersion = -1;
  std::string mDictionaryVersion;
  std::string mParseFormat = kDefaultParseFormat;
  char mParseDelimiter = '\t';
  int64_t mYamlModifiedTime = 0;
  std::string mYamlPath;
  std::string mCachePath;
  KEventDictionary* mEventDictionary = nullptr;

  static KOutputDictionary* _mInstance;
  // The instance once made (or set), read without the lock; null before.
  static std::atomic<KOutputDictionary*> _mPublished;
  // Makes the instance under the lock unless there is one; gives it back.
  static KOutputDictionary* _CreateInstance();
  // Guards the creation of the instance and every table access (a
  // function-local static, usable during static initialisation).
  static std::recursive_mutex& _mInstanceMutex();
};
