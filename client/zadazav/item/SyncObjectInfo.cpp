// Object properties and object information.
#include "zadazav/item/SyncObjectInfo.h"

#include <utility>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "KManifest/KManifest.h"
#include "platform/kassert.h"

// ---- object properties -------------------------------------------------------

namespace {

// The baseline of a set for which no status was given: both ids are -1 cast to their type
// (4294967295 for a 32-bit id) and the link count is 1, everything else zero. ToKString leaves out
// members by comparing some with this record and others with a literal 0, so a default changed
// here may need a change there too.
struct stat DefaultStat() {
  struct stat st;
  memset(&st, 0, sizeof st);
  st.st_uid = static_cast<uid_t>(-1);
  st.st_gid = static_cast<gid_t>(-1);
  st.st_nlink = 1;
  return st;
}

}  // namespace

// The nanosecond parts fit the 32-bit members because a normalised value stays below
// 1,000,000,000. Seconds and nanoseconds are kept apart, and GetDifferenceMap looks at the seconds
// of the modification time only.
void SyncObjectProperties::Stat::Set(const struct stat& st) {
  mDev = st.st_dev;
  mIno = st.st_ino;
  mNLink = st.st_nlink;
  mRdev = st.st_rdev;
  mSize = st.st_size;
  mBlocks = st.st_blocks;
  mATime = st.st_atim.tv_sec;
  mMTime = st.st_mtim.tv_sec;
  mCTime = st.st_ctim.tv_sec;
  mMode = st.st_mode;
  mUid = st.st_uid;
  mGid = st.st_gid;
  mBlkSize = static_cast<uint32_t>(st.st_blksize);
  mATimeNs = static_cast<uint32_t>(st.st_atim.tv_nsec);
  mMTimeNs = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  mCTimeNs = static_cast<uint32_t>(st.st_ctim.tv_nsec);
}

void SyncObjectProperties::Stat::Get(struct stat* st) const {
  // The platform's structure has reserved words and padding that Stat does not keep; clearing
  // first makes them zero instead of whatever the caller's memory held.
  memset(st, 0, sizeof *st);
  st->st_dev = mDev;
  st->st_ino = mIno;
  st->st_nlink = mNLink;
  st->st_rdev = mRdev;
  st->st_size = mSize;
  st->st_blocks = mBlocks;
  st->st_atim.tv_sec = mATime;
  st->st_mtim.tv_sec = mMTime;
  st->st_ctim.tv_sec = mCTime;
  st->st_mode = mMode;
  st->st_uid = mUid;
  st->st_gid = mGid;
  st->st_blksize = mBlkSize;
  st->st_atim.tv_nsec = mATimeNs;
  st->st_mtim.tv_nsec = mMTimeNs;
  st->st_ctim.tv_nsec = mCTimeNs;
}

namespace {

// A map of one's own with the entries of `map`; null (no metadata) for none.
// A set that had an empty map gets a new empty one: the copy must not share
// the source's map, and whoever held it may fill it.
MetaDataMapPtr OwnCopy(const MetaDataMap* map) {
  return map ? std::make_shared<MetaDataMap>(*map) : MetaDataMapPtr();
}

}  // namespace

// Creates the empty map lazily from a const method, which is why the member is mutable. Callers
// that only want to look should use PeekMetaData, which allocates nothing.
const MetaDataMapPtr& SyncObjectProperties::GetMetaData() const {
  if (!std::atomic_load_explicit(&mMetaData, std::memory_order_acquire)) {
    MetaDataMapPtr none;
    // Installs the new map only if the pointer is still null. When two threads arrive together,
    // one exchange succeeds and the other's map is dropped, so both return the same map and no
    // entry added through it is lost.
    std::atomic_compare_exchange_strong(&mMetaData, &none, std::make_shared<MetaDataMap>());
  }
  return mMetaData;
}

