#include "KCommandFramework/ipc/KipcQueue.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "KCommandFramework/ipc/KipcDebug.h"
#include "platform/TovriException.h"
#include "platform/filetree/KFileUtilities.h"

namespace bip = boost::interprocess;

// Shared by every debug line of the sender and the receiver.
short gKipcQueueComponent = KEventPublisher::_FindOrCreateComponent("KipcQueue");

const char* const KipcQueue::kServiceQueue = "tovri_service_queue";
const char* const KipcQueue::kClientQueue = "tovri_client_queue";
const char* const KipcQueue::kTestInputQueue = "tovri_test_input_queue";
const char* const KipcQueue::kTestOutputQueue = "tovri_test_output_queue";

namespace {

std::atomic<bool> gGroupSet{false};
std::atomic<gid_t> gGroup{0};

// TOVRI_QUEUE_GROUP as a group name or number; false when unset or unknown.
bool GroupFromEnvironment(gid_t& group) {
  const char* value = std::getenv("TOVRI_QUEUE_GROUP");
  if (!value || !*value) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long number = std::strtoul(value, &end, 10);
  if (errno == 0 && end && *end == '\0') {
    group = static_cast<gid_t>(number);
    return true;
  }
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> scratch(16384);
  if (getgrnam_r(value, &entry, scratch.data(), scratch.size(), &found) == 0 && found) {
    group = found->gr_gid;
    return true;
  }
  return false;
}

// Whether this process belongs to the group (effective or supplementary).
bool InGroup(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

// Gives the queue's backing file the configured group and exactly mode 0660.
// The file must be the one this process just made.
void ApplyAccess(const std::string& name) {
  const std::string path = KipcQueue::_BackingFile(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Tovri::LoggableSystemErrorException("opening queue", path.c_str());
  struct stat st;
  const gid_t group = KipcQueue::_GetQueueGroup();
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
    ok = false;
    errno = EPERM;
  }
  if (ok && st.st_gid != group) ok = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
  if (ok && (st.st_mode & 07777) != KipcQueue::kPermissions)
    ok = ::fchmod(fd, KipcQueue::kPermissions) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) {
    errno = error;
    throw Tovri::LoggableSystemErrorException("setting queue access", path.c_str());
  }
}

// How often a queue's name is cleared and the queue created when something is
// put back at the name in between.
constexpr int kCreateAttempts = 3;

// "a folder of user nobody (65534)": what an lstat found, for a line that
// must say what stands at a queue's name.
std::string Described(const struct stat& st) {
  const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISREG(st.st_mode)  ? "a plain file"
                     : S_ISLNK(st.st_mode)  ? "a symbolic link"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                                            : "an entry of unknown kind";
  std::string text = std::string(kind) + " of user ";
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> scratch(16384);
  if (getpwuid_r(st.st_uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found)
    text += std::string(found->pw_name) + " (" + std::to_string(st.st_uid) + ")";
  else
    text += std::to_string(st.st_uid);
  return text;
}

// Removes whatever stands at the queue's name, as a stranger may have left
// it (KFileUtilities::RemoveForeignEntry: links never followed, a folder
// with all it holds). When that cannot be done the exception names the
// path, what stands there, its owner and what could not be removed.
void ClearQueueName(const std::string& name) {
  const std::string path = KipcQueue::_BackingFile(name);
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string leaf = path.substr(folder.size() + 1);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) throw Tovri::LoggableSystemErrorException("opening the queue folder", folder.c_str());
  struct stat st;
  const bool seen = ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::string failed;
  const int error = KFileUtilities::RemoveForeignEntry(dirFd, leaf, path, failed);
  ::close(dirFd);
  if (error == 0) return;
  std::string text = path;
  if (seen) text += " is " + Described(st) + " and";
  text += " cannot be removed: ";
  if (!failed.empty() && failed != path) text += failed + ": ";
  text += Tovri::ErrorToKString(error);
  throw Tovri::LoggableException(text.c_str());
}

}  // namespace

KipcQueue::KipcQueue(const std::string& name) : mName(name) {
  if (!mName.empty() && mName[0] != '/') mName.insert(0, "/");
}

KipcQueue::~KipcQueue() {}

void KipcQueue::_SetQueueGroup(gid_t group) {
  gGroup = group;
  gGroupSet = true;
}

void KipcQueue::_ClearQueueGroup() { gGroupSet = false; }

gid_t KipcQueue::_GetQueueGroup() {
  if (gGroupSet) return gGroup;
  gid_t group;
  if (GroupFromEnvironment(group)) return group;
  return ::getegid();
}

std::string KipcQueue::_BackingFile(const std::string& name) {
  // The queue library keeps a named queue in POSIX shared memory, which this
  // system's C library places in /dev/shm.
  std::string path = "/dev/shm/";
  path += (!name.empty() && name[0] == '/') ? name.substr(1) : name;
  return path;
}

