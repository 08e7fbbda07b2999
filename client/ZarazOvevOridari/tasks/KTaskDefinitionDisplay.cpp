// Display texts: the standard templates of jobs and tasks ("%name" and
// "%state" are replaced when a live record renders them).
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

namespace {

using Texts = std::pair<const char*, const char*>;

const Texts kJobTexts[] = {{"0", "%name is Scheduled"},    {"1", "%name is Running"}, {"2", "Completed %name %state"},
                           {"3", "Canceled %name %state"}, {"e1", "with Warnings"},   {"e2", "with Errors"}};

// "name" and the task states 0 to 5.
const Texts kSyncTexts[] = {{"name", "Sync %name"}, {"0", "Sync %name"},    {"1", "Syncing %name"},
                            {"2", "Synced %name"},  {"3", "Skipped %name"}, {"4", "Canceled %name"},
                            {"5", "Failed %name"}};
const Texts kRestoreTexts[] = {{"name", "Restore %name"},
                               {"0", "Restore %name"},
                               {"1", "Restoring %name"},
                               {"2", "Restored %name"},
                               {"3", "Skipped Restoring %name"},
                               {"4", "Canceled Restore for %name"},
                               {"5", "Failed while Restoring %name"}};
const Texts kSnapTexts[] = {{"name", "Create %name"}, {"0", "Create %name"},  {"1", "Creating %name"},
                            {"2", "%name Completed"}, {"3", "%name Skipped"}, {"4", "%name Canceled"},
                            {"5", "%name Failed"}};
const Texts kMapTexts[] = {{"name", "Connect Mapped Drive %name"},
                           {"0", "Connect Mapped Drive %name"},
                           {"1", "Connecting Drive %name"},
                           {"2", "Connecting of Drive %name Completed"},
                           {"3", "Connecting of Drive %name Skipped"},
                           {"4", "Connecting of Drive %name Canceled"},
                           {"5", "Connecting of Drive %name Failed"}};
const Texts kUnmapTexts[] = {{"name", "Disconnect Mapped Drive %name"},
                             {"0", "Disconnect Mapped Drive %name"},
                             {"1", "Disconnecting Drive %name"},
                             {"2", "Disconnecting of Drive %name Completed"},
                             {"3", "Disconnecting of Drive %name Skipped"},
                             {"4", "Disconnecting of Drive %name Canceled"},
                             {"5", "Disconnecting of Drive %name Failed"}};
const Texts kOtherTexts[] = {{"name", "%name"},        {"0", "%name"},         {"1", "%name in progress"},
                             {"2", "%name Completed"}, {"3", "%name Skipped"}, {"4", "%name Canceled"},
                             {"5", "%name Failed"}};

template <size_t N>
void Write(KTaskDefinition::StringMap& target, const Texts (&texts)[N]) {
  for (const Texts& text : texts) target[text.first] = text.second;
}

// The node's first value of the key.
bool First(const KNode* node, const char* key, std::string& out) {
  if (!node) return false;
  auto it = node->mScalarValues.find(key);
  if (it == node->mScalarValues.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

void TmpAddPrettyDefinitions(const KNode* job, KTaskDefinition* task, bool isJob) {
  if (!task) return;
  task->mUi["visible"] = "true";
  std::string jobType;
  const bool hasType = First(job, "type", jobType);

  if (isJob) {
    if (hasType) {
      if (jobType == "restore") {
        task->mName = "Restore";
      } else if (jobType == "RemoveCache") {
        task->mUi["visible"] = "false";
        task->mName = "Remove Cache";
      } else if (jobType == "MoveCache") {
        task->mUi["visible"] = "false";
        task->mName = "Move Cache";
      } else if (jobType == "joint") {
        task->mTev[_gStatSuppression] = "true";
        task->mUi["visible"] = "false";
      }
    }
    std::string syncType;
    if (First(job, "sync_type", syncType)) task->mName = syncType == "full" ? "Rescan and Sync" : "Standard Sync";
    Write(task->mDefinitions, kJobTexts);
    return;
  }

  const std::string& kind = task->mType;
  if (kind == "exe" && task->mParameters.count("master") && task->mParameters.count("slave")) {
    if (!task->mDefinitions.empty()) return;
    if (hasType && jobType == "restore")
      Write(task->mDefinitions, kRestoreTexts);
    else
      Write(task->mDefinitions, kSyncTexts);
  } else if (kind == "snap") {
    Write(task->mDefinitions, kSnapTexts);
  } else if (kind == "unsnap") {
    return;
  } else if (kind == "map") {
    Write(task->mDefinitions, kMapTexts);
  } else if (kind == "unmap") {
    Write(task->mDefinitions, kUnmapTexts);
  } else {
    Write(task->mDefinitions, kOtherTexts);
  }
}
