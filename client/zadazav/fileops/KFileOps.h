// The file-operation interface: how the engine reaches every tree it
// synchronises.
//
//   KFileOps       an endpoint: one per URL and side of a run, owned by shared
//                  pointer; it initialises the storage, makes sessions,
//                  answers endpoint-wide questions and does the client-used
//                  accounting of written data.
//   KFileOpSession the operations on one object (file, directory or link).
//   KOpSysInfo     facts about an endpoint (remote or local, separator, URL
//                  type, supported properties, canonical paths) and a flag
//                  that records a permanent error.
//
// Back ends (local file system, WebDAV) and the layers stacked over them
// implement the three.  Each layer links itself to the endpoint it wraps when
// it is initialised (AddChild), so an inner endpoint can tell which stack it
// belongs to (GetDescendsFrom).  Every operation reports through a result of
// KOpResult.h and never throws.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "zadazav/fileops/KOpResult.h"
#include "zadazav/item/SyncObjectInfo.h"

class KSyncConfig;
class KSyncThrottle;
class KShutdownFnList;
class KTaskStat;

// The kind of endpoint a URL names (KFileOps::DetermineURLType).
enum URLType : int32_t {
  URL_TYPE_LOCAL = 1,   // a local path
  URL_TYPE_FILE = 2,    // "file:///" and a local path
  URL_TYPE_WEBDAV = 3,  // "http:" or "https:" and the like (KUtilities::LooksLikeWebUrl)
  URL_TYPE_VMDK = 4,    // "vmdk://"
  URL_TYPE_VHD = 5,     // "vhd://"
  URL_TYPE_VHDX = 6,    // "vhdx://"
};

// The path itself on this platform.
std::string NormalizeLocalPath(const std::string& path);
// NormalizeLocalPath of a local path (URL type 1); any URL unchanged.
std::string NormalizeLocalPathOrURI(const std::string& text);

// The text with the user information (user and password) of a URL removed
// (the one masking rule, platform/masking/KUrlMasking.h), for events, hooks
// and log lines; any other text unchanged.
std::string KFileOpsDisplayURL(const std::string& url);

// Statistics an endpoint can add to the run's task statistics.  The base adds
// nothing, and no endpoint supplies another.
class KSyncStatsComponent {
 public:
  virtual void ToTaskStats(std::list<KTaskStat>* stats, const std::string& prefix) const {}
  virtual ~KSyncStatsComponent() {}
};

class KOpSysInfo {
 public:
  typedef std::shared_ptr<KOpSysInfo> Ptr;

  KOpSysInfo(const std::string& url, const std::string& rawUrl);
  // Copies both texts; the copy's permanent-error flag starts clear.
  KOpSysInfo(const KOpSysInfo& other);
  KOpSysInfo& operator=(const KOpSysInfo&) = delete;
  virtual ~KOpSysInfo();

