// The hand-over of bucket records and its test seam.
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"

#include <memory>
#include <mutex>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("BucketHandOver");

std::mutex gPublisherMutex;
std::shared_ptr<const KBucketPublisher> gPublisher;

void HandOverBucketRecord(const std::string& type, const KBucketRecord& record) {
  std::shared_ptr<KBucketSession> session;
  if (!KBucketManager::_GetInstance()->GetBucketSession(type, session)) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "No bucket session for " + type + ": record dropped");
    return;
  }
  session->UpdateData(record);
  session->Release();
}

}  // namespace

void PublishBucketRecord(const std::string& type, const KBucketRecord& record) {
  std::shared_ptr<const KBucketPublisher> publisher;
  {
    std::lock_guard<std::mutex> lock(gPublisherMutex);
    publisher = gPublisher;
  }
  if (publisher)
    (*publisher)(type, record);
  else
    HandOverBucketRecord(type, record);
}

KBucketPublisher _SetBucketPublisher(KBucketPublisher publisher) {
  std::shared_ptr<const KBucketPublisher> installed;
  if (publisher) installed = std::make_shared<const KBucketPublisher>(std::move(publisher));
  std::lock_guard<std::mutex> lock(gPublisherMutex);
  installed.swap(gPublisher);
  return installed ? *installed : KBucketPublisher();
}
