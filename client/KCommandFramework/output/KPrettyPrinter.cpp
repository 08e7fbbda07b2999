#include "KCommandFramework/output/KPrettyPrinter.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "platform/text/KTextUtilities.h"

namespace {

// Appends `digits` (plain decimal, no sign) with "," between groups of three,
// as the ui_facet punctuation prints them.
void AppendGrouped(std::string& out, const char* digits, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (i != 0 && (length - i) % 3 == 0) out += ',';
    out += digits[i];
  }
}

// A whole count grouped by threes, followed by `unit`.
void WholeWithUnit(std::string& out, uint64_t count, const char* unit) {
  char digits[32];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, count);
  out.clear();
  AppendGrouped(out, digits, static_cast<size_t>(end.ptr - digits));
  out += unit;
}

// A fixed-point value with two decimals, its whole part grouped by threes,
// followed by `unit`: the text a stream with the ui_facet punctuation,
// std::fixed and precision 2 writes, without building a stream per value.
void FixedWithUnit(std::string& out, double value, const char* unit) {
  // Independent of the C locale, like the classic locale the stream used.
  char digits[400];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
  const size_t length = static_cast<size_t>(end.ptr - digits);
  const char* point = static_cast<const char*>(std::memchr(digits, '.', length));
  const size_t whole = point ? static_cast<size_t>(point - digits) : length;
  out.clear();
  AppendGrouped(out, digits, whole);
  out.append(digits + whole, length - whole);
  out += unit;
}

void AddUnit(std::string& out, uint64_t count, const char* singular, const char* plural) {
  out += std::to_string(count);
  out += count == 1 ? singular : plural;
}

}  // namespace

void KPrettyPrinter::_Beautify(KTaskStatType type, const std::string& value, std::string& out) {
  switch (type) {
    case kStatCount:
    case kStatInteger:
      out = KUtilities::KLLToString(KUtilities::KStringToLL(value));
      return;
    case kStatTimestamp:
      _PrettyPrintDate(KUtilities::KStringToLL(value), out);
      return;
    case kStatDuration:
      _PrettyPrintDuration(static_cast<uint64_t>(KUtilities::KStringToLL(value)), out);
      return;
    case kStatBytes:
      _PrettyPrintBytes(static_cast<uint64_t>(KUtilities::KStringToLL(value)), out);
      return;
    case kStatBytesPerSecond:
      _PrettyPrintBPS(static_cast<uint64_t>(KUtilities::KStringToLL(value)), out);
      return;
    case kStatPercentage: {
      int percent = KUtilities::KStringToInt(value);
      if (percent < 0) percent = 0;
      if (percent > 100) percent = 100;
      out = std::to_string(percent) + "%";
      return;
    }
    case kStatBoolean:
      _PrettyPrintBoolean(value != "0", out);
      return;
    case kStatPassword:
      out = kMasked;
      return;
    default:
      out = value;
      return;
  }
}

void KPrettyPrinter::_PrettyPrintDate(int64_t seconds, std::string& out) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm local;
  char buffer[64];
  if (localtime_r(&when, &local) == nullptr || asctime_r(&local, buffer) == nullptr) {
    out.clear();
    return;
  }
  out = buffer;
  if (!out.empty() && out.back() == '\n') out.pop_back();
}

void KPrettyPrinter::_PrettyPrintDuration(uint64_t seconds, std::string& out) {
  out.clear();
  uint64_t s = seconds;
  if (s == 0) {
    out = "0 sec";
    return;
  }
  if (s > 86400) {
    AddUnit(out, s / 86400, " day ", " days ");
    s %= 86400;
  }
  if (s > 3600) {
    AddUnit(out, s / 3600, " hour ", " hours ");
    s %= 3600;
  }
  if (s > 60) {
    AddUnit(out, s / 60, " min ", " mins ");
    s %= 60;
  }
  if (s > 1) {
    out += std::to_string(s) + " secs";
  } else if (s == 1) {
    out += "1 sec";
  }
}

void KPrettyPrinter::_PrettyPrintBytes(uint64_t bytes, std::string& out) {
  if (bytes > 2147483648ULL) {
    FixedWithUnit(out, static_cast<double>(bytes) / 1073741824.0, " GBytes");
  } else if (bytes > 2097152ULL) {
    FixedWithUnit(out, static_cast<double>(bytes) / 1048576.0, " MBytes");
  } else if (bytes > 2048ULL) {
    FixedWithUnit(out, static_cast<double>(bytes) / 1024.0, " KBytes");
  } else {
    WholeWithUnit(out, bytes, " Bytes");
  }
}

void KPrettyPrinter::_PrettyPrintBPS(uint64_t bytesPerSecond, std::string& out) {
  const uint64_t bits = bytesPerSecond * 8;
  if (bits > 2000000000ULL) {
    FixedWithUnit(out, static_cast<double>(bits) / 1000000000.0, " Gbit/sec");
  } else if (bits > 2000000ULL) {
    FixedWithUnit(out, static_cast<double>(bits) / 1000000.0, " Mbit/sec");
  } else if (bits > 2000ULL) {
    FixedWithUnit(out, static_cast<double>(bits) / 1000.0, " kbit/sec");
  } else {
    WholeWithUnit(out, bits, " bit/sec");
  }
}

void KPrettyPrinter::_PrettyPrintBoolean(bool value, std::string& out) { out = value ? "true" : "false"; }
