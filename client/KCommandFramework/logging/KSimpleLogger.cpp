/*
 * Keeps one append-only text file per local calendar day and adds log lines to it. Log drives the
 * work: OpenLogFile compares the open file's date with the clock and, when the day has changed,
 * closes the old file, removes outdated ones and opens the next. mMutex guards the descriptor,
 * path and dates; it is recursive because methods holding it call others that take it again. Log
 * releases it between opening and writing, since the header notice raised there may lead back into
 * Log. File names are turned into day numbers, so that ages are plain differences.
 */
#include "KCommandFramework/logging/KSimpleLogger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <iostream>
#include <sstream>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/KWriteAll.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("KSimpleLogger");

constexpr long long kHeaderNotice = 222;

// Atomic because logging threads may read it while a test swaps it; null stands for the system
// clock.
std::atomic<time_t (*)()> gClock{nullptr};

struct LocalDate {
  int year = 0;
  int month = 0;
  int day = 0;
  // Decimal packing keeps the fields apart: 5 March 2024 gives 20240305. A failed conversion gives
  // 0, the value mDate has while no file is open.
  int32_t Key() const { return year * 10000 + month * 100 + day; }
};

LocalDate ToLocalDate(time_t when) {
  LocalDate date;
  struct tm local;
  if (localtime_r(&when, &local) != nullptr) {
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
  }
  return date;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDate(long long year, long long month, long long day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays and the year before its cast to int, as ScanInt
  // can deliver values far beyond int.
  if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int last = kDays[month - 1] + (month == 2 && IsLeap(static_cast<int>(year)) ? 1 : 0);
  return day <= last;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, long long m, long long d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes month 10 of
  // 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// One "%d" of scanf: optional blanks, an optional sign, at least one digit.
bool ScanInt(const char*& p, long long& value) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // v stays below 10^12, so a long run of digits can't overflow; the digits left over are still
    // consumed, which puts p behind the number.
    if (v < 100000000000LL) v = v * 10 + (*p - '0');  // larger numbers are no date anyway
    ++p;
  }
  value = negative ? -v : v;
  return true;
}

// The date in an entry NAME-Y-M-D... of this log (what follows the day is
// not looked at, as with a scanf pattern).
bool ScanLogDate(const std::string& entry, const std::string& name, long long& y, long long& m,
                 long long& d) {
  // The dash straight after the name keeps logs apart: for "raw", the entry "raw-2024-03-05.log"
  // goes on to the numbers, "rawer-2024-03-05.log" is refused.
  if (entry.compare(0, name.size(), name) != 0 || entry.size() <= name.size() || entry[name.size()] != '-')
    return false;
  const char* p = entry.c_str() + name.size() + 1;
  if (!ScanInt(p, y) || *p++ != '-') return false;
  if (!ScanInt(p, m) || *p++ != '-') return false;
  return ScanInt(p, d);
}

bool WriteAll(int fd, const std::string& text) { return KWriteAll(fd, text.data(), text.size()); }

}  // namespace

time_t KSimpleLogger::Now() {
  time_t (*clock)() = gClock.load();
  return clock ? clock() : time(nullptr);
}

void KSimpleLogger::_SetClockForTesting(time_t (*clock)()) { gClock.store(clock); }

void KSimpleLogger::_ChooseDirectory(const std::string& subdirectory, std::string& out) {
  bool isSystem = false;
  KUtilities::GetLoggingDirectory(kProductName, out, &isSystem);
  if (!isSystem && !subdirectory.empty()) KUtilities::AppendDirectory(out, subdirectory, '/');
}

std::string KSimpleLogger::_FileName(const std::string& name, int year, int month, int day) {
  char date[48];
  std::snprintf(date, sizeof date, "-%04i-%02i-%02i.log", year, month, day);
  return name + date;
}

KSimpleLogger::KSimpleLogger(const std::string& subdirectory, const std::string& name,
                             int32_t rolloffDays, bool enabled)
    : mName(name), mEnabled(enabled), mRolloffDays(rolloffDays) {
  _ChooseDirectory(subdirectory, mDirectory);
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // The result is dropped here, so a file first created by the constructor raises no header
  // notice; whoever creates the writer calls WriteLogHeader.
  OpenLogFile();
}

KSimpleLogger::~KSimpleLogger() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  CloseLogFile();
}

std::string KSimpleLogger::GetPath() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mPath;
}

void KSimpleLogger::Enable(bool enabled) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Log tests the flag again under this lock just before writing, so once Enable(false) has
  // returned no further line is written.
  mEnabled = enabled;
}

void KSimpleLogger::SetRolloffDays(int32_t days) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mRolloffDays = days;
}

