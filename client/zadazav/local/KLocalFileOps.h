// The local file-system back end: the endpoint (KLocalFileOps) for a tree
// below a local root path, its facts (KLocalOpSysInfo) and the per-item
// session (KLocalFileOpSession) through which the engine reads and writes the
// tree.
//
// Every session operation localizes the item's path under the root, brackets
// its system calls on the run throttle (KLocalDiskOp), and reports a failed
// call once: an engineering notice fired at once, a warning in the calling
// thread's error log and the same event in the returned result (status -1,
// do not retry).  No operation throws for a failed call.
//
// Safety of runs as root: a path below the root is resolved beneath it
// without following symbolic links (KLocalAnchor), files are opened with
// O_NOFOLLOW, ownership, mode, times and extended attributes are changed on
// the object itself (never through a symbolic link, and a link's mode is
// never changed), and a hard link may only share an object below the root.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/KStatus.h"
#include "zadazav/fileops/KLocalBaseOps.h"

class KEvent;
class KLocalAnchor;
class KLocalRoot;
class KSyncConfig;

// The facts of one local endpoint; fixed after construction (but for what
// the endpoint learns of its file system: files without a name, hard links)
// and shared by the endpoint and all its sessions.
class KLocalOpSysInfo : public KLocalBaseOpSysInfo {
 public:
  typedef std::shared_ptr<KLocalOpSysInfo> Ptr;

  // `linksLooked`: whether GetHardLinksSupported may find out by a trial
  // in the root (an endpoint the run writes, not in a compare-only run).
  KLocalOpSysInfo(const std::string& url, const std::string& rawUrl, const KSyncConfig& config,
                  bool linksLooked = false);
  ~KLocalOpSysInfo() override;

  // 0x17 (owner and group, mode, times, link target), plus 0x08 (extended
  // attributes) for an endpoint with a path when they are enabled.
  int64_t GetSupportedProps() const override { return mSupportedProps; }
  // The ancestor walk of the root: with `first` the empty text; else the
  // path through the first '/' at or after `start` (`end` set past it), or
  // the empty text when there is none or it is the path's last character.
  std::string GetPartialPath(const std::string& path, int start, int& end, bool first) const override;

  bool GetNoFsync() const { return mNoFsync; }
  // The metadata namespace under which extended attributes travel ("xattr").
  const std::string& GetInternalNs() const { return mInternalNs; }
  // What GetFile reads when asked for one buffer (option buffer_size).
  int64_t GetReadWriteBufferSize() const { return mReadWriteBufferSize; }
  // The root held open for the endpoint's sessions, with their directory
  // cache (the one part of the facts that changes).
  KLocalRoot& GetRoot() const { return *mRoot; }

  // Owners the run may not set, as the system rules them: a process with
  // the right to change owners (CAP_CHOWN, which root has) may give any;
  // another one only its own user, with its own group or one of its
  // supplementary groups.  The process's rights and ids are asked for once
  // (a run never changes them), and again in a child made by fork, which may
  // take other ids before it asks (as a test's child does).
  static bool _MayChangeOwners();
  // The effective user id, asked for as the rights are.
  static uid_t _EffectiveUser();
  bool GetMaySetOwner(uint32_t uid, uint32_t gid) const override;
  // Counted by the sessions, for the run's one line about them.
  uint64_t GetOwnersNotCarried() const override { return mOwnersNotCarried.load(std::memory_order_relaxed); }
  void NoteOwnerNotCarried() const { mOwnersNotCarried.fetch_add(1, std::memory_order_relaxed); }
  // The rule of KLocalIsEnginesFile, for what an attribute fetch showed.
  bool GetMayWriteThrough(const SyncObjectInfo& found, uint32_t stated) const override;

