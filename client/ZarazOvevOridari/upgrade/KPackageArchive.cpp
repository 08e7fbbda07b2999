#include "ZarazOvevOridari/upgrade/KPackageArchive.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "ZarazOvevOridari/jobrun/KChildLaunch.h"
#include "platform/buffer/KResizableBuffer.h"

namespace kupgrade {

namespace {

constexpr const char* kUnzip = "unzip";
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// A pipe whose ends lie above the standard descriptors (a daemon may run
// with them closed), both close-on-exec.
bool MakePipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > 2) continue;
    const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    ::close(ends[i]);
    ends[i] = moved;
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  for (int i = 0; i < 2; ++i)
    if (ends[i] >= 0) ::close(ends[i]);
  return false;
}

int WaitFor(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

std::string FindOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::istringstream folders(path && *path ? path : kDefaultSearchPath);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty() || folder[0] != '/') continue;  // never the working folder
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  const std::string path = FindOnPath(argv[0]);
  if (path.empty()) return -1;
  KUtilities::TaskParameters args;
  args.AddEntry(path);
  for (size_t i = 1; i < argv.size(); ++i) args.AddEntry(argv[i]);
  int ends[2] = {-1, -1};
  if (output && !MakePipe(ends)) return -1;
  const KChildLaunch child = KChildLaunch::_Start(args, nullptr, output ? ends[1] : -1, -1);
  if (output) {
    ::close(ends[1]);
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Read to its end, so the program never waits on a full pipe.
      const size_t room = output->size() < kMaximumOutputBytes ? kMaximumOutputBytes - output->size() : 0;
      output->append(chunk, std::min(room, static_cast<size_t>(n)));
    }
    ::close(ends[0]);
  }
  if (child.mPid <= 0) return -1;
  const int status = WaitFor(child.mPid);
  return child.mExecError != 0 ? -1 : status;
}

bool SafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool ListArchive(const std::string& archive, std::vector<std::string>& names) {
  std::string listing;
  names.clear();
  if (RunProgram({kUnzip, "-Z1", archive}, &listing) != 0) return false;
  // A list that fills the room may have been cut: its last names unseen.
  if (listing.size() >= kMaximumOutputBytes) return false;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) names.push_back(line);
  return true;
}

bool UnpackArchive(const std::string& archive, const std::string& folder) {
  const int status = RunProgram({kUnzip, "-qo", archive, "-d", folder}, nullptr);
  return status == 0 || status == 1;
}

}  // namespace kupgrade