// The pointer does not own the map: it is valid only while this set, or another holder, keeps that
// map. Assigning to the set releases its old map and can leave the pointer dangling.
const MetaDataMap* SyncObjectProperties::PeekMetaData() const {
  return std::atomic_load_explicit(&mMetaData, std::memory_order_acquire).get();
}

SyncObjectProperties::SyncObjectProperties() : SyncObjectProperties(DefaultStat(), nullptr, kstring()) {}

// The rare part stays null and the client use is default-constructed. A null map is accepted here
// and means no metadata.
SyncObjectProperties::SyncObjectProperties(const struct stat& st, MetaDataMapPtr metaData,
                                           const kstring& hash)
    : mMetaData(std::move(metaData)),
      mHash(hash),
      mChildren(-1),
      mUsed(-1),
      mBytesChanged(-1),
      mDataState(SYNCITEM_STATE_NORMAL),
      mMetaState(SYNCITEM_STATE_NORMAL),
      mFilterState(SYNCFILTER_STATE_COMPATIBLE),
      mTimeStampNotForSync(false),
      mUnstated(0) {
  mStat.Set(st);
}

// Peeks at the source's map so that copying a set without metadata creates a map in neither set. A
// new member must be added both here and in the assignment operator, whose lists differ on purpose
// for the children count and the storage use.
SyncObjectProperties::SyncObjectProperties(const SyncObjectProperties& other)
    : mStat(other.mStat),
      mMetaData(OwnCopy(other.PeekMetaData())),
      mHash(other.mHash),
      mRare(other.mRare ? new Rare(*other.mRare) : nullptr),
      mChildren(-1),
      mUsed(-1),
      mBytesChanged(other.mBytesChanged),
      mClientUsed(other.mClientUsed),
      mDataState(other.mDataState),
      mMetaState(other.mMetaState),
      mFilterState(other.mFilterState),
      mTimeStampNotForSync(other.mTimeStampNotForSync),
      mUnstated(other.mUnstated),
      mMetaLeftOut(other.mMetaLeftOut) {}

SyncObjectProperties& SyncObjectProperties::operator=(const SyncObjectProperties& other) {
  mStat = other.mStat;
  // The copy is complete before the old map is released, and the rare part below is likewise built
  // before the old one is deleted, so assigning a set to itself works. The pointer is replaced by
  // a plain assignment, so no other thread may be using the target meanwhile.
  mMetaData = OwnCopy(other.PeekMetaData());
  mHash = other.mHash;
  mRare.reset(other.mRare ? new Rare(*other.mRare) : nullptr);
  mDataState = other.mDataState;
  mMetaState = other.mMetaState;
  mFilterState = other.mFilterState;
  mChildren = other.mChildren;
  mUsed = other.mUsed;
  mTimeStampNotForSync = other.mTimeStampNotForSync;
  mUnstated = other.mUnstated;
  mMetaLeftOut = other.mMetaLeftOut;
  mClientUsed = other.mClientUsed;
  mBytesChanged = other.mBytesChanged;
  return *this;
}

SyncObjectProperties::~SyncObjectProperties() {}

namespace {

// The getters return references, so a set without a rare part needs lasting objects to refer to. A
// reference obtained that way keeps showing the empty value even after a setter has created the
// rare part; call the getter again after a change.
const kstring kNoText;  // no link target, no entity tag
const SyncObjectProperties::Change kNoChange;
const std::vector<MetaDataName> kNoNames;

}  // namespace

// For writing only, since it allocates. The getters test mRare themselves, and the setters come
// here only when there is something to store or to overwrite.
SyncObjectProperties::Rare& SyncObjectProperties::GetRare() {
  if (!mRare) mRare.reset(new Rare);
  return *mRare;
}

const kstring& SyncObjectProperties::GetLinkTarget() const { return mRare ? mRare->mLinkTarget : kNoText; }

