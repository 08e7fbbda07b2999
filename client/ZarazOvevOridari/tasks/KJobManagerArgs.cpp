#include "ZarazOvevOridari/tasks/KJobManagerArgs.h"

#include "KCommandFramework/config/KNode.h"

namespace {

const char* const kUnset = "-1";

// The node's first value of the key, when it is set (present and not "-1").
bool SetValue(const KNode* node, const std::string& key, std::string& out) {
  if (!node) return false;
  auto it = node->mScalarValues.find(key);
  if (it == node->mScalarValues.end() || it->second == kUnset) return false;
  out = it->second;
  return true;
}

// Whether `word` is one of the items of `text` cut at `separator`.
bool HasItem(const std::string& text, char separator, const std::string& word) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, word) == 0 && end - start == word.size()) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool KJobManagerArgs::_GetZadazavArgValue(const std::string& setting, const KNode* job, const KNode* task,
                                          const std::string& separator, std::string& value) {
  value.clear();
  bool found = SetValue(task, setting, value);
  std::string jobValue;
  if ((!separator.empty() || !found) && SetValue(job, setting, jobValue)) {
    if (!value.empty() && !separator.empty()) value.insert(value.begin(), separator[0]);
    value.insert(0, jobValue);
    found = true;
  }
  if (separator.size() > 1) return !value.empty() && HasItem(value, separator[0], separator.substr(1));
  return found;
}
