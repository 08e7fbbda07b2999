// Object properties and object information.
#include "zadazav/item/SyncObjectInfo.h"

#include <cstdlib>
#include <ostream>
#include <sstream>

#include "KManifest/KManifest.h"
#include "platform/kassert.h"

// ---- object properties -------------------------------------------------------

namespace {

struct stat DefaultStat() {
  struct stat st;
  memset(&st, 0, sizeof st);
  st.st_uid = static_cast<uid_t>(-1);
  st.st_gid = static_cast<gid_t>(-1);
  st.st_nlink = 1;
  return st;
}

}  // namespace

SyncObjectProperties::SyncObjectProperties()
    : mStat(DefaultStat()),
      mMetaData(std::make_shared<MetaDataMap>()),
      mDataState(SYNCITEM_STATE_NORMAL),
      mMetaState(SYNCITEM_STATE_NORMAL),
      mFilterState(SYNCFILTER_STATE_COMPATIBLE),
      mWinEncryptedSize(-1),
      mChildren(-1),
      mUsed(-1),
      mTimeStampNotForSync(false),
      mBytesChanged(-1) {}

SyncObjectProperties::SyncObjectProperties(const struct stat& st, MetaDataMapPtr metaData,
                                           const kstring& hash)
    : SyncObjectProperties() {
  mStat = st;
  if (metaData) mMetaData = std::move(metaData);
  mHash = hash;
}

SyncObjectProperties::SyncObjectProperties(const SyncObjectProperties& other)
    : mStat(other.mStat),
      mMetaData(std::make_shared<MetaDataMap>(*other.mMetaData)),
      mHash(other.mHash),
      mLinkTarget(other.mLinkTarget),
      mDataState(other.mDataState),
      mMetaState(other.mMetaState),
      mFilterState(other.mFilterState),
      mWinEncryptedSize(other.mWinEncryptedSize),
      mChildren(-1),
      mUsed(-1),
      mCurrentChange(other.mCurrentChange),
      mNextChange(other.mNextChange),
      mTimeStampNotForSync(other.mTimeStampNotForSync),
      mClientUsed(other.mClientUsed),
      mBytesChanged(other.mBytesChanged) {}

SyncObjectProperties& SyncObjectProperties::operator=(const SyncObjectProperties& other) {
  mStat = other.mStat;
  mMetaData = std::make_shared<MetaDataMap>(*other.mMetaData);
  mHash = other.mHash;
  mLinkTarget = other.mLinkTarget;
  mDataState = other.mDataState;
  mMetaState = other.mMetaState;
  mFilterState = other.mFilterState;
  mWinEncryptedSize = other.mWinEncryptedSize;
  mChildren = other.mChildren;
  mUsed = other.mUsed;
  mCurrentChange = other.mCurrentChange;
  mNextChange = other.mNextChange;
  mTimeStampNotForSync = other.mTimeStampNotForSync;
  mClientUsed = other.mClientUsed;
  mBytesChanged = other.mBytesChanged;
  return *this;
}

SyncObjectProperties::~SyncObjectProperties() {}

SyncObjectProperties::Ptr SyncObjectProperties::_GetDefault() {
  return std::make_shared<SyncObjectProperties>();
}

bool SyncObjectProperties::CompareMetaData(const MetaDataMapPtr& other, std::ostream*) const {
  if (!other || other->empty()) return mMetaData->empty();
  if (mMetaData->empty()) return false;
  for (const MetaDataMap::value_type& entry : *mMetaData) {
    MetaDataMap::const_iterator found = other->find(entry.first);
    if (found == other->end() || found->second != entry.second) return false;
  }
  return true;
}

SyncPropMask SyncObjectProperties::GetDifferenceMap(const ConstPtr& other, kstring* names) const {
  const bool all = !other || other->mMetaState == SYNCITEM_STATE_INCONSISTENT;
  SyncPropMask mask = 0;
  kstring text;
  auto name = [&text](const char* n) {
    if (!text.empty()) text += ", ";
    text += n;
  };
  if (all || mStat.st_mtime != other->mStat.st_mtime) {
    mask |= SYNCPROP_TIMES;
    name("time stamps");
  }
  if (all || mStat.st_uid != other->mStat.st_uid) {
    mask |= SYNCPROP_OWNER;
    name("uid");
  }
  if (all || mStat.st_gid != other->mStat.st_gid) {
    mask |= SYNCPROP_OWNER;
    name("gid");
  }
  if (all || GetMode() != other->GetMode()) {
    mask |= SYNCPROP_MODE;
    name("mode");
  }
  if (all || !CompareMetaData(other->mMetaData)) {
    mask |= SYNCPROP_META;
    name("meta");
  }
  if (all || mLinkTarget != other->mLinkTarget) {
    mask |= SYNCPROP_LINK_TARGET;
    name("link target");
  }
  // Without a slave set at all there is nothing to hold a children count:
  // count it as different, like every other attribute.
  if (all ? (!other || other->mChildren != -1) : mChildren != other->mChildren)
    mask |= SYNCPROP_CHILDREN;
  if (all || mCurrentChange != other->mCurrentChange || mNextChange != other->mNextChange)
    mask |= SYNCPROP_CHANGES;
  if (all || mClientUsed != other->mClientUsed) mask |= SYNCPROP_CLIENT_USED;
  if (all || mBytesChanged != other->mBytesChanged) mask |= SYNCPROP_BYTES_CHANGED;
  if (names) *names = text;
  return mask;
}

