// The session's item error hook: which failures its report calls failures to
// write ("error writing item") and which failures to read, by the failed
// operation of the back ends and by the error number.
#include <gtest/gtest.h>

#include <cerrno>

#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession::KSyncSessionInfo Info;

TEST(SessionItemErrors, WriteFailuresAreToldFromReadFailures) {
  const struct {
    const char* operation;
    int64_t code;
    bool write;
  } cases[] = {
      // the local back end
      {"write file", ENOSPC, true},     {"write file", EIO, true},        {"create directory", EACCES, true},
      {"set mode", EPERM, true},        {"rename", EXDEV, true},          {"create link", EMLINK, true},
      {"truncate file", EFBIG, true},   {"read file", EIO, false},        {"get attributes", EACCES, false},
      {"open directory", EACCES, false}, {"read link", EINVAL, false},
      // an open for writing has no operation of its own: the error number tells
      {"open file", ENOSPC, true},      {"open file", EROFS, true},       {"open file", EDQUOT, true},
      {"open file", ENOENT, false},
      // the WebDAV back end and the session's own entries
      {"put file", -1, true},           {"multi-put file", -1, true},     {"create hard link", -1, true},
      {"PROPFIND", -1, false},          {"directory listing", -1, false}, {"sync", -1, false},
      {"", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Info::_IsWriteFailure(c.operation, c.code), c.write) << c.operation << " " << c.code;
}

}  // namespace
