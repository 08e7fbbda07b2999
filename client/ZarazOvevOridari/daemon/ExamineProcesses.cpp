/*
 * Walks the numeric directories of a process table, keeps those whose executable or command
 * matches a name, and optionally narrows them to one user and executable file. ExamineProcessesIn
 * counts what FindProcesses collects and fires a notice when the count is unexpected. Nothing is
 * cached, and processes may vanish between two reads, so a failed read of one process leads to a
 * weaker test or drops it, and does not stop the search.
 */
#include "ZarazOvevOridari/daemon/ExamineProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "KCommandFramework/events/KNotice.h"

namespace {

// The kernel keeps this many characters of an executable's file name as the
// process's short command name.
constexpr size_t kCommLength = 15;
const char kDeletedSuffix[] = " (deleted)";

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fails on an empty link as well as on an error, and leaves `out` untouched then. readlink writes
// no terminating zero, so the returned length sets the size. "/usr/bin/x (deleted)" becomes
// "/usr/bin/x", which lets a replaced executable still match by path.
bool ReadLink(const std::string& path, std::string& out) {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), &buffer[0], buffer.size());
  if (length <= 0) return false;
  buffer.resize(static_cast<size_t>(length));
  const size_t suffix = sizeof(kDeletedSuffix) - 1;
  if (buffer.size() > suffix && buffer.compare(buffer.size() - suffix, suffix, kDeletedSuffix) == 0)
    buffer.resize(buffer.size() - suffix);
  out = buffer;
  return true;
}

// A process can go away between the opening of one of its files and the
// read (the read then fails with ESRCH): that is a false return, like a file
// that could not be opened.
bool ReadFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[4096];
  bool ok = true;
  // Files under /proc report no useful size, so the text is read in pieces until the end.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (ok) out = std::move(text);
  return ok;
}

// An exited process that its parent has not reaped yet runs no more.
bool Exited(const std::string& dir) {
  std::string stat;
  if (!ReadFile(dir + "/stat", stat)) return false;
  // The command name stands in parentheses and may itself contain spaces or ")", so the last ")"
  // is the one that counts: in "12 (a) b) Z 1" the state is the Z two characters after it.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

// Tries the executable link, then argv[0], then the short name. A link that reads but differs does
// not end the search, since argv[0] may still match.
bool Matches(const std::string& dir, const std::string& name) {
  if (Exited(dir)) return false;
  bool known = false;
  std::string text;
  if (ReadLink(dir + "/exe", text)) {
    known = true;
    if (BaseName(text) == name) return true;
  }
  if (ReadFile(dir + "/cmdline", text) && !text.empty()) {
    known = true;
    // The arguments are separated by zero bytes; without one, find gives npos and the whole text
    // is taken.
    if (BaseName(text.substr(0, text.find('\0'))) == name) return true;
  }
  // A readable executable or command line has settled the matter; the cut short name would only
  // add false matches.
  if (known) return false;
  if (!ReadFile(dir + "/comm", text)) return false;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // "TovriHarbor_Sync" has 16 characters, so it is compared as "TovriHarbor_Syn".
  return text == name.substr(0, kCommLength);
}

// The effective user of the "Uid:" line (real, effective, saved, file system).
bool ReadEffectiveUser(const std::string& dir, uid_t& uid) {
  std::string status;
  if (!ReadFile(dir + "/status", status)) return false;
  // The leading newline ties the match to the start of a line; the 5 added below skips it and
  // "Uid:". From "Uid:\t1000\t0" the first strtoul takes 1000 and the second the effective user 0.
  const size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  const char* text = status.c_str() + at + 5;
  char* end = nullptr;
  std::strtoul(text, &end, 10);  // real
  if (end == text) return false;
  text = end;
  const unsigned long effective = std::strtoul(text, &end, 10);
  if (end == text) return false;
  uid = static_cast<uid_t>(effective);
  return true;
}

bool SameInstance(const Tovri::ProcessIdentity& one, const Tovri::ProcessIdentity& other) {
  if (one.uid != other.uid) return false;
  // Inode 0 means that the file could not be examined, so two such identities are not taken for
  // the same file and the path decides.
  if (one.inode != 0 && one.device == other.device && one.inode == other.inode) return true;
  return !one.path.empty() && one.path == other.path;
}

}  // namespace

namespace Tovri {

bool ReadProcessIdentity(const std::string& procRoot, const std::string& pid, ProcessIdentity& identity) {
  const std::string dir = procRoot + "/" + pid;
  ProcessIdentity found;
  if (!ReadEffectiveUser(dir, found.uid)) return false;
  if (!ReadLink(dir + "/exe", found.path)) return false;
  // The link leads to the file the process runs, also when it was replaced
  // or removed since.
  struct stat info;
  // A failure here is tolerated: device and inode stay 0 and SameInstance falls back on the path.
  if (::stat((dir + "/exe").c_str(), &info) == 0) {
    found.device = info.st_dev;
    found.inode = info.st_ino;
  }
  identity = found;
  return true;
}

bool FindProcesses(const std::string& procRoot, const std::string& name, std::vector<int>& pids,
                   const ProcessIdentity* sameAs) {
  pids.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(procRoot.c_str()), ::closedir);
  if (!dir) return false;
  std::vector<int> all;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string id = entry->d_name;
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    all.push_back(std::atoi(id.c_str()));
  }
  // readdir promises no order; sorting the numbers puts 99 before 100 and keeps the ids in the
  // notice ascending.
  std::sort(all.begin(), all.end());
  for (int pid : all) {
    if (!Matches(procRoot + "/" + std::to_string(pid), name)) continue;
    ProcessIdentity identity;
    // A match whose identity cannot be read is left out, because nothing shows that it is the same
    // instance.
    if (sameAs && !(ReadProcessIdentity(procRoot, std::to_string(pid), identity) && SameInstance(identity, *sameAs)))
      continue;
    pids.push_back(pid);
  }
  return true;
}

int ExamineProcessesIn(const std::string& procRoot, short component, const std::string& name,
                       int expected, const ProcessIdentity* sameAs) {
  std::vector<int> pids;
  FindProcesses(procRoot, name, pids, sameAs);
  const int count = static_cast<int>(pids.size());
  // The count includes the caller but the notice leaves it out: with 1 expected, matches 40, 52
  // and 77 and own id 52, the count is 3 and the fields say "2" and "40, 77".
  if (count != expected) {
    const int self = static_cast<int>(::getpid());
    std::string others;
    int otherCount = 0;
    for (int pid : pids) {
      if (pid == self) continue;
      if (otherCount++) others += ", ";
      others += std::to_string(pid);
    }
    KNotice::_FireVariant(kProcessCountNoticeBase, KTranslationNone, kProcessCountNoticeOffset,
                          KNoticeOrigin(component, KEVENT_FILE, __LINE__, false),
                          {name, std::to_string(otherCount), others});
  }
  return count;
}

int ExamineProcesses(short component, const std::string& name, int expected, const ProcessIdentity* sameAs) {
  return ExamineProcessesIn("/proc", component, name, expected, sameAs);
}

}  // namespace Tovri