kstring SyncObjectProperties::ToKString(const kstring&, bool) const {
  static const struct stat def = DefaultStat();
  std::ostringstream out;
  bool any = false;
  auto item = [&out, &any](const char* key) -> std::ostream& {
    out << (any ? ", " : "") << key << '=';
    any = true;
    return out;
  };
  out << "{ ";
  if (mStat.st_size != def.st_size) item("st_size") << static_cast<int64_t>(mStat.st_size);
  if (GetMode() != 0) item("st_mode") << GetMode();
  if (mStat.st_uid != def.st_uid) item("st_uid") << mStat.st_uid;
  if (mStat.st_gid != def.st_gid) item("st_gid") << mStat.st_gid;
  if (mStat.st_mtime != 0) item("st_mtime") << static_cast<int64_t>(mStat.st_mtime);
  if (mStat.st_atime != 0) item("st_atime") << static_cast<int64_t>(mStat.st_atime);
  if (mStat.st_nlink != def.st_nlink) item("st_nlink") << static_cast<uint64_t>(mStat.st_nlink);
  if (mStat.st_ino != 0) item("st_ino") << static_cast<uint64_t>(mStat.st_ino);
  if (!mHash.empty()) item("hash") << mHash;
  if (!mLinkTarget.empty()) item("link_target") << mLinkTarget;
  if (mDataState != SYNCITEM_STATE_NORMAL) item("data_state") << mDataState;
  if (mMetaState != SYNCITEM_STATE_NORMAL) item("meta_state") << mMetaState;
  if (mFilterState != SYNCFILTER_STATE_COMPATIBLE) item("filter_state") << mFilterState;
  if (mWinEncryptedSize != -1) item("win_encrypted_size") << mWinEncryptedSize;
  if (mChildren != -1) item("children") << mChildren;
  if (mUsed != -1) item("used") << mUsed;
  if (mBytesChanged != -1) item("bytes_changed") << mBytesChanged;
  if (mCurrentChange) item("current_change") << *mCurrentChange;
  if (mNextChange) item("next_change") << *mNextChange;
  if (!mMetaData->empty()) {
    out << (any ? ", " : "") << "metadata={ ";
    bool first = true;
    for (const MetaDataMap::value_type& entry : *mMetaData) {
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
  kassert(type != SYNCITEM_TYPE_NOT_YET_KNOWN || !props);
  mProps = std::move(props);
  SetPath(pathType, path);
}

SyncObjectInfo::SyncObjectInfo(const SyncObjectInfo& other)
    : mType(other.mType),
      mPathType(other.mPathType),
      mPath(other.mPath),
      mProps(other.mProps ? std::make_shared<SyncObjectProperties>(*other.mProps) : nullptr) {}

SyncObjectInfo::~SyncObjectInfo() {}

SyncObjectInfo::Ptr SyncObjectInfo::_GetEmptyObjectInfo(SyncItemType type, PathType pathType,
                                                        const kstring& path) {
  return std::make_shared<SyncObjectInfo>(type, pathType, path, SyncObjectProperties::_GetDefault());
}

void SyncObjectInfo::SetPath(PathType pathType, const kstring& path) {
  if (pathType == PATH_LOCALIZED_FULL) {
    mPath = path;
  } else if (pathType == PATH_RELATIVE) {
    kstring out;
    bool canonical = KManifest::GetCanonicalPath(path, &out);
    kdesire(canonical);
    mPath.swap(out);
  } else {
    kassert(pathType == PATH_RELATIVE || pathType == PATH_LOCALIZED_FULL);
  }
  mPathType = pathType;
}

kstring SyncObjectInfo::ToKString(const kstring&, bool flag) const {
  kstring out = "{ type=" + ToString(mType) + ", path=" + mPath;
  if (mProps) out += ", props=" + mProps->ToKString(kstring(), flag);
  out += " }";
  return out;
}
