#include "ZarazOvevOridari/handlers/KBucketHandOverStandIn.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("BucketHandOver");

}  // namespace

namespace bucket_standin {

void HandOverBucketRecord(const std::string& type, const KBucketRecord&) {
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "No bucket session for " + type + ": record dropped");
}

}  // namespace bucket_standin