void KSimpleLogger::CloseLogFile() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!IsOpen()) return;
  ::close(mFd);
  mFd = -1;
  // mPath is kept, so GetPath and GetLogFileSize still answer for the closed file.
  mDate = 0;
}

bool KSimpleLogger::OpenLogFile() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Read once, so that the date check, the file name and the version line agree even around
  // midnight.
  const time_t now = Now();
  // The whole date counts: a file of the same day of another month is not today's.
  if (IsOpen() && ((now == mCheckedAt && mDate == mCheckedDate) || IsToday(now))) return false;
  const LocalDate today = ToLocalDate(now);

  CloseLogFile();
  // Must follow CloseLogFile, which sets mDate to 0.
  mDate = today.Key();
  KUtilities::MakeDirectoryInPrivateFolder(mDirectory, 077, false);
  const std::string path = mDirectory + "/" + _FileName(mName, today.year, today.month, today.day);
  DeleteOldLogFiles();

  // The mode is given to open itself (and narrowed on existing files): the
  // process's umask is shared by all threads and stays untouched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // mDate stays: the next Log tries again
  ::fchmod(fd, 0600);
  mFd = fd;
  mPath = path;

  struct stat info;
  // A file that already has content, as after a restart on the same day, is continued without a
  // second version line.
  if (::fstat(fd, &info) != 0 || info.st_size != 0) return false;
  WriteAll(mFd, KUtilities::KLLToString(static_cast<long long>(now)) + "\t-1\t" +
                    KConfigManager::kClientVersion + "\n");
  return true;
}

void KSimpleLogger::Log(const std::string& line, bool timestamp) {
  bool opened = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mEnabled) return;
    opened = OpenLogFile();
    if (!IsOpen()) return;
  }
  // Raised without the lock: log modules that pass the notice write it into
  // their own files, this one included, before the caller's line.
  if (opened) WriteLogHeader();

  std::string text;
  if (timestamp) {
    std::ostringstream stamp;
    KUtilities::_GetLocalTimeStr(Now(), stamp);
    text = stamp.str() + " ";
  }
  std::string converted;
  KUtilities::KstringToUtf8(line, converted);
  text += converted;
  text += '\n';

  // The lock was released meanwhile, so the state is tested again: another thread may have
  // disabled the writer, closed the file or moved on to the next day's.
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mEnabled && IsOpen()) WriteAll(mFd, text);
}

void KSimpleLogger::DeleteOldLogFiles() {
  std::string directory;
  KUtilities::KstringToUtf8(mDirectory, directory);
  DIR* listing = ::opendir(directory.c_str());
  if (!listing) return;
  // The age must exceed the limit: with 7, a file of 3 March stays on 10 March and that of 2 March
  // goes. With 0 just today's and later dates stay.
  int32_t limit = mRolloffDays;
  if (limit < 0) limit = 1;
  const LocalDate today = ToLocalDate(Now());
  const long long todayDays = DaysFromCivil(today.year, today.month, today.day);

  while (struct dirent* entry = ::readdir(listing)) {
    std::string name;
    KUtilities::Utf8ToKstring(entry->d_name, name);
    long long y, m, d;
    if (!ScanLogDate(name, mName, y, m, d) || !IsValidDate(y, m, d)) continue;
    if (todayDays - DaysFromCivil(y, m, d) > limit) ::unlink((mDirectory + "/" + name).c_str());
  }
  ::closedir(listing);
}

void KSimpleLogger::WriteLogHeader() {
  std::string changed, tevUtc;
  if (!KConfigManager::_Get("config_change_ts", changed) || changed.empty()) return;
  if (!KConfigManager::_Get("tev_utc", tevUtc) || tevUtc.empty()) return;
  const std::string difference =
      KUtilities::KLLToString(KUtilities::KStringToLL(tevUtc) - KUtilities::KStringToLL(changed));
  KNotice::_Fire(kHeaderNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__), {difference});
}

int64_t KSimpleLogger::GetLogFileSize() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Measured by path, not descriptor, so it also works after CloseLogFile.
  if (mPath.empty()) return 0;
  struct stat info;
  if (::stat(mPath.c_str(), &info) != 0) {
    std::cerr << "Log error: " << mPath << ": " << std::generic_category().message(errno);
    return -1;
  }
  return static_cast<int64_t>(info.st_size);
}

bool KSimpleLogger::IsToday(time_t now) {
  if (mDate != ToLocalDate(now).Key()) return false;
  // Within this second the date stays: the other lines of the second skip
  // the local time conversion.
  mCheckedAt = now;
  mCheckedDate = mDate;
  return true;
}
