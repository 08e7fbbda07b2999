// A daily log file writer: appends lines to NAME-YYYY-MM-DD.log (local date)
// in the logging directory, one file per calendar day.
//
//  - Directory: KUtilities::GetLoggingDirectory("TovriHarbor"), i.e. a private
//    directory set for that name, else /var/log/TovriHarbor for the superuser
//    (the subdirectory is then not used), else ~/.TovriHarbor; then "/" and the
//    subdirectory. Created when missing, mode 0700.
//  - Files are created mode 0600 (existing ones are narrowed to it) without
//    touching the process's umask. A new file starts with the version line
//    "SECONDS\t-1\tCLIENT_VERSION".
//  - The file is reused only while its full local date is today's; the first
//    Log of another day opens the new day's file, first removing this log's
//    files more than the roll-off days old, and raises the header notice
//    (event 222) when the new file was empty.
//  - Every line is written with one write call and is on disk (in the page
//    cache) when Log returns; lines of different threads never interleave.
//  - Failures to create, open, list or remove are silent; the next Log tries
//    the opening again.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

class KSimpleLogger {
 public:
  static constexpr const char* kProductName = "TovriHarbor";

  // Chooses the directory and opens today's file at once, whatever `enabled` says.
  KSimpleLogger(const std::string& subdirectory, const std::string& name, int32_t rolloffDays,
                bool enabled);
  virtual ~KSimpleLogger();

  // Appends one line (prefixed "MM/DD/YYYY HH:MM:SS " with `timestamp`);
  // nothing while disabled or when no file could be opened.
  void Log(const std::string& line, bool timestamp);
  // Makes sure today's file is open; true only when it has just opened an
  // empty file and written the version line into it.
  bool OpenLogFile();
  void CloseLogFile();
  // Removes this log's files dated more than the roll-off days before today
  // (a negative roll-off counts as 1).
  void DeleteOldLogFiles();
  // Raises the header notice (event 222, the seconds between the
  // configuration keys "config_change_ts" and "tev_utc") when both are set.
  void WriteLogHeader();
  // Size of the file opened last; 0 before any opening, -1 on an error
  // (reported on standard error).
  int64_t GetLogFileSize();

  void Enable(bool enabled);
  void SetRolloffDays(int32_t days);
  bool Enabled() const { return mEnabled.load(); }
  int32_t GetRolloffDays() const { return mRolloffDays.load(); }
  void GetLogDir(std::string& out) const { out = mDirectory; }
  // Path of the file opened last (empty before the first opening).
  std::string GetPath();

  // The directory a writer with this subdirectory uses.
  static void _ChooseDirectory(const std::string& subdirectory, std::string& out);
  // NAME-YYYY-MM-DD.log
  static std::string _FileName(const std::string& name, int year, int month, int day);
  // Replaces the clock (tests only); null restores time(nullptr).
  static void _SetClockForTesting(time_t (*clock)());

 private:
  KSimpleLogger(const KSimpleLogger&) = delete;
  KSimpleLogger& operator=(const KSimpleLogger&) = delete;

  static time_t Now();
  bool IsOpen() const { return mFd >= 0; }
  // Whether `now` falls on the open file's date (mutex held).
  bool IsToday(time_t now);

  std::string mPath;
  int mFd = -1;  // the open file, appended to
  std::recursive_mutex mMutex;
  int32_t mDate = 0;  // YYYYMMDD of the open file; 0 while none is open
  time_t mCheckedAt = -1;   // a second found to fall on the date mCheckedDate
  int32_t mCheckedDate = 0;
  std::string mDirectory;
  std::string mName;
  std::atomic<bool> mEnabled;
  std::atomic<int32_t> mRolloffDays;
};