  // How a file written without a name (O_TMPFILE) is given one by linkat:
  // from its own descriptor (AT_EMPTY_PATH, which the kernel allows a
  // process with CAP_DAC_READ_SEARCH), else through its /proc/self/fd entry
  // where /proc is there; none where neither can be had, and then no file
  // is written without a name.  Decided once, with the process's rights
  // (again in a child made by fork).  LINK_ROAD_AUTO: as they say.
  enum LinkRoad : int { LINK_ROAD_AUTO = -1, LINK_ROAD_NONE = 0, LINK_ROAD_DESCRIPTOR = 1, LINK_ROAD_PROC = 2 };
  static LinkRoad _GetLinkRoad();
  // The road taken from now on in the process (LINK_ROAD_AUTO puts the
  // decided one back): for tests of the roads and of the fallback, and set
  // to LINK_ROAD_PROC where the kernel refused a descriptor's link that the
  // capabilities allowed.
  static void _SetLinkRoad(LinkRoad road);
  // Set once the file system refused a file without a name (EOPNOTSUPP,
  // EISDIR, EINVAL from O_TMPFILE): the endpoint's files are written under
  // their names from then on.
  bool GetUnnamedRefused() const { return mUnnamedRefused.load(std::memory_order_relaxed); }
  void NoteUnnamedRefused() const { mUnnamedRefused.store(true, std::memory_order_relaxed); }
  // Set once the file system refused a rename that may not replace
  // (renameat2 with RENAME_NOREPLACE: EINVAL, ENOSYS): a new file's name is
  // taken by an empty file made exclusively before its plain rename from
  // then on.
  bool GetNoReplaceRefused() const { return mNoReplaceRefused.load(std::memory_order_relaxed); }
  void NoteNoReplaceRefused() const { mNoReplaceRefused.store(true, std::memory_order_relaxed); }
  // False once the file system refused a hard link as such (EPERM,
  // EOPNOTSUPP, ENOSYS from link: exFAT, vfat, many FUSE and network file
  // systems), where the engine then stores each name of a group as a file
  // of its own.  An endpoint that has shown a file of several names
  // (NoteNames) answers true.  Else one made with `linksLooked` finds out at
  // the first question, before the run links any name: it makes an empty
  // file at a name reserved for the engine's temporaries in the root, tries
  // a second name for it and removes both (the root keeps its modification
  // time; its change time does not); a trial that cannot tell (no file made
  // there, another failure) leaves the answer true until a link of the run
  // is refused.  The engine asks where it is to write by the answer, or has
  // looked at a file that would show several names, so that a run that
  // writes nothing else makes no trial.  Any thread may ask.
  bool GetHardLinksSupported() const override;
  void NoteHardLinksRefused() const { mHardLinksRefused.store(true, std::memory_order_relaxed); }
  // What a look at an object (`st`) shows: a regular file of several names
  // tells that the file system makes hard links.
  void NoteNames(const struct stat& st) const {
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) mHardLinksSeen.store(true, std::memory_order_relaxed);
  }

 private:
  bool mNoFsync;
  std::string mInternalNs;
  int64_t mSupportedProps;
  int64_t mReadWriteBufferSize;
  std::unique_ptr<KLocalRoot> mRoot;
  mutable std::atomic<uint64_t> mOwnersNotCarried{0};
  mutable std::atomic<bool> mUnnamedRefused{false};
  mutable std::atomic<bool> mNoReplaceRefused{false};
  const bool mLinksLooked;
  mutable std::once_flag mLinksTried;
  mutable std::atomic<bool> mHardLinksRefused{false};
  mutable std::atomic<bool> mHardLinksSeen{false};
};

// The mode that the permission policy of a non-root engine wants a slave
// object to have: the recorded mode with the owner's read and write bits (and
// search bit for a directory) added, so that the engine can go on writing
// the object it made; without write bits for a read-only side (master, dump,
// or a differences-only run).  Group and other bits are never added.  As
// root (euid 0) the recorded mode itself.
uint16_t KLocalSyncMode(uint16_t mode, SyncItemType type, KFileOps::Copy copy, bool diffOnly, uid_t euid);

