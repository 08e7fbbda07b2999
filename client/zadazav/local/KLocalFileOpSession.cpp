// The local session: its descriptor state, removal, rename and the move of a
// file over another, attribute and link reading, extended attributes and the
// directory listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "platform/filetree/KFileUtilities.h"
#include "platform/kassert.h"
#include "platform/path/KPath.h"
#include "zadazav/local/KLocalAnchor.h"
#include "zadazav/local/KLocalDiskOp.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/local/KLocalReport.h"
#include "zadazav/local/KLocalRoot.h"
#include "zadazav/local/KLocalSpelling.h"
#include "zadazav/local/KLocalXattr.h"
#include "zadazav/utils/KZadAzavUtils.h"

using namespace klocal;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// What a child's path begins with: the parent's path and the separator
// AppendPath would put between them (none after an empty parent or one that
// already ends in it).
std::string ChildPrefix(const KOpSysInfo& sysInfo, SyncObjectInfo::PathType pathType, const std::string& parent) {
  std::string prefix = sysInfo.AppendPath(pathType, parent, std::string());
  const char slash = pathType == SyncObjectInfo::PATH_LOCALIZED_FULL ? sysInfo.GetSlashChar() : '/';
  if (!prefix.empty() && prefix.back() != slash) prefix += slash;
  return prefix;
}

}  // namespace

std::atomic<bool> KLocalFileOpSession::gHas_lutimes{true};

namespace {

// How often a file without a name is linked at its temporary's name anew
// when what stands there changes under the calls (removed, or put there,
// by someone else).
const int kNameRounds = 3;

}  // namespace

KLocalFileOpSession::KLocalFileOpSession(SyncObjectInfo::Ptr info, KOpSysInfo::Ptr sysInfo,
                                         std::shared_ptr<KSyncThrottle> throttle)
    : KFileOpSession(std::move(info), std::move(throttle)),
      mDescriptor(-1),
      mOpenMode(OPEN_NONE),
      mPosition(0),
      mSysInfo(std::dynamic_pointer_cast<KLocalOpSysInfo>(sysInfo)) {
  kassert(mSysInfo);
}

// Nothing to close is nothing to report: most sessions never open a file.
// A file without a name goes with its descriptor, unflushed: nothing of it
// is left to keep.
KLocalFileOpSession::~KLocalFileOpSession() {
  if (mDescriptor != -1 && mOpenUnnamed) CloseDescriptor();
  if (mDescriptor != -1) CloseFile();
  if (mUnnamed != -1) ::close(mUnnamed);
}

std::string KLocalFileOpSession::FullPath(const std::string& path, bool directory) const {
  return mSysInfo->LocalizePath(path, mLocalized, directory);
}

KLocalAnchor KLocalFileOpSession::Anchor(const std::string& fullPath) const {
  return KLocalAnchor::_Resolve(mSysInfo->GetRoot(), fullPath);
}

// ---- descriptor state ----------------------------------------------------------------

int KLocalFileOpSession::Fsync() {
  if (mSysInfo->GetNoFsync() || mDescriptor == -1) return 0;
  return ::fsync(mDescriptor);
}

int KLocalFileOpSession::CloseDescriptor() {
  const int rc = ::close(mDescriptor);
  const int err = rc == 0 ? 0 : errno;
  ResetDescriptor();
  return err;
}

void KLocalFileOpSession::ResetDescriptor() {
  mDescriptor = -1;
  mPosition = 0;
  mOpenMode = OPEN_NONE;
  mOpenUnnamed = false;
  mWrittenSize = -1;
  mClosedSize = -1;
}

bool KLocalFileOpSession::WriteUnnamed() {
  mWantUnnamed = KLocalOpSysInfo::_GetLinkRoad() != KLocalOpSysInfo::LINK_ROAD_NONE && !mSysInfo->GetUnnamedRefused();
  return mWantUnnamed;
}

