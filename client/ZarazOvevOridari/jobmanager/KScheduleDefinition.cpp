#include "ZarazOvevOridari/jobmanager/KScheduleDefinition.h"

#include <cctype>
#include <cstdlib>
#include <set>

#include "KCommandFramework/config/KConfigManager.h"

namespace {

bool Scalar(const KNode& node, const char* key, std::string& value) {
  auto it = node.mScalarValues.find(key);
  if (it == node.mScalarValues.end()) return false;
  value = it->second;
  return true;
}

// An integer at `pos` (leading white space, optional sign); false when none.
bool ReadInteger(const std::string& text, size_t& pos, long& value) {
  const char* begin = text.c_str() + pos;
  char* end = nullptr;
  value = std::strtol(begin, &end, 10);
  if (end == begin) return false;
  // strtol accepts "+" or "-" alone as no number: end stays at begin then.
  pos += static_cast<size_t>(end - begin);
  return true;
}

// Integers each followed by one separator (white space before it skipped),
// kept within [low, high], sorted, unique, joined by ",".
std::string NumberList(const std::string& text, long low, long high) {
  std::set<long> kept;
  size_t pos = 0;
  while (pos < text.size()) {
    long value = 0;
    if (!ReadInteger(text, pos, value)) break;
    if (value >= low && value <= high) kept.insert(value);
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos < text.size()) ++pos;  // the separator
  }
  std::string out;
  for (long value : kept) out += (out.empty() ? "" : ",") + std::to_string(value);
  return out;
}

}  // namespace

void KScheduleDefinition::ConvertTevstarttimeToCronSpec(const std::string& startTime, std::string& out) {
  out.clear();
  const size_t colon = startTime.find(':');
  if (colon == std::string::npos || colon == 0) return;
  size_t end = colon + 1;
  while (end < startTime.size() && std::isdigit(static_cast<unsigned char>(startTime[end]))) ++end;
  if (end == colon + 1) return;
  out = startTime.substr(colon + 1, end - colon - 1) + " " + startTime.substr(0, colon);
}

void KScheduleDefinition::ConvertTevminutesToCronMinutes(const std::string& list, std::string& out) {
  out = NumberList(list, 0, 59);
}

void KScheduleDefinition::ConvertTevhoursToCronHours(const std::string& list, const std::string& startMinute,
                                                     std::string& out) {
  size_t pos = 0;
  long minute = 0;
  if (!ReadInteger(startMinute, pos, minute) || minute < 0 || minute > 59) return;
  out = std::to_string(minute) + " " + NumberList(list, 0, 23);
}

void KScheduleDefinition::ConvertTevmonthdaysToCronMonthdays(const std::string& list, std::string& out) {
  out = NumberList(list, 1, 31);
}

void KScheduleDefinition::ConvertTevweekdaysToCronWeekdays(const std::string& list, std::string& out) {
  out = NumberList(list, 0, 6);
}

bool KScheduleDefinition::Deserialize(const KNode& node) {
  if (node.mType != "job") return false;
  mValid = true;
  mSchedule.clear();
  mUrgency = Kchedule::kUrgencyScheduled;
  mRestore = false;

  std::string mode;
  KConfigManager::_Get("mode", mode);
  std::string type = "sync";
  Scalar(node, "type", type);
  if (mode == "restore" || type == "RemoveCache" || type == "MoveCache") {
    mRestore = mode == "restore";
    mUrgency = mRestore ? Kchedule::kUrgencyImmediate : Kchedule::kUrgencyMaintenance;
    return true;
  }

  const KNode* schedule = nullptr;
  for (const auto& child : node.mChildren)
    if (child.second && child.second->mType == "schedule") {
      schedule = child.second;
      break;
    }
  if (!schedule) return true;

  std::string value;
  if (Scalar(*schedule, "urgency", value) && value == "immediate") {
    mUrgency = Kchedule::kUrgencyImmediate;
    return true;
  }
  std::string text;
  if (Scalar(*schedule, "starttime", value)) ConvertTevstarttimeToCronSpec(value, text);
  long interval = -1;
  if (Scalar(*schedule, "interval", value)) {
    size_t pos = 0;
    if (!ReadInteger(value, pos, interval)) interval = -1;
  }
  std::string list, minute, column;
  switch (interval) {
    case 0:
      if (!text.empty()) text += " * * *";
      break;
    case 1:
      if (!text.empty() && Scalar(*schedule, "daysofweek", list)) {
        ConvertTevweekdaysToCronWeekdays(list, column);
        text += " * * " + column;
      }
      break;
    case 2:
      if (!text.empty() && Scalar(*schedule, "daysofmonth", list)) {
        ConvertTevmonthdaysToCronMonthdays(list, column);
        text += " " + column + " * *";
      }
      break;
    case 3:
      if (Scalar(*schedule, "hoursofday", list) && Scalar(*schedule, "startminute", minute))
        ConvertTevhoursToCronHours(list, minute, text);
      if (!text.empty()) text += " * * *";
      break;
    case 4:
      if (Scalar(*schedule, "minutesofhour", list)) ConvertTevminutesToCronMinutes(list, text);
      if (!text.empty()) text += " * * * *";
      break;
    default:
      break;
  }
  mSchedule = text;
  return true;
}
