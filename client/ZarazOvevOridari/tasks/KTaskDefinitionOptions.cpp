#include "ZarazOvevOridari/tasks/KTaskDefinitionOptions.h"

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kExcludeRecord = "src_exclude";
const char* const kIncludeRecord = "src_include";
const char* const kThrottleRecord = "network_throttle";
const char* const kIntervalRecords[] = {"manifest_slave_meta_interval", "manifest_check_hash_interval"};
const char* const kThrottleOption = "throttle_network";
const char* const kOpenLoopOption = "throttle_network_open_loop_ms";

const std::pair<const char*, const char*> kExcludeNames[] = {{"file", "exclude_files"},
                                                             {"directory", "exclude_directories"},
                                                             {"error", "exclude_errors"},
                                                             {"path", "exclude_paths"}};
const std::pair<const char*, const char*> kIncludeNames[] = {
    {"file", "include_files"}, {"directory", "include_directories"}, {"path", "include_paths"}};

// The day table of the throttle schedules, indexed by day number.
const char* const* WeekAbbr() {
  static const char* const kWeekAbbr[7] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
  return kWeekAbbr;
}

template <size_t N>
void AppendMapped(const KTaskValues& values, const std::pair<const char*, const char*> (&names)[N],
                  Kchedule::PiecemealCommand& command) {
  for (const auto& pair : values) {
    std::string name = pair.first;
    for (const auto& entry : names)
      if (pair.first == entry.first) name = entry.second;
    command.Append(name, pair.second, true);
  }
}

const KNode* FirstChildOfType(const KNode& node, const char* type) {
  for (const auto& child : node.mChildren)
    if (child.second && child.second->mType == type) return child.second;
  return nullptr;
}

std::string WithoutWhiteSpace(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') out += c;
  return out;
}

// Items of a comma-separated list; runs of commas count as one, a leading or
// trailing comma gives an empty item.
std::list<std::string> DayItems(const std::string& days) {
  std::list<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = days.find(',', start);
    items.push_back(days.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = days.find_first_not_of(',', comma);
    if (start == std::string::npos) {
      items.push_back("");
      break;
    }
  }
  return items;
}

}  // namespace

void TmpAppendExcludeArgs(const KTaskValues& values, Kchedule::PiecemealCommand& command) {
  AppendMapped(values, kExcludeNames, command);
}

void TmpAppendIncludeArgs(const KTaskValues& values, Kchedule::PiecemealCommand& command) {
  AppendMapped(values, kIncludeNames, command);
}

void TmpProcessExcludeArgs(const KNode& taskNode, KTaskDefinition& task) {
  const std::string type = ktaskdef::Text(&taskNode, "type");
  if (type == "klocal" || type == "knetwork") return;
  if (const KNode* record = FirstChildOfType(taskNode, kExcludeRecord))
    TmpAppendExcludeArgs(record->mScalarValues, task.mCommand);

  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes(kExcludeRecord, ids);
  if (ids.empty()) return;
  KConfigManager::Pairs values;
  if (KConfigManager::_GetNodeScalarValues({ids.front()}, values)) TmpAppendExcludeArgs(values, task.mCommand);
}

void TmpProcessIncludeArgs(const KNode& taskNode, KTaskDefinition& task) {
  const KNode* record = FirstChildOfType(taskNode, kIncludeRecord);
  if (!record) return;
  task.mCommand.Append("exclude_paths", "*", true);
  task.mCommand.Append("include_directories", "*", true);
  TmpAppendIncludeArgs(record->mScalarValues, task.mCommand);
}

bool KTaskDefinition::AddNetworkThrottleSettings(const KNode& job, const KNode& taskNode, KTaskDefinition& task) {
  if (ktaskdef::Text(&taskNode, "copy_type") == "localcopy") return false;
  std::string burstRate, burstTime, openLoop;
  ktaskdef::GetZadazavArgValue("nw_throttle_burst_rate", &job, &taskNode, "", burstRate);
  ktaskdef::GetZadazavArgValue("nw_throttle_burst_time", &job, &taskNode, "", burstTime);
  ktaskdef::GetZadazavArgValue(kOpenLoopOption, &job, &taskNode, "", openLoop);

  bool appended = false;
  for (const auto& child : job.mChildren) {
    const KNode* record = child.second;
    if (!record || record->mType != kThrottleRecord) continue;
    std::string period;
    std::string rate;
    if (ktaskdef::Get(record, "rate", rate)) period = " rate=" + rate;
    if (!burstRate.empty()) period += " ,burst_rate=" + burstRate;
    if (!burstTime.empty()) period += " ,burst_time=" + burstTime;
    // Each record stands alone: one without its own times or days gives no period.
    const std::string start = ktaskdef::Text(record, "start");
    const std::string end = ktaskdef::Text(record, "end");
    const std::string days = WithoutWhiteSpace(ktaskdef::Text(record, "daysofweek"));
    if (days.empty() || start.empty() || end.empty()) continue;
    for (const std::string& item : DayItems(days)) {
      const int day = KUtilities::KStringToInt(item);
      if (day < 0 || day > 6) continue;
      const int endDay = end == "00:00" ? (day + 1) % 7 : day;
      task.mCommand.Append(kThrottleOption,
                           period + " ,start=" + WeekAbbr()[day] + start + " ,end=" + WeekAbbr()[endDay] + end, true);
      appended = true;
    }
  }
  if (appended && !openLoop.empty()) task.mCommand.Append(kOpenLoopOption, openLoop, false);
  return appended;
}

bool KTaskDefinition::AddManifestIntervalSettings(const KNode& job, const KNode&, KTaskDefinition& task) {
  bool found = false;
  for (const auto& child : job.mChildren) {
    const KNode* record = child.second;
    if (!record) continue;
    for (const char* type : kIntervalRecords) {
      if (record->mType != type) continue;
      std::string joined;
      for (const auto& pair : record->mScalarValues) {
        if (!joined.empty()) joined += ',';
        joined += pair.first + "=" + pair.second;
      }
      task.mCommand.Append(type, joined, true);
      found = true;
    }
  }
  return found;
}
