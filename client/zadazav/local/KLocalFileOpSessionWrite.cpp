// The local session's changes to items: attributes, links and directories.
// Ownership, mode, times and extended attributes are changed on the item
// itself, never through a symbolic link; a link's own mode is never changed.
// An owner the run may not set (KLocalOpSysInfo::GetMaySetOwner) is not
// tried and is no failure: the facts count it, and the run says so once.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/kassert.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/local/KLocalAnchor.h"
#include "zadazav/local/KLocalDiskOp.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/local/KLocalReport.h"
#include "zadazav/local/KLocalRoot.h"
#include "zadazav/local/KLocalSpelling.h"

using namespace klocal;

namespace {

// The back end's own number for a modification time that was never set.
const int kTimeNotInitialised = 901;

const int64_t kAllAttributes = 0x1ff;

bool OwnerKnown(const struct stat& st) {
  return st.st_uid != static_cast<uid_t>(-1) && st.st_gid != static_cast<gid_t>(-1);
}

// What stands at the anchor, without following a link.
bool StatItem(const KLocalAnchor& item, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  return item.Ok() && ::fstatat(item.Dir(), item.Name(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The recorded stat of an info; the default property set's when it has none.
void RecordedStat(const SyncObjectInfo::Ptr& info, struct stat* st) {
  SyncObjectProperties::ConstPtr props = std::const_pointer_cast<const SyncObjectInfo>(info)->GetProperties();
  if (props) {
    props->GetStructStat(st);
  } else {
    SyncObjectProperties().GetStructStat(st);
  }
}

std::string ModeText(mode_t mode) { return std::to_string(static_cast<uint16_t>(mode)); }

// A link that could not be made because the file system took its name for
// the entry `standing` beside it: the report's text names both.
void TakenText(Report* report, const std::string& path, const std::string& standing) {
  const size_t slash = path.rfind('/');
  const std::string other = standing == "?" ? "an entry spelled otherwise" : path.substr(0, slash + 1) + standing;
  report->mHasFieldText = report->mHasErrorText = true;
  report->mFieldText = report->mErrorText =
      path + " and " + other + " are one item on the destination, whose file system does not tell case apart";
}

// Whether a change of owner or group (even to the ones the file has) takes
// bits of `mode` away: the kernel clears the set-user-ID and set-group-ID
// bits of any object but a folder, so a mode that holds them is written
// again after the owner and group.
bool ClearedByOwnerChange(mode_t mode) { return !S_ISDIR(mode) && !S_ISLNK(mode) && (mode & (S_ISUID | S_ISGID)); }

}  // namespace

KOpResult::Ptr KLocalFileOpSession::SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) {
  // The item open for writing (the last piece of PutFile) is changed through
  // its descriptor: the object just written, with no path to resolve again.
  return ApplyAttributes(FullPath(), mask, info ? info : mSyncObjectInfo,
                         mDescriptor != -1 && (mOpenMode & OPEN_WRITE) != 0);
}

KOpResult::Ptr KLocalFileOpSession::ApplyAttributes(const std::string& path, int64_t mask,
                                                    const SyncObjectInfo::Ptr& info, bool throughDescriptor) {
  kassert_msg(info->GetProperties(), "info->GetProperties()");
  const SyncObjectProperties::Ptr& props = info->GetProperties();
  // What the information does not state stays as the item has it.
  mask &= ~props->GetUnstated();
  struct stat st;
  props->GetStructStat(&st);
  std::shared_ptr<KEvent> event;
  int failures = 0;

  // Through the descriptor, the object is the file just written (opened
  // without following a link); else the item resolved beneath the root.
  const int fd = throughDescriptor ? mDescriptor : -1;
  KLocalAnchor item = throughDescriptor ? KLocalAnchor::_InDirectory(fd, std::string(), path) : Anchor(path);
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, path.size());
  struct stat current;
  const bool seen = !throughDescriptor && StatItem(item, &current);
  const bool isLink = seen && S_ISLNK(current.st_mode);

  if (mask & SYNCPROP_OWNER) {
    if (!OwnerKnown(st)) {
      OwnerUnknown(path, __LINE__);
    } else if (!OwnerAllowed(st)) {
      // counted, said once for the run
    } else {
      // The mode the file is to have: the stated one, else the one it has.
      const bool modeStated = !(props->GetUnstated() & SYNCPROP_MODE);
      const bool modeKnown = modeStated || (throughDescriptor ? ::fstat(fd, &current) == 0 : seen);
      const mode_t wanted = modeStated ? st.st_mode : current.st_mode;
      if ((throughDescriptor ? ::fchown(fd, st.st_uid, st.st_gid)
           : item.Ok()       ? ::fchownat(item.Dir(), item.Name(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW)
                             : Unreached(item)) == 0) {
        if (modeKnown && ClearedByOwnerChange(wanted)) {
          st.st_mode = wanted;
          mask |= SYNCPROP_MODE;
        }
      } else if (!OwnerRefused(errno)) {
        event = Raise(Report(kSetOwnership, KTranslationLocal, errno, path, "set ownership"), __LINE__);
        ++failures;
      }
    }
  }
  // A symbolic link has no mode of its own to set, and the object it leads
  // to is not the item.
  if ((mask & SYNCPROP_MODE) && !isLink) {
    if ((throughDescriptor ? ::fchmod(fd, st.st_mode)
         : item.Ok()       ? ::fchmodat(item.Dir(), item.Name(), st.st_mode, AT_SYMLINK_NOFOLLOW)
                           : Unreached(item)) != 0) {
      event = Raise(Report(kSetMode, KTranslationErrno, errno, path, "set mode").Extra(ModeText(st.st_mode)),
                    __LINE__);
      ++failures;
    }
  }
  if (mask & SYNCPROP_TIMES) {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    struct timespec times[2];
    times[0].tv_sec = now.tv_sec;
    times[0].tv_nsec = now.tv_usec * 1000;
    times[1].tv_sec = st.st_mtime;
    times[1].tv_nsec = 0;
    if ((throughDescriptor ? ::futimens(fd, times)
         : item.Ok()       ? ::utimensat(item.Dir(), item.Name(), times, AT_SYMLINK_NOFOLLOW)
                           : Unreached(item)) != 0) {
      event = Raise(Report(kSetTime, KTranslationLocal, errno, path, "set time"), __LINE__);
      ++failures;
    }
  }
  if ((mask & SYNCPROP_META) && (mSysInfo->GetSupportedProps() & SYNCPROP_META)) {
    const MetaDataMap* metaData = props->PeekMetaData();
    const std::vector<MetaDataName>& removed = props->GetMetaRemoved();
    if ((metaData && !metaData->empty()) || !removed.empty()) {
      // The attribute calls have no descriptor form here: by the path; a
      // file without a name has none, and is reached by its descriptor.
      if (throughDescriptor) item = mOpenUnnamed ? KLocalAnchor::_OfDescriptor(fd, path) : Anchor(path);
      const KStatus written = SetXAttrs(item, metaData ? *metaData : MetaDataMap(), removed);
      if (!written.GetSuccess()) {
        event = Raise(Report(kSetXattr, KTranslationLocal, written.GetErrno(), path, "set extended attributes")
                          .Extra(written.GetDescription()),
                      __LINE__);
        ++failures;
      }
    }
  }
  op.Done();
  const int32_t status = failures ? -1 : 0;
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

// ---- links ---------------------------------------------------------------------------

bool KLocalFileOpSession::OwnerAllowed(const struct stat& recorded) const {
  if (mSysInfo->GetMaySetOwner(recorded.st_uid, recorded.st_gid)) return true;
  mSysInfo->NoteOwnerNotCarried();
  return false;
}

bool KLocalFileOpSession::OwnerRefused(int err) const {
  // A run without the right to change owners, refused where its rules
  // seemed to allow it (an item someone else owns): not carried either.
  if (err != EPERM || KLocalOpSysInfo::_MayChangeOwners()) return false;
  mSysInfo->NoteOwnerNotCarried();
  return true;
}

int KLocalFileOpSession::SetLinkOwnership(const KLocalAnchor& item, const struct stat& recorded, long long family,
                                          const char* operation, std::shared_ptr<KEvent>* event) {
  if (!OwnerKnown(recorded)) {
    OwnerUnknown(item.GetFullPath(), __LINE__);
    return 0;
  }
  if (!OwnerAllowed(recorded)) return 0;
  int status = ::fchownat(item.Dir(), item.Name(), recorded.st_uid, recorded.st_gid, AT_SYMLINK_NOFOLLOW);
  if (status != 0 && OwnerRefused(errno)) status = 0;
  if (status != 0) *event = Raise(Report(family, KTranslationLocal, errno, item.GetFullPath(), operation), __LINE__);
  return status;
}

KOpResult::Ptr KLocalFileOpSession::CreateSoftLink(const std::string& target) {
  const std::string path = FullPath();
  const std::string text = target;
  std::shared_ptr<KEvent> event;
  KLocalAnchor item = Anchor(path);
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, text.size());
  int status = item.Ok() ? ::symlinkat(text.c_str(), item.Dir(), item.Name()) : Unreached(item);
  const int err = errno;
  op.Done();
  if (status != 0) {
    Report report(kCreateSymlink, KTranslationLocal, err, path, "create symlink");
    std::string standing;
    if (err == EEXIST && KLocalNameTakenBy(item, &standing)) TakenText(&report, path, standing);
    event = Raise(report.Extra(text).PathText(path + " -> " + text), __LINE__);
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER, event);
  }

  struct stat st;
  RecordedStat(mSyncObjectInfo, &st);
  status = SetLinkOwnership(item, st, kSetSymlinkOwnership, "set ownership of symlink", &event);
  const SyncObjectProperties::ConstPtr props = mSyncObjectInfo->GetProperties();
  if (props && (props->GetUnstated() & SYNCPROP_TIMES)) {
    // No time was stated: the link keeps the one it was made with.
  } else if (st.st_mtime != 0 && gHas_lutimes.load(std::memory_order_relaxed)) {
    struct timespec times[2];
    times[0].tv_sec = st.st_atime;
    times[0].tv_nsec = 0;
    times[1].tv_sec = st.st_mtime;
    times[1].tv_nsec = 0;
    status = ::utimensat(item.Dir(), item.Name(), times, AT_SYMLINK_NOFOLLOW);
    if (status != 0) {
      const int timeErr = errno;
      if (timeErr == ENOSYS) {
        gHas_lutimes.store(false, std::memory_order_relaxed);
        status = 0;
        Report notice(kSetSymlinkTimes, KTranslationLocal, timeErr, path, "set timestamps of symlink");
        notice.mEngineeringOnly = true;
        notice.mLog = false;
        event = Raise(notice, __LINE__);
      } else {
        Report failure(kSetSymlinkTimes, KTranslationLocal, timeErr, path, "set timestamps of symlink");
        failure.mWarnFirst = true;
        event = Raise(failure, __LINE__);
      }
    }
  } else if (gHas_lutimes.load(std::memory_order_relaxed)) {
    Report unset(kSetSymlinkTimes, KTranslationLocal, kTimeNotInitialised, path, "set timestamps of symlink");
    unset.mHasFieldText = true;
    unset.mHasErrorText = true;
    unset.mErrorText = "uninitialized timestamp";
    unset.mHasLogNumber = true;
    unset.mLogNumber = -1;
    event = Raise(unset, __LINE__);
    status = -1;
  }
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

KOpResult::Ptr KLocalFileOpSession::CreateHardLink(const std::string& target) {
  const std::string path = FullPath();
  // The existing object is named by its full path below the endpoint's root
  // (the engine's canonical form of a slave path) or like the session's own
  // item; either way it must lie below the root: a link may not reach out of
  // the tree.
  const std::string& root = mSysInfo->GetRootPath();
  const bool full = !root.empty() && target.size() > root.size() && target.compare(0, root.size(), root) == 0;
  const std::string existingPath = full ? target : FullPath(target, false);
  KLocalAnchor existing = Anchor(existingPath);
  KLocalAnchor item = Anchor(path);
  std::shared_ptr<KEvent> event;
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, target.size());
  const bool tried = existing.IsBeneath() && existing.Ok() && item.Ok();
  int status = !existing.IsBeneath() ? (errno = EXDEV, -1)
               : !existing.Ok()      ? Unreached(existing)
               : !item.Ok()          ? Unreached(item)
                                     : ::linkat(existing.Dir(), existing.Name(), item.Dir(), item.Name(), 0);
  const int err = errno;
  op.Done();
  if (status != 0) {
    Report report(kCreateLink, KTranslationLocal, err, path, "create link");
    std::string standing;
    if (err == EEXIST && KLocalNameTakenBy(item, &standing)) TakenText(&report, path, standing);
    report.Extra(target).PathText(path + " -> " + target);
    // A file system that makes no hard links, or a file with as many names
    // as it may have: the engine stores the name as a file of its own, so
    // the refusal is no failure of the run, only an engineering notice.
    const bool refused = tried && (KLocalLinkRefused(err) || err == EMLINK);
    if (refused) {
      if (KLocalLinkRefused(err)) mSysInfo->NoteHardLinksRefused();
      report.EngineeringOnly(true);
      report.mLog = false;
    }
    event = Raise(report, __LINE__);
    const KOpResult::Ptr failed = std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER, event);
    if (refused) failed->SetLinkRefused();
    return failed;
  }
  struct stat st;
  RecordedStat(mSyncObjectInfo, &st);
  // The new name shares its file's owner and group, which the file's own
  // write gave it before its mode: they are given again only where the file
  // lacks them, since a change of owner (even to the same one) clears the
  // set-user-ID and set-group-ID bits of a program.
  struct stat shared;
  if (!StatItem(item, &shared) || !OwnerKnown(st) || shared.st_uid != st.st_uid || shared.st_gid != st.st_gid)
    status = SetLinkOwnership(item, st, kSetLinkOwnership, "set ownership of link", &event);
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

// ---- directories -------------------------------------------------------------------------

KOpResultCreateDirectory::Ptr KLocalFileOpSession::CreateDirectory(SyncObjectInfo::Ptr info) {
  const SyncObjectInfo::Ptr& chosen = info ? info : mSyncObjectInfo;
  const std::string path = FullPath(chosen->GetPath(), false);
  const bool haveProps = static_cast<bool>(chosen->GetProperties());
  struct stat st;
  RecordedStat(chosen, &st);
  // Without recorded attributes the directory stays private to its owner;
  // with attributes that do not state the mode it is made as any new
  // directory is (0777 less the umask).
  const bool modeStated = haveProps && !(chosen->GetProperties()->GetUnstated() & SYNCPROP_MODE);
  const mode_t mode = modeStated ? ((st.st_mode & 0777) | S_IFDIR) : haveProps ? (0777 | S_IFDIR) : (0700 | S_IFDIR);

  KLocalAnchor item = Anchor(path);
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, path.size());
  const int rc = item.Ok() ? ::mkdirat(item.Dir(), item.Name(), mode) : Unreached(item);
  int err = errno;
  op.Done();

