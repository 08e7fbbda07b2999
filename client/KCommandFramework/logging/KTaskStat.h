// Task statistics: a running task reports its progress as a list of named,
// typed values, which travel in the pairs of a command object.
//
// Command form of a statistics list: statistic i (from 1) under the keys
// 10*i+1 (name), 10*i+2 (value) and 10*i+3 (type, decimal); so "11", "12",
// "13" for the first, "101", "102", "103" for the tenth. Name and value pairs
// (KUIStatUtils) use 10*i+1 and 10*i+2. Other pairs of the command are left
// alone.
#pragma once
#include <list>
#include <string>
#include <utility>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEventTypes.h"

class KTaskStat {
 public:
  KTaskStat() = default;
  KTaskStat(const std::string& name, const std::string& value, KTaskStatType type)
      : mName(name), mValue(value), mType(type) {}
  KTaskStat(const KTaskStat&) = default;
  KTaskStat& operator=(const KTaskStat&) = default;
  ~KTaskStat() = default;

  bool operator==(const KTaskStat& other) const {
    return mName == other.mName && mValue == other.mValue && mType == other.mType;
  }

  std::string mName;
  std::string mValue;
  KTaskStatType mType = kStatString;
};

class KTaskUtils {
 public:
  // Inserts three pairs per statistic; pairs already there stay.
  static void PackTaskStats(const std::list<KTaskStat>& stats, KCommandObject::DataMap& data);
  // Appends the statistics found, ordered by their number; missing parts keep
  // the defaults (empty name and value, type 5); of a key given twice the
  // later pair wins.
  static void UnpackTaskStats(const KCommandObject::DataMap& data, std::list<KTaskStat>& stats);
};

class KUIStatUtils {
 public:
  using Pair = std::pair<std::string, std::string>;
  static void PackStats(const std::list<Pair>& stats, KCommandObject::DataMap& data);
  static void UnpackStats(const KCommandObject::DataMap& data, std::list<Pair>& stats);
};

// Names of the codes of a sync run's status reports.
class KZadAzavStatus {
 public:
  // "0".."3": "start", "progress", "complete", "pending"; else empty.
  static std::string _GetModeAsString(const std::string& mode);
  // "sync" "0", "restore" "1", anything else "0".
  static std::string _GetTypeEnumValueAsString(const std::string& type);
  // "0".."2": "ok", "error", "canceled"; else empty.
  static std::string _GetStatusAsString(const std::string& status);
};
