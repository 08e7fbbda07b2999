// What one endpoint knows of one object: its properties (SyncObjectProperties)
// and, around them, its type and path (SyncObjectInfo).  Both are held through
// shared pointers; neither has a lock (the engine changes the ones in its tree
// under its work lock).
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "zadazav/item/KClientUsed.h"
#include "zadazav/item/KMetaData.h"
#include "zadazav/item/KSyncItemType.h"

// The property bits: a difference mask of two property sets, and the set of
// properties that an endpoint supports.
typedef int64_t SyncPropMask;
enum : int64_t {
  SYNCPROP_OWNER = 0x1,
  SYNCPROP_MODE = 0x2,
  SYNCPROP_TIMES = 0x4,
  SYNCPROP_META = 0x8,
  SYNCPROP_LINK_TARGET = 0x10,
  SYNCPROP_CHILDREN = 0x20,
  SYNCPROP_CHANGES = 0x40,
  SYNCPROP_CLIENT_USED = 0x80,
  SYNCPROP_BYTES_CHANGED = 0x100,
};

// The extended attributes an endpoint found on an object and does not carry
// (the local back end carries those of the user namespace only), counted by
// kind in four bits each: a count stops at 15.  The run says once how many
// it left out.
class SyncMetaLeftOut {
 public:
  enum Kind : int {
    KIND_ACL = 0,       // POSIX ACLs (system.posix_acl_access, system.posix_acl_default)
    KIND_SECURITY = 1,  // security.* (file capabilities, security labels)
    KIND_TRUSTED = 2,   // trusted.*
    KIND_OTHER = 3,     // any other namespace (other system.* names)
    KIND_COUNT = 4,
  };

  void Add(Kind kind) {
    if (Get(kind) < kMax) mCounts = static_cast<uint16_t>(mCounts + (1u << (4 * kind)));
  }
  unsigned Get(Kind kind) const { return (mCounts >> (4 * kind)) & kMax; }
  bool Any() const { return mCounts != 0; }

 private:
  static constexpr unsigned kMax = 15;
  uint16_t mCounts = 0;
};

class SyncObjectProperties {
 public:
  typedef std::shared_ptr<SyncObjectProperties> Ptr;
  typedef std::shared_ptr<const SyncObjectProperties> ConstPtr;
  typedef boost::optional<kstring> Change;

  // Every member at its default; the metadata map is empty.
  SyncObjectProperties();
  // The status record is copied whole; `metaData` is shared with the caller
  // (when null, the set has an empty map of its own, made when first asked
  // for); every other member at its default.
  SyncObjectProperties(const struct stat& st, MetaDataMapPtr metaData, const kstring& hash);
  // Deep-copies the metadata map; the copy's children count and storage use
  // are -1 (a copy never carries them).
  SyncObjectProperties(const SyncObjectProperties& other);
  // Copies every member, children and used included; the target gets a new
  // copy of the metadata map (its old map is released, not changed).
  SyncObjectProperties& operator=(const SyncObjectProperties& other);
  ~SyncObjectProperties();

  static Ptr _GetDefault();

  void SetStructStat(const struct stat& st) { mStat.Set(st); }
  void GetStructStat(struct stat* st) const { mStat.Get(st); }
  int64_t GetSize() const { return mStat.mSize; }
  uint16_t GetMode() const { return static_cast<uint16_t>(mStat.mMode); }
  void SetMode(uint16_t mode) { mStat.mMode = mode; }
  uint32_t GetUser() const { return mStat.mUid; }
  uint32_t GetGroup() const { return mStat.mGid; }
  int64_t GetMTime() const { return mStat.mMTime; }
  uint64_t GetLinkCount() const { return mStat.mNLink; }
  uint64_t GetInode() const { return mStat.mIno; }
  uint64_t GetDevice() const { return mStat.mDev; }

  const kstring& GetHash() const { return mHash; }
  void SetHash(const kstring& hash) { mHash = hash; }
  void SetHash(kstring&& hash) { mHash = std::move(hash); }
  bool IsHashSet() const { return !mHash.empty(); }
  const kstring& GetLinkTarget() const;
  void SetLinkTarget(const kstring& target);
  void SetLinkTarget(kstring&& target);

