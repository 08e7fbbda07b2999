#include "tool/ClientQueues.h"

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "KCommandFramework/ipc/KipcQueue.h"

namespace bip = boost::interprocess;

namespace tovrimessage {

namespace {

const std::string kReplyPrefix = std::string(KipcQueue::kClientQueue) + ".";
std::atomic<void (*)()> gStopAction{nullptr};

std::string GroupName(gid_t group) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> scratch(16384);
  if (getgrgid_r(group, &entry, scratch.data(), scratch.size(), &found) == 0 && found)
    return found->gr_name;
  return std::to_string(group);
}

// The pid of a reply queue's name, or 0 when the name is none.
pid_t PidOfReplyQueue(const std::string& name) {
  if (name.compare(0, kReplyPrefix.size(), kReplyPrefix) != 0) return 0;
  const std::string digits = name.substr(kReplyPrefix.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return static_cast<pid_t>(std::atol(digits.c_str()));
}

// True only when every process could be examined and none has the queue's
// backing file PATH mapped: the daemon that made the queue is gone (it
// crashed, or was killed, and left the file behind). A process whose map
// cannot be read (another user's, without the rights) leaves it unknown.
bool NoProcessMapsQueue(const std::string& path) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  const std::string self = std::to_string(::getpid());
  bool none = true;
  while (struct dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::ifstream maps("/proc/" + pid + "/maps");
    if (!maps) {
      if (errno == ENOENT || errno == ESRCH) continue;  // ended meanwhile
      none = false;
      break;
    }
    std::string line;
    while (none && std::getline(maps, line)) {
      const size_t at = line.find(path);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + path.size());
      if (rest.empty() || rest == " (deleted)") none = false;
    }
    if (!none) break;
  }
  ::closedir(proc);
  return none;
}

}  // namespace

std::string ReplyQueueName() { return kReplyPrefix + std::to_string(::getpid()); }

void RemoveOrphanedReplyQueues() {
  const std::string sample = KipcQueue::_BackingFile(kReplyPrefix);
  const std::string folder = sample.substr(0, sample.rfind('/'));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> gone;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t pid = PidOfReplyQueue(name);
    if (pid <= 0 || pid == ::getpid()) continue;
    struct stat st;
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    gone.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : gone) bip::message_queue::remove(name.c_str());
}

void HandleStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int signal = 0;
    while (sigwait(&stops, &signal) != 0) {
    }
    if (void (*action)() = gStopAction.load()) action();
    bip::message_queue::remove(ReplyQueueName().c_str());
    std::_Exit(128 + signal);
  }).detach();
}

void SetStopAction(void (*action)()) { gStopAction = action; }

std::string CheckServiceQueue() {
  const std::string name = KipcQueue::kServiceQueue;
  std::string problem;
  const int checked = KipcQueue::_CheckQueueFile(name, false, problem);
  if (checked == ENOENT) return "TovriHarbor is not running";
  if (checked != 0) return name + " is not the daemon's: " + problem;
  // Checked before this process maps the queue itself.
  if (NoProcessMapsQueue(KipcQueue::_BackingFile(name))) return "TovriHarbor is not running";
  try {
    bip::message_queue queue(bip::open_only, name.c_str());
    return std::string();
  } catch (const bip::interprocess_exception& e) {
    if (e.get_error_code() == bip::not_found_error) return "TovriHarbor is not running";
    struct stat st;
    const std::string path = KipcQueue::_BackingFile(name);
    if (e.get_native_error() == EACCES || e.get_native_error() == EPERM) {
      const std::string group = ::lstat(path.c_str(), &st) == 0 ? GroupName(st.st_gid) : "?";
      return "permission denied on " + name + " (root or group " + group + " only)";
    }
    return "cannot open " + name + ": " + e.what();
  }
}

}  // namespace tovrimessage
