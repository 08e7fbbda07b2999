// The client's own count of the storage that a file's written data takes:
// used bytes counted in blocks of a given size under a versioned counting
// rule, or one of the markers unset, invalid and remove.  A small value type.
#pragma once
#include <cstdint>
#include <string>

#include "platform/KStatus.h"

class KClientUsed {
 public:
  enum Version : int64_t {
    VERSION_FIRST = 0,     // the one counting rule in use; the only one written
    VERSION_UNSET = -1,    // no value yet
    VERSION_INVALID = -2,  // the count is unknown or was spoilt
    VERSION_REMOVE = -3,   // the stored value is to be removed
  };

  static const KClientUsed _Initial;
  static const KClientUsed _Invalid;
  static const char _mFieldSeparator;
  static const char* const _mFieldSeparatorString;
  static const char _mValueSeparator;

  KClientUsed() : mVersion(VERSION_UNSET), mBlockSize(-1), mUsed(-1) {}
  KClientUsed(int64_t version, int64_t blockSize, int64_t used)
      : mVersion(version), mBlockSize(blockSize), mUsed(used) {}

  bool GetValid() const { return mVersion >= 0; }
  bool GetRemove() const { return mVersion == VERSION_REMOVE; }
  int64_t GetUsed() const { return GetValid() && mUsed >= 0 ? mUsed : 0; }
  int64_t GetVersion() const { return mVersion; }
  int64_t GetBlockSize() const { return mBlockSize; }
  int64_t GetUsedRaw() const { return mUsed; }

  void Invalidate();
  void SetRemove();

  bool operator==(const KClientUsed& rhs) const {
    return mVersion == rhs.mVersion && mBlockSize == rhs.mBlockSize && mUsed == rhs.mUsed;
  }
  bool operator!=(const KClientUsed& rhs) const { return !(*this == rhs); }

  // Adds the count of another write into this one; mismatched rules spoil it.
  void Add(const KClientUsed& rhs);

  // Text form "used/N[ version/V][ block_size/B]".  Only valid values of the
  // first version have one; anything else is a broken invariant.
  std::string Marshal() const;

  // Parses a text form into *value.  A value from outside the process is
  // checked here: a bad text, missing or negative used bytes, or a version
  // other than the first fail with status 3 / EINVAL and leave *value invalid.
  static KStatus _Unmarshal(const std::string& text, KClientUsed* value);

 private:
  int64_t mVersion;
  int64_t mBlockSize;
  int64_t mUsed;
};
