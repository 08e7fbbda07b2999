/*
 * Lists, reads, writes and removes the user attributes of one item, turning each failed system
 * call into a status with its errno. Each operation first returns early if the anchor's directory
 * was not reached, then picks the call by descriptor when the anchor has one and by path
 * otherwise. Listing and reading ask the system for the size first and fetch the data with a
 * second call, so the attribute may change in between and both results are checked. No state is
 * kept between calls.
 */
#include "zadazav/local/KLocalXattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "platform/kassert.h"
#include "zadazav/local/KLocalAnchor.h"

namespace {

const char kUserPrefix[] = "user.";
const size_t kUserPrefixLength = sizeof kUserPrefix - 1;
// the names of attributes that are not carried, by kind
const char kAclAccess[] = "system.posix_acl_access";
const char kAclDefault[] = "system.posix_acl_default";
const char kSecurityPrefix[] = "security.";
const char kTrustedPrefix[] = "trusted.";

// A failed resolution of the item's directory stands for the call's failure.
bool Unreachable(const KLocalAnchor& item, const std::string& text, KStatus* status) {
  // *status is written only when the result is true; a caller that gets false goes on with its own
  // status.
  if (item.Ok()) return false;
  *status = KStatus(item.GetFullPath() + ": " + text, item.GetErrno());
  return true;
}

}  // namespace

bool KLocalXattr::_NoneKept(const KStatus& status) {
  // EOPNOTSUPP is the same number on Linux.
  return !status.GetSuccess() && status.GetErrno() == ENOTSUP;
}

std::string KLocalXattr::_ToPlatformName(const std::string& name) { return kUserPrefix + name; }

// The name must be longer than the prefix: "user.a" gives "a", while a bare "user." is refused. On
// false *name is left as it was.
bool KLocalXattr::_FromPlatformName(const std::string& platformName, std::string* name) {
  if (platformName.size() <= kUserPrefixLength || platformName.compare(0, kUserPrefixLength, kUserPrefix) != 0) {
    return false;
  }
  *name = platformName.substr(kUserPrefixLength);
  return true;
}

SyncMetaLeftOut::Kind KLocalXattr::_LeftOutKind(const std::string& platformName) {
  // The ACL names are compared whole, the two namespaces below only by prefix, so another
  // "system." name counts as KIND_OTHER.
  if (platformName == kAclAccess || platformName == kAclDefault) return SyncMetaLeftOut::KIND_ACL;
  if (platformName.compare(0, sizeof kSecurityPrefix - 1, kSecurityPrefix) == 0)
    return SyncMetaLeftOut::KIND_SECURITY;
  if (platformName.compare(0, sizeof kTrustedPrefix - 1, kTrustedPrefix) == 0) return SyncMetaLeftOut::KIND_TRUSTED;
  return SyncMetaLeftOut::KIND_OTHER;
}

KStatus KLocalXattr::_List(const KLocalAnchor& item, std::vector<std::string>* names, SyncMetaLeftOut* leftOut) {
  kassert_msg(names, "keys");
  const std::string head = item.GetFullPath() + ": ";
  KStatus status = KStatus::_Success();
  if (Unreachable(item, "error listing xattrs", &status)) return status;
  const std::string path = item.GetCallPath();

  const int fd = item.GetObject();
  // A null buffer of size 0 makes the call return the bytes needed without copying anything.
  const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::llistxattr(path.c_str(), nullptr, 0);
  if (size == 0) return KStatus(KStatus::kSuccess, head + "no xattrs present", 0);
  if (size < 0) return KStatus(head + "error listing xattrs", errno);

  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  const ssize_t got = fd >= 0 ? ::flistxattr(fd, buffer.data(), buffer.size())
                               : ::llistxattr(path.c_str(), buffer.data(), buffer.size());
  if (got == 0) {
    return KStatus(KStatus::kFailure, head + "no xattrs present, although size is " + std::to_string(size), 0);
  }
  // A list that grew since the size was asked no longer fits the buffer; the call then fails with
  // ERANGE, which is reported and not retried.
  if (got < 0) return KStatus(head + "error listing xattrs", errno);

  size_t start = 0;
  // The system returns the names one after another, each ended by a NUL. For "user.a" and
  // "security.b" got is 18: the NUL at 6 yields "a" for *names, start becomes 7, and the NUL at 17
  // ends a 10-byte name that is counted as KIND_SECURITY.
  for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
    if (buffer[i] != '\0') continue;
    const std::string platformName(buffer.data() + start, i - start);
    std::string name;
    if (_FromPlatformName(platformName, &name))
      names->push_back(name);
    else if (leftOut && !platformName.empty())
      leftOut->Add(_LeftOutKind(platformName));
    start = i + 1;
  }
  return KStatus::_Success();
}

