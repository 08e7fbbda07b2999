#include "zadazav/item/ObjectRecord.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ios>
#include <limits>

#include <boost/make_shared.hpp>

#include "platform/kassert.h"

using KRecordStore::KeyValueMap;
using KRecordStore::Record;
using KRecordStore::Value;

namespace {

const kstring kTypeKey("type");
const kstring kSizeKey("st_size");
const kstring kModeKey("st_mode");
const kstring kUidKey("st_uid");
const kstring kGidKey("st_gid");
const kstring kMTimeKey("st_mtime");
const kstring kATimeKey("st_atime");
const kstring kNLinkKey("st_nlink");
const kstring kInoKey("st_ino");
const kstring kHashKey("hash");
const kstring kLinkTargetKey("link_target");
const kstring kDataStateKey("data_state");
const kstring kMetaStateKey("meta_state");
const kstring kFilterStateKey("filter_state");
const kstring kWinEncryptedSizeKey("win_encrypted_size");
const kstring kChildrenKey("children");
const kstring kUsedKey("used");
const kstring kBytesChangedKey("bytes_changed");
const kstring kCurrentChangeKey("current_change");
const kstring kNextChangeKey("next_change");
const kstring kClientUsedKey("client_used");

const std::ios_base::fmtflags kOctal = std::ios_base::oct;
const uint32_t kNoOwner = std::numeric_limits<uint32_t>::max();

KStatus Malformed(const kstring& text) { return KStatus(KStatus::kMalformed, text, EIO); }

// Reads a typed value into `*field` only when it parses.
template <class T, class F>
KStatus ReadInto(const Value& value, F* field, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
  T parsed;
  KStatus status = value.Get(&parsed, flags);
  if (status.GetSuccess()) *field = parsed;
  return status;
}

}  // namespace

bool SyncObjectRecord::_IsPropertyKey(const kstring& key) {
  static const kstring* const kKeys[] = {
      &kTypeKey,         &kSizeKey,          &kModeKey,        &kUidKey,           &kGidKey,
      &kMTimeKey,        &kATimeKey,         &kNLinkKey,       &kInoKey,           &kHashKey,
      &kLinkTargetKey,   &kDataStateKey,     &kMetaStateKey,   &kFilterStateKey,   &kWinEncryptedSizeKey,
      &kChildrenKey,     &kUsedKey,          &kBytesChangedKey, &kCurrentChangeKey, &kNextChangeKey,
      &kClientUsedKey,
  };
  for (const kstring* k : kKeys)
    if (key == *k) return true;
  return false;
}

// ---------------------------------------------------------------- writing

boost::shared_ptr<Record> SyncObjectRecord::_Marshal(const SyncObjectInfo& info, const kstring& path) {
  SyncObjectProperties::ConstPtr props = info.GetProperties();
  kassert(props);
  boost::shared_ptr<Record> record = boost::make_shared<Record>(path.empty() ? info.GetPath() : path);
  record->SetValue(kTypeKey, info.GetType());
  _MarshalProperties(*props, record.get());
  if (info.GetType() == SYNCITEM_TYPE_SYMLINK && props->GetLinkTarget().empty())
    kdesire_fail("!mProps->GetLinkTarget().empty()", KASSERT_FILE, __LINE__, "Marshal", nullptr);
  return record;
}