void SyncObjectProperties::SetLinkTarget(const kstring& target) {
  // An empty target on a set without a rare part changes nothing and allocates nothing. Once the
  // part exists, the empty value must be written, or the former target would remain. The other
  // setters of rare members follow the same rule with their own defaults.
  if (mRare || !target.empty()) GetRare().mLinkTarget = target;
}

void SyncObjectProperties::SetLinkTarget(kstring&& target) {
  if (mRare || !target.empty()) GetRare().mLinkTarget = std::move(target);
}

const kstring& SyncObjectProperties::GetEntityTag() const { return mRare ? mRare->mEntityTag : kNoText; }

void SyncObjectProperties::SetEntityTag(const kstring& tag) {
  if (mRare || !tag.empty()) GetRare().mEntityTag = tag;
}

const kstring& SyncObjectProperties::GetReplacementMark() const { return mRare ? mRare->mReplacementMark : kNoText; }

void SyncObjectProperties::SetReplacementMark(const kstring& mark) {
  if (mRare || !mark.empty()) GetRare().mReplacementMark = mark;
}

int64_t SyncObjectProperties::GetWinEncryptedSize() const { return mRare ? mRare->mWinEncryptedSize : -1; }

void SyncObjectProperties::SetWinEncryptedSize(int64_t size) {
  // The default is -1, not 0: a size of 0 is a known value and creates the rare part.
  if (mRare || size != -1) GetRare().mWinEncryptedSize = size;
}

const SyncObjectProperties::Change& SyncObjectProperties::GetCurrentChange() const {
  return mRare ? mRare->mCurrentChange : kNoChange;
}

void SyncObjectProperties::SetCurrentChange(const Change& change) {
  // The test asks whether the optional holds a value, not whether its text is empty. A change
  // holding an empty string is therefore stored and differs from no change.
  if (mRare || change) GetRare().mCurrentChange = change;
}

const SyncObjectProperties::Change& SyncObjectProperties::GetNextChange() const {
  return mRare ? mRare->mNextChange : kNoChange;
}

void SyncObjectProperties::SetNextChange(const Change& change) {
  if (mRare || change) GetRare().mNextChange = change;
}

SyncObjectProperties::Ptr SyncObjectProperties::_GetDefault() {
  return std::make_shared<SyncObjectProperties>();
}

const std::vector<MetaDataName>& SyncObjectProperties::GetMetaRemoved() const {
  return mRare ? mRare->mMetaRemoved : kNoNames;
}

void SyncObjectProperties::SetMetaRemoved(std::vector<MetaDataName> names) {
  if (mRare || !names.empty()) GetRare().mMetaRemoved = std::move(names);
}

// The comparison has a direction: this set is the reference and `other` is measured against it.
// Swapping the two can change the answer, because a non-xattr entry found only in `other` is
// tolerated while one found only here is not.
bool SyncObjectProperties::CompareMetaData(const MetaDataMapPtr& other, std::ostream*) const {
  const MetaDataMap* mine = PeekMetaData();
  // A null map and an empty one both mean no metadata, so a set whose map was created on request
  // still equals one that has none.
  if (!other || other->empty()) return !mine || mine->empty();
  if (!mine || mine->empty()) return false;
  for (const MetaDataMap::value_type& entry : *mine) {
    MetaDataMap::const_iterator found = other->find(entry.first);
    if (found == other->end() || found->second != entry.second) return false;
  }
  // An extended attribute is the item's own: one the other side holds
  // beyond this set (removed here since) is a difference.
  return MetaDataXattrsBeyond(*other, mine).empty();
}

