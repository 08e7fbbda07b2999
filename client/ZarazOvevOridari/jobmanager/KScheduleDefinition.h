// A job's schedule as the scheduler takes it: an urgency and a five-column
// text (minute, hour, day of month, month, day of week), read from the
// "schedule" child of the job's "job" node, which holds Tev's form: a start
// time "HH:MM", an interval kind 0-4 and comma-separated lists of weekdays,
// days of the month, hours or minutes.
//
//   interval 0  "M H * * *"        every day at the start time
//   interval 1  "M H * * W,W"      listed weekdays ("daysofweek", 0-6)
//   interval 2  "M H D,D * *"      listed days of the month (1-31)
//   interval 3  "m h,h * * *"      "startminute" of the "hoursofday" (0-23)
//   interval 4  "m,m * * * *"      "minutesofhour" (0-59)
// "urgency" "immediate" gives urgency 2 and no text; a configuration in
// restore mode gives urgency 2 to every job (mRestore set), a "RemoveCache"
// or "MoveCache" job urgency 4. Bad values are dropped, never reported: the
// scheduler refuses a text that is not five columns.
//
// Who calls it: the job manager's scheduler hand-off (filled through
// KConfigManager::_GetNode) and the transient jobs (from their own node).
// Threading: no state beyond its fields; reads "mode" under the store's lock.
#pragma once
#include <string>

#include "KCommandFramework/config/KNodeHelper.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"

class KScheduleDefinition : public KNodeHelper {
 public:
  explicit KScheduleDefinition(const std::string& id) : mId(id) {}

  // False, nothing changed, for a node that is not of type "job".
  bool Deserialize(const KNode& node) override;
  bool Serialize(KNode&) override { return false; }
  std::string GetId() override { return mId; }

  // The conversions of one column each; every one overwrites `out`, except
  // the hour conversion, which leaves it alone for an invalid start minute.
  static void ConvertTevstarttimeToCronSpec(const std::string& startTime, std::string& out);
  static void ConvertTevminutesToCronMinutes(const std::string& list, std::string& out);
  static void ConvertTevhoursToCronHours(const std::string& list, const std::string& startMinute, std::string& out);
  static void ConvertTevmonthdaysToCronMonthdays(const std::string& list, std::string& out);
  static void ConvertTevweekdaysToCronWeekdays(const std::string& list, std::string& out);

  std::string mId;
  Kchedule::Urgency mUrgency = Kchedule::kUrgencyScheduled;
  std::string mSchedule;
  bool mValid = false;
  bool mRestore = false;
};