KStatus KLocalXattr::_Get(const KLocalAnchor& item, const std::string& name, std::string* value) {
  kassert_msg(value, "value");
  const std::string head = item.GetFullPath() + ": ";
  KStatus status = KStatus::_Success();
  if (Unreachable(item, "error reading xattr data for key " + name, &status)) return status;
  const std::string path = item.GetCallPath();
  const std::string platformName = _ToPlatformName(name);

  const int fd = item.GetObject();
  const ssize_t size = fd >= 0 ? ::fgetxattr(fd, platformName.c_str(), nullptr, 0)
                               : ::lgetxattr(path.c_str(), platformName.c_str(), nullptr, 0);
  // An empty attribute is a success here, and needs no second call; *value is cleared so that no
  // earlier content remains.
  if (size == 0) {
    value->clear();
    return KStatus(KStatus::kSuccess, head + "no xattr data present for key " + name, 0);
  }
  if (size < 0) return KStatus(head + "error reading xattr data for key " + name, errno);

  std::string buffer(static_cast<size_t>(size), '\0');
  const ssize_t got = fd >= 0 ? ::fgetxattr(fd, platformName.c_str(), &buffer[0], buffer.size())
                               : ::lgetxattr(path.c_str(), platformName.c_str(), &buffer[0], buffer.size());
  const std::string sized = " with given size " + std::to_string(size);
  if (got == 0) return KStatus(KStatus::kFailure, head + "no xattr data present for key " + name + sized, 0);
  if (got < 0) return KStatus(head + "error reading xattr data for key " + name + sized, errno);
  // The value may have shrunk between the two calls: with size 10 and got 4, the six unused bytes
  // are cut off. *value is replaced only after this, so a failed read leaves it untouched.
  buffer.resize(static_cast<size_t>(got));
  value->swap(buffer);
  return KStatus::_Success();
}

KStatus KLocalXattr::_Set(const KLocalAnchor& item, const std::string& name, const std::string& value) {
  const std::string text = "failed to set xattr " + name + " (" + std::to_string(value.size()) + " bytes)";
  KStatus status = KStatus::_Success();
  if (Unreachable(item, text, &status)) return status;
  const std::string path = item.GetCallPath();
  const std::string platformName = _ToPlatformName(name);
  const int fd = item.GetObject();
  // Flags of 0 let the call both create a new attribute and replace an existing one. The length is
  // passed explicitly, so NUL bytes inside the value are stored too.
  if ((fd >= 0 ? ::fsetxattr(fd, platformName.c_str(), value.data(), value.size(), 0)
               : ::lsetxattr(path.c_str(), platformName.c_str(), value.data(), value.size(), 0)) != 0) {
    return KStatus(item.GetFullPath() + ": " + text, errno);
  }
  return KStatus::_Success();
}

KStatus KLocalXattr::_Remove(const KLocalAnchor& item, const std::string& name) {
  const std::string text = "failed to remove xattr " + name;
  KStatus status = KStatus::_Success();
  if (Unreachable(item, text, &status)) return status;
  const std::string path = item.GetCallPath();
  const std::string platformName = _ToPlatformName(name);
  const int fd = item.GetObject();
  // ENODATA means the attribute was not there, so removing the same name twice succeeds both
  // times.
  if ((fd >= 0 ? ::fremovexattr(fd, platformName.c_str()) : ::lremovexattr(path.c_str(), platformName.c_str())) != 0 &&
      errno != ENODATA) {
    return KStatus(item.GetFullPath() + ": " + text, errno);
  }
  return KStatus::_Success();
}