// Bits and names do not correspond one to one. Differing uid and gid give the single bit 0x1 but
// the text "uid, gid", while children, changes, client use and changed bytes set bits without
// adding a name. The text can thus be empty although the mask is not zero.
SyncPropMask SyncObjectProperties::GetDifferenceMap(const ConstPtr& other, kstring* names) const {
  // Each test below starts with `all`, which also keeps a null `other` from being dereferenced. A
  // null `other` gives 0x1ff, all nine bits. With an inconsistent one the children bit depends on
  // its count: -1 leaves the bit clear.
  const bool all = !other || other->GetMetaState() == SYNCITEM_STATE_INCONSISTENT;
  SyncPropMask mask = 0;
  kstring text;
  auto name = [&text](const char* n) {
    if (!text.empty()) text += ", ";
    text += n;
  };
  if (all || mStat.mMTime != other->mStat.mMTime) {
    mask |= SYNCPROP_TIMES;
    name("time stamps");
  }
  if (all || mStat.mUid != other->mStat.mUid) {
    mask |= SYNCPROP_OWNER;
    name("uid");
  }
  if (all || mStat.mGid != other->mStat.mGid) {
    mask |= SYNCPROP_OWNER;
    name("gid");
  }
  // Compares the low 16 bits, which on Linux include the file type: 0100644 and 0100600 differ in
  // permissions, 0100644 and 0040644 in type.
  if (all || GetMode() != other->GetMode()) {
    mask |= SYNCPROP_MODE;
    name("mode");
  }
  // Loads the slave's pointer directly, so that comparing does not create an empty map there. The
  // temporary shared pointer keeps the map alive during the call.
  if (all || !CompareMetaData(std::atomic_load_explicit(&other->mMetaData, std::memory_order_acquire))) {
    mask |= SYNCPROP_META;
    name("meta");
  }
  if (all || GetLinkTarget() != other->GetLinkTarget()) {
    mask |= SYNCPROP_LINK_TARGET;
    name("link target");
  }
  // Without a slave set at all there is nothing to hold a children count:
  // count it as different, like every other attribute.
  if (all ? (!other || other->mChildren != -1) : mChildren != other->mChildren)
    mask |= SYNCPROP_CHILDREN;
  if (all || GetCurrentChange() != other->GetCurrentChange() || GetNextChange() != other->GetNextChange())
    mask |= SYNCPROP_CHANGES;
  if (all || mClientUsed != other->mClientUsed) mask |= SYNCPROP_CLIENT_USED;
  if (all || mBytesChanged != other->mBytesChanged) mask |= SYNCPROP_BYTES_CHANGED;
  if (names) *names = text;
  return mask;
}

// Both parameters are ignored. A set with only a size of 5 gives "{ st_size=5 }", and one with
// nothing to show gives "{  }" with two spaces. Numbers are decimal, so mode 0100644 appears as
// 33188.
kstring SyncObjectProperties::ToKString(const kstring&, bool) const {
  static const struct stat def = DefaultStat();
  std::ostringstream out;
  bool any = false;
  // Writes the separator and the key, then returns the stream for the caller to append the value.
  // Call it only once the value is known to be printed, or a key without a value is left behind.
  auto item = [&out, &any](const char* key) -> std::ostream& {
    out << (any ? ", " : "") << key << '=';
    any = true;
    return out;
  };
  out << "{ ";
  if (mStat.mSize != def.st_size) item("st_size") << mStat.mSize;
  if (GetMode() != 0) item("st_mode") << GetMode();
  if (mStat.mUid != def.st_uid) item("st_uid") << mStat.mUid;
  if (mStat.mGid != def.st_gid) item("st_gid") << mStat.mGid;
  if (mStat.mMTime != 0) item("st_mtime") << mStat.mMTime;
  if (mStat.mATime != 0) item("st_atime") << mStat.mATime;
  if (mStat.mNLink != def.st_nlink) item("st_nlink") << mStat.mNLink;
  if (mStat.mIno != 0) item("st_ino") << mStat.mIno;
  if (!mHash.empty()) item("hash") << mHash;
  if (!GetLinkTarget().empty()) item("link_target") << GetLinkTarget();
  if (GetDataState() != SYNCITEM_STATE_NORMAL) item("data_state") << GetDataState();
  if (GetMetaState() != SYNCITEM_STATE_NORMAL) item("meta_state") << GetMetaState();
  if (GetFilterState() != SYNCFILTER_STATE_COMPATIBLE) item("filter_state") << GetFilterState();
  if (GetWinEncryptedSize() != -1) item("win_encrypted_size") << GetWinEncryptedSize();
  if (mChildren != -1) item("children") << mChildren;
  if (mUsed != -1) item("used") << mUsed;
  if (mBytesChanged != -1) item("bytes_changed") << mBytesChanged;
  if (GetCurrentChange()) item("current_change") << *GetCurrentChange();
  if (GetNextChange()) item("next_change") << *GetNextChange();
  const MetaDataMap* meta = PeekMetaData();
  if (meta && !meta->empty()) {
    // Does not set `any`, which is enough while metadata comes last; an item added after it would
    // lack its comma when metadata is the first thing printed.
    out << (any ? ", " : "") << "metadata={ ";
    bool first = true;
    for (const MetaDataMap::value_type& entry : *meta) {
      out << (first ? "" : ", ") << "{ " << entry.first.ToKString() << '=' << entry.second << " }";
      first = false;
    }
    out << " }";
  }
  out << " }";
  return out.str();
}