KOpResult::Ptr KLocalFileOpSession::CloseFile() {
  // A file held without a name stays as it was closed: still to be named.
  if (mDescriptor == -1 && mUnnamed != -1) return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
  int32_t status = 0;
  std::shared_ptr<KEvent> event;
  int64_t closedSize = -1;
  if (mDescriptor != -1) {
    const bool writing = (mOpenMode & OPEN_WRITE) != 0;
    if (writing) closedSize = mWrittenSize;
    // What was written through this descriptor, and its name, are on the
    // disk before a success is returned; a read descriptor has nothing of
    // ours to flush.  A file without a name keeps its descriptor, flushed,
    // for the move that names it; one that could not be flushed goes.
    const int synced = writing ? Fsync() : 0;
    const int syncErr = synced == 0 ? 0 : errno;
    int keptUnnamed = -1;
    if (mOpenUnnamed && syncErr == 0) {
      keptUnnamed = mDescriptor;
      mDescriptor = -1;
    }
    const int closeErr = keptUnnamed != -1 ? 0 : CloseDescriptor();
    mUnnamed = keptUnnamed;
    // Data that may not have reached the disk is never reported as written.
    const int err = syncErr ? syncErr : closeErr;
    if (writing && err) {
      const std::string path = FullPath();
      event = Raise(Report(kWriteFile, KTranslationLocal, err, path, "write file"), __LINE__);
      status = -1;
    }
  }
  ResetDescriptor();
  if (status == 0) mClosedSize = closedSize;
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

// ---- removal and rename --------------------------------------------------------------

KOpResult::Ptr KLocalFileOpSession::RemoveFile() { return Unlink(kRemoveFile, "remove file", true); }

KOpResult::Ptr KLocalFileOpSession::RemoveLink() { return Unlink(kUnlink, "unlink", false); }

KOpResult::Ptr KLocalFileOpSession::Unlink(long long family, const char* operation, bool missingIsGone) {
  const std::string path = FullPath();
  KLocalAnchor item = Anchor(path);
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, path.size());
  int rc = item.Ok() ? ::unlinkat(item.Dir(), item.Name(), 0) : Unreached(item);
  int err = errno;
  if (rc != 0 && family == kRemoveFile && (err == EISDIR || err == EPERM)) {
    const int removed = RemoveFolderAtReservedName(item);
    if (removed != ENOTDIR) {
      rc = removed == 0 ? 0 : -1;
      err = removed;
    }
  }
  op.Done();
  int32_t status = 0;
  std::shared_ptr<KEvent> event;
  if (rc != 0 && !(missingIsGone && err == ENOENT)) {
    event = Raise(Report(family, KTranslationErrno, err, path, operation), __LINE__);
    status = -1;
  }
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

bool KLocalFileOpSession::IsReservedPlace(const KLocalAnchor& item) const {
  if (item.IsBeneath()) return KZadAzavUtils::IsReservedName(item.GetName());
  std::string root, beside;
  return mSysInfo->GetRootName(&root) && mSysInfo->GetBesideRootPath(KZadAzavUtils::GetReplacementName(root), &beside) &&
         beside == item.GetFullPath();
}

int KLocalFileOpSession::RemoveFolderAtReservedName(const KLocalAnchor& item) const {
  if (!item.Ok() || !IsReservedPlace(item)) return ENOTDIR;
  // Below the root the anchor holds the folder of the name; the temporary of
  // a root that is a file lies in the folder that holds the root, a path of
  // the configuration, opened here so that what stands in it is removed
  // from a descriptor as in the tree.
  int dir = item.Dir();
  std::string name = item.GetName();
  if (!item.IsBeneath()) {
    const std::string& path = item.GetFullPath();
    name = path.substr(path.rfind('/') + 1);  // the whole path where it has no folder
    dir = ::open(KPath::_Dirname(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
  }
  struct stat st;
  int result = ENOTDIR;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    std::string failedPath;
    result = KFileUtilities::RemoveForeignEntry(dir, name, item.GetFullPath(), failedPath);
  }
  if (dir != item.Dir()) ::close(dir);
  return result;
}

KOpResult::Ptr KLocalFileOpSession::Rename(const std::string& newPath) {
  return RenameTo(newPath, mSyncObjectInfo->GetType() == SYNCITEM_TYPE_DIRECTORY, true, false);
}

// rename(2) replaces a file standing at the new name in one step.  The
// folder's entries are flushed after it (unless no_fsync): a success means
// the new version is under the name on the disk, so a record of it (the
// manifest's) never outlives it in a power loss.
KOpResult::Ptr KLocalFileOpSession::MoveFileOver(const std::string& newPath) {
  if (mUnnamed != -1 || mOpenUnnamed) return NameUnnamed(newPath, !mSysInfo->GetNoFsync());
  return RenameTo(newPath, false, false, !mSysInfo->GetNoFsync());
}

KOpResult::Ptr KLocalFileOpSession::MoveFileOverUnflushed(const std::string& newPath) {
  if (mUnnamed != -1 || mOpenUnnamed) return NameUnnamed(newPath, false);
  return RenameTo(newPath, false, false, false);
}

KOpResult::Ptr KLocalFileOpSession::MoveFileToNewName(const std::string& newPath, bool flush) {
  flush = flush && !mSysInfo->GetNoFsync();
  if (mUnnamed != -1 || mOpenUnnamed) return NameUnnamed(newPath, flush, true);
  return RenameToNewName(newPath, flush);
}

namespace {

// The failure of a move whose name is the entry `standing`'s: no event, the
// caller says what it means (KOpResult::GetNameTakenBy).
KOpResult::Ptr NameTaken(const std::string& standing) {
  const KOpResult::Ptr taken = std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  taken->SetNameTakenBy(standing);
  return taken;
}

}  // namespace

KOpResult::Ptr KLocalFileOpSession::RenameToNewName(const std::string& newPath, bool flush) {
  const std::string from = FullPath();
  const std::string to = FullPath(newPath, false);
  KLocalAnchor source = Anchor(from);
  KLocalAnchor target = Anchor(to);
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, to.size());
  int rc = -1;
  int err = 0;
  if (!source.Ok() || !target.Ok()) {
    rc = !source.Ok() ? Unreached(source) : Unreached(target);
    err = errno;
  } else {
    if (!mSysInfo->GetNoReplaceRefused()) {
      rc = ::renameat2(source.Dir(), source.Name(), target.Dir(), target.Name(), RENAME_NOREPLACE);
      err = rc == 0 ? 0 : errno;
      if (rc != 0 && (err == EINVAL || err == ENOSYS)) mSysInfo->NoteNoReplaceRefused();
    }
    if (mSysInfo->GetNoReplaceRefused() && rc != 0) {
      // No such rename here: the name is taken first by an empty file made
      // exclusively, which the rename then replaces (a copy beside this one,
      // of a name the file system takes for the same, finds it taken).
      const int claimed =
          ::openat(target.Dir(), target.Name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      err = claimed < 0 ? errno : 0;
      if (claimed >= 0) {
        ::close(claimed);
        rc = ::renameat(source.Dir(), source.Name(), target.Dir(), target.Name());
        err = rc == 0 ? 0 : errno;
        if (rc != 0) ::unlinkat(target.Dir(), target.Name(), 0);
      }
    }
    if (rc != 0 && err == EEXIST) {
      std::string standing;
      if (KLocalNameTakenBy(target, &standing)) {
        op.Done();
        return NameTaken(standing);
      }
      // the name's own entry, which the listing did not show: replaced as
      // any earlier version
      rc = ::renameat(source.Dir(), source.Name(), target.Dir(), target.Name());
      err = rc == 0 ? 0 : errno;
    }
  }
  op.Done();
  return MoveEnded(rc == 0 ? 0 : err, "rename", from, to, target, flush, __LINE__);
}

KOpResult::Ptr KLocalFileOpSession::FlushFolder() {
  if (mSysInfo->GetNoFsync()) return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
  const std::string path = FullPath();
  KLocalAnchor folder = Anchor(path);
  int err = folder.GetErrno();
  if (err == 0) {
    // a folder below the root is never reached through a link
    const int fd = ::openat(folder.Dir(), folder.Name(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.IsBeneath() ? O_NOFOLLOW : 0));
    err = fd < 0 ? errno : ::fsync(fd) == 0 ? 0 : errno;
    if (fd >= 0) ::close(fd);
    // a file system that cannot flush a folder keeps its entries as it keeps them
    if (err == EINVAL) err = 0;
  }
  int32_t status = 0;
  std::shared_ptr<KEvent> event;
  if (err != 0) {
    event = Raise(Report(kWriteFile, KTranslationLocal, err, path, "flush folder"), __LINE__);
    status = -1;
  }
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

int KLocalFileOpSession::FlushDirectory(const KLocalAnchor& entry) {
  // The anchor's directory descriptor only locates (O_PATH): the folder is
  // opened for the flush.  Outside the tree the name is a path of its own.
  int fd;
  if (entry.Dir() != AT_FDCWD) {
    fd = ::openat(entry.Dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const std::string& path = entry.GetName();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  // a file system that cannot flush a folder keeps its entries as it keeps them
  if (err == EINVAL) err = 0;
  ::close(fd);
  return err;
}

KOpResult::Ptr KLocalFileOpSession::RenameTo(const std::string& newPath, bool directory, bool forget, bool flush) {
  const std::string from = FullPath(mSyncObjectInfo->GetPath(), directory);
  const std::string to = FullPath(newPath, directory);
  KLocalAnchor source = Anchor(from);
  KLocalAnchor target = Anchor(to);
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, to.size());
  const int rc = !source.Ok()   ? Unreached(source)
                 : !target.Ok() ? Unreached(target)
                                : ::renameat(source.Dir(), source.Name(), target.Dir(), target.Name());
  const int err = errno;
  op.Done();
  // Directories cached under the old name (or the one replaced) are gone; a
  // file moved over a file leaves every directory where it was.
  if (rc == 0 && forget) mSysInfo->GetRoot().Forget();
  return MoveEnded(rc == 0 ? 0 : err, "rename", from, to, target, flush, __LINE__);
}

KOpResult::Ptr KLocalFileOpSession::MoveEnded(int err, const char* operation, const std::string& from,
                                              const std::string& to, const KLocalAnchor& target, bool flush,
                                              int line) {
  int32_t status = 0;
  std::shared_ptr<KEvent> event;
  if (err != 0) {
    event = Raise(Report(kRename, KTranslationErrno, err, from, operation).Extra(to).PathText(from + " -> " + to),
                  line);
    status = -1;
  } else if (flush) {
    // a move that may not have reached the disk is never reported as done
    const int flushErr = FlushDirectory(target);
    if (flushErr != 0) {
      event = Raise(Report(kWriteFile, KTranslationLocal, flushErr, to, "flush folder"), line);
      status = -1;
    }
  }
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

int KLocalFileOpSession::LinkUnnamed(const KLocalAnchor& item) const {
  if (!item.Ok()) return Unreached(item);
  const auto throughProc = [&] {
    const std::string self = "/proc/self/fd/" + std::to_string(mUnnamed);
    return ::linkat(AT_FDCWD, self.c_str(), item.Dir(), item.Name(), AT_SYMLINK_FOLLOW);
  };
  switch (KLocalOpSysInfo::_GetLinkRoad()) {
    case KLocalOpSysInfo::LINK_ROAD_DESCRIPTOR: {
      if (::linkat(mUnnamed, "", item.Dir(), item.Name(), AT_EMPTY_PATH) == 0) return 0;
      // A kernel that asks for the right in the first user namespace (where
      // a container's root may not hold it) refuses with ENOENT or EPERM
      // what the capabilities promised: /proc serves, from then on.
      const int err = errno;
      if (err != ENOENT && err != EPERM) return -1;
      if (throughProc() == 0) {
        KLocalOpSysInfo::_SetLinkRoad(KLocalOpSysInfo::LINK_ROAD_PROC);
        return 0;
      }
      errno = err;
      return -1;
    }
    case KLocalOpSysInfo::LINK_ROAD_PROC:
      return throughProc();
    default:
      errno = EOPNOTSUPP;
      return -1;
  }
}

// linkat never replaces what stands at the name: the file's data and
// attributes were whole and flushed before the name existed, and whoever
// looks finds nothing there or the whole file.
KOpResult::Ptr KLocalFileOpSession::NameUnnamed(const std::string& newPath, bool flush, bool fresh) {
  if (mDescriptor != -1) {
    const KOpResult::Ptr closed = CloseFile();
    if (closed->GetStatus() != 0) return closed;
  }
  const std::string from = FullPath();
  const std::string to = FullPath(newPath, false);
  KLocalAnchor target = Anchor(to);
  const char* operation = "link file";
  KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, to.size());
  int rc = mUnnamed == -1 ? (errno = ENOENT, -1) : LinkUnnamed(target);
  int err = errno;
  std::string standing;
  if (rc != 0 && err == EEXIST && fresh && KLocalNameTakenBy(target, &standing)) {
    // the file goes with the session, never named
    op.Done();
    return NameTaken(standing);
  }
  if (rc != 0 && err == EEXIST) {
    // Something came to stand at the name while the file was written: the
    // file takes the session's own name (a temporary's), and moves over
    // what stands there as a file written under that name would.
    KLocalAnchor source = Anchor(from);
    for (int round = 0; round < kNameRounds; ++round) {
      rc = LinkUnnamed(source);
      err = errno;
      struct stat st;
      if (rc == 0 || err != EEXIST) break;
      if (::fstatat(source.Dir(), source.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        err = errno;
        break;
      }
      if (ClearForFreshFile(source, st) != 0) {
        err = errno;
        break;
      }
    }
    if (rc == 0) {
      ::close(mUnnamed);
      mUnnamed = -1;
      operation = "rename";
      rc = ::renameat(source.Dir(), source.Name(), target.Dir(), target.Name());
      err = errno;
    }
  }
  op.Done();
  if (rc == 0 && mUnnamed != -1) {
    ::close(mUnnamed);
    mUnnamed = -1;
  }
  return MoveEnded(rc == 0 ? 0 : err, operation, from, to, target, flush, __LINE__);
}

// ---- attributes ----------------------------------------------------------------------

KOpResultGetAttribute::Ptr KLocalFileOpSession::GetAttributes(NotFoundOk notFoundOk, DoNotLog /*doNotLog*/,
                                                              AttributesHashes /*hashes*/,
                                                              IncludeProps /*includeProps*/,
                                                              Compress /*compress*/) {
  const std::string& path = mSyncObjectInfo->GetPath();
  SyncItemType type = mSyncObjectInfo->GetType();
  struct stat st;
  std::string fullPath;
  KLocalAnchor item = Anchor(std::string());
  int rc = 0;
  int err = 0;
  // The endpoint's root is the path its user named: a symbolic link there
  // stands for the folder it leads to (links below the root stay links), and
  // one that leads nowhere is a root that cannot be read, never a missing one.
  const bool isRoot = path.empty() && mSyncObjectInfo->GetPathType() == SyncObjectInfo::PATH_RELATIVE;
  bool danglingRoot = false;
  for (;;) {
    fullPath = FullPath(path, type == SYNCITEM_TYPE_DIRECTORY);
    item = Anchor(fullPath);
    std::memset(&st, 0, sizeof st);
    KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, 0);
    rc = item.Ok() ? ::fstatat(item.Dir(), item.Name(), &st, AT_SYMLINK_NOFOLLOW) : Unreached(item);
    err = errno;
    op.Done();
    // An item of unknown type may be a directory named in its directory form.
    if (rc != 0 && err == ENOENT && type == SYNCITEM_TYPE_INVALID) {
      type = SYNCITEM_TYPE_DIRECTORY;
      continue;
    }
    if (rc == 0 && isRoot && S_ISLNK(st.st_mode) && type != SYNCITEM_TYPE_DIRECTORY) {
      struct stat target;
      if (::stat(fullPath.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) {
          // The directory form ("root/") is resolved through the link.
          type = SYNCITEM_TYPE_DIRECTORY;
          continue;
        }
      } else {
        rc = -1;
        err = errno;
        danglingRoot = true;
      }
    }
    break;
  }
  if (rc == 0) mSysInfo->NoteNames(st);

  int32_t status = 0;
  std::shared_ptr<KEvent> event;
  SyncObjectInfo::Ptr info;
  bool notFound = false;
  if (danglingRoot) {
    Report report(kGetAttributes, KTranslationLocal, err, fullPath, "get attributes");
    report.mHasFieldText = report.mHasErrorText = true;
    report.mFieldText = report.mErrorText = "a symbolic link to nothing";
    event = Raise(report, __LINE__);
    status = -1;
  } else if (rc != 0) {
    if (err == ENOENT && notFoundOk) {
      notFound = true;
    } else {
      event = Raise(
          Report(kGetAttributes, KTranslationLocal, err, fullPath, "get attributes").EngineeringOnly(err == ENOENT),
          __LINE__);
      status = -1;
    }
  } else {
    type = SyncItemTypeFromMode(static_cast<uint16_t>(st.st_mode));
    kassert_msg(type != SYNCITEM_TYPE_INVALID, "objType != SYNCITEM_TYPE_INVALID");
    info = std::make_shared<SyncObjectInfo>(type, mSyncObjectInfo->GetPathType(), path);

    MetaDataMapPtr metaData = std::make_shared<MetaDataMap>();
    SyncMetaLeftOut leftOut;
    if (mSysInfo->GetSupportedProps() & SYNCPROP_META) {
      // A file system that keeps no extended attributes holds none.
      const KStatus xattrs = GetXAttrs(item, metaData.get(), &leftOut);
      if (!xattrs.GetSuccess() && !KLocalXattr::_NoneKept(xattrs)) {
        status = -1;
        event = Raise(Report(kGetAttributes, KTranslationLocal, xattrs.GetErrno(), xattrs.GetDescription(),
                             "get extended attributes"),
                      __LINE__);
      }
    }
    SyncObjectProperties::Ptr props =
        std::make_shared<SyncObjectProperties>(st, metaData->empty() ? nullptr : metaData, std::string());
    props->SetUsed(static_cast<int64_t>(st.st_blocks) * 512);
    props->SetMetaLeftOut(leftOut);
    if (type == SYNCITEM_TYPE_SYMLINK) {
      std::string target;
      std::shared_ptr<KEvent> linkEvent = InternalReadLink(item, &target);
      if (linkEvent) {
        event = ChainKEvent(event, linkEvent);
        status = -1;
      } else {
        props->SetLinkTarget(target);
      }
    }
    if (status == 0) info->SetProperties(props);
  }

  KOpResultGetAttribute::Ptr result =
      std::make_shared<KOpResultGetAttribute>(true, status, Suggest(status), info, event);
  if (notFound) result->SetNotFound();
  kassert_msg(result->GetSane(), "opRes->GetSane()");
  return result;
}

std::shared_ptr<KEvent> KLocalFileOpSession::InternalReadLink(const std::string& fullPath, std::string* target) {
  return InternalReadLink(Anchor(fullPath), target);
}

std::shared_ptr<KEvent> KLocalFileOpSession::InternalReadLink(const KLocalAnchor& item, std::string* target) {
  KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, item.GetFullPath().size());
  // Sized by what the call returns: a target that fills the buffer may have
  // been cut, so the buffer grows until one call leaves room to spare.
  std::vector<char> buffer(4096);
  ssize_t length = -1;
  int err = 0;
  for (;;) {
    length = item.Ok() ? ::readlinkat(item.Dir(), item.Name(), buffer.data(), buffer.size()) : Unreached(item);
    err = errno;
    if (length < 0 || static_cast<size_t>(length) < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  op.Done();
  if (length < 0) {
    return Raise(Report(kReadLink, KTranslationErrno, err, item.GetFullPath(), "read link"), __LINE__);
  }
  target->assign(buffer.data(), static_cast<size_t>(length));
  return std::shared_ptr<KEvent>();
}

// ---- extended attributes ---------------------------------------------------------------

KStatus KLocalFileOpSession::GetXAttrs(const std::string& fullPath, MetaDataMap* map, SyncMetaLeftOut* leftOut) {
  return GetXAttrs(Anchor(fullPath), map, leftOut);
}

KStatus KLocalFileOpSession::SetXAttrs(const std::string& fullPath, const MetaDataMap& map,
                                       const std::vector<MetaDataName>& removed) {
  return SetXAttrs(Anchor(fullPath), map, removed);
}

KStatus KLocalFileOpSession::GetXAttrs(const KLocalAnchor& item, MetaDataMap* map, SyncMetaLeftOut* leftOut) {
  map->clear();
  std::vector<std::string> names;
  const KStatus listed = KLocalXattr::_List(item, &names, leftOut);
  if (!listed.GetSuccess()) return listed;
  const std::string& ns = mSysInfo->GetInternalNs();
  std::shared_ptr<KStatus> failed;
  for (const std::string& name : names) {
    std::string value;
    const KStatus read = KLocalXattr::_Get(item, name, &value);
    if (read.GetSuccess()) {
      map->emplace(MetaDataName(ns, name), value);
    } else {
      failed = KStatus::_Chain(failed, read);
    }
  }
  return failed ? *failed : KStatus::_Success();
}

KStatus KLocalFileOpSession::SetXAttrs(const KLocalAnchor& item, const MetaDataMap& map,
                                       const std::vector<MetaDataName>& removed) {
  // Linux keeps no user attributes on a symbolic link: nothing to write.
  struct stat st;
  if (item.Ok() && ::fstatat(item.Dir(), item.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return KStatus::_Success();
  }
  const std::string& ns = mSysInfo->GetInternalNs();
  std::shared_ptr<KStatus> failed;
  for (const MetaDataName& name : removed) {
    if (name.GetNamespace() != ns || map.count(name)) continue;
    const KStatus gone = KLocalXattr::_Remove(item, name.GetName());
    if (!gone.GetSuccess()) failed = KStatus::_Chain(failed, gone);
  }
  for (const auto& entry : map) {
    if (entry.first.GetNamespace() != ns) continue;
    const KStatus written = KLocalXattr::_Set(item, entry.first.GetName(), entry.second);
    if (!written.GetSuccess()) failed = KStatus::_Chain(failed, written);
  }
  return failed ? *failed : KStatus::_Success();
}

// ---- directory listing -------------------------------------------------------------------

bool KLocalFileOpSession::ShouldSkipThisObject(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".hash") == 0;
}

KOpResultGetDirectoryListing::Ptr KLocalFileOpSession::GetDirectoryListing(ListingCallback callback,
                                                                          NotFoundOk notFoundOk, DoNotLog /*doNotLog*/,
                                                                          AttributesHashes /*hashes*/,
                                                                          IncludeProps includeProps,
                                                                          Compress /*compress*/) {
  const std::string& path = mSyncObjectInfo->GetPath();
  const SyncObjectInfo::PathType pathType = mSyncObjectInfo->GetPathType();
  const std::string dirPath = FullPath(path, true);
  int32_t status = -1;
  bool notFound = false;
  std::shared_ptr<KEvent> event;

  // Opening: the directory (never through a symbolic link below the root)
  // and its name limit.
  std::unique_ptr<DIR, DirCloser> dir;
  int err = 0;
  {
    KLocalAnchor listed = Anchor(dirPath);
    const int fd = listed.Ok() ? ::openat(listed.Dir(), listed.Name(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (listed.IsBeneath() ? O_NOFOLLOW : 0))
                               : Unreached(listed);
    err = errno;
    if (fd >= 0) {
      errno = 0;
      const long nameMax = ::fpathconf(fd, _PC_NAME_MAX);
      err = errno;
      if (nameMax > 0) {
        dir.reset(::fdopendir(fd));
        err = errno;
      }
      if (!dir) ::close(fd);
    }
  }

  if (!dir) {
    if (err == ENOENT && notFoundOk) {
      notFound = true;
      status = 0;
    } else {
      event = Raise(
          Report(kOpenDirectory, KTranslationLocal, err, dirPath, "open directory").EngineeringOnly(err == ENOENT),
          __LINE__);
    }
  } else {
    const int dirFd = ::dirfd(dir.get());
    const bool withXattrs = (mSysInfo->GetSupportedProps() & SYNCPROP_META) != 0;
    // The children's paths share the listed path and its separator: built
    // once, each child's path is that prefix and its name in one allocation.
    const std::string childPrefix = ChildPrefix(*mSysInfo, pathType, path);
    std::string name;
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) {
          event = Raise(Report(kReadDirectory, KTranslationLocal, errno, dirPath, "read directory"), __LINE__);
        } else {
          status = 0;
        }
        break;
      }
      if (ShouldSkipThisObject(entry->d_name)) continue;
      name.assign(entry->d_name);

      SyncItemType type = SYNCITEM_TYPE_NOT_YET_KNOWN;
      SyncObjectProperties::Ptr props;
      // Names only: no call per entry.  With attributes, each entry is
      // examined where it stands in the open directory; its full path is
      // spelled out only for what needs it (a report, extended attributes,
      // a link's target).
      if (includeProps) {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, sizeof st);
        const int rc = ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW);
        const int statErr = errno;
        op.Done();
        if (rc == 0) {
          mSysInfo->NoteNames(st);
          type = SyncItemTypeFromMode(static_cast<uint16_t>(st.st_mode));
          MetaDataMapPtr metaData;
          SyncMetaLeftOut leftOut;
          if (withXattrs) {
            const KLocalAnchor item = KLocalAnchor::_InDirectory(dirFd, name, dirPath + name);
            metaData = std::make_shared<MetaDataMap>();
            KLocalDiskOp xop = KLocalDiskOp::_StartRead(mThrottle, item.GetFullPath().size());
            const KStatus xattrs = GetXAttrs(item, metaData.get(), &leftOut);
            xop.Done();
            if (!xattrs.GetSuccess() && !KLocalXattr::_NoneKept(xattrs)) {
              event = Raise(Report(kGetAttributes, KTranslationLocal, xattrs.GetErrno(), xattrs.GetDescription(),
                                   "get extended attributes"),
                            __LINE__);
            }
            if (metaData->empty()) metaData.reset();
          }
          props = std::make_shared<SyncObjectProperties>(st, std::move(metaData), std::string());
          props->SetMetaLeftOut(leftOut);
        } else {
          type = SYNCITEM_TYPE_ERROR;
          event = Raise(Report(kStatFile, KTranslationLocal, statErr, dirPath + name, "stat file"), __LINE__);
        }
        if (type == SYNCITEM_TYPE_SYMLINK) {
          std::string target;
          std::shared_ptr<KEvent> linkEvent =
              InternalReadLink(KLocalAnchor::_InDirectory(dirFd, name, dirPath + name), &target);
          if (linkEvent) {
            event = ChainKEvent(event, linkEvent);
            props.reset();
          } else {
            props->SetLinkTarget(target);
          }
        }
      }
      std::string childPath;
      childPath.reserve(childPrefix.size() + name.size());
      childPath.append(childPrefix).append(name);
      SyncObjectInfo::Ptr child = std::make_shared<SyncObjectInfo>(type, pathType, std::move(childPath), props);
      if (callback) callback(name, child);
    }
  }
  dir.reset();

  KOpResultGetDirectoryListing::Ptr result =
      std::make_shared<KOpResultGetDirectoryListing>(true, status, Suggest(status), event);
  if (status == 0 && notFound) result->SetNotFound();
  return result;
}
