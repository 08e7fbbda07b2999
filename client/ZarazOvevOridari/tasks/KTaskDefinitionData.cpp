// Data ids and the data-volume parameters of a task.
#include <iterator>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "platform/crypto/KHashes.h"

namespace {

const size_t kDigestDigits = 14;
// Task types whose data id does not depend on their source.
const char* const kSourcelessTypes[] = {"prescript", "postscript", "systemstate", "exchange"};
// The flags of the legacy data-volume settings, in the order they are written.
const char* const kVolumeFlags[] = {"alignparts", "combineparts", "modifyabsbpb", "modifyid", "zerovolume"};
const char* const kFormatItem = "format=";

void AppendItem(std::string& text, const std::string& item) {
  if (!text.empty()) text += ',';
  text += item;
}

// From a "volumewise" child: items in key order. A key with one value: "0"
// leaves it out, "1" writes its name alone, any other value name=value. A
// key with several values writes them all, joined by "+" (partitions=1+2,
// also when the first is "1").
void FromVolumewiseNode(const KNode& volume, std::string& params, std::string& format) {
  const auto& values = volume.mScalarValues;
  for (auto it = values.begin(); it != values.end(); it = values.upper_bound(it->first)) {
    const std::string& key = it->first;
    if (key == "format") format = it->second;
    auto next = std::next(it);
    if (next == values.end() || next->first != key) {
      if (it->second == "0") continue;
      AppendItem(params, key);
      if (it->second != "1") params += "=" + it->second;
      continue;
    }
    AppendItem(params, key + "=" + it->second);
    for (; next != values.end() && next->first == key; ++next) params += "+" + next->second;
  }
}

// From the task node's own legacy settings, in a fixed order.
void FromTaskSettings(const KNode& task, std::string& params, std::string& format) {
  auto partitions = task.mScalarValues.equal_range("partitions");
  if (partitions.first != partitions.second) {
    params = "partitions=";
    for (auto it = partitions.first; it != partitions.second; ++it) {
      if (it != partitions.first) params += '+';
      params += it->second;
    }
  }
  auto fmt = task.mScalarValues.find("format");
  if (fmt != task.mScalarValues.end()) {
    format = fmt->second;
    AppendItem(params, kFormatItem + fmt->second);
  }
  for (const char* flag : kVolumeFlags) {
    auto it = task.mScalarValues.find(flag);
    if (it != task.mScalarValues.end() && it->second == "1") AppendItem(params, flag);
  }
}

}  // namespace

std::string KTaskDefinition::GenerateDataId(const std::string& taskType, const std::string& source) {
  std::string text = source;
  for (const char* type : kSourcelessTypes)
    if (taskType == type) text = taskType;
  std::string digest;
  KUtilities::ToMD5(text, digest);
  return GetTaskTypeId(taskType) + digest.substr(0, kDigestDigits);
}

bool KTaskDefinition::GetDataVolumeParams(const KNode& taskNode, std::string& params, std::string& format) {
  params.clear();
  const KNode* volume = nullptr;
  for (const auto& child : taskNode.mChildren) {
    if (child.second && child.second->mType == "volumewise") {
      volume = child.second;
      break;
    }
  }
  if (volume)
    FromVolumewiseNode(*volume, params, format);
  else
    FromTaskSettings(taskNode, params, format);

  std::string override;
  if (!params.empty() && KConfigManager::_Get("volumewise_override", override) && !override.empty()) {
    params = override;
    const size_t at = override.find(kFormatItem);
    if (at != std::string::npos) {
      const size_t start = at + std::string(kFormatItem).size();
      const size_t end = override.find(',', start);
      format = override.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  }
  return !params.empty();
}
