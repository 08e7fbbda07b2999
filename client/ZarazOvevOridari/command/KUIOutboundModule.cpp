#include "ZarazOvevOridari/command/KUIOutboundModule.h"

#include <algorithm>

KUIOutboundModule::KUIOutboundModule(const std::list<std::string>& commandTypes)
    : KipcModule_v1(KipcQueue::kClientQueue, commandTypes) {}

std::string KUIOutboundModule::_Destination(const std::string* replyQueue) {
  if (!replyQueue) return KipcQueue::kClientQueue;
  const std::string prefix = kReplyQueuePrefix;
  const std::string& name = *replyQueue;
  const size_t digits = name.size() - std::min(name.size(), prefix.size());
  if (name.compare(0, prefix.size(), prefix) != 0 || digits < 1 || digits > kMaxReplyDigits)
    return KipcQueue::kClientQueue;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return KipcQueue::kClientQueue;
  return name;
}

bool KUIOutboundModule::Process(const KCommandObject& command) {
  auto field = command.mData.find(kReplyQueueKey);
  if (field == command.mData.end()) return KipcModule_v1::Process(command);

  const std::string destination = _Destination(&field->second);
  KCommandObject forwarded(command);
  forwarded.mData.erase(kReplyQueueKey);
  if (destination == KipcQueue::kClientQueue) return KipcModule_v1::Process(forwarded);

  std::lock_guard<std::mutex> lock(mRoutedMutex);
  KipcModule_v1 routed(destination, mCommandTypes);
  // A client run by any member of the queue group may ask; its reply queue
  // is its own.
  routed.mSender.TrustQueueGroup();
  return routed.Process(forwarded);
}
