// KWebDavUtils: typed readers of one answer entry and the status record.
// Side-car properties (the attributes namespace) win over the server's live
// ones wherever both carry an attribute.
#include <cstdint>
#include <limits>
#include <type_traits>

#include <boost/lexical_cast.hpp>
#include <neon/ne_dates.h>

#include "zadazav/utils/KZadAzavUtils.h"
#include "zadazav/webdav/KWebDavPropNames.h"
#include "zadazav/webdav/KWebDavPropResultSet.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace {

typedef KWebDavUtils::Result Result;
typedef KWebDavPropNames Names;

// A whole decimal number that fits T; anything else (blanks, a sign an
// unsigned T cannot hold, a value beyond T's range) is unreadable rather than
// wrapped, so that no server text turns into an owner, time or count it did
// not say.
template <typename T>
Result Convert(const KWebDavPropResultSet* set, const ne_propname* name, T& out) {
  const char* value = set->GetValue(name);
  if (!value) return KWebDavUtils::RESULT_ABSENT;
  if (std::is_unsigned<T>::value && value[0] == '-') return KWebDavUtils::RESULT_BAD;
  try {
    out = boost::lexical_cast<T>(value);
  } catch (const boost::bad_lexical_cast&) {
    return KWebDavUtils::RESULT_BAD;
  }
  return KWebDavUtils::RESULT_FOUND;
}

// A count that must fit a non-negative 64-bit size.
Result ReadSize(const KWebDavPropResultSet* set, const ne_propname* name, long long& out) {
  unsigned long long value = 0;
  const Result result = Convert(set, name, value);
  if (result != KWebDavUtils::RESULT_FOUND) return result;
  if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return KWebDavUtils::RESULT_BAD;
  out = static_cast<long long>(value);
  return result;
}

// An owner or group id: a value beyond 32 bits is unreadable.
Result ReadId(const KWebDavPropResultSet* set, const ne_propname* name, unsigned int& out) {
  unsigned long long value = 0;
  const Result result = Convert(set, name, value);
  if (result != KWebDavUtils::RESULT_FOUND) return result;
  if (value > std::numeric_limits<unsigned int>::max()) return KWebDavUtils::RESULT_BAD;
  out = static_cast<unsigned int>(value);
  return result;
}

Result ReadLinkTarget(const KWebDavPropResultSet* set, const ne_propname* name, std::string& out) {
  const char* value = set->GetValue(name);
  if (!value) return KWebDavUtils::RESULT_ABSENT;
  return KWebDavUtils::ParseLinkString(value, out) ? KWebDavUtils::RESULT_FOUND : KWebDavUtils::RESULT_BAD;
}

}  // namespace

// ---------------------------------------------------------------- generic readers

Result KWebDavUtils::ResultSetGetString(const KWebDavPropResultSet* set, const ne_propname* name,
                                        std::string& out) {
  const char* value = set->GetValue(name);
  if (!value) return RESULT_ABSENT;
  out = value;
  return RESULT_FOUND;
}

Result KWebDavUtils::ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name, std::string& out) {
  return ResultSetGetString(set, name, out);
}

Result KWebDavUtils::ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name, long long& out) {
  return Convert(set, name, out);
}

Result KWebDavUtils::ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name,
                                  unsigned long long& out) {
  return Convert(set, name, out);
}

Result KWebDavUtils::ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name, KClientUsed& out) {
  std::string text;
  if (ResultSetGetString(set, name, text) == RESULT_ABSENT) return RESULT_ABSENT;
  if (!KClientUsed::_Unmarshal(text, &out).GetSuccess()) {
    out.Invalidate();
    return RESULT_BAD;
  }
  return RESULT_FOUND;
}

Result KWebDavUtils::ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name,
                                  boost::optional<std::string>& out) {
  std::string text;
  const Result result = ResultSetGetString(set, name, text);
  if (result == RESULT_FOUND) {
    out = text;
  } else {
    out = boost::none;
  }
  return result;
}

Result KWebDavUtils::ResultSetGetTimestamp(const KWebDavPropResultSet* set, const ne_propname* name, long& out) {
  // Signed: a time before 1970 is written as "-N" and reads back as -N.
  long value = 0;
  const Result result = Convert(set, name, value);
  if (result != RESULT_BAD) out = value;
  return result;
}

Result KWebDavUtils::ResultSetGetRFC1123Timestamp(const KWebDavPropResultSet* set, const ne_propname* name,
                                                  long& out) {
  const char* value = set->GetValue(name);
  if (!value) return RESULT_ABSENT;
  out = static_cast<long>(ne_rfc1123_parse(value));
  return RESULT_FOUND;
}