  virtual bool IsRemoteNetworkFileStore() const = 0;
  // The separator of localized full paths.
  virtual char GetSlashChar() const = 0;
  virtual URLType GetType() const = 0;
  // The SYNCPROP_ bits of the property kinds the endpoint can store.
  virtual int64_t GetSupportedProps() const = 0;
  // Whether the relative path is addressable here; its canonical full form
  // goes to `out` when given.
  virtual bool GetCanonicalPath(const std::string& path, std::string* out) const = 0;
  // Clears `out` (when given) and adds the canonical path when there is one;
  // answers as GetCanonicalPath.
  virtual bool GetAddressablePaths(const std::string& path, std::vector<std::string>* out) const;
  // Whether the endpoint stores a hard link as such (another name of one
  // object); where it cannot, the engine sends each name as a file of its
  // own.  True unless a back end says otherwise.
  virtual bool GetHardLinksSupported() const { return true; }
  // For a root that is a file, which has no folder in the tree: the root's
  // own name (its last path component, as a relative path names it), and
  // the full path (PATH_LOCALIZED_FULL) of `name` in the folder that holds
  // the root, where the engine writes the root's replacement.  False, with
  // nothing set, where the endpoint names no such place (a root of no
  // name); false unless a back end says otherwise.
  virtual bool GetRootName(std::string* name) const { return false; }
  virtual bool GetBesideRootPath(const std::string& name, std::string* path) const { return false; }
  // Whether the endpoint reads and stores extended attributes (the "xattr"
  // metadata namespace): only then are a slave's attributes made those of
  // the master.  By default, whether it stores metadata at all.
  virtual bool GetCarriesXattrs() const { return (GetSupportedProps() & SYNCPROP_META) != 0; }
  // Whether this run may give an item of the endpoint that owner and group;
  // an owner it may not set is never carried, so never a difference to mend
  // either.  True unless a back end says otherwise.
  virtual bool GetMaySetOwner(uint32_t uid, uint32_t gid) const { return true; }
  // How many items this run wrote without the owner it may not set them
  // (the run says so once).  0 unless a back end counts them.
  virtual uint64_t GetOwnersNotCarried() const { return 0; }
  // Whether the object `found` (with its properties) at the name of a file's
  // temporary is one the engine may go on writing through, as a copy that
  // resumes there would: one it made itself, for a file written with the
  // owner `stated` ((uint32_t)-1: none stated).  Anything else someone put
  // there is in the way of the copy, never a part of it.  True unless a back
  // end says otherwise (a store whose objects are all the run's own).
  virtual bool GetMayWriteThrough(const SyncObjectInfo& found, uint32_t stated) const { return true; }

  // Set once (by the WebDAV certificate check), never cleared.
  void SetPermanentErrorOccurred() { mPermanentErrorOccurred.store(true, std::memory_order_release); }
  bool GetPermanentErrorOccurred() const { return mPermanentErrorOccurred.load(std::memory_order_acquire); }

  // Joins parent and name with '/' (PATH_RELATIVE) or the endpoint's slash
  // char (PATH_LOCALIZED_FULL), adding the separator only between two
  // non-empty parts when the parent does not already end in it.
  std::string AppendPath(SyncObjectInfo::PathType kind, const std::string& parent, const std::string& name) const;

  const std::string& GetURL() const { return mURL; }
  const std::string& GetRawURL() const { return mRawURL; }

 private:
  std::string mURL;
  std::atomic<bool> mPermanentErrorOccurred;
  std::string mRawURL;
};

class KFileOpSession {
 public:
  typedef std::shared_ptr<KFileOpSession> Ptr;

  // Two-valued options of the session operations (0 off, 1 on).
  enum NotFoundOk : int32_t { NOT_FOUND_OK_OFF = 0, NOT_FOUND_OK_ON = 1 };
  enum DoNotLog : int32_t { DO_NOT_LOG_OFF = 0, DO_NOT_LOG_ON = 1 };
  enum AttributesHashes : int32_t { ATTRIBUTES_HASHES_OFF = 0, ATTRIBUTES_HASHES_ON = 1 };
  enum IncludeProps : int32_t { INCLUDE_PROPS_OFF = 0, INCLUDE_PROPS_ON = 1 };
  enum Compress : int32_t { COMPRESS_OFF = 0, COMPRESS_ON = 1 };
  enum Truncate : int32_t { TRUNCATE_OFF = 0, TRUNCATE_ON = 1 };
  enum Final : int32_t { FINAL_OFF = 0, FINAL_ON = 1 };
  enum HashMode : int32_t { HASH_MODE_NORMAL = 0, HASH_MODE_NONE = 1 };

  // The block size in which the storage skips blocks of zero bytes (0 off).
  class SeekZero {
   public:
    explicit SeekZero(uint64_t length = 0) : mLength(length) {}
    uint64_t Get() const { return mLength; }

   private:
    uint64_t mLength;
  };