void SyncObjectRecord::_MarshalProperties(const SyncObjectProperties& props, Record* record) {
  struct stat st;
  props.GetStructStat(&st);

  const int64_t size = st.st_size;
  if (size != 0) record->SetValue(kSizeKey, size);
  const uint16_t mode = static_cast<uint16_t>(st.st_mode);
  if (mode != 0) record->SetValue(kModeKey, mode, kOctal);
  const uint32_t uid = st.st_uid;
  if (uid != kNoOwner) record->SetValue(kUidKey, uid);
  const uint32_t gid = st.st_gid;
  if (gid != kNoOwner) record->SetValue(kGidKey, gid);
  const int64_t mtime = st.st_mtime;
  if (mtime != 0) record->SetValue(kMTimeKey, mtime);
  const int64_t atime = st.st_atime;
  if (atime != 0) record->SetValue(kATimeKey, atime);
  // The stored link count has 16 bits; a larger count (possible here) is
  // kept at the largest one rather than wrapped to a small number.
  const uint64_t links = st.st_nlink;
  const uint16_t nlink = links > 0xffff ? 0xffff : static_cast<uint16_t>(links);
  if (nlink != 1) record->SetValue(kNLinkKey, nlink);
  const uint64_t ino = st.st_ino;
  if (ino != 0) record->SetValue(kInoKey, ino);

  if (!props.GetHash().empty()) record->SetValue(kHashKey, props.GetHash());
  if (!props.GetLinkTarget().empty()) record->SetValue(kLinkTargetKey, props.GetLinkTarget());
  if (props.GetDataState() != SYNCITEM_STATE_NORMAL) record->SetValue(kDataStateKey, props.GetDataState());
  if (props.GetMetaState() != SYNCITEM_STATE_NORMAL) record->SetValue(kMetaStateKey, props.GetMetaState());
  if (props.GetFilterState() != SYNCFILTER_STATE_COMPATIBLE)
    record->SetValue(kFilterStateKey, props.GetFilterState());
  if (props.GetWinEncryptedSize() != -1) record->SetValue(kWinEncryptedSizeKey, props.GetWinEncryptedSize());
  if (props.GetChildren() != -1) record->SetValue(kChildrenKey, props.GetChildren());
  if (props.GetUsed() != -1) record->SetValue(kUsedKey, props.GetUsed());
  if (props.GetBytesChanged() != -1) record->SetValue(kBytesChangedKey, props.GetBytesChanged());
  if (props.GetCurrentChange()) record->SetValue(kCurrentChangeKey, *props.GetCurrentChange());
  if (props.GetNextChange()) record->SetValue(kNextChangeKey, *props.GetNextChange());

  // A metadata name whose stored form is one of the record's own keys (or
  // the store's, or empty) would overwrite that field or cannot be stored at
  // all; such an entry is left out, the object's own fields stay intact.
  if (const MetaDataMapPtr& meta = props.GetMetaData()) {
    for (const auto& entry : *meta) {
      const kstring key = entry.first.Marshal();
      if (key.empty() || _IsPropertyKey(key) || KRecordStore::_IsInternalKey(key)) continue;
      record->SetValue(key, entry.second);
    }
  }

  if (props.GetClientUsed().GetValid()) record->SetValue(kClientUsedKey, props.GetClientUsed().Marshal());
}

// ---------------------------------------------------------------- reading

KStatus SyncObjectRecord::_Unmarshal(const Record& record, SyncObjectInfo::Ptr* out) {
  boost::shared_ptr<KeyValueMap> values = record.GetUserValues();
  auto typeField = values->find(kTypeKey);
  if (typeField == values->end()) return Malformed("No " + kTypeKey + " key");
  kstring typeText;
  KStatus status = typeField->second->Get(&typeText);
  if (!status.GetSuccess()) return status;
  values->erase(typeField);

  const SyncItemType type = SyncItemTypeParse(typeText);
  if (type == SYNCITEM_TYPE_INVALID) return Malformed("Cannot parse item type " + typeText);
  // An object whose type is not yet known carries no properties: such a
  // record describes nothing the engine can hold.
  if (type == SYNCITEM_TYPE_NOT_YET_KNOWN) return Malformed("Cannot read properties of item type " + typeText);
  // The key must be relative; an absolute one cannot be placed in the tree.
  const kstring& path = record.GetPrimaryKey();
  if (!path.empty() && path[0] == '/' && path.find_first_not_of('/') != kstring::npos)
    return Malformed("Path not relative " + path);

  SyncObjectProperties::Ptr props;
  status = _UnmarshalProperties(*values, &props);
  if (!status.GetSuccess()) return status;
  if (type == SYNCITEM_TYPE_SYMLINK && props->GetLinkTarget().empty())
    kdesire_fail("!properties->GetLinkTarget().empty()", KASSERT_FILE, __LINE__, "Unmarshal", nullptr);

  *out = std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path, props);
  return KStatus::_Success();
}