  SyncItemState GetDataState() const { return static_cast<SyncItemState>(mDataState); }
  void SetDataState(SyncItemState state) { mDataState = static_cast<int8_t>(state); }
  SyncItemState GetMetaState() const { return static_cast<SyncItemState>(mMetaState); }
  void SetMetaState(SyncItemState state) { mMetaState = static_cast<int8_t>(state); }
  SyncFilterState GetFilterState() const { return static_cast<SyncFilterState>(mFilterState); }
  void SetFilterState(SyncFilterState state) { mFilterState = static_cast<int8_t>(state); }

  // Carried unchanged from records; -1 when not known.
  int64_t GetWinEncryptedSize() const;
  void SetWinEncryptedSize(int64_t size);
  int64_t GetChildren() const { return mChildren; }
  void SetChildren(int64_t children) { mChildren = children; }
  int64_t GetUsed() const { return mUsed; }
  void SetUsed(int64_t used) { mUsed = used; }
  int64_t GetBytesChanged() const { return mBytesChanged; }
  void SetBytesChanged(int64_t bytes) { mBytesChanged = bytes; }

  // The store's entity tag of the object (a WebDAV server's ETag, in the
  // form a weak comparison takes: no "W/"), read by a fetch of the object's
  // own attributes; empty when the store gave none or the properties came
  // from a listing.  It names one version of one object, which a move keeps
  // on stores that keep it.  Kept in memory only, like the unstated
  // attributes (copies keep it).
  const kstring& GetEntityTag() const;
  void SetEntityTag(const kstring& tag);
  // The mark a replacement gives its temporary with the temporary's final
  // attributes (random, one per copy), so that the file under its name
  // shows after the move that it is that temporary, on a store whose own
  // words (entity tags, times) may not tell it from the file it replaces.
  // Written with the attributes of a remote store's object when set; read
  // back by a fetch of the object's own attributes, empty otherwise.  Never
  // compared, recorded, reported or restored: kept in memory only, like the
  // entity tag (copies keep it).
  const kstring& GetReplacementMark() const;
  void SetReplacementMark(const kstring& mark);

  const Change& GetCurrentChange() const;
  void SetCurrentChange(const Change& change);
  const Change& GetNextChange() const;
  void SetNextChange(const Change& change);

  const KClientUsed& GetClientUsed() const { return mClientUsed; }
  KClientUsed& GetClientUsed() { return mClientUsed; }
  void SetClientUsed(const KClientUsed& used) { mClientUsed = used; }

  // The map itself, not a copy: changing it changes this property set.
  // Never null: a set without metadata makes its empty map here (safe
  // while other threads read the set too).
  const MetaDataMapPtr& GetMetaData() const;
  // The map when the set has one, else null (no metadata); never makes one.
  const MetaDataMap* PeekMetaData() const;
  // True when the time stamps must not decide whether data differ: also
  // when the endpoint did not state them.
  bool GetTimeStampNotForSync() const { return mTimeStampNotForSync || (mUnstated & SYNCPROP_TIMES); }

  // The attributes (SYNCPROP_OWNER, _MODE, _TIMES) that the endpoint did not
  // state, so that their members hold defaults, not facts: a server entry
  // without the property.  The engine never carries such an attribute to
  // another endpoint nor counts it as a difference (the back ends' attribute
  // writers leave it out too); GetDifferenceMap itself still compares it.
  // Kept in memory only (copies keep it; records do not carry it).
  SyncPropMask GetUnstated() const { return mUnstated; }
  void SetUnstated(SyncPropMask mask) { mUnstated = static_cast<uint16_t>(mask); }
  // The extended attributes the endpoint read no value of because it does
  // not carry them (none unless set).  Kept in memory only, like the
  // unstated attributes (copies keep it).
  const SyncMetaLeftOut& GetMetaLeftOut() const { return mMetaLeftOut; }
  void SetMetaLeftOut(const SyncMetaLeftOut& leftOut) { mMetaLeftOut = leftOut; }

  // The extended attributes (entries of the "xattr" namespace) that the
  // object these properties are written to holds and the set does not name,
  // so that the write removes them: the attribute writers make an item's
  // extended attributes exactly those of the set.  Filled by the engine for
  // the information it writes to a slave; kept in memory only, like the
  // unstated attributes (copies keep it; records do not carry it).
  const std::vector<MetaDataName>& GetMetaRemoved() const;
  void SetMetaRemoved(std::vector<MetaDataName> names);