  if (rc == 0) {
    // The attributes go to the directory just made, whichever info named it.
    if (haveProps) ApplyAttributes(path, kAllAttributes, chosen, false);
    return std::make_shared<KOpResultCreateDirectory>(true, 0, OP_RETRY_NONE, false, nullptr);
  }
  std::string standing;
  if (err == EEXIST && KLocalNameTakenBy(item, &standing)) {
    // The file system took the name for another entry's: the item's
    // children would land in that one.
    KOpResultCreateDirectory::Ptr taken =
        std::make_shared<KOpResultCreateDirectory>(true, -1, OP_RETRY_NEVER, false, nullptr);
    taken->SetNameTakenBy(standing);
    return taken;
  }
  if (err == EEXIST) {
    // Only a real directory counts: a file or a symbolic link standing there
    // would leave the item's children without a home (or send them elsewhere).
    struct stat existing;
    if (StatItem(item, &existing) && S_ISDIR(existing.st_mode)) {
      if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, klocal::ComponentId())) {
        KFireDebugLine(KDEBUG_V_Level, klocal::ComponentId(), "Directory " + path + " already exists",
                       klocal::kSourceFile, __LINE__);
      }
      return std::make_shared<KOpResultCreateDirectory>(true, 0, OP_RETRY_NONE, true, nullptr);
    }
  }
  std::shared_ptr<KEvent> event =
      Raise(Report(kCreateDirectory, KTranslationErrno, err, path, "create directory"), __LINE__);
  return std::make_shared<KOpResultCreateDirectory>(true, -1, OP_RETRY_NEVER, false, event);
}

