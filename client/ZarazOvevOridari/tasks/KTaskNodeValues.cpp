#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"

namespace ktaskdef {

const char* const kComponent = "KJobManager";

namespace {
// The source name the notices show.
const char* const kSourceFile = "KJobManager";
}  // namespace

bool Has(const KNode* node, const std::string& key) { return node && node->mScalarValues.count(key) != 0; }

bool Get(const KNode* node, const std::string& key, std::string& out) {
  if (!node) return false;
  auto it = node->mScalarValues.find(key);
  if (it == node->mScalarValues.end()) return false;
  out = it->second;
  return true;
}

std::string Text(const KNode* node, const std::string& key) {
  std::string value;
  Get(node, key, value);
  return value;
}

short ComponentId() {
  static const short id = KEventPublisher::_FindOrCreateComponent(kComponent);
  return id;
}

void NoticeTaskNotPlanned(const std::string& jobId, const std::string& taskId, const std::string& why, int line) {
  KNotice::_Fire(kTaskNotPlannedNotice, KNoticeOrigin(ComponentId(), kSourceFile, line), {jobId, taskId, why});
}

}  // namespace ktaskdef
