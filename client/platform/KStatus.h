// Result value of record-store, manifest, change-list and parsing operations.
#pragma once
#include <memory>
#include <string>

class KStatus {
 public:
  enum Value : int {
    kSuccess = 0,
    kFailure = 1,
    kInvalid = 2,
    kMalformed = 3,
    kNoReader = 4,
    kIOError = 5,
    kDuplicate = 6,
    kMissingField = 7,
  };

  KStatus(Value value, std::string description, int err)
      : mValue(value), mDescription(std::move(description)), mErrno(err) {}
  KStatus(std::string description, int err);
  KStatus(const KStatus& other, const std::string& prefix)
      : mValue(other.mValue), mDescription(prefix + ": " + other.mDescription), mErrno(other.mErrno) {}

  static KStatus _Success() { return KStatus(kSuccess, "success", 0); }
  static std::shared_ptr<KStatus> _Chain(const std::shared_ptr<KStatus>& previous, const KStatus& newer);

  Value GetStatusValue() const { return mValue; }
  std::string GetDescription() const { return mDescription; }
  int GetErrno() const { return mErrno; }
  bool GetSuccess() const { return mValue == kSuccess; }

 private:
  Value mValue;
  std::string mDescription;
  int mErrno;
};
