/*
 * Converts lists of statistics to and from the flat string pairs of a command, and turns status
 * codes into words. Packing and unpacking share Key and SplitKey, so both directions must keep to
 * the same numbering.
 */
#include "KCommandFramework/logging/KTaskStat.h"

#include <map>

#include "platform/text/KTextUtilities.h"

namespace {

std::string Key(int number, int part) { return KUtilities::KIntToString(10 * number + part); }

// Splits a key into its item number and part (the last decimal digit);
// false for keys that don't name part 1..parts of an item from 1.
bool SplitKey(const std::string& key, int parts, int& number, int& part) {
  // "102" gives number 10 and part 2. "7" gives number 0 and is refused, as is "13" when just two
  // parts are allowed.
  const int k = KUtilities::KStringToInt(key);
  number = k / 10;
  part = k - 10 * number;
  return number > 0 && part >= 1 && part <= parts;
}

}  // namespace

void KTaskUtils::PackTaskStats(const std::list<KTaskStat>& stats, KCommandObject::DataMap& data) {
  int number = 0;
  for (const KTaskStat& stat : stats) {
    ++number;
    data.emplace(Key(number, 1), stat.mName);
    data.emplace(Key(number, 2), stat.mValue);
    data.emplace(Key(number, 3), KUtilities::KIntToString(static_cast<int>(stat.mType)));
  }
}

void KTaskUtils::UnpackTaskStats(const KCommandObject::DataMap& data, std::list<KTaskStat>& stats) {
  // Collecting by number restores the list order whatever order the pairs come in; as text "101"
  // sorts before "21", though it belongs to item 10 and the other to item 2. Gaps in the numbering
  // are closed up.
  std::map<int, KTaskStat> found;
  for (const auto& pair : data) {
    int number, part;
    if (!SplitKey(pair.first, 3, number, part)) continue;
    // Creates the entry at its first part, so one part is enough for a statistic to appear.
    KTaskStat& stat = found[number];
    if (part == 1) stat.mName = pair.second;
    if (part == 2) stat.mValue = pair.second;
    if (part == 3) stat.mType = static_cast<KTaskStatType>(KUtilities::KStringToInt(pair.second));
  }
  for (const auto& entry : found) stats.push_back(entry.second);
}

void KUIStatUtils::PackStats(const std::list<Pair>& stats, KCommandObject::DataMap& data) {
  int number = 0;
  for (const Pair& stat : stats) {
    ++number;
    data.emplace(Key(number, 1), stat.first);
    data.emplace(Key(number, 2), stat.second);
  }
}

void KUIStatUtils::UnpackStats(const KCommandObject::DataMap& data, std::list<Pair>& stats) {
  // Same scheme as UnpackTaskStats: numeric order, and a missing half stays empty.
  std::map<int, Pair> found;
  for (const auto& pair : data) {
    int number, part;
    if (!SplitKey(pair.first, 2, number, part)) continue;
    (part == 1 ? found[number].first : found[number].second) = pair.second;
  }
  for (const auto& entry : found) stats.push_back(entry.second);
}

std::string KZadAzavStatus::_GetModeAsString(const std::string& mode) {
  static const char* const kModes[] = {"start", "progress", "complete", "pending"};
  const int value = KUtilities::KStringToInt(mode);
  // The range is tested before indexing: "1" gives "progress", "4" an empty string.
  return value >= 0 && value < 4 ? kModes[value] : "";
}

std::string KZadAzavStatus::_GetTypeEnumValueAsString(const std::string& type) {
  return type == "restore" ? "1" : "0";
}

std::string KZadAzavStatus::_GetStatusAsString(const std::string& status) {
  static const char* const kStatuses[] = {"ok", "error", "canceled"};
  const int value = KUtilities::KStringToInt(status);
  return value >= 0 && value < 3 ? kStatuses[value] : "";
}
