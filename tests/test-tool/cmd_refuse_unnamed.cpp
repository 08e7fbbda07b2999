// A file system without files that have no name, as a program sees it: the
// kernel answers every open with O_TMPFILE with an error, through a seccomp
// filter that the program inherits (and its children), while every other
// call goes through.  With --link, the opens go through and the kernel
// refuses instead every link of a descriptor itself (linkat with
// AT_EMPTY_PATH), as one that asks for the right in the first user
// namespace does a container's root.
//
//   refuse-unnamed [--link] ERRNO COMMAND [ARGS...]
//
// ERRNO: EOPNOTSUPP (a file system without them), EISDIR (a kernel that
// does not know them), EINVAL, or with --link ENOENT or EPERM.  Execs
// COMMAND with the filter in place; exit 2 on a bad call, 3 when the filter
// cannot be installed (the test skips: no seccomp here), 127 when COMMAND
// cannot be run.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestTool.h"

namespace {

const char kUsage[] = "refuse-unnamed [--link] EOPNOTSUPP|EISDIR|EINVAL|ENOENT|EPERM COMMAND [ARGS...]";

// The low word of a system call's argument N.
constexpr uint32_t ArgLow(int n) { return static_cast<uint32_t>(offsetof(struct seccomp_data, args) + 8 * n); }

}  // namespace

TESTTOOL_NAMED_COMMAND(refuse_unnamed, "refuse-unnamed", kUsage) {
  std::vector<std::string> rest = args;
  const bool link = !rest.empty() && rest[0] == "--link";
  if (link) rest.erase(rest.begin());
  const std::map<std::string, int> errors = {
      {"EOPNOTSUPP", EOPNOTSUPP}, {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"ENOENT", ENOENT}, {"EPERM", EPERM}};
  if (rest.size() < 2 || !errors.count(rest[0])) return testtool::Usage(kUsage);
  const uint32_t refusal = SECCOMP_RET_ERRNO | static_cast<uint32_t>(errors.at(rest[0]));
  // O_TMPFILE holds O_DIRECTORY; only both bits together ask for a file
  // without a name.
  const uint32_t tmpfile = static_cast<uint32_t>(O_TMPFILE);
  const uint32_t emptyPath = static_cast<uint32_t>(AT_EMPTY_PATH);
  std::vector<struct sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  if (link) {
    program.insert(program.end(), {
        // linkat(olddir, oldpath, newdir, newpath, flags): flags are argument 4
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgLow(4)),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, emptyPath),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, emptyPath, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refusal),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
  } else {
    program.insert(program.end(), {
        // openat(dir, path, flags, mode): flags are argument 2
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
        // open(path, flags, mode): argument 1
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 3, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgLow(2)),
        BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgLow(1)),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, tmpfile),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, tmpfile, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refusal),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
  }
  struct sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::fprintf(stderr, "refuse-unnamed: cannot install the filter: %s\n", std::strerror(errno));
    return 3;
  }
  std::vector<char*> argv;
  for (size_t i = 1; i < rest.size(); ++i) argv.push_back(const_cast<char*>(rest[i].c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  std::fprintf(stderr, "refuse-unnamed: cannot run %s: %s\n", argv[0], std::strerror(errno));
  return 127;
}