  // Listing entries: (entry name, the entry's object info).
  typedef std::function<void(const std::string&, const SyncObjectInfo::Ptr&)> ListingCallback;
  // Asked after an attempt whether to repeat it: (object info, result, attempt from 0).
  typedef std::function<bool(const SyncObjectInfo&, const KOpResult&, int)> RetryCallback;
  // Client-used accounting of data read while hashing:
  // (data, length, offset, Truncate, total size, Final).
  typedef std::function<std::shared_ptr<KOpResult>(const unsigned char*, int64_t, int64_t, Truncate, int64_t, Final)>
      ClientUsedCallback;

  // The chunk size of HashFileViaGetFile.
  static constexpr int64_t _hashReadSize = 1048576;

  // The localized flag comes from the info's path kind.
  KFileOpSession(SyncObjectInfo::Ptr info, std::shared_ptr<KSyncThrottle> throttle);
  // A deep copy of the other's object info; the flag and the throttle taken over.
  KFileOpSession(const KFileOpSession& other);
  KFileOpSession& operator=(const KFileOpSession&) = delete;
  virtual ~KFileOpSession();

  virtual KOpResult::Ptr CreateSoftLink(const std::string& target) = 0;
  virtual KOpResult::Ptr CreateHardLink(const std::string& target) = 0;
  virtual KOpResult::Ptr RemoveLink() = 0;
  virtual KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                                   IncludeProps includeProps, Compress compress) = 0;
  // `mask`: 1 owner and group, 2 mode, 4 times, 8 metadata.
  virtual KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) = 0;
  // `info` may be null: the session's own object is meant.
  virtual KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) = 0;
  // Default: the session's own CreateDirectory with a null info.
  virtual KOpResultCreateDirectory::Ptr CreateOneDirectory();
  virtual KOpResult::Ptr RemoveDirectory() = 0;
  virtual KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                                DoNotLog doNotLog, AttributesHashes hashes,
                                                                IncludeProps includeProps, Compress compress) = 0;
  virtual KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) = 0;
  virtual KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                                 const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                                 Compress compress, HashMode hashMode, SeekZero seekZero) = 0;
  virtual KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                                   Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info,
                                   int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                   SeekZero seekZero) = 0;
  // Default: one PutFile per extent while they succeed.
  virtual KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset,
                                      int64_t rangeLength, Truncate truncate, SyncObjectInfo::Ptr info,
                                      int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                      SeekZero seekZero);
  virtual KOpResult::Ptr RemoveFile() = 0;
  // `length` -1: the size recorded in the object info.
  virtual KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                          ClientUsedCallback clientUsed) = 0;
  virtual KOpResult::Ptr TruncateFile(int64_t length) = 0;
  virtual KOpResult::Ptr CloseFile() = 0;
  // The size of the file this session wrote, as its own descriptor showed it
  // after its last write, once CloseFile closed it, from a back end whose
  // writes and moves are the kernel's own (what a write or a move answers is
  // what was done): where it is the size sent, what the file holds need not
  // be asked for by name before it is moved, nor the move checked after it.
  // -1 (the default) from every other back end and every layer, which may
  // change what it passes on, and where the session's last close ended no
  // written file.
  virtual int64_t GetClosedWrittenSize() const { return -1; }
  // Asked before the first write of a new file that this one session writes
  // whole, from its start: write it without a name, so that nothing stands
  // under any name while its data arrive and an abandoned file goes with
  // the session; a move through this session (MoveFileOver,
  // MoveFileOverUnflushed) gives it its name, in one step that never
  // replaces what stands there.  True where the back end will try (the bare
  // local back end, where the kernel can name such a file); its first write
  // may still find the file system without them, and write the file under
  // the session's own name as any other (GetClosedUnnamed tells which).
  // False (the default) from every other back end and every layer.
  virtual bool WriteUnnamed() { return false; }
  // Whether the file this session wrote has no name yet, once CloseFile
  // flushed it: only a move through this session names it, and it vanishes
  // with the session.  False (the default) otherwise.
  virtual bool GetClosedUnnamed() const { return false; }
  virtual KOpResult::Ptr Rename(const std::string& newPath) = 0;
  // The replacement of a file: moves the session's file to `newPath` (a path
  // of the session's kind) in one step, replacing a file that stands there;
  // a missing source is a failure.  Whoever reads `newPath` meanwhile finds
  // the old file or the new one, never a part of either.  A file the session
  // holds without a name (GetClosedUnnamed) is given `newPath` instead, and
  // takes the session's own name first where something stands there.
  virtual KOpResult::Ptr MoveFileOver(const std::string& newPath) = 0;
  // The same move, with the flush of the folder's entries left to a later
  // FlushFolder of that folder, so that a run moving many files into one
  // folder flushes it once.  Default: MoveFileOver (a move that is durable
  // once answered; layers keep their own MoveFileOver this way).
  virtual KOpResult::Ptr MoveFileOverUnflushed(const std::string& newPath);
  // The move of a new file, to a name that the listing of its folder did
  // not hold (MoveFileOver, or MoveFileOverUnflushed without `flush`), where
  // nothing is expected to stand.  Where the store's file system takes the
  // name for an entry spelled otherwise (it does not tell case apart),
  // nothing is moved over that entry: the result fails and names it
  // (KOpResult::GetNameTakenBy), the session's file left as it was.  What
  // stands under the very name is replaced as by MoveFileOver.  Default:
  // MoveFileOver or MoveFileOverUnflushed (a store that tells case apart;
  // and every layer, whose own MoveFileOver then applies).
  virtual KOpResult::Ptr MoveFileToNewName(const std::string& newPath, bool flush);
  // The session's object is a directory: the moves into it answered so far
  // are made durable.  Default: success (nothing was left unflushed).
  virtual KOpResult::Ptr FlushFolder();
  // Makes `newPath` a copy of the session's file, replacing what stands
  // there; the session's file stays as it is.
  virtual KOpResult::Ptr CopyFileOver(const std::string& newPath) = 0;
  // Whether the directory can be written into; a directory that is not
  // there is a success marked not found (KOpResultIsDirectoryWritable).
  virtual KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() = 0;
  virtual KOpResult::Ptr MakeDirectoryWritable() = 0;

  // SHA-1 of the object read through the session's own GetFile, in chunks
  // of _hashReadSize; for the implementations of HashFile.
  KOpResultHashFile::Ptr HashFileViaGetFile(int64_t length, Compress compress, const RetryCallback& retry,
                                            const ClientUsedCallback& clientUsed);

  const SyncObjectInfo::Ptr& GetSyncObjectInfo() const { return mSyncObjectInfo; }
  bool GetLocalized() const { return mLocalized; }
  const std::shared_ptr<KSyncThrottle>& GetThrottle() const { return mThrottle; }

 protected:
  SyncObjectInfo::Ptr mSyncObjectInfo;
  bool mLocalized;
  std::shared_ptr<KSyncThrottle> mThrottle;
};

