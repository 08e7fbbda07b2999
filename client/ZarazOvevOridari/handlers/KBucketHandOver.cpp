// The hand-over of bucket records and its test seam.
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"

#include <memory>
#include <mutex>

#include "ZarazOvevOridari/handlers/KBucketHandOverStandIn.h"

namespace {

std::mutex gPublisherMutex;
std::shared_ptr<const KBucketPublisher> gPublisher;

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
