// Display texts of statistic values by their KTaskStatType: local dates,
// durations in days/hours/mins/secs, byte counts and bit rates with a unit
// chosen by size (thousands grouped with ","), percentages, booleans.
// Password values are never shown: they display as "XXX", as in events.
#pragma once
#include <cstdint>
#include <locale>
#include <string>

#include "KCommandFramework/events/KEventTypes.h"

class KPrettyPrinter {
 public:
  // Replaces `out` with the display text of `value` read as `type`.
  static void _Beautify(KTaskStatType type, const std::string& value, std::string& out);
  // asctime form of the local time without the line feed
  // ("Thu Jan  1 00:00:00 1970").
  static void _PrettyPrintDate(int64_t seconds, std::string& out);
  // "0 sec", "1 sec", "2 secs", "1 min 1 sec", "2 hours ", "1 day 1 hour 1 min 1 sec" ...
  static void _PrettyPrintDuration(uint64_t seconds, std::string& out);
  // "1,500 Bytes", "2.00 KBytes", "3.00 MBytes", "1,024.00 GBytes" (1024 apart).
  static void _PrettyPrintBytes(uint64_t bytes, std::string& out);
  // Bytes per second as bits: "800 bit/sec", "2.01 kbit/sec", "8.00 Mbit/sec" (1000 apart).
  static void _PrettyPrintBPS(uint64_t bytesPerSecond, std::string& out);
  static void _PrettyPrintBoolean(bool value, std::string& out);

  // The masked display of a password value.
  static constexpr const char* kMasked = "XXX";
};

// Number punctuation of the display texts: "," between groups of three digits.
class ui_facet : public std::numpunct<char> {
 public:
  explicit ui_facet(size_t refs = 0) : std::numpunct<char>(refs) {}

 protected:
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\003"; }
};