int KipcQueue::_CheckQueueFile(const std::string& name, bool ownOnly, std::string& problem) {
  problem.clear();
  const std::string path = _BackingFile(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error != ENOENT) problem = "cannot examine " + path + ": " + Tovri::ErrorToKString(error);
    return error;
  }
  const uid_t self = ::geteuid();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (!S_ISREG(st.st_mode)) {
    problem = path + " is not a plain file";
  } else if (st.st_uid != self && (ownOnly || st.st_uid != 0)) {
    problem = path + " belongs to user " + std::to_string(st.st_uid);
  } else if ((st.st_mode & 07777) != kPermissions) {
    problem = path + " has mode " + mode + ", not 0660";
  } else if (ownOnly ? st.st_gid != _GetQueueGroup()
                     : st.st_uid != 0 && st.st_gid != _GetQueueGroup() && !InGroup(st.st_gid)) {
    problem = path + " is open to group " + std::to_string(st.st_gid);
  } else {
    return 0;
  }
  return EPERM;
}

bool KipcQueue::_IsQueueGroupFile(const std::string& name) {
  struct stat st;
  return ::lstat(_BackingFile(name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 07777) == kPermissions && st.st_gid == _GetQueueGroup();
}

int KipcQueue::_ProcessMapsQueue(pid_t pid, const std::string& name) {
  const std::string path = _BackingFile(name);
  struct stat st;
  if (pid <= 0 || ::lstat(path.c_str(), &st) != 0) return -1;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  if (!maps) return -1;
  // "START-END PERMS OFFSET MAJOR:MINOR INODE PATH", the device in hex; a file
  // removed since it was mapped has " (deleted)" after its path.
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long inode = 0;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    unsigned devMajor = 0, devMinor = 0;
    if (std::sscanf(device.c_str(), "%x:%x", &devMajor, &devMinor) != 2) continue;
    if (inode == static_cast<unsigned long long>(st.st_ino) && devMajor == major(st.st_dev) &&
        devMinor == minor(st.st_dev))
      return 1;
  }
  // A map that could not be read to its end tells nothing.
  return maps.bad() ? -1 : 0;
}

std::unique_ptr<bip::message_queue> KipcQueue::_CreateQueue(const std::string& name) {
  for (int attempt = 1;; ++attempt) {
    ClearQueueName(name);
    try {
      bip::permissions permissions(kPermissions);
      std::unique_ptr<bip::message_queue> queue(new bip::message_queue(
          bip::create_only, name.c_str(), kMaxMessages, kMessageSize, permissions));
      ApplyAccess(name);
      return queue;
    } catch (bip::interprocess_exception& e) {
      // Something was put at the name again since it was cleared: not ours
      // to leave half made, nor to remove unasked.
      if (e.get_error_code() != bip::already_exists_error) {
        bip::message_queue::remove(name.c_str());
        throw;
      }
      if (attempt < kCreateAttempts) continue;
      const std::string path = _BackingFile(name);
      struct stat st;
      std::string text = path;
      if (::lstat(path.c_str(), &st) == 0) text += " is " + Described(st) + ", put back at once after each removal";
      text += std::string(": ") + e.what();
      throw Tovri::LoggableException(text.c_str());
    } catch (...) {
      bip::message_queue::remove(name.c_str());
      throw;
    }
  }
}

void KipcQueueSender::Send(const void* bytes, uint64_t length, int32_t wait_ms) {
  if (mAbandoned) return;
  try {
    // Whoever made a queue reads what is sent to it: only a trusted one is
    // opened (and mapped) at all.
    std::string problem;
    int checked = _CheckQueueFile(mName, false, problem);
    if (checked == EPERM && mTrustQueueGroup && _IsQueueGroupFile(mName)) checked = 0;
    if (checked == ENOENT) return;  // as the library's not_found_error below
    if (checked != 0) {
      if (!mRefusalReported.exchange(true)) {
        const std::string text = "Send refused on queue " + mName + " : " + problem;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        KipcFiled(text);
      }
      return;
    }
    bip::message_queue queue(bip::open_only, mName.c_str());
    const int32_t offers = wait_ms / 50;
    bool sent = false;
    int32_t count = 0;
    do {
      if (queue.try_send(bytes, length, kPriority)) {
        sent = true;
        break;
      }
      // Not an interruption point: a send is never cut short by a thread stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++count;
    } while (count < offers && !mAbandoned);
    if (!sent && mAbandoned) return;
    if (!sent) throw Tovri::LoggableSystemErrorException("timed_send", nullptr);
    if (KipcShouldLogVVV(gKipcQueueComponent)) {
      std::printf("Sent %llu bytes\n", static_cast<unsigned long long>(length));
      std::fflush(stdout);
    }
  } catch (bip::interprocess_exception& e) {
    if (e.get_error_code() == bip::not_found_error) return;
    std::printf("Send failed on queue %s : %s : %d\n", mName.c_str(), e.what(),
                static_cast<int>(e.get_error_code()));
    std::fflush(stdout);
    KipcFiled(e.what());
  } catch (Tovri::LoggableException& e) {
    if (KipcShouldLogVVV(gKipcQueueComponent)) KipcFiled(e.what());
  } catch (...) {
    if (KipcShouldLogVVV(gKipcQueueComponent)) KipcFiled("Send unknown exception");
  }
}
