#include "ZarazOvevOridari/schedule/KParameterOverride.h"

#include <functional>

#include "platform/dirs/KDirectories.h"

namespace {

// Calls `visit` for the overrides for every task, then for those of `hashId`.
void ForEachApplicable(const KTelegonyHouse::Overrides& overrides, const std::string& hashId,
                       const std::function<void(const KParameterOverride&)>& visit) {
  auto everyTask = overrides.equal_range(std::string());
  for (auto it = everyTask.first; it != everyTask.second; ++it) visit(it->second);
  if (hashId.empty()) return;
  auto ownTask = overrides.equal_range(hashId);
  for (auto it = ownTask.first; it != ownTask.second; ++it) visit(it->second);
}

}  // namespace

void KTelegonyHouse::AddCommandlineParameterOverride(const std::string& modificationId,
                                                     const KParameterOverride& change) {
  if (change.mFlag == kFlagRemove) {
    auto range = mOverrides.equal_range(modificationId);
    for (auto it = range.first; it != range.second;) {
      if (it->second.mName == change.mName)
        it = mOverrides.erase(it);
      else
        ++it;
    }
  }
  // A multimap inserts behind the equal keys already there.
  mOverrides.emplace(modificationId, change);
}

void KTelegonyHouse::ApplyTelegony(KTaskDescriptor& descriptor) const {
  BaseValues bases;
  std::list<std::string> fixed;
  descriptor.AttributeValues(kFixedParamModKey, fixed);
  for (const auto& entry : fixed) {
    const size_t comma = entry.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == entry.size()) continue;
    bases.emplace(entry.substr(0, comma), entry.substr(comma + 1));
  }
  ForEachApplicable(mOverrides, descriptor.mHashId, [&](const KParameterOverride& change) {
    if (change.mFlag == kFlagBase) bases.emplace(change.mName, change.mValue);
  });

  std::set<std::string> applied;
  ForEachApplicable(mOverrides, descriptor.mHashId, [&](const KParameterOverride& change) {
    ApplyParameterOverride(descriptor, change, bases, applied.count(change.mName) != 0);
    applied.insert(change.mName);
  });
}

void KTelegonyHouse::ApplyParameterOverride(KTaskDescriptor& descriptor, const KParameterOverride& change,
                                            const BaseValues& bases, bool seen) {
  std::string value = change.mValue;
  if (change.mValueDispensation == kValueAppendPath) {
    auto base = bases.find(change.mName);
    if (base != bases.end())
      value = base->second;
    else
      descriptor.mCommand.ValueOfParameter(change.mName, value);
    KUtilities::AppendDirectory(value, change.mValue, '*');
  }
  if (change.mFlag == kFlagRemove || (change.mFlag == kFlagReplace && !seen))
    descriptor.mCommand.Omit(change.mName, true);
  if (change.mFlag != kFlagRemove) descriptor.mCommand.Append(change.mName, value, change.mQuote);
}
