// Item types and states, object properties and information, and the
// client-used storage value.
#include <cerrno>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

#include "KManifest/KManifest.h"
#include "platform/kassert.h"
#include "zadazav/item/KClientUsed.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/item/SyncObjectInfo.h"

// ------------------------------------------------------- item type and states

namespace {

const char* const kItemTypeNames[] = {
    "invalid", "not_yet_known", "not_known",    "directory",    "file",     "symlink",        "reparse_point",
    "encrypted", "block_special", "char_special", "fifo", "socket", "not_recognized", "error",
};
const int kItemTypeCount = sizeof kItemTypeNames / sizeof kItemTypeNames[0];

const char* const kItemStateNames[] = {"nonexistent", "invalid", "normal", "inconsistent"};
const char* const kFilterStateNames[] = {"nonexistent", "invalid", "compatible", "incompatible"};

}  // namespace

kstring ToString(SyncItemType type) {
  if (type < 0 || type >= kItemTypeCount) abort();
  return kItemTypeNames[type];
}

kstring ToString(SyncItemState state) {
  if (state < 0 || state > SYNCITEM_STATE_INCONSISTENT) kassert(0);
  return kItemStateNames[state];
}

kstring ToString(SyncFilterState state) {
  if (state < 0 || state > SYNCFILTER_STATE_INCOMPATIBLE) abort();
  return kFilterStateNames[state];
}

SyncItemType SyncItemTypeParse(const kstring& text) {
  for (int i = 0; i < kItemTypeCount; ++i)
    if (text == kItemTypeNames[i]) return static_cast<SyncItemType>(i);
  return SYNCITEM_TYPE_NOT_RECOGNIZED;
}

SyncItemState SyncItemStateParse(const kstring& text) {
  for (int i = 0; i <= SYNCITEM_STATE_INCONSISTENT; ++i)
    if (text == kItemStateNames[i]) return static_cast<SyncItemState>(i);
  return SYNCITEM_STATE_INVALID;
}

SyncFilterState SyncFilterStateParse(const kstring& text) {
  for (int i = 0; i <= SYNCFILTER_STATE_INCOMPATIBLE; ++i)
    if (text == kFilterStateNames[i]) return static_cast<SyncFilterState>(i);
  return SYNCFILTER_STATE_INVALID;
}

SyncItemType SyncItemTypeFromMode(uint16_t mode) {
  switch (mode & 0170000) {
    case 0040000: return SYNCITEM_TYPE_DIRECTORY;
    case 0100000: return SYNCITEM_TYPE_FILE;
    case 0120000: return SYNCITEM_TYPE_SYMLINK;
    case 0060000: return SYNCITEM_TYPE_BLOCK_SPECIAL;
    case 0020000: return SYNCITEM_TYPE_CHAR_SPECIAL;
    case 0010000: return SYNCITEM_TYPE_FIFO;
    case 0140000: return SYNCITEM_TYPE_SOCKET;
    default: return SYNCITEM_TYPE_NOT_RECOGNIZED;
  }
}

namespace {

template <class T, T (*Parse)(const kstring&)>
std::istream& Extract(std::istream& in, T& target, T refused) {
  kstring word;
  if (!(in >> word)) return in;
  T value = Parse(word);
  if (value == refused)
    in.setstate(std::ios_base::failbit);
  else
    target = value;
  return in;
}

}  // namespace

std::istream& operator>>(std::istream& in, SyncItemType& type) {
  return Extract<SyncItemType, SyncItemTypeParse>(in, type, SYNCITEM_TYPE_INVALID);
}
std::istream& operator>>(std::istream& in, SyncItemState& state) {
  return Extract<SyncItemState, SyncItemStateParse>(in, state, SYNCITEM_STATE_INVALID);
}
std::istream& operator>>(std::istream& in, SyncFilterState& state) {
  return Extract<SyncFilterState, SyncFilterStateParse>(in, state, SYNCFILTER_STATE_INVALID);
}
std::ostream& operator<<(std::ostream& out, SyncItemType type) { return out << ToString(type); }
std::ostream& operator<<(std::ostream& out, SyncItemState state) { return out << ToString(state); }
std::ostream& operator<<(std::ostream& out, SyncFilterState state) { return out << ToString(state); }

