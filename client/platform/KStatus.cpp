#include "platform/KStatus.h"

#include <cerrno>

KStatus::KStatus(std::string description, int err) : mDescription(std::move(description)), mErrno(err) {
  if (err == 0)
    mValue = kSuccess;
  else if (err == EIO)
    mValue = kIOError;
  else if (err == EINVAL)
    mValue = kInvalid;
  else
    mValue = kFailure;
}

std::shared_ptr<KStatus> KStatus::_Chain(const std::shared_ptr<KStatus>& previous, const KStatus& newer) {
  if (!previous) return std::make_shared<KStatus>(newer);
  return std::make_shared<KStatus>(newer.mValue, previous->mDescription + ": " + newer.mDescription,
                                   newer.mErrno);
}
