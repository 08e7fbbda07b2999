#include "ZarazOvevOridari/schedule/KTaskDescriptor.h"

void KTaskDescriptor::AttributeValues(const std::string& key, std::list<std::string>& out) const {
  out.clear();
  const auto range = mAttributes.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
}
