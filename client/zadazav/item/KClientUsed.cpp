#include "zadazav/item/KClientUsed.h"

#include <cerrno>
#include <cstdlib>

#include "platform/kassert.h"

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