class KFileOps : public std::enable_shared_from_this<KFileOps> {
 public:
  typedef std::shared_ptr<KFileOps> Ptr;

  // The side an endpoint serves.
  enum Copy : int32_t {
    COPY_MASTER = 0,  // read only
    COPY_SLAVE = 1,   // written
    COPY_DUMP = 2,    // the source of change-list dumps; read only
  };
  // What the engine is about to do with a slave object (FilterInfo).
  enum FilterAction : int32_t {
    FILTER_ACTION_COMPARE = 0,
    FILTER_ACTION_WRITE_START = 1,  // new slave information at the start of a copy
    FILTER_ACTION_WRITE_FINAL = 2,  // slave information after an item was written
    FILTER_ACTION_DELETE = 3,
  };

  KFileOps(const std::string& url, const std::string& rawUrl, std::shared_ptr<KSyncThrottle> throttle, Copy copy);
  // Copies URL, raw URL, throttle and side; the copy has no parent.
  KFileOps(const KFileOps& other);
  KFileOps& operator=(const KFileOps&) = delete;
  virtual ~KFileOps();

  // 0 success, -1 failure.
  virtual int32_t Initialize(KShutdownFnList& shutdownList) = 0;
  virtual KOpSysInfo::Ptr GetSysInfo() const = 0;
  // May answer null when no session can be made.
  virtual KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) = 0;
  // Prepares the endpoint's root for the run.
  virtual KOpResult::Ptr InitializeDirectory() = 0;
  virtual std::shared_ptr<KSyncStatsComponent> GetStats();
  // The object info adjusted to this endpoint stack.
  virtual SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                         FilterAction action, Copy copy, SyncObjectInfo::Ptr info) = 0;
  // Whether hashing the object is cheap here (default false).
  virtual bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length);
  // Whether the object's hash is computed by reading it through this client (default true).
  virtual bool GetLocalHash(SyncObjectInfo::Ptr info);
  // The client-used value of one write (ClientUsedSparse, ClientUsedNotSparse
  // or ClientUsedUnknown, by kind of storage).
  virtual KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                                    KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                                    KFileOpSession::SeekZero seekZero) = 0;

  const std::string& GetURL() const { return mURL; }
  const std::string& GetRawURL() const { return mRawURL; }
  const std::shared_ptr<KSyncThrottle>& GetThrottle() const { return mThrottle; }
  Copy GetCopy() const { return mCopy; }

  // Records `parent` (weakly) as the layer that wraps this endpoint.
  void SetParent(const Ptr& parent);
  // Makes this endpoint the parent of `child`.  This endpoint must already be
  // owned by a shared pointer.
  void AddChild(const Ptr& child);
  // Null when no parent was set or it no longer exists.
  Ptr GetParent() const;
  // True when `other` is this endpoint or one of its ancestors along the
  // parent chain (by identity).
  bool GetDescendsFrom(const KFileOps& other) const;
  bool GetDescendsFrom(const KFileOps& master, const KFileOps& slave, Copy copy) const;

  // The master for side 0, the slave for side 1; anything else is a broken invariant.
  static const KFileOps& _GetOps(const KFileOps& master, const KFileOps& slave, Copy copy);
  // True for master and dump, false for slave.
  static bool _CopyIsReadOnly(Copy copy);
  // The URL type by case-insensitive prefix (a text meant as an http or
  // https URL is one, also when it cannot be read); `out` (when given) receives the
  // local path of a file URL, else the URL unchanged.
  static URLType DetermineURLType(const std::string& url, std::string* out);

  // Client-used accounting, one per kind of storage.  Each answers a
  // successful result whose statistics carry only the client-used value.
  // This endpoint cannot tell: an unset value.
  KOpResult::Ptr ClientUsedUnknown(const unsigned char* data, int64_t length, int64_t offset,
                                   KFileOpSession::Truncate truncate, int64_t totalSize,
                                   KFileOpSession::Final final) const;
  // Every written byte counts: (first version, no block size, length).
  KOpResult::Ptr ClientUsedNotSparse(const unsigned char* data, int64_t length, int64_t offset,
                                     KFileOpSession::Truncate truncate, int64_t totalSize,
                                     KFileOpSession::Final final) const;
  // Storage that skips all-zero blocks of `blockSize` bytes: the blocks that
  // hold a non-zero 8-byte word count whole; an unaligned write is invalid.
  KOpResult::Ptr ClientUsedSparse(const unsigned char* data, int64_t length, int64_t offset,
                                  KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                                  int64_t blockSize) const;

 private:
  std::string mURL;
  std::string mRawURL;
  std::shared_ptr<KSyncThrottle> mThrottle;
  std::weak_ptr<KFileOps> mParent;
  Copy mCopy;
};
