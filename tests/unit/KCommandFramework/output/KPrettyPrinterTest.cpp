// Display texts of statistic values: one table of values and the texts a
// person reads, by type.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "KCommandFramework/output/KPrettyPrinter.h"

namespace {

struct DisplayCase {
  KTaskStatType type;
  const char* value;
  const char* shown;
};

const DisplayCase kCases[] = {
    // durations
    {kStatDuration, "0", "0 sec"},
    {kStatDuration, "1", "1 sec"},
    {kStatDuration, "2", "2 secs"},
    {kStatDuration, "59", "59 secs"},
    {kStatDuration, "60", "60 secs"},
    {kStatDuration, "61", "1 min 1 sec"},
    {kStatDuration, "3600", "60 mins "},
    {kStatDuration, "3661", "1 hour 1 min 1 sec"},
    {kStatDuration, "7200", "2 hours "},
    {kStatDuration, "86400", "24 hours "},
    {kStatDuration, "90061", "1 day 1 hour 1 min 1 sec"},
    {kStatDuration, "172800", "2 days "},
    {kStatDuration, "172862", "2 days 1 min 2 secs"},
    {kStatDuration, "abc", "0 sec"},
    // sizes (units 1024 apart, from just above two of a unit)
    {kStatBytes, "0", "0 Bytes"},
    {kStatBytes, "1500", "1,500 Bytes"},
    {kStatBytes, "2048", "2,048 Bytes"},
    {kStatBytes, "2049", "2.00 KBytes"},
    {kStatBytes, "2097152", "2,048.00 KBytes"},
    {kStatBytes, "3145728", "3.00 MBytes"},
    {kStatBytes, "2147483648", "2,048.00 MBytes"},
    {kStatBytes, "1099511627776", "1,024.00 GBytes"},
    {kStatBytes, "1125899906842624", "1,048,576.00 GBytes"},
    // rates: bytes per second shown as bits, 1000 apart
    {kStatBytesPerSecond, "100", "800 bit/sec"},
    {kStatBytesPerSecond, "250", "2,000 bit/sec"},
    {kStatBytesPerSecond, "251", "2.01 kbit/sec"},
    {kStatBytesPerSecond, "125000", "1,000.00 kbit/sec"},
    {kStatBytesPerSecond, "250000", "2,000.00 kbit/sec"},
    {kStatBytesPerSecond, "1000000", "8.00 Mbit/sec"},
    {kStatBytesPerSecond, "1000000000", "8.00 Gbit/sec"},
    // percentages
    {kStatPercentage, "55", "55%"},
    {kStatPercentage, "150", "100%"},
    {kStatPercentage, "-5", "0%"},
    {kStatPercentage, "55.7", "55%"},
    {kStatPercentage, "x", "0%"},
    // booleans: everything but "0" is true
    {kStatBoolean, "0", "false"},
    {kStatBoolean, "1", "true"},
    {kStatBoolean, "false", "true"},
    {kStatBoolean, "", "true"},
    // numbers in plain decimal
    {kStatCount, "007", "7"},
    {kStatCount, "42abc", "42"},
    {kStatCount, "abc", "0"},
    {kStatInteger, "-1234567", "-1234567"},
    // text as it is; passwords never
    {kStatString, "as it is", "as it is"},
    {static_cast<KTaskStatType>(42), "other type", "other type"},
    {kStatPassword, "hunter2", "XXX"},
    {kStatPassword, "", "XXX"},
};

TEST(DisplayFormat, Table) {
  for (const DisplayCase& c : kCases) {
    std::string out = "previous";
    KPrettyPrinter::_Beautify(c.type, c.value, out);
    EXPECT_EQ(out, c.shown) << "type " << c.type << " value \"" << c.value << "\"";
  }
}

TEST(DisplayFormat, DatesInLocalTime) {
  const time_t when = 1425564429;
  struct tm local;
  localtime_r(&when, &local);
  char expected[64];
  strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y", &local);
  std::string out;
  KPrettyPrinter::_Beautify(kStatTimestamp, "1425564429", out);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.find('\n'), std::string::npos);
}

// Grouping comes from the stream's own facet, whatever the global locale says.
TEST(DisplayFormat, FacetGroupsByThrees) {
  std::ostringstream stream;
  stream.imbue(std::locale(std::locale::classic(), new ui_facet(0)));
  stream << 1234567890123LL << ' ' << std::fixed << std::setprecision(2) << 1234567.891;
  EXPECT_EQ(stream.str(), "1,234,567,890,123 1,234,567.89");
}

// Byte counts and bit rates are written by hand, not through a stream: the
// text must stay the one a stream with the ui_facet punctuation writes, at
// every unit boundary, at halfway cents and across the whole range.
// The stream form: above each limit (largest first) the amount divided by
// its divisor with two decimals, else the whole amount; grouped by threes.
struct StreamScale {
  uint64_t limits[3];
  double divisors[3];
  const char* units[4];  // one per limit, then the unit of the whole amount
};

const StreamScale kByteScale = {{2147483648ULL, 2097152ULL, 2048ULL},
                                {1073741824.0, 1048576.0, 1024.0},
                                {" GBytes", " MBytes", " KBytes", " Bytes"}};
const StreamScale kBitScale = {{2000000000ULL, 2000000ULL, 2000ULL},
                               {1000000000.0, 1000000.0, 1000.0},
                               {" Gbit/sec", " Mbit/sec", " kbit/sec", " bit/sec"}};

std::string StreamForm(uint64_t amount, const StreamScale& scale) {
  std::ostringstream stream;
  stream.imbue(std::locale(std::locale::classic(), new ui_facet(0)));
  stream << std::fixed << std::setprecision(2);
  for (int i = 0; i < 3; ++i)
    if (amount > scale.limits[i]) {
      stream << static_cast<double>(amount) / scale.divisors[i] << scale.units[i];
      return stream.str();
    }
  stream << amount << scale.units[3];
  return stream.str();
}

TEST(DisplayFormat, SizesAndRatesMatchTheStreamForm) {
  std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX / 8, UINT64_MAX / 8 + 1};
  // every unit boundary and its neighbours
  for (uint64_t edge : {2048ULL, 2097152ULL, 2147483648ULL, 250ULL, 250000ULL, 250000000ULL})
    for (uint64_t delta = 0; delta < 8; ++delta) {
      values.push_back(edge + delta);
      values.push_back(edge - delta);
    }
  // halfway cents: 1024 * n + 5 * 1024 / 1000 and the like land on ties
  for (uint64_t n = 2048; n < 40000; ++n) values.push_back(n);
  for (uint64_t n = 1; n < 4000; ++n) values.push_back(n * 10485ULL + 5);
  // every magnitude, from a fixed-seed generator
  uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    values.push_back(state >> (i % 64));
  }
  for (uint64_t value : values) {
    std::string out = "previous";
    KPrettyPrinter::_PrettyPrintBytes(value, out);
    ASSERT_EQ(out, StreamForm(value, kByteScale)) << value << " bytes";
    KPrettyPrinter::_PrettyPrintBPS(value, out);
    ASSERT_EQ(out, StreamForm(value * 8, kBitScale)) << value << " bytes/s";
  }
}

}  // namespace