// ----------------------------------------------------------------- KClientUsed

const KClientUsed KClientUsed::_Initial(KClientUsed::VERSION_UNSET, -1, -1);
const KClientUsed KClientUsed::_Invalid(KClientUsed::VERSION_INVALID, -1, -1);
const char KClientUsed::_mFieldSeparator = ' ';
const char* const KClientUsed::_mFieldSeparatorString = " ";
const char KClientUsed::_mValueSeparator = '/';

void KClientUsed::Invalidate() {
  mVersion = VERSION_INVALID;
  mBlockSize = -1;
  mUsed = -1;
}

void KClientUsed::SetRemove() {
  Invalidate();
  mVersion = VERSION_REMOVE;
}

void KClientUsed::Add(const KClientUsed& rhs) {
  kassert(mVersion != VERSION_REMOVE);
  kassert(rhs.mVersion != VERSION_REMOVE);
  if (mVersion < VERSION_UNSET) return;  // an invalid sum stays invalid
  if (rhs.mVersion == VERSION_UNSET) return;
  if (mVersion == VERSION_UNSET) {
    *this = rhs;
    return;
  }
  if (mVersion != rhs.mVersion || mBlockSize != rhs.mBlockSize || !rhs.GetValid()) {
    Invalidate();
    return;
  }
  mUsed += rhs.mUsed;
}

std::string KClientUsed::Marshal() const {
  kassert(GetValid());
  kassert(mVersion == VERSION_FIRST);
  std::string out;
  auto pair = [&out](const char* key, int64_t value) {
    if (!out.empty()) out += _mFieldSeparator;
    out += key;
    out += _mValueSeparator;
    out += std::to_string(value);
  };
  if (mUsed != -1) pair("used", mUsed);
  if (mVersion != VERSION_FIRST) pair("version", mVersion);
  if (mBlockSize != -1) pair("block_size", mBlockSize);
  return out;
}

namespace {

// A whole, optionally signed, decimal 64-bit number and nothing else.
bool ParseInt64(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  std::string::size_type i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (std::string::size_type j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  *value = v;
  return true;
}

KStatus Malformed(const std::string& message) { return KStatus(KStatus::kMalformed, message, EINVAL); }

}  // namespace

KStatus KClientUsed::_Unmarshal(const std::string& text, KClientUsed* value) {
  KStatus status = KStatus::_Success();
  *value = KClientUsed(VERSION_FIRST, -1, -1);
  std::string::size_type start = 0;
  while (status.GetSuccess() && start <= text.size()) {
    std::string::size_type stop = text.find(_mFieldSeparatorString, start);
    if (stop == std::string::npos) stop = text.size();
    const std::string piece = text.substr(start, stop - start);
    start = stop + 1;
    if (piece.empty()) continue;
    std::string::size_type slash = piece.find(_mValueSeparator);
    if (slash == std::string::npos) {
      status = Malformed("No value separator  in \"" + piece + "\"");
      break;
    }
    const std::string key = piece.substr(0, slash);
    const std::string number = piece.substr(slash + 1);
    int64_t* field = nullptr;
    if (piece.compare(0, 4, "used") == 0)
      field = &value->mUsed;
    else if (piece.compare(0, 7, "version") == 0)
      field = &value->mVersion;
    else if (piece.compare(0, 10, "block_size") == 0)
      field = &value->mBlockSize;
    if (!field) {
      status = Malformed("field \"" + key + "\" not recognized");
      break;
    }
    if (!ParseInt64(number, field)) {
      status = Malformed("Field " + key + " bad value " + number);
      break;
    }
    // Only the first counting rule can be written back; refuse any other
    // (the markers included) here rather than abort on the way out.
    if (field == &value->mVersion && value->mVersion != VERSION_FIRST) {
      status = Malformed("Field " + key + " unsupported version " + number);
      break;
    }
  }
  if (status.GetSuccess() && value->mUsed < 0)
    status = Malformed("Need non-negative bytes_used in \"" + text + "\"");
  if (!status.GetSuccess()) value->Invalidate();
  return status;
}

// -------------------------------------------------------- SyncObjectProperties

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

// -------------------------------------------------------------- SyncObjectInfo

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
