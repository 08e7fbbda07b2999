// The local session's file data: positioned reads and hashing, positioned
// writes, truncation, the copy of a file over another, and the patch
// operation that this back end lacks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/local/KLocalAnchor.h"
#include "zadazav/local/KLocalDiskOp.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/local/KLocalReport.h"

using namespace klocal;

namespace {

// Refusal numbers of the two families above.
const int kBadOffset = 27;
const int kHandleInUse = 28;
const int kNoData = 31;

// The most one write call hands the kernel.  A piece of the read/write buffer
// (10 MiB by default) is written in slices of this size.  Measured on the
// virtual machines we run on: with one call per 10 MiB piece, the kernel's
// copy into the page cache now and then took seconds of system time for a
// 256 MiB file (memory the host had taken back being touched again, as far
// as we can tell; why whole pieces suffer more we don't know), where slices
// of 1 MiB took a few tenths in every run.  The bytes written, and what the
// throttle is charged, are the same.
const int64_t kWriteSlice = int64_t(1) << 20;

// The most one copy_file_range call is asked to move, so that the throttle
// sees the copy as it goes.
const size_t kCopySlice = size_t(8) << 20;

// Every attribute step of SetAttributes.
const int64_t kAllAttributes = 0x1ff;

// How often a file to be written is looked for anew when what stands at its
// name changes under the calls (removed, or put there, by someone else).
const int kOpenRounds = 3;

std::string Decimal(long long value) { return KUtilities::KLLToString(value); }

// KLocalIsEnginesFile for what stands at the name, as the run's user.
bool IsEnginesFile(const struct stat& st, uid_t stated) {
  return KLocalIsEnginesFile(st.st_mode, st.st_nlink, st.st_uid, stated, KLocalOpSysInfo::_EffectiveUser());
}

// What stood at the name instead, and the errno that reports it.
std::string Describe(const struct stat& st, int* err) {
  if (S_ISLNK(st.st_mode)) {
    *err = ELOOP;
    return "a symbolic link stood at the name";
  }
  if (!S_ISREG(st.st_mode)) {
    *err = EINVAL;
    return S_ISFIFO(st.st_mode) ? "a FIFO stood at the name" : "no regular file stood at the name";
  }
  if (st.st_nlink != 1) {
    *err = EMLINK;
    return "a file with " + Decimal(static_cast<long long>(st.st_nlink)) + " links stood at the name";
  }
  *err = EPERM;
  return "a file of user " + Decimal(static_cast<long long>(st.st_uid)) + " stood at the name";
}

}  // namespace

