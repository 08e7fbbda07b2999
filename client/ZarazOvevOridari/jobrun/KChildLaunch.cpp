#include "ZarazOvevOridari/jobrun/KChildLaunch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

namespace {

// The steps of the child a failure report names.
enum ChildStep : int { kStepDescriptors = 1, kStepSession = 2, kStepExec = 3 };

struct ChildReport {
  int step;
  int error;
};

// Async-signal-safe: one write of the report, then the end of the child.
[[noreturn]] void ReportAndExit(int report, int step) {
  const ChildReport failure = {step, errno};
  (void)!write(report, &failure, sizeof failure);
  _exit(1);
}

void CloseRange(unsigned first, unsigned last, unsigned limit) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < limit; ++fd) close(static_cast<int>(fd));
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void ChildSetUp(const char* path, char* const* argv, char* const* env, int devNull, int out, int err,
                             int report, unsigned limit, bool newSession) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dflt = {};
  dflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dflt, nullptr);

  if (dup2(devNull, 0) < 0 || dup2(out >= 0 ? out : devNull, 1) < 0 || dup2(err >= 0 ? err : devNull, 2) < 0)
    ReportAndExit(report, kStepDescriptors);
  // Keep only 0-2 and the report pipe, which closes itself on a successful exec.
  const unsigned reportFd = static_cast<unsigned>(report);
  CloseRange(3, reportFd - 1, limit);
  CloseRange(reportFd + 1, UINT_MAX, limit);
  if (newSession && setsid() < 0) ReportAndExit(report, kStepSession);
  execve(path, argv, env);
  ReportAndExit(report, kStepExec);
}

// Moves a descriptor to 3 or above, so the child's dup2 onto 0-2 can't
// overwrite it (a daemon started with a closed standard descriptor).
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

KChildLaunch KChildLaunch::_Start(const KUtilities::TaskParameters& argv, const KUtilities::TaskParameters* env,
                                  int out, int err, const Options& options) {
  KChildLaunch result;
  if (argv.count < 1) {
    result.mForkError = EINVAL;
    return result;
  }
  char* const* args = argv.Vector();
  char* const* envp = env ? env->Vector() : environ;

  // The descriptor loop's bound, for kernels without close_range.
  struct rlimit limits = {};
  unsigned limit = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur != RLIM_INFINITY)
    limit = static_cast<unsigned>(limits.rlim_cur);

  int devNull = AboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull < 0) {
    result.mForkError = errno;
    return result;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.mForkError = errno;
    close(devNull);
    return result;
  }
  report[1] = AboveStandard(report[1]);
  if (report[1] < 0) {
    result.mForkError = errno;
    close(report[0]);
    close(devNull);
    return result;
  }

  const pid_t pid = fork();
  if (pid == 0) ChildSetUp(args[0], args, envp, devNull, out, err, report[1], limit, options.newSession);
  const int forkError = errno;
  close(report[1]);
  close(devNull);
  if (pid < 0) {
    close(report[0]);
    result.mForkError = forkError;
    return result;
  }
  result.mPid = pid;
  ChildReport failure = {0, 0};
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    const int error = failure.error != 0 ? failure.error : EIO;
    if (failure.step == kStepSession)
      result.mSessionError = error;
    else
      result.mExecError = error;
  }
  close(report[0]);
  return result;
}
