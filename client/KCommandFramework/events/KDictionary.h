// Common base of the dictionaries that are read from a YAML file in the
// configuration directory and kept, parsed, in a binary cache beside it
// (NAME.yaml / NAME.cache).
//
// Cache file: a Boost binary archive (default flags, so it starts with Boost's
// own header) holding the dictionary object at its class version. A
// dictionary's own data in it is, in order: the build date and the build
// time of the code that wrote it (__DATE__ "Mmm dd yyyy" and __TIME__
// "hh:mm:ss" of the dictionary's translation unit), the YAML file's
// modification time (seconds), the content, and the modification time again.
// The archive is followed by a trailer carrying its length and a digest
// (KDictionaryCacheFrame.h), checked before anything is read from it.
// A cache is accepted only when it was written by a build with the same stamp
// and records the YAML file's current modification time; anything else is
// rebuilt from the YAML file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// The stamp of the build of one dictionary's code: the __DATE__ and __TIME__
// of its translation unit, written into its caches and expected in them.
class KDictionaryBuildStamp {
 public:
  KDictionaryBuildStamp(const char* date, const char* time)
      : mBuiltDate(date), mBuiltTime(time), mDate(date), mTime(time) {}
  const std::string& Date() const { return mDate; }
  const std::string& Time() const { return mTime; }
  // Tests only: simulates another build; empty texts restore the real stamp.
  void Set(const std::string& date, const std::string& time) {
    mDate = date.empty() ? mBuiltDate : date;
    mTime = time.empty() ? mBuiltTime : time;
  }

 private:
  const std::string mBuiltDate, mBuiltTime;
  std::string mDate, mTime;
};

class KDictionary {
 public:
  // Caches and dictionaries are readable by every user of the machine.
  static constexpr mode_t kCacheMode = 0644;

  virtual ~KDictionary() {}

  bool LoadYaml(std::istream& in) { return DoLoadYaml(in); }
  bool LoadCache(std::istream& in) { return DoLoadCache(in); }
  void SaveCache(std::ostream& out) { DoSaveCache(out); }

  // The modification time (seconds since the epoch) of the file at `path`;
  // throws std::system_error when it can't be read.
  static int64_t _GetModifiedTime(const std::string& path);

  // ---- load failures ----
  // Reports a dictionary (event, output or translation) that could not be
  // loaded, or a cache that was discarded: one line, filed in the filed
  // messages (KFiledMessages.h: a dictionary loads with the first event of a
  // process, before the event machinery can log anything, and may be the
  // very piece that machinery lacks) and written to standard error, which a
  // detached daemon has on /dev/null. Never standard output, which the
  // daemon reads from the engine and scripts read from the client.
  //
  // The line is also kept to be logged (notice kLoadFailureNotice, the line
  // its one field), but never from here: the report comes from inside a
  // load, often under a dictionary's lock, and a notice fired there could
  // load that dictionary again or take another one's lock out of order. At
  // most kMaxUnloggedFailures lines wait; those beyond are counted, and the
  // count is logged in their place.
  static void _ReportLoadFailure(const std::string& text);

  // The notice that logs a load failure: local (it stays in its process),
  // one text field. The event dictionary knows it whatever its file says,
  // so that its own failure can be logged too.
  static constexpr long long kLoadFailureNotice = 405;
  static constexpr size_t kMaxUnloggedFailures = 32;

  // Each program calls it once its log modules are registered: the failures
  // kept so far are logged now, those reported later as soon as an event is
  // fired on a thread that is not inside a load (_LogLoadFailures). Each
  // line is logged once. Call it holding no dictionary lock.
  static void _StartLoggingLoadFailures();
  // Logs the failures kept so far, unless logging has not started or the
  // calling thread is inside a dictionary load or logging them already.
  // KEvent::Fire calls it after every event (one atomic read when nothing
  // waits), the reloads after they have let go of their locks.
  static void _LogLoadFailures();
  // Tests: logging stops and the kept failures are handed back (forgotten).
  static std::vector<std::string> _StopLoggingLoadFailuresForTesting();

  // Marks the calling thread as inside a dictionary load while it lives:
  // _LogLoadFailures does nothing on it meanwhile. Every load and reload
  // holds one around the work it does under its dictionary's lock.
  class LoadScope {
   public:
    LoadScope();
    ~LoadScope();
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;
  };

 protected:
  // Parses the YAML form; false (dictionary left empty) when parsing fails.
  virtual bool DoLoadYaml(std::istream& in) = 0;
  // Reads the cache; true only when it was read completely and is current.
  virtual bool DoLoadCache(std::istream& in) = 0;
  virtual void DoSaveCache(std::ostream& out) = 0;
  // Empties the content (not the paths and the recorded time).
  virtual void ClearContent() = 0;

  // The load sequence shared by the cached dictionaries:
  //  1. empty paths default to the configuration directory's NAME.yaml / NAME.cache;
  //  2. an accepted cache completes the load, writing nothing;
  //  3. otherwise the content is emptied and the YAML file parsed; a file that
  //     doesn't open reports `openFailure` followed by the path
  //     (_ReportLoadFailure);
  //  4. after a successful parse the YAML file's modification time (taken
  //     before the file was read) is recorded in `yamlModifiedTime` and the
  //     cache rewritten (WriteCacheFile).
  // Returns true when the dictionary was loaded (from either file).
  bool RunLoadSequence(const std::string& name, const char* openFailure, std::string& yamlPath,
                       std::string& cachePath, int64_t& yamlModifiedTime);
  // Replaces the cache file with the current content (KUtilities::ReplaceFile,
  // mode kCacheMode), so readers and crashes never meet a half-written
  // cache; silently skipped when it cannot be written.
  void WriteCacheFile(const std::string& cachePath);

};
