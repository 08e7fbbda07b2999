#include "ZarazOvevOridari/replies/KRequestAnswer.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"

namespace krequest {

void Answer(const KCommandObject& request, Outcome outcome, const std::string& message) {
  auto queue = request.mData.find(kReplyQueueKey);
  if (queue == request.mData.end()) return;
  KCommandObject answer(kAnswerName);
  answer.mData.emplace("request", request.mCommandName);
  answer.mData.emplace("status", std::to_string(static_cast<int>(outcome)));
  answer.mData.emplace("message", message);
  answer.mData.emplace(kReplyQueueKey, queue->second);
  KCommandProcessor::_Process(answer);
}

}  // namespace krequest