  // True when this set's metadata counts as equal to `other`: every entry of
  // this map is in `other` with the same value, and `other` holds no
  // extended attribute (an entry of the "xattr" namespace) that this map
  // does not name.  Entries of other namespaces that only `other` holds are
  // no difference.  `note` is not written.
  bool CompareMetaData(const MetaDataMapPtr& other, std::ostream* note = nullptr) const;
  // The SYNCPROP_ bits in which `other` (the slave's) differs from this set
  // (the master's); every bit when `other` is null or its metadata is
  // inconsistent.  `names` receives the differing attribute names.
  SyncPropMask GetDifferenceMap(const ConstPtr& other, kstring* names = nullptr) const;

  // "{ key=value, ... }" with the members that differ from their defaults.
  kstring ToKString(const kstring& prefix = kstring(), bool flag = false) const;

 private:
  // The status record without the system's reserved words, the
  // nanoseconds in 32 bits: every field reads back as it was set.
  struct Stat {
    uint64_t mDev, mIno, mNLink, mRdev;
    int64_t mSize, mBlocks, mATime, mMTime, mCTime;
    uint32_t mMode, mUid, mGid, mBlkSize;
    uint32_t mATimeNs, mMTimeNs, mCTimeNs;
    void Set(const struct stat& st);
    void Get(struct stat* st) const;
  };
  // What few objects have (symbolic links, records of other systems'
  // files, change lists, the entity tag and the replacement mark of an
  // object fetched alone, a replacement's final attributes): made
  // when first set to other than its default.
  struct Rare {
    kstring mLinkTarget;
    kstring mEntityTag;
    kstring mReplacementMark;
    int64_t mWinEncryptedSize = -1;
    Change mCurrentChange;
    Change mNextChange;
    std::vector<MetaDataName> mMetaRemoved;
  };
  Rare& GetRare();

  Stat mStat;
  // Null until there is metadata or someone asks for the map: most objects
  // have none, and a tree holds many thousands of property sets.
  mutable MetaDataMapPtr mMetaData;
  kstring mHash;
  std::unique_ptr<Rare> mRare;
  int64_t mChildren;
  int64_t mUsed;
  int64_t mBytesChanged;
  KClientUsed mClientUsed;
  int8_t mDataState;
  int8_t mMetaState;
  int8_t mFilterState;
  bool mTimeStampNotForSync;
  uint16_t mUnstated;
  SyncMetaLeftOut mMetaLeftOut;  // in what would be padding
};

class SyncObjectInfo {
 public:
  typedef std::shared_ptr<SyncObjectInfo> Ptr;
  typedef std::shared_ptr<const SyncObjectInfo> ConstPtr;

  enum PathType : int32_t {
    PATH_RELATIVE = 0,        // relative to the synchronised root, canonical, '/'-separated
    PATH_LOCALIZED_FULL = 1,  // an endpoint's own full path, kept as given
  };

  SyncObjectInfo(SyncItemType type, PathType pathType, const kstring& path);
  // `props` is shared, not copied.  A not-yet-known type never has properties.
  SyncObjectInfo(SyncItemType type, PathType pathType, const kstring& path,
                 SyncObjectProperties::Ptr props);
  // The property set is copied into one of the copy's own.
  SyncObjectInfo(const SyncObjectInfo& other);
  SyncObjectInfo& operator=(const SyncObjectInfo&) = delete;
  ~SyncObjectInfo();

  // A new information with a default property set.
  static Ptr _GetEmptyObjectInfo(SyncItemType type, PathType pathType, const kstring& path);

  // A relative path is stored canonical (a failed desire reports one that was not).
  void SetPath(PathType pathType, const kstring& path);

  SyncItemType GetType() const { return mType; }
  PathType GetPathType() const { return mPathType; }
  kstring GetPath() const { return mPath; }

  // The property set itself (may be null), not a copy.
  const SyncObjectProperties::Ptr& GetProperties() { return mProps; }
  SyncObjectProperties::ConstPtr GetProperties() const { return mProps; }
  void SetProperties(const SyncObjectProperties::Ptr& props) { mProps = props; }

  // The manifest line this information was read from, or null.  The
  // manifest writer writes those bytes again instead of building the line
  // when the information still encodes to exactly them; a stale line is
  // therefore harmless.  Not copied with the information.
  const std::string* GetRecordLine() const { return mRecordLine.get(); }
  void SetRecordLine(std::unique_ptr<const std::string> line) { mRecordLine = std::move(line); }

  // "{ type=..., path=...[, props={ ... }] }"
  kstring ToKString(const kstring& prefix = kstring(), bool flag = false) const;

 private:
  SyncItemType mType;
  PathType mPathType;
  kstring mPath;
  SyncObjectProperties::Ptr mProps;
  std::unique_ptr<const std::string> mRecordLine;
};