// ---- object information --------------------------------------------------------

SyncObjectInfo::SyncObjectInfo(SyncItemType type, PathType pathType, const kstring& path)
    : mType(type), mPathType(pathType) {
  SetPath(pathType, path);
}

SyncObjectInfo::SyncObjectInfo(SyncItemType type, PathType pathType, const kstring& path,
                               SyncObjectProperties::Ptr props)
    : mType(type), mPathType(pathType) {
  // Checked before the pointer is moved into the member, since `props` is null afterwards.
  kassert(type != SYNCITEM_TYPE_NOT_YET_KNOWN || !props);
  mProps = std::move(props);
  SetPath(pathType, path);
}

// The properties go through their own copy constructor, so the copy's children count and storage
// use are -1 even when the source knows them.
SyncObjectInfo::SyncObjectInfo(const SyncObjectInfo& other)
    : mType(other.mType),
      mPathType(other.mPathType),
      mPath(other.mPath),
      mProps(other.mProps ? std::make_shared<SyncObjectProperties>(*other.mProps) : nullptr) {}

SyncObjectInfo::~SyncObjectInfo() {}

SyncObjectInfo::Ptr SyncObjectInfo::_GetEmptyObjectInfo(SyncItemType type, PathType pathType,
                                                        const kstring& path) {
  // The default set is not null, so passing the not-yet-known type here fails the constructor's
  // assertion.
  return std::make_shared<SyncObjectInfo>(type, pathType, path, SyncObjectProperties::_GetDefault());
}

void SyncObjectInfo::SetPath(PathType pathType, const kstring& path) {
  if (pathType == PATH_LOCALIZED_FULL) {
    mPath = path;
  } else if (pathType == PATH_RELATIVE) {
    kstring out;
    bool canonical = KManifest::GetCanonicalPath(path, &out);
    kdesire(canonical);
    // Runs after the desire whatever its outcome, so the stored path is what GetCanonicalPath put
    // into `out`, not the caller's text.
    mPath.swap(out);
  } else {
    // Reached only with a value that is neither kind, so the condition is false here and serves to
    // name the accepted values.
    kassert(pathType == PATH_RELATIVE || pathType == PATH_LOCALIZED_FULL);
  }
  mPathType = pathType;
}

// The properties part is left out when the pointer is null; a default set still prints as "props={
// }".
kstring SyncObjectInfo::ToKString(const kstring&, bool flag) const {
  kstring out = "{ type=" + ToString(mType) + ", path=" + mPath;
  if (mProps) out += ", props=" + mProps->ToKString(kstring(), flag);
  out += " }";
  return out;
}