// ---------------------------------------------------------------- named readers

Result KWebDavUtils::ResultSetGetModeStringSideCar(const KWebDavPropResultSet* set, std::string& out) {
  return ResultSetGetString(set, &Names::_mModePropName, out);
}

Result KWebDavUtils::ResultSetGetModeString(const KWebDavPropResultSet* set, std::string& out) {
  return ResultSetGetModeStringSideCar(set, out);
}

Result KWebDavUtils::ResultSetGetUIDSideCar(const KWebDavPropResultSet* set, unsigned int& out) {
  return ReadId(set, &Names::_mUidPropName, out);
}

Result KWebDavUtils::ResultSetGetUID(const KWebDavPropResultSet* set, unsigned int& out) {
  return ResultSetGetUIDSideCar(set, out);
}

Result KWebDavUtils::ResultSetGetGIDSideCar(const KWebDavPropResultSet* set, unsigned int& out) {
  return ReadId(set, &Names::_mGidPropName, out);
}

Result KWebDavUtils::ResultSetGetGID(const KWebDavPropResultSet* set, unsigned int& out) {
  return ResultSetGetGIDSideCar(set, out);
}

Result KWebDavUtils::ResultSetGetChildren(const KWebDavPropResultSet* set, long long& out) {
  out = -1;
  long long value = -1;
  const Result result = Convert(set, &Names::_mChildrenPropName, value);
  if (result == RESULT_FOUND) out = value;
  return result;
}

Result KWebDavUtils::ResultSetGetUsed(const KWebDavPropResultSet* set, long long& out) {
  out = -1;
  long long value = -1;
  const Result result = ReadSize(set, &Names::_mUsedPropName, value);
  if (result == RESULT_FOUND) out = value;
  return result;
}

Result KWebDavUtils::ResultSetGetInodeLive(const KWebDavPropResultSet* set, unsigned long long& out) {
  return Convert(set, &Names::_mINodePropName, out);
}

Result KWebDavUtils::ResultSetGetLinkCountLive(const KWebDavPropResultSet* set, unsigned long long& out) {
  return Convert(set, &Names::_mNLinksPropName, out);
}

Result KWebDavUtils::ResultSetGetContentLengthLive(const KWebDavPropResultSet* set, unsigned long long& out) {
  long long size = 0;
  const Result result = ReadSize(set, &Names::_mContentLengthPropName, size);
  if (result == RESULT_FOUND) out = static_cast<unsigned long long>(size);
  return result;
}

Result KWebDavUtils::ResultSetGetModifyTimeSideCar(const KWebDavPropResultSet* set, long& out) {
  return ResultSetGetTimestamp(set, &Names::_mMTimePropName, out);
}

Result KWebDavUtils::ResultSetGetModifyTimeLive(const KWebDavPropResultSet* set, long& out) {
  return ResultSetGetTimestamp(set, &Names::_mLiveMTimePropName, out);
}

Result KWebDavUtils::ResultSetGetModifyTime(const KWebDavPropResultSet* set, long& out) {
  if (ResultSetGetModifyTimeSideCar(set, out) == RESULT_FOUND) return RESULT_FOUND;
  return ResultSetGetModifyTimeLive(set, out);
}

Result KWebDavUtils::ResultSetGetCreateTimeSideCar(const KWebDavPropResultSet* set, long& out) {
  return ResultSetGetTimestamp(set, &Names::_mCTimePropName, out);
}

Result KWebDavUtils::ResultSetGetCreateTimeLive(const KWebDavPropResultSet* set, long& out) {
  return ResultSetGetRFC1123Timestamp(set, &Names::_mCreationDatePropName, out);
}

Result KWebDavUtils::ResultSetGetCreateTime(const KWebDavPropResultSet* set, long& out) {
  if (ResultSetGetCreateTimeSideCar(set, out) == RESULT_FOUND) return RESULT_FOUND;
  return ResultSetGetCreateTimeLive(set, out);
}

Result KWebDavUtils::ResultSetGetLinkTargetSideCar(const KWebDavPropResultSet* set, std::string& out) {
  return ReadLinkTarget(set, &Names::_mSymlinkPropName, out);
}

Result KWebDavUtils::ResultSetGetLinkTargetLive(const KWebDavPropResultSet* set, std::string& out) {
  return ReadLinkTarget(set, &Names::_mFileLinkPropName, out);
}

Result KWebDavUtils::ResultSetGetLinkTarget(const KWebDavPropResultSet* set, std::string& out) {
  if (ResultSetGetLinkTargetSideCar(set, out) == RESULT_FOUND) return RESULT_FOUND;
  return ResultSetGetLinkTargetLive(set, out);
}