KStatus SyncObjectRecord::_UnmarshalProperties(const KeyValueMap& values, SyncObjectProperties::Ptr* out) {
  SyncObjectProperties::Ptr props = std::make_shared<SyncObjectProperties>();
  struct stat st;
  props->GetStructStat(&st);
  KStatus status = KStatus::_Success();

  for (auto it = values.begin(); it != values.end() && status.GetSuccess(); ++it) {
    const kstring& key = it->first;
    const Value& value = *it->second;
    if (key == kSizeKey) {
      status = ReadInto<int64_t>(value, &st.st_size);
    } else if (key == kModeKey) {
      status = ReadInto<uint16_t>(value, &st.st_mode, kOctal);
    } else if (key == kUidKey) {
      status = ReadInto<uint32_t>(value, &st.st_uid);
    } else if (key == kGidKey) {
      status = ReadInto<uint32_t>(value, &st.st_gid);
    } else if (key == kMTimeKey) {
      status = ReadInto<int64_t>(value, &st.st_mtime);
    } else if (key == kATimeKey) {
      status = ReadInto<int64_t>(value, &st.st_atime);
    } else if (key == kNLinkKey) {
      status = ReadInto<uint16_t>(value, &st.st_nlink);
    } else if (key == kInoKey) {
      status = ReadInto<uint64_t>(value, &st.st_ino);
    } else if (key == kWinEncryptedSizeKey || key == kChildrenKey || key == kUsedKey ||
               key == kBytesChangedKey) {
      int64_t number = -1;
      status = value.Get(&number);
      if (!status.GetSuccess()) break;
      if (key == kWinEncryptedSizeKey)
        props->SetWinEncryptedSize(number);
      else if (key == kChildrenKey)
        props->SetChildren(number);
      else if (key == kUsedKey)
        props->SetUsed(number);
      else
        props->SetBytesChanged(number);
    } else if (key == kDataStateKey || key == kMetaStateKey) {
      SyncItemState state = SYNCITEM_STATE_NORMAL;
      status = value.Get(&state);
      if (!status.GetSuccess()) break;
      if (key == kDataStateKey)
        props->SetDataState(state);
      else
        props->SetMetaState(state);
    } else if (key == kFilterStateKey) {
      SyncFilterState state = SYNCFILTER_STATE_COMPATIBLE;
      status = value.Get(&state);
      if (status.GetSuccess()) props->SetFilterState(state);
    } else {
      // Everything else is text.
      kstring text;
      status = value.Get(&text);
      if (!status.GetSuccess()) break;
      if (key == kHashKey) {
        props->SetHash(text);
      } else if (key == kLinkTargetKey) {
        props->SetLinkTarget(text);
      } else if (key == kCurrentChangeKey) {
        props->SetCurrentChange(text);
      } else if (key == kNextChangeKey) {
        props->SetNextChange(text);
      } else if (key == kClientUsedKey) {
        KClientUsed used;
        status = KClientUsed::_Unmarshal(text, &used);
        if (status.GetSuccess()) props->SetClientUsed(used);
      } else {
        const MetaDataName name = MetaDataName::_Unmarshal(key);
        if (name.Marshal().empty()) {
          status = Malformed("Empty metadata name");
        } else {
          // A bare name and the same name behind an empty namespace are one
          // entry; the later key (in key order) wins.
          (*props->GetMetaData())[name] = text;
        }
      }
    }
  }
  if (!status.GetSuccess()) return status;
  props->SetStructStat(st);
  *out = props;
  return status;
}
