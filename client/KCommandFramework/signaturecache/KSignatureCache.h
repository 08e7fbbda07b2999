// The process-wide signature cache: the block signatures of synced files,
// kept on disk between runs for sub-file updates.
//
// Every synced item (named by its item path, relative to the synced root, ""
// for the root) has one signature file (KSignatureFile_v1) at the same
// relative path below the signature root; a synced directory is a directory
// of signature files. The cache keeps the files of the last 100 item paths it
// used open. When a write at data offset 0 calls for a file of another
// geometry, the old file moves into this process's temporary cache, where its
// signatures can still be read and invalidated until the item path is closed.
//
// Callers: the sync session (SetConfig at set-up, Shutdown in its destructor)
// and the copy engine's worker threads (everything else, concurrently).
//
// Contract:
//   - Results share one meaning with KSignatureFile_v1: 0 success, -1 any
//     failure, -2 nothing there, -5 the file object is not good, -12 no
//     memory, -14 seek failure or offset off a block boundary.
//   - Until SetConfig and after Shutdown, Read, Write and both Deletes answer
//     -1 and touch nothing. An empty signature root is refused (SetConfig
//     answers 0 and leaves the cache unconfigured).
//   - An item path with a "." or ".." component is refused: -1 (0 from
//     ChunkSizeOfFile), nothing touched; except the one key beside the root
//     that SetBesideRootName named (the root of a run of one file is a file,
//     and its replacement's temporary has no item path below it).
//   - Trees are removed only strictly below the root they belong to, and a
//     symbolic link is never followed (see KCachePaths). Signature files are
//     0600, directories made here 0700.
//   - The temporary root is accepted only when it carries the per-process
//     infix as a whole path component after the same text as the signature
//     root, so Shutdown's recursive removal (of the folder the infix names)
//     reaches nothing else.
//
// Threading: one non-recursive mutex guards the two maps and the list. Write,
// ChunkSizeOfFile and Rename hold it for their whole run (so all signature writes of
// the process run one at a time); Read, Delete (item path, offset) and
// Truncate hold it for the lookup only and do their file I/O on their own
// copy of the shared pointer; Close and Delete (item path) delete files after
// releasing it. The cache mutex may be held while a file object takes its own
// lock, never the reverse. SetConfig and Shutdown run before and after the
// worker threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/signaturecache/KSignatureFile.h"

class KSignatureCache {
 public:
  using FileMap = std::map<std::string, std::shared_ptr<KSignatureFile_v1>>;
  static constexpr uint64_t kRecentlyUsedLimit = 100;

  // The engine's one instance (made at start-up, never destroyed). Tests may
  // make their own.
  static KSignatureCache* _GetInstance();
  KSignatureCache();
  virtual ~KSignatureCache();
  KSignatureCache(const KSignatureCache&) = delete;
  KSignatureCache& operator=(const KSignatureCache&) = delete;

  // Signature root, temporary root candidate, per-process infix, the raw
  // master (not used) and the path volume modifier of a whole-drive source.
  // 1 configured; 0 refused (empty root).
  int SetConfig(const std::string& root, const std::string& tempCandidate, const std::string& infix,
                const std::string& rawMaster, const std::string& volumeModifier);
  // The key of the signature file named `name` (one path component) beside
  // the root's own, "../" and the name; empty for a name that is not one
  // component.  The cache takes the key only of the name SetBesideRootName
  // named since SetConfig (one at a time; an empty name: none), which is
  // called with SetConfig, before the worker threads.
  static std::string _BesideRootKey(const std::string& name);
  void SetBesideRootName(const std::string& name);
  // Where an item path's signature file lies, and where it lies once moved
  // into the temporary cache (empty without a temporary root, or for a
  // refused item path).
  void GetSigPath(const std::string& item, std::string& out) const;
  void GetTempSigPath(const std::string& item, std::string& out) const;

  // The first valid signature at or after the data block of `offset`; 0 and
  // a new block in `out` (the caller deletes it).
  int Read(const std::string& item, uint64_t offset, KSignatureBlock_v1*& out);
  // Stores one block's signature, making or replacing the file as needed.
  int Write(const std::string& item, uint64_t offset, uint64_t dataBlockSize, const uint8_t* signature,
            uint32_t length);
  // Invalidates one block's signature.
  int Delete(const std::string& item, uint64_t offset);
  // Deletes the item's signature file, or for a synced directory the whole
  // signature tree below it (and its temporary twin): 0 or -errno.
  int Delete(const std::string& item);
  // Cuts an open item's file after the blocks wholly below `syncedSize`.
  int Truncate(const std::string& item, uint64_t syncedSize);
  // Forgets the item (and deletes its moved file): 0, or -2 when not open.
  int Close(const std::string& item);
  // The data block size of the item's signature file (kept open), 0 when
  // there is no good one.
  uint64_t ChunkSizeOfFile(const std::string& item);
  // Close, then delete the signature file: 0 or the error number.
  int DeleteSigFile(const std::string& item);
  // The signatures of `from` become those of `to` (a file written under one
  // name took the other): both are closed, and the signature file of `from`
  // is moved over that of `to`; when `from` has none, `to` is left with none.
  // 0, or -errno (both are then left without signatures).
  int Rename(const std::string& from, const std::string& to);
  // Forgets every item and deletes every moved file. Always 0.
  int Clear();
  // Clear, remove this process's temporary folder (the temporary root up to
  // and with its infix, with everything in it; never through a link), and
  // stop.
  void Shutdown();

  void InnermostThoughtsForTesting(const FileMap** open, const FileMap** temporary, const std::string** root,
                                   const std::string** tempRoot, uint32_t& slack) const;

 private:
  bool Refused(const std::string& item) const;
  // Objects dropped under the mutex, closed by the caller after releasing it.
  using Dropped = std::vector<std::shared_ptr<KSignatureFile_v1>>;
  // The item path moves to the end of the recently-used list; the least
  // recently used ones beyond the limit are dropped. Mutex held.
  void LastUsedLocked(const std::string& item, Dropped& dropped);
  // Moves the item's file into the temporary cache and makes a new one at the
  // signature path. Mutex held. 0 and the new object, or the failure's result
  // (-1, or the error number of a failed directory creation or move).
  int CloneToTemporaryCacheLocked(const std::string& item, uint64_t dataBlockSize, uint32_t length,
                                  std::shared_ptr<KSignatureFile_v1>& out);
  // The item's object: its temporary entry first (when asked), else its open one.
  std::shared_ptr<KSignatureFile_v1> FindLocked(const std::string& item, bool temporaryToo) const;
  void RemoveTemporaryFile(const std::string& item) const;

  std::string mRoot;
  std::string mTempRoot;
  // The temporary root up to and with its per-process infix (this process's
  // temporary folder), and the folder that holds it; empty without a root.
  std::string mTempTop;
  std::string mTempParent;
  std::string mVolumeModifier;
  // The key of the one signature file beside the root's that is taken.
  std::string mBesideRootKey;
  std::atomic<bool> mConfigured{false};
  FileMap mOpen;
  FileMap mTemporary;
  std::list<std::string> mRecentlyUsed;
  uint64_t mRecentlyUsedLimit = kRecentlyUsedLimit;
  mutable std::mutex mMutex;

  static KSignatureCache* _mInstance;
};
