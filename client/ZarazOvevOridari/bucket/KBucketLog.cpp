#include "ZarazOvevOridari/bucket/KBucketLog.h"

#include "KCommandFramework/events/KEventPublisher.h"

namespace kbucket {

short Component() {
  static const short component = KEventPublisher::_FindOrCreateComponent(kComponentName);
  return component;
}

namespace {
// Registered when the program starts, so its levels can be set before the
// first bucket line.
const short gRegistered = Component();
}  // namespace

}  // namespace kbucket