KOpResult::Ptr KLocalFileOpSession::RemoveDirectory() {
  const std::string path = FullPath();
  KLocalAnchor item = Anchor(path);
  const int rc = item.Ok() ? ::unlinkat(item.Dir(), item.Name(), AT_REMOVEDIR) : Unreached(item);
  // A cached descriptor of the removed directory must not take new entries.
  if (rc == 0) mSysInfo->GetRoot().Forget();
  if (rc != 0) {
    std::shared_ptr<KEvent> event =
        Raise(Report(kRemoveDirectory, KTranslationErrno, errno, path, "remove directory"), __LINE__);
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER, event);
  }
  return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
}

KOpResultIsDirectoryWritable::Ptr KLocalFileOpSession::IsDirectoryWritable() {
  const std::string path = FullPath();
  KLocalAnchor item = Anchor(path);
  struct stat st;
  std::memset(&st, 0, sizeof st);
  KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, sizeof st);
  const int rc = item.Ok() ? ::fstatat(item.Dir(), item.Name(), &st, AT_SYMLINK_NOFOLLOW) : Unreached(item);
  const int err = errno;
  op.Done();
  if (rc != 0 && err == ENOENT) {
    KOpResultIsDirectoryWritable::Ptr missing =
        std::make_shared<KOpResultIsDirectoryWritable>(true, 0, OP_RETRY_NONE, false, nullptr);
    missing->SetNotFound();
    return missing;
  }
  if (rc != 0) {
    std::shared_ptr<KEvent> event =
        Raise(Report(kGetAttributes, KTranslationLocal, err, path, "get attributes"), __LINE__);
    return std::make_shared<KOpResultIsDirectoryWritable>(true, -1, OP_RETRY_NEVER, false, event);
  }
  // What stands there and is no directory (not followed, if a link) is
  // told, for the caller to decide on: nothing is written through it.  An
  // entry spelled otherwise, which the file system takes the name for, is
  // told as such: it is not this item's to remove.
  std::string standing;
  if (!S_ISDIR(st.st_mode) && KLocalNameTakenBy(item, &standing)) {
    KOpResultIsDirectoryWritable::Ptr taken =
        std::make_shared<KOpResultIsDirectoryWritable>(true, -1, OP_RETRY_NEVER, false, nullptr);
    taken->SetNameTakenBy(standing);
    return taken;
  }
  if (!S_ISDIR(st.st_mode)) {
    KOpResultIsDirectoryWritable::Ptr other =
        std::make_shared<KOpResultIsDirectoryWritable>(true, 0, OP_RETRY_NONE, false, nullptr);
    other->SetStandingType(SyncItemTypeFromMode(static_cast<uint16_t>(st.st_mode)));
    return other;
  }
  // The kernel's answer for the effective ids: listing, entering and
  // creating entries, with ACLs and read-only mounts taken into account.
  const bool writable =
      ::faccessat(item.Dir(), item.Name(), R_OK | W_OK | X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  return std::make_shared<KOpResultIsDirectoryWritable>(true, 0, OP_RETRY_NONE, writable, nullptr);
}

KOpResult::Ptr KLocalFileOpSession::MakeDirectoryWritable() {
  const std::string path = FullPath();
  KLocalAnchor item = Anchor(path);
  struct stat st;
  std::memset(&st, 0, sizeof st);
  if ((item.Ok() ? ::fstatat(item.Dir(), item.Name(), &st, AT_SYMLINK_NOFOLLOW) : Unreached(item)) != 0) {
    std::shared_ptr<KEvent> event =
        Raise(Report(kGetAttributes, KTranslationLocal, errno, path, "get attributes"), __LINE__);
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER, event);
  }
  const mode_t mode = st.st_mode | 0700;
  // Only a directory: never through a symbolic link (what it leads to is
  // not this directory), nor on a file that stands at its name.
  const int rc = !S_ISDIR(st.st_mode) ? (errno = ENOTDIR, -1)
                                     : ::fchmodat(item.Dir(), item.Name(), mode, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) {
    std::shared_ptr<KEvent> event =
        Raise(Report(kSetMode, KTranslationErrno, errno, path, "set mode").Extra(ModeText(mode)), __LINE__);
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER, event);
  }
  return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
}