Result KWebDavUtils::ResultSetGetIsExecutableLive(const KWebDavPropResultSet* set, bool& out) {
  std::string text;
  const Result result = ResultSetGetString(set, &Names::_mExecutablePropName, text);
  out = !text.empty() && (text[0] == 't' || text[0] == 'T');
  return result;
}

Result KWebDavUtils::ResultSetGetResourceTypeLive(const KWebDavPropResultSet* set, std::string& out) {
  return ResultSetGetString(set, &Names::_mResourceTypePropName, out);
}

Result KWebDavUtils::ResultSetGetContentTypeLive(const KWebDavPropResultSet* set, std::string& out) {
  return ResultSetGetString(set, &Names::_mContentTypePropName, out);
}

// ---------------------------------------------------------------- assembly

Result KWebDavUtils::ResultSetGetMode(const KWebDavPropResultSet* set, unsigned short& mode) {
  bool executable = false;
  ResultSetGetIsExecutableLive(set, executable);
  std::string resourceType;
  const bool directory = ResultSetGetResourceTypeLive(set, resourceType) == RESULT_FOUND &&
                         resourceType.find("collection") != std::string::npos;
  std::string scratch;
  const bool link = ResultSetGetLinkTarget(set, scratch) == RESULT_FOUND;

  unsigned short permissions = 0;
  std::string modeText;
  if (ResultSetGetModeStringSideCar(set, modeText) != RESULT_FOUND ||
      !ParseModeString(modeText.c_str(), permissions)) {
    permissions = directory || executable ? 0777 : 0666;
  }
  const unsigned short type = directory ? S_IFDIR : link ? S_IFLNK : S_IFREG;
  mode = static_cast<unsigned short>(permissions | type);
  return RESULT_FOUND;
}

SyncPropMask KWebDavUtils::ResultSetGetUnstated(const KWebDavPropResultSet* set) {
  SyncPropMask unstated = 0;
  std::string modeText;
  unsigned short permissions = 0;
  if (ResultSetGetModeStringSideCar(set, modeText) != RESULT_FOUND ||
      !ParseModeString(modeText.c_str(), permissions))
    unstated |= SYNCPROP_MODE;
  long seconds = 0;
  if (ResultSetGetModifyTime(set, seconds) != RESULT_FOUND) unstated |= SYNCPROP_TIMES;
  unsigned int id = 0;
  if (ResultSetGetUIDSideCar(set, id) != RESULT_FOUND || ResultSetGetGIDSideCar(set, id) != RESULT_FOUND)
    unstated |= SYNCPROP_OWNER;
  return unstated;
}

int KWebDavUtils::ResultSetGetStatStruct(const KWebDavPropResultSet* set, struct stat& st, std::string& linkTarget) {
  struct stat record = {};
  record.st_uid = 0xFFFFFFFFu;
  record.st_gid = 0xFFFFFFFFu;

  unsigned short mode = 0;
  ResultSetGetMode(set, mode);
  record.st_mode = mode;

  long seconds = 0;
  ResultSetGetModifyTime(set, seconds);
  record.st_mtim.tv_sec = seconds;
  seconds = 0;
  ResultSetGetCreateTime(set, seconds);
  record.st_ctim.tv_sec = seconds;

  unsigned long long number = 0;
  ResultSetGetContentLengthLive(set, number);
  record.st_size = static_cast<off_t>(number);

  unsigned int id = record.st_uid;
  ResultSetGetUIDSideCar(set, id);
  record.st_uid = id;
  id = record.st_gid;
  ResultSetGetGIDSideCar(set, id);
  record.st_gid = id;

  // The stored records carry the link count in 16 bits; a larger count is
  // left out rather than cut to its low bits.
  number = 0;
  if (ResultSetGetLinkCountLive(set, number) == RESULT_FOUND && number <= std::numeric_limits<uint16_t>::max())
    record.st_nlink = static_cast<nlink_t>(number);
  number = 0;
  ResultSetGetInodeLive(set, number);
  record.st_ino = number;

  if ((record.st_mode & S_IFMT) == S_IFLNK) {
    std::string target;
    if (ResultSetGetLinkTarget(set, target) == RESULT_FOUND) linkTarget = KZadAzavUtils::_FromUTF8(target);
  }
  st = record;
  return 0;
}

int KWebDavUtils::PropResultSetHashStatus(const KWebDavPropResultSet* set) {
  return set->GetPropStatus(&Names::_mSha1HashPropName);
}

std::string KWebDavUtils::ParsePropResultSetToHash(const KWebDavPropResultSet* set) {
  std::string hash;
  ResultSetGetString(set, &Names::_mSha1HashPropName, hash);
  return hash;
}