// Whether the back end may write through the object at the name of a file it
// writes: a regular file with one link that the engine made or gave its
// owner: of the run's user (`euid`), or of the owner `stated` by the written
// file's information ((uid_t)-1: none; a backup that keeps owners gave the
// item's own file, and a temporary whose attributes were set, the master's).
// Anything else at the name was put there by someone else (or is no longer
// the engine's own file): a FIFO would hold a write for ever, a link would
// carry the data elsewhere, another user's file would give them the data.
bool KLocalIsEnginesFile(mode_t mode, nlink_t links, uid_t owner, uid_t stated, uid_t euid);

// Whether link(2) failing with `err` says that the file system makes no hard
// links at all (EPERM, EOPNOTSUPP, ENOSYS), rather than not this one.
bool KLocalLinkRefused(int err);

class KLocalFileOps : public KRealOps {
 public:
  KLocalFileOps(const std::string& rootPath, const std::string& rawUrl, std::shared_ptr<KSyncThrottle> throttle,
                Copy copy, const KSyncConfig& config);
  ~KLocalFileOps() override;

  // Nothing to prepare: 0.
  int32_t Initialize(KShutdownFnList& shutdownList) override;
  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  // The permission policy: for a non-root engine, at the start of a copy to
  // this endpoint (action 1 with this endpoint's own copy kind), a copy of
  // the info with the mode of KLocalSyncMode.  The other side's information
  // compared here (action 0), when extended attributes are not enabled: a
  // copy without its extended attributes.  Otherwise the info itself.
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                 FilterAction action, Copy copy, SyncObjectInfo::Ptr info) override;
  bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) override { return true; }
  bool GetLocalHash(SyncObjectInfo::Ptr info) override { return true; }
  // Every written byte counts as used.
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override;

  const KLocalOpSysInfo::Ptr& GetLocalSysInfo() const { return mSysInfo; }

 private:
  KLocalOpSysInfo::Ptr mSysInfo;
};

class KLocalFileOpSession : public KFileOpSession {
 public:
  // How the session's descriptor is open.
  enum OpenMode : uint32_t { OPEN_NONE = 0, OPEN_READ = 1, OPEN_WRITE = 2 };

  KLocalFileOpSession(SyncObjectInfo::Ptr info, KOpSysInfo::Ptr sysInfo, std::shared_ptr<KSyncThrottle> throttle);
  // Closes a descriptor left open (CloseFile; a failure is reported there).
  ~KLocalFileOpSession() override;