int KLocalFileOpSession::OpenForWriting(const KLocalAnchor& item, int access, mode_t mode, bool fresh, bool keep,
                                        uid_t stated, std::string* refused) const {
  refused->clear();
  if (!item.Ok()) return Unreached(item);
  for (int round = 0; round < kOpenRounds; ++round) {
    int fd = ::openat(item.Dir(), item.Name(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (::fstatat(item.Dir(), item.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (keep && IsEnginesFile(st, stated)) {
      fd = ::openat(item.Dir(), item.Name(), access | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return -1;
      // what was opened is what was looked at, not something put there since
      if (::fstat(fd, &st) == 0 && IsEnginesFile(st, stated)) {
        if (!fresh || ::ftruncate(fd, 0) == 0) return fd;
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
      }
      ::close(fd);
    }
    // Not the engine's to write through (or, without `keep`, in the way of
    // a new file).
    if (ClearForFreshFile(item, st) != 0) return -1;
    if (!fresh) {
      // the data before the write's offset went with it
      int err = EINVAL;
      *refused = Describe(st, &err) + "; removed";
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

int KLocalFileOpSession::ClearForFreshFile(const KLocalAnchor& item, const struct stat& st) const {
  // Removed, never followed or opened.  A folder, only at a place reserved
  // for the engine's temporaries (a stranger's anywhere else is not the
  // engine's to remove).
  if (S_ISDIR(st.st_mode)) {
    if (!IsReservedPlace(item)) {
      errno = EISDIR;
      return -1;
    }
    // ENOTDIR: no longer a folder, looked at again
    const int removed = RemoveFolderAtReservedName(item);
    if (removed != 0 && removed != ENOTDIR) {
      errno = removed;
      return -1;
    }
  } else if (::unlinkat(item.Dir(), item.Name(), 0) != 0 && errno != ENOENT) {
    return -1;
  }
  return 0;
}

int KLocalFileOpSession::OpenUnnamed(const KLocalAnchor& item, mode_t mode) const {
  if (!item.Ok()) return Unreached(item);
  const int fd = ::openat(item.Dir(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  // A file system without such files (EOPNOTSUPP), a kernel that does not
  // know them (EISDIR: the folder itself opened for writing) or one that
  // refuses the flags (EINVAL).
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) mSysInfo->NoteUnnamedRefused();
  return fd;
}

bool KLocalFileOpSession::SeekTo(int64_t offset, const std::string& path, std::shared_ptr<KEvent>* event) {
  const off_t landed = ::lseek(mDescriptor, offset, SEEK_SET);
  if (landed != offset) {
    *event = Raise(Report(kSeekFile, KTranslationLocal, errno, path, "seek file"), __LINE__);
    return false;
  }
  mPosition = offset;
  return true;
}

KOpResultGetFile::Ptr KLocalFileOpSession::GetFile(int64_t offset, int64_t length, Compress /*compress*/) {
  const std::string path = FullPath();
  struct stat recorded = {};
  SyncObjectProperties::ConstPtr props = std::const_pointer_cast<const SyncObjectInfo>(mSyncObjectInfo)->GetProperties();
  if (props) props->GetStructStat(&recorded);
  const int64_t size = recorded.st_size;

  std::shared_ptr<KEvent> event;
  bool failed = true;
  KOpResultGetFile::DataPtr data;
  int64_t delivered = -1;
  int64_t at = -1;

  if (offset < 0) {
    event = Refuse(kReadRefusal, kBadOffset, {path, Decimal(offset), Decimal(size), std::string()}, "read file",
                   "offset outside of file bounds", offset, path, __LINE__);
  } else if (mDescriptor != -1 && !(mOpenMode & OPEN_READ)) {
    event = Refuse(kReadRefusal, kHandleInUse, {path, "0", "0", std::string()}, "read file",
                   "handle already in use", -1, path, __LINE__);
  } else {
    bool open = mDescriptor != -1;
    if (!open) {
      KLocalAnchor item = Anchor(path);
      const int fd = item.Ok() ? ::openat(item.Dir(), item.Name(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                               : Unreached(item);
      const int err = errno;
      if (fd < 0) {
        event = Raise(Report(kOpenFile, KTranslationLocal, err, path, "open file").EngineeringOnly(err == ENOENT),
                      __LINE__);
      } else {
        // A file is flushed before it is read: what is read, hashed and
        // recorded is what the disk holds (on the slave side that includes
        // what an interrupted earlier run wrote and never flushed).
        mDescriptor = fd;
        Fsync();
        mOpenMode = OPEN_READ;
        mPosition = 0;
        open = true;
      }
    }
    if (open && offset != mPosition) open = SeekTo(offset, path, &event);
    if (open) {
      // Without a recorded size nothing may be read: the bound is unknown.
      int64_t wanted = length;
      if (length == -1) wanted = std::min<int64_t>(size, mSysInfo->GetReadWriteBufferSize());
      int64_t count = wanted;
      if (mPosition + wanted > size) count = size - mPosition;
      if (length < -1 || !props || count < 0) {
        if (length < -1) count = length;
        event = Raise(Report(kReadFile, KTranslationLocal, EINVAL, path, "read file").Extra(Decimal(count)),
                      __LINE__);
      } else {
        const int64_t needed = wanted + 10;
        if (!mReadBuffer || mReadBuffer.use_count() > 1 || mReadBufferSize < needed) {
          mReadBuffer = KOpResultGetFile::DataPtr(new unsigned char[static_cast<size_t>(needed)]);
          mReadBufferSize = needed;
        }
        data = mReadBuffer;
        KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, static_cast<uint64_t>(count));
        const ssize_t got = ::read(mDescriptor, data.get(), static_cast<size_t>(count));
        const int err = errno;
        op.Done();
        if (got < 0) {
          data.reset();
          event = Raise(Report(kReadFile, KTranslationLocal, err, path, "read file").Extra(Decimal(count)),
                        __LINE__);
        } else {
          at = mPosition;
          mPosition += got;
          delivered = got;
          failed = false;
        }
      }
    }
  }

  // A failed read, or one that reached the recorded size, ends the read
  // descriptor.  A descriptor held for writing is not this call's to close.
  bool closed = false;
  if (mDescriptor == -1 || (mOpenMode & OPEN_READ)) {
    if ((failed && mDescriptor != -1) || mPosition == size) {
      if (mDescriptor != -1) CloseDescriptor();
      ResetDescriptor();
      closed = true;
    }
  }
  if (failed) return std::make_shared<KOpResultGetFile>(true, -1, OP_RETRY_NEVER, nullptr, -1, -1, event);
  return std::make_shared<KOpResultGetFile>(closed, 0, OP_RETRY_NONE, data, delivered, at, event);
}

KOpResultHashFile::Ptr KLocalFileOpSession::HashFile(int64_t length, Compress compress, RetryCallback retry,
                                                     ClientUsedCallback clientUsed) {
  return HashFileViaGetFile(length, compress, retry, clientUsed);
}

KOpResult::Ptr KLocalFileOpSession::PutFile(const unsigned char* data, int64_t length, int64_t offset,
                                            Truncate truncate, const std::string& /*chunkHash*/,
                                            SyncObjectInfo::Ptr info, int64_t /*totalSize*/, Final /*final*/,
                                            Compress /*compress*/, HashMode /*hashMode*/, SeekZero /*seekZero*/) {
  const std::string path = FullPath();
  int32_t status = -1;
  KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
  std::shared_ptr<KEvent> event;
  KOpResult::Ptr inner;
  bool truncatedAtOpen = false;
  bool ok = false;

  if (offset < -1) {
    event = Refuse(kWriteRefusal, kBadOffset, {path, Decimal(offset)}, "write file", "invalid offset", offset,
                   path, __LINE__);
  } else if (!data) {
    event = Refuse(kWriteRefusal, kNoData, {path, "0"}, "write file", "zero byte write request", 0, path,
                   __LINE__);
  } else if (mDescriptor != -1 && !(mOpenMode & OPEN_WRITE)) {
    event = Refuse(kWriteRefusal, kHandleInUse, {path, "0"}, "write file", "handle already in use", -1, path,
                   __LINE__);
  } else if (length < 0) {
    event = Refuse(kWriteRefusal, kBadOffset, {path, Decimal(length)}, "write file", "invalid length", length,
                   path, __LINE__);
  } else {
    ok = true;
  }

  if (ok && mDescriptor == -1) {
    // A write at 0 that truncates begins the file anew.
    truncatedAtOpen = offset == 0 && truncate;
    // A new file stays private while its data arrives and takes its mode at
    // the end; one whose information does not state a mode is made as any
    // new file is (0666 less the umask), and keeps that.
    const SyncObjectInfo::Ptr& chosen = info ? info : mSyncObjectInfo;
    const SyncObjectProperties::ConstPtr props = chosen ? chosen->GetProperties() : nullptr;
    const mode_t created = props && (props->GetUnstated() & SYNCPROP_MODE) ? 0666 : 0600;
    const uid_t stated = props && !(props->GetUnstated() & SYNCPROP_OWNER) ? static_cast<uid_t>(props->GetUser())
                                                                          : static_cast<uid_t>(-1);
    KLocalAnchor item = Anchor(path);
    std::string refused;
    KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, 0);
    int fd = -1;
    // A file held without a name is written on as the engine's own file
    // under its name would be.  One asked for is made so when the write
    // begins it anew, in a folder below the root, unless the file system
    // has no such files.
    if (mUnnamed != -1) {
      fd = mUnnamed;
      mUnnamed = -1;
      mOpenUnnamed = true;
      if (truncatedAtOpen && ::ftruncate(fd, 0) != 0) {
        const int truncateErr = errno;
        ::close(fd);
        fd = -1;
        mOpenUnnamed = false;
        errno = truncateErr;
      }
    } else if (mWantUnnamed && truncatedAtOpen && item.IsBeneath() && !mSysInfo->GetUnnamedRefused()) {
      fd = OpenUnnamed(item, created);
      mOpenUnnamed = fd >= 0;
      if (fd < 0 && mSysInfo->GetUnnamedRefused())
        fd = OpenForWriting(item, O_RDWR, created, truncatedAtOpen, true, stated, &refused);
    } else {
      fd = OpenForWriting(item, O_RDWR, created, truncatedAtOpen, true, stated, &refused);
    }
    const int err = errno;
    op.Done();
    if (fd < 0) {
      Report report(kOpenFile, KTranslationLocal, err, path, "open file");
      report.Writing();
      if (!refused.empty()) {
        report.mHasFieldText = report.mHasErrorText = true;
        report.mFieldText = report.mErrorText = refused;
      }
      event = Raise(report, __LINE__);
      ok = false;
    } else {
      // The one flush of a written file is at its close (CloseFile or the
      // destructor), after the last write: flushing the new, still empty
      // target here would add a journal commit and guarantee nothing more.
      mDescriptor = fd;
      mOpenMode = OPEN_WRITE;
      mPosition = 0;
    }
  }

  if (ok && offset != -1 && offset != mPosition) ok = SeekTo(offset, path, &event);

  if (ok) {
    int64_t written = 0;
    do {
      const int64_t rest = std::min<int64_t>(length - written, kWriteSlice);
      KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, static_cast<uint64_t>(rest));
      const ssize_t n = ::write(mDescriptor, data + written, static_cast<size_t>(rest));
      const int err = errno;
      op.Done();
      // A write that takes nothing while bytes are pending would never end:
      // the device accepts no more.
      if (n < 0 || (n == 0 && rest > 0)) {
        event = Raise(Report(kWriteFile, KTranslationLocal, n < 0 ? err : EIO, path, "write file"), __LINE__);
        ok = false;
        break;
      }
      stats->AddStorageChangedPaddedBytes(static_cast<uint64_t>(n));
      written += n;
    } while (written < length);
  }

  bool onlyAttributes = false;
  if (ok) {
    mPosition += length;
    if (truncate && !truncatedAtOpen) inner = TruncateFile(offset == -1 ? mPosition : offset + length);
    if (info && (!inner || inner->GetStatus() == 0)) {
      inner = SetAttributes(kAllAttributes, info);
      onlyAttributes = inner->GetStatus() != 0;
    }
    status = inner ? inner->GetStatus() : 0;
  }

  struct stat st;
  const bool writing = mDescriptor >= 0 && (mOpenMode & OPEN_WRITE);
  if (writing) mWrittenSize = -1;
  if (mDescriptor >= 0 && ::fstat(mDescriptor, &st) == 0) {
    stats->AddStorageUsedBytes(static_cast<uint64_t>(st.st_blocks) * 512);
    // what the file held after this write (GetClosedWrittenSize)
    if (writing && S_ISREG(st.st_mode)) mWrittenSize = st.st_size;
  }
  if (status != 0 && mDescriptor != -1 && (mOpenMode & OPEN_WRITE)) CloseFile();
  if (!event && inner) event = inner->GetEvent();
  const KOpResult::Ptr result = std::make_shared<KOpResult>(true, status, Suggest(status), stats, event);
  if (onlyAttributes) result->SetOnlyAttributesFailed();
  return result;
}

KOpResult::Ptr KLocalFileOpSession::TruncateFile(int64_t length) {
  int32_t status = -1;
  std::shared_ptr<KEvent> event;
  if (mDescriptor != -1) {
    KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, 0);
    status = ::ftruncate(mDescriptor, length);
    const int err = errno;
    op.Done();
    if (status != 0) {
      event = Raise(Report(kTruncateFile, KTranslationLocal, err, FullPath(), "truncate file"), __LINE__);
    }
  }
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

KOpResult::Ptr KLocalFileOpSession::CopyFileOver(const std::string& newPath) {
  const std::string from = FullPath();
  const std::string to = FullPath(newPath, false);
  std::shared_ptr<KEvent> event;
  int in = -1, out = -1;
  {
    KLocalAnchor source = Anchor(from);
    KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, 0);
    in = source.Ok() ? ::openat(source.Dir(), source.Name(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : Unreached(source);
    const int err = errno;
    op.Done();
    if (in < 0) event = Raise(Report(kOpenFile, KTranslationLocal, err, from, "open file").Writing(), __LINE__);
  }
  if (in >= 0) {
    // The copy is a new file: whatever stands at the name goes first.
    KLocalAnchor target = Anchor(to);
    std::string refused;
    KLocalDiskOp op = KLocalDiskOp::_StartRead(mThrottle, 0);
    out = OpenForWriting(target, O_WRONLY, 0600, true, false, static_cast<uid_t>(-1), &refused);
    const int err = errno;
    op.Done();
    if (out < 0) event = Raise(Report(kOpenFile, KTranslationLocal, err, to, "open file").Writing(), __LINE__);
  }
  // The kernel copies (or shares the blocks); where it cannot between these
  // two files, the bytes go through a buffer.  The throttle is charged what
  // each call is to move.
  struct stat st = {};
  int64_t left = out >= 0 && ::fstat(in, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  bool kernel = true;
  std::vector<char> buffer;
  while (out >= 0 && !event) {
    const size_t slice = static_cast<size_t>(std::max<int64_t>(std::min<int64_t>(left, kCopySlice), 1));
    KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, slice);
    ssize_t n = -1;
    int err = 0;
    if (kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kCopySlice, 0);
      err = errno;
      if (n < 0 && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP)) {
        kernel = false;
        buffer.resize(kCopySlice);
      }
    }
    if (!kernel) {
      n = ::read(in, buffer.data(), buffer.size());
      err = errno;
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
        if (w <= 0) {
          n = -1;
          err = w < 0 ? errno : EIO;
          break;
        }
        done += w;
      }
    }
    op.Done();
    if (n == 0) break;
    if (n > 0) left -= n;
    if (n < 0) event = Raise(Report(kWriteFile, KTranslationLocal, err, to, "copy file").PathText(from + " -> " + to),
                             __LINE__);
  }
  if (in >= 0) ::close(in);
  if (out >= 0 && ::close(out) != 0 && !event)
    event = Raise(Report(kWriteFile, KTranslationLocal, errno, to, "copy file").PathText(from + " -> " + to),
                  __LINE__);
  const int32_t status = event ? -1 : 0;
  return std::make_shared<KOpResult>(true, status, Suggest(status), event);
}

KOpResult::Ptr KLocalFileOpSession::PatchFile(const unsigned char* /*patch*/, int64_t /*patchLength*/,
                                              int64_t /*offset*/, int64_t /*rangeLength*/, Truncate /*truncate*/,
                                              const std::string& /*chunkHash*/, SyncObjectInfo::Ptr /*info*/,
                                              int64_t /*totalSize*/, Final /*final*/, Compress /*compress*/,
                                              HashMode /*hashMode*/, SeekZero /*seekZero*/) {
  Report report(kPatchFile, KTranslationLocal, ENOSYS, FullPath(), "patch file is not implemented");
  report.mPushError = true;
  std::shared_ptr<KEvent> event = Raise(report, __LINE__);
  return std::make_shared<KOpResult>(true, ENOSYS, OP_RETRY_NEVER, event);
}