  // A link whose name the file system takes for an entry spelled otherwise
  // fails with a report that names both.
  KOpResult::Ptr CreateSoftLink(const std::string& target) override;
  // `target`: the existing object, a path of the session's kind (relative to
  // the root, or a full path); it must lie below the endpoint's root.  A
  // link that the file system will not make (KLocalLinkRefused, or EMLINK)
  // fails with GetLinkRefused and only an engineering notice, the facts
  // noting a file system without hard links.
  KOpResult::Ptr CreateHardLink(const std::string& target) override;
  KOpResult::Ptr RemoveLink() override;
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                           IncludeProps includeProps, Compress compress) override;
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override;
  // A directory that stands at the name already is taken as made; an entry
  // spelled otherwise that the file system takes the name for is not
  // (KLocalNameTakenBy: a failure that names it, KOpResult::GetNameTakenBy).
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override;
  KOpResult::Ptr RemoveDirectory() override;
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                        DoNotLog doNotLog, AttributesHashes hashes,
                                                        IncludeProps includeProps, Compress compress) override;
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override;
  // The first write of a session opens the file through OpenForWriting: a
  // write at 0 that truncates begins it anew, any other goes on from what it
  // holds and fails where something other than the run's own file stands.
  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override;
  // Not available here: status ENOSYS.
  KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                           Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info,
                           int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                           SeekZero seekZero) override;
  // A folder at a name reserved for the engine's temporaries
  // (KZadAzavUtils::IsReservedName), which someone else may have made there,
  // goes too, with what it holds (RemoveFolderAtReservedName).
  KOpResult::Ptr RemoveFile() override;
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override;
  KOpResult::Ptr TruncateFile(int64_t length) override;
  // Closes the descriptor.  A descriptor open for writing is flushed first
  // (unless no_fsync): the file's one flush, so a success means its data and
  // name are on the disk; a failed flush or close is a failed result.  A read
  // descriptor is closed without a flush (GetFile flushed it at its opening
  // and nothing was written through it since).
  KOpResult::Ptr CloseFile() override;
  // The size fstat gave the descriptor after its last write (PutFile asks
  // for the storage used), once CloseFile flushed and closed it: the
  // descriptor was the file's own (made at its name exclusively or without
  // a name, or the engine's own file there opened without following), so no look by name
  // can tell more of what it wrote.  Another session's later writes to the
  // file are not in it.
  int64_t GetClosedWrittenSize() const override { return mDescriptor == -1 ? mClosedSize : -1; }
  // Where the endpoint has a way to name it (KLocalOpSysInfo::_GetLinkRoad)
  // and has not found its file system without them: the first write, when
  // it begins the file anew at 0 in a folder below the root, makes the file
  // without a name in its folder (O_TMPFILE; the file system refusing it,
  // under the session's own name as any other).  CloseFile then flushes it
  // and keeps its descriptor, the session's destruction closes it: a file
  // never named leaves nothing behind.
  bool WriteUnnamed() override;
  bool GetClosedUnnamed() const override { return mDescriptor == -1 && mUnnamed != -1; }
  KOpResult::Ptr Rename(const std::string& newPath) override;
  // Also flushes the folder after the rename (unless no_fsync).  A file the
  // session holds without a name is linked at `newPath` (never replacing
  // what stands there); where something does, it is linked at the session's
  // own name (what stands there removed as for a fresh temporary) and
  // renamed over it, as a file written under that name would be.
  KOpResult::Ptr MoveFileOver(const std::string& newPath) override;
  // The rename (or link) alone; the folder's FlushFolder flushes it later.
  KOpResult::Ptr MoveFileOverUnflushed(const std::string& newPath) override;
  // A rename that never replaces (RENAME_NOREPLACE; where the file system
  // has no such rename, the name taken first by an empty file made
  // exclusively, which the rename replaces), or the link of a file
  // held without a name: where something stands at `newPath`, its folder is
  // read (KLocalNameTakenBy), and an entry spelled otherwise is left as it
  // is, and so is the session's file (its temporary, or the file without a
  // name).  The entry of that very name is replaced as MoveFileOver
  // replaces it.
  KOpResult::Ptr MoveFileToNewName(const std::string& newPath, bool flush) override;
  // fsync of the session's directory (unless no_fsync; none where the file
  // system cannot flush folders); a failure is a failed result.
  KOpResult::Ptr FlushFolder() override;
  // The copy goes through the kernel (copy_file_range, a clone where the file
  // system shares blocks) into a new file, private to the owner (0600) and
  // created exclusively once what stood at the name is removed; it is not
  // flushed here: the writes that follow and their flush complete it.
  KOpResult::Ptr CopyFileOver(const std::string& newPath) override;
  // Whether the engine's user may list, enter and write into the directory,
  // as the kernel decides (effective ids, ACLs, read-only mounts); a
  // directory that is not there is answered not found, without a report,
  // and anything else at its name (not followed) by its type, or, where it
  // is an entry spelled otherwise, as a failure that names it
  // (KOpResult::GetNameTakenBy).
  KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() override;
  // Adds the owner's rights to the directory; anything but a directory at
  // its name is refused (ENOTDIR), a link never followed.
  KOpResult::Ptr MakeDirectoryWritable() override;

  // 0, or -1 when the flush of the open descriptor failed; 0 without a call
  // when no descriptor is open or the endpoint says no_fsync.
  int Fsync();
  // The target of the link at `fullPath` into *target; null on success, else
  // the event of the "read link" report (*target unchanged).
  std::shared_ptr<KEvent> InternalReadLink(const std::string& fullPath, std::string* target);
  // ".", ".." and ".hash" are never listed.
  static bool ShouldSkipThisObject(const char* name);
  // The item's extended attributes into `map` (emptied first) under the
  // endpoint's internal namespace; those it does not carry are counted in
  // *leftOut when it is given.  On a file system that keeps none the status
  // fails (KLocalXattr::_NoneKept); attribute reading and the listing take
  // the item as holding none.
  KStatus GetXAttrs(const std::string& fullPath, MetaDataMap* map, SyncMetaLeftOut* leftOut = nullptr);
  // Removes the attributes `removed` names and writes the map's entries, both
  // of the internal namespace (an attribute already gone counts as removed);
  // other attributes of the item are left alone.  Nothing is written to a
  // symbolic link.
  KStatus SetXAttrs(const std::string& fullPath, const MetaDataMap& map,
                    const std::vector<MetaDataName>& removed = std::vector<MetaDataName>());

  int GetDescriptor() const { return mDescriptor; }
  uint32_t GetOpenMode() const { return mOpenMode; }
  int64_t GetPosition() const { return mPosition; }

  // Whether lutimes-style calls are taken to exist (cleared by the first
  // ENOSYS; process-wide).
  static std::atomic<bool> gHas_lutimes;

 private:
  // The localized full path of `path` (a path of the session's kind).
  std::string FullPath(const std::string& path, bool directory) const;
  std::string FullPath() const { return FullPath(mSyncObjectInfo->GetPath(), false); }
  KLocalAnchor Anchor(const std::string& fullPath) const;

  std::shared_ptr<KEvent> InternalReadLink(const KLocalAnchor& item, std::string* target);
  KOpResult::Ptr Unlink(long long family, const char* operation, bool missingIsGone);
  // Whether `item` names a place reserved for the engine's temporaries: a
  // reserved name (KZadAzavUtils::IsReservedName) below the root, or the
  // temporary of a root that is a file, in the folder that holds it (a
  // place outside the tree, which the anchor leaves as a path).
  bool IsReservedPlace(const KLocalAnchor& item) const;
  // Where a folder stands at such a place: removes it with everything in it
  // the way a stranger's entry is removed (KFileUtilities::RemoveForeignEntry:
  // no link followed, no mount crossed, bounded in time).  0 when it is gone,
  // ENOTDIR when no such folder stood there (nothing done), else the error
  // number of what could not be removed.
  int RemoveFolderAtReservedName(const KLocalAnchor& item) const;
  // rename(2) of the session's object to `newPath`; `forget` drops the
  // endpoint's cached directories after it, `flush` flushes the folder of
  // the new name after it (a failed flush fails the result).
  KOpResult::Ptr RenameTo(const std::string& newPath, bool directory, bool forget, bool flush);
  // The rename of MoveFileToNewName.
  KOpResult::Ptr RenameToNewName(const std::string& newPath, bool flush);
  // The move of the file held without a name to `newPath` (MoveFileOver;
  // with `fresh`, MoveFileToNewName's).
  KOpResult::Ptr NameUnnamed(const std::string& newPath, bool flush, bool fresh = false);
  // The result of a move from `from` to `to` (`target`) that ended with
  // `err` (0: done): its event (`operation` naming the call, `line` the
  // place) where it failed, else the flush of the target's folder where
  // `flush` asks for it (a failed flush fails the move).
  KOpResult::Ptr MoveEnded(int err, const char* operation, const std::string& from, const std::string& to,
                           const KLocalAnchor& target, bool flush, int line);
  // linkat of the unnamed file at `item`, by the process's road; 0 or -1
  // with errno set.
  int LinkUnnamed(const KLocalAnchor& item) const;
  // Opens the file without a name in the folder of `item` (O_TMPFILE, with
  // `mode`); -1 with errno set, the endpoint noting a file system that has
  // no such files.
  int OpenUnnamed(const KLocalAnchor& item, mode_t mode) const;
  // Removes what stands at `item` (`st`, looked at without following) to
  // make room for a fresh file: never followed or opened; a folder only at
  // a place reserved for the engine's temporaries.  0, or -1 with errno.
  int ClearForFreshFile(const KLocalAnchor& item, const struct stat& st) const;
  // fsync of the folder holding the entry; 0 or the errno (none for a file
  // system that cannot flush folders).
  static int FlushDirectory(const KLocalAnchor& entry);
  // Opens `item` for writing (`access` O_RDWR or O_WRONLY); where nothing
  // stands at its name it is created exclusively (O_EXCL) with `mode`.  A
  // regular file with one link there, of the run's user or of the owner
  // `stated` by the written file's information ((uid_t)-1: none), is the
  // engine's own: it is opened without following and checked again through
  // the descriptor when `keep` (and emptied when `fresh`), and never
  // removed; anything else there (everything without `keep`) is removed,
  // never followed or opened (a folder only at a place reserved for the
  // engine's temporaries, IsReservedPlace).  Then a `fresh` file is created in its place,
  // while a write that goes on from the file's data fails, with what stood
  // there in *refused.  The descriptor, or -1 with errno set.
  int OpenForWriting(const KLocalAnchor& item, int access, mode_t mode, bool fresh, bool keep, uid_t stated,
                     std::string* refused) const;
  // Moves the descriptor to `offset`; false (with the report in *event) when
  // it did not land there.
  bool SeekTo(int64_t offset, const std::string& path, std::shared_ptr<KEvent>* event);
  // False, counted as not carried, when the run may not give an item the
  // recorded owner and group.
  bool OwnerAllowed(const struct stat& recorded) const;
  // True, counted as not carried, when an ownership change failed with
  // `err` because the run may not change owners.
  bool OwnerRefused(int err) const;
  // The recorded owner and group onto a new link (the notice instead when
  // unknown, nothing when the run may not set them); the call's value.
  int SetLinkOwnership(const KLocalAnchor& item, const struct stat& recorded, long long family,
                       const char* operation, std::shared_ptr<KEvent>* event);
  // SetAttributes of the object at `path` with the values of `info`; through
  // the descriptor open for writing when `throughDescriptor`.
  KOpResult::Ptr ApplyAttributes(const std::string& path, int64_t mask, const SyncObjectInfo::Ptr& info,
                                 bool throughDescriptor);
  KStatus GetXAttrs(const KLocalAnchor& item, MetaDataMap* map, SyncMetaLeftOut* leftOut);
  KStatus SetXAttrs(const KLocalAnchor& item, const MetaDataMap& map, const std::vector<MetaDataName>& removed);
  // Closes the descriptor without flushing; 0 or the errno of close.
  int CloseDescriptor();
  void ResetDescriptor();

  int mDescriptor;
  uint32_t mOpenMode;
  int64_t mPosition;
  // WriteUnnamed was asked for and accepted; the open descriptor is a file
  // without a name; the descriptor of such a file once CloseFile flushed it
  // (-1: none), closed by a move that names it or by the destructor.
  bool mWantUnnamed = false;
  bool mOpenUnnamed = false;
  int mUnnamed = -1;
  // The size after the open descriptor's last write (-1: none, or not a
  // regular file), and GetClosedWrittenSize while no descriptor is open (-1
  // after any other close).
  int64_t mWrittenSize = -1;
  int64_t mClosedSize = -1;
  KLocalOpSysInfo::Ptr mSysInfo;
  // The buffer GetFile reads into, reused by the next GetFile once the
  // caller has let the previous result's data go.
  KOpResultGetFile::DataPtr mReadBuffer;
  int64_t mReadBufferSize = 0;
};
