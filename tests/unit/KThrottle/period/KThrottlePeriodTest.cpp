// Quantities, rate parameters, times of day and whole period texts: what is
// read, what is refused with which message, and the printed forms.
#include <gtest/gtest.h>

#include <sstream>

#include "KThrottle/period/KThrottlePeriod.h"

namespace {

// Checks the readers and printers a throttle period is built from, starting with the smallest.
// string_to_quantity reads numbers with suffixes, KThrottleParameters does the burst arithmetic,
// KThrottlePeriodTime reads a time with or without a weekday, and KThrottlePeriodSpec combines
// them from one text of key=value parts. Readers return false and give a message when they refuse.
// The message texts are compared in full, so a change of wording has to be made here too.
TEST(ThrottleQuantity, ReadsCountsAndDurations) {
  struct Case {
    const char* text;
    // The kind decides what a bare number and a suffix mean. A bare duration is in seconds, so
    // "10" gives 10000 ms. The letter m stands for a million in both kinds: "10m" as a duration is
    // 10000000 ms, not ten minutes. Only counts take k and g here, only durations ms and s.
    string_to_quantity_kind kind;
    bool ok;
    // The number's prefix picks the base: 0x10 is 16 and 010 is octal 8, so a leading zero changes
    // the value.
    uint64_t value;    // when ok
    const char* error; // when not
  } cases[] = {
      {"16", QUANTITY_COUNT, true, 16, ""},
      {"0x10", QUANTITY_COUNT, true, 16, ""},
      {"010", QUANTITY_COUNT, true, 8, ""},
      {"1M", QUANTITY_COUNT, true, 1000000, ""},
      {"2k", QUANTITY_COUNT, true, 2000, ""},
      {"3g", QUANTITY_COUNT, true, 3000000000ull, ""},
      {"10", QUANTITY_MILLISECONDS, true, 10000, ""},
      {"10ms", QUANTITY_MILLISECONDS, true, 10, ""},
      {"10MS", QUANTITY_MILLISECONDS, true, 10, ""},
      {"10s", QUANTITY_MILLISECONDS, true, 10000, ""},
      {"10m", QUANTITY_MILLISECONDS, true, 10000000, ""},
      {"", QUANTITY_COUNT, false, 0, "No input"},
      {"10ms", QUANTITY_COUNT, false, 0, "Unrecognized suffix \"ms\" in \"10ms\""},
      {"10s", QUANTITY_COUNT, false, 0, "Unrecognized suffix \"s\" in \"10s\""},
      {"1 k", QUANTITY_COUNT, false, 0, "Unrecognized suffix \" k\" in \"1 k\""},
      {"abc", QUANTITY_COUNT, false, 0, "Unrecognized suffix \"abc\" in \"abc\""},
      {"99999999999999999999", QUANTITY_COUNT, false, 0,
       "Can't parse \"99999999999999999999\": Numerical result out of range"},
      // Fits 64 bits alone, not after its suffix: refused, never wrapped.
      {"18446744073709551g", QUANTITY_COUNT, false, 0,
       "Can't parse \"18446744073709551g\": Numerical result out of range"},
      {"18446744073709552", QUANTITY_MILLISECONDS, false, 0,
       "Can't parse \"18446744073709552\": Numerical result out of range"},
  };
  for (const Case& c : cases) {
    // A marker value that shows a refused text leaves the output unwritten. The overflow test
    // includes the multiplier: 18446744073709552 seconds would be 18446744073709552000 ms, just
    // above the 64-bit limit of 18446744073709551615.
    uint64_t value = 77;
    std::ostringstream err;
    EXPECT_EQ(string_to_quantity(c.text, c.kind, value, err), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 77u) << c.text;
    EXPECT_EQ(err.str(), c.error) << c.text;
  }
}

TEST(ThrottleQuantity, PrintedForms) {
  // A letter is used only when the value divides evenly, so no digits are lost: 1500 stays 1500
  // while 2000 becomes 2k.
  const std::pair<uint64_t, const char*> counts[] = {
      {2000, "2k"}, {1000, "1000"}, {1000000, "1000k"}, {2000000, "2m"}, {1000000000, "1000m"},
      {3000000000ull, "3g"}, {1500, "1500"}, {0, "0"}};
  for (const auto& c : counts) EXPECT_EQ(quantity_to_string(c.first), c.second);
  // Durations are printed with their unit, because a bare number would be read back as seconds.
  EXPECT_EQ(milliseconds_to_string(2000), "2s");
  EXPECT_EQ(milliseconds_to_string(1000), "1000ms");
  EXPECT_EQ(milliseconds_to_string(5), "5ms");
}

TEST(ThrottleParameters, BurstCountAndConform) {
  KThrottlePeriodSpec spec;
  ASSERT_TRUE(spec.Parse("rate=1m,burst_rate=2m,burst_time=1ms,start=08:00,end=12:00", nullptr));
  KThrottleParameters p = spec.GetParameters();
  // 2000000 per second for 1 ms gives 2000.
  EXPECT_EQ(p.GetMaxBurstCount(), 2000u);
  std::ostringstream err;
  // 8192 bytes at 2m/s need 4.096 ms: raised to 5.
  EXPECT_TRUE(p.Conform(8192, 0, err));
  EXPECT_EQ(err.str(), " burst_time increased from 1 to 5 to accomodate 8192 byte / 0 ms burst");
  EXPECT_EQ(p.GetMaxBurstTimeMilliseconds(), 5u);
  std::ostringstream again;
  // The burst time now suffices, so a second call changes nothing, reports nothing and returns
  // false. A true result means that the value was raised.
  EXPECT_FALSE(p.Conform(8192, 0, again));
  EXPECT_EQ(again.str(), "");
  // The initial-burst milliseconds win when longer.
  EXPECT_TRUE(p.Conform(8192, 250, again));
  EXPECT_EQ(p.GetMaxBurstTimeMilliseconds(), 250u);
}

TEST(ThrottleParameters, HugeBurstSaturatesInsteadOfWrapping) {
  KThrottlePeriodSpec spec;
  // 10^10 per second for 10^15 ms would be 10^22 units, far above the 64-bit limit of about 1.8 *
  // 10^19.
  ASSERT_TRUE(spec.Parse("rate=1g,burst_rate=10g,burst_time=1000000000000000ms,start=1:00,end=2:00", nullptr));
  EXPECT_EQ(spec.GetParameters().GetMaxBurstCount(), UINT64_MAX);
}

TEST(ThrottlePeriodTime, FormatsAndMessages) {
  struct Case {
    const char* text;
    bool ok;
    bool weekday;
    // Without a weekday the seconds count from midnight, with one from Sunday 00:00. Mon 20:00 is
    // therefore 24 + 20 = 44 hours, and Sun 00:00 is 0.
    int64_t secs;
    const char* printed;  // or the message
  } cases[] = {
      {"08:00", true, false, 8 * 3600, "08:00:00"},
      {"08:00:30", true, false, 8 * 3600 + 30, "08:00:30"},
      {"8:00 PM", true, false, 20 * 3600, "20:00:00"},
      {"Mon 20:00", true, true, (24 + 20) * 3600, "Mon 20:00:00"},
      {"Sun 00:00", true, true, 0, "Sun 00:00:00"},
      {"Friday 6:30 am", true, true, (5 * 24 + 6) * 3600 + 1800, "Fri 06:30:00"},
      {"Mon", false, false, 0, "Time \"Mon\" not in an expected format"},
      {"25:00", false, false, 0, "Time \"25:00\" not in an expected format"},
      {"08:00:00 extra", false, false, 0, "Time has unrecognized trailing text \" extra\""},
  };
  for (const Case& c : cases) {
    KThrottlePeriodTime t;
    std::ostringstream err, printed;
    EXPECT_EQ(t.Parse(c.text, err), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(err.str(), c.printed) << c.text;
      // A time whose text was refused is still printable, as "invalid".
      printed << t;
      EXPECT_EQ(printed.str(), "invalid");
      continue;
    }
    EXPECT_EQ(t.GetHasDayOfWeek(), c.weekday) << c.text;
    EXPECT_EQ(t.GetSecs(), c.secs) << c.text;
    printed << t;
    EXPECT_EQ(printed.str(), c.printed) << c.text;
  }
  KThrottlePeriodTime a, b;
  std::ostringstream ignore;
  ASSERT_TRUE(a.Parse("20:00", ignore) && b.Parse("8:00 PM", ignore));
  EXPECT_TRUE(a == b);
  // Sunday is day 0, so "Sun 20:00" and "20:00" both hold 72000 seconds. Equality must look at the
  // weekday flag as well, or a weekly time would pass for a daily one.
  ASSERT_TRUE(b.Parse("Sun 20:00", ignore));
  EXPECT_FALSE(a == b);
}

TEST(ThrottlePeriodSpec, ParseTexts) {
  struct Case {
    // Spaces around keys and values are dropped, but one inside a value is not, so "1 k" is
    // refused. A rate of 0 counts as missing. The largest rate taken is the largest that still
    // fits 64 bits when multiplied by a million: 18446744073709 gives 18446744073709000000, while
    // one more goes past the limit.
    const char* text;
    bool ok;
    const char* expect;  // printed period, or the error text
  } cases[] = {
      {"rate=1m, burst_rate=4m, burst_time=10s, start=Mon 08:00, end=Fri 18:00", true,
       "rate=1000k, burst_rate=4m, burst_time=10s, from=Mon 08:00:00, to=Fri 18:00:00"},
      {"rate=1k,burst_rate = 2k,burst_time=1,start=08:00,end=12:00,", true,
       "rate=1000, burst_rate=2k, burst_time=1000ms, from=08:00:00, to=12:00:00"},
      // A later entry replaces an earlier one.
      {"rate=5,rate=6,burst_rate=9,burst_time=2s,start=1:00,end=2:00", true,
       "rate=6, burst_rate=9, burst_time=2s, from=01:00:00, to=02:00:00"},
      // Parts with nothing in them are parts not given, as the daemon writes them.
      {" rate=10m ,burst_rate=20m ,burst_time=1s ,start=08:00 ,end=12:00 ,count= , ,", true,
       "rate=10m, burst_rate=20m, burst_time=1000ms, from=08:00:00, to=12:00:00"},
      // A daemon text naming only a rate: the parts written empty take their
      // neutral values (bursts at the rate, the shortest burst, all day).
      {" rate=10m ,burst_rate= ,burst_time= ,start= ,end=", true,
       "rate=10m, burst_rate=10m, burst_time=1ms, from=00:00:00, to=00:00:00"},
      {" rate=10m ,burst_rate=20m ,burst_time= ,start=Mon 08:00 ,end=", false,
       "start \"Mon 08:00:00\" has day, end \"00:00:00\" does not in "
       "\" rate=10m ,burst_rate=20m ,burst_time= ,start=Mon 08:00 ,end=\""},
      // A part left out (not written at all) is still missing.
      {"rate=10m", false, "missing burst_rate burst_time no start no end in \"rate=10m\""},
      {"rate=0", false, "missing rate burst_rate burst_time no start no end in \"rate=0\""},
      {"", false, "missing rate burst_rate burst_time no start no end in \"\""},
      {"rate=1,burst_rate=1,burst_time=1,start=Mon 08:00,end=09:00", false,
       "start \"Mon 08:00:00\" has day, end \"09:00:00\" does not in "
       "\"rate=1,burst_rate=1,burst_time=1,start=Mon 08:00,end=09:00\""},
      {"rate=1,burst_rate=1,burst_time=1,start=08:00,end=Tue 09:00", false,
       "start \"08:00:00\" does not have day, end \"Tue 09:00:00\" does in "
       "\"rate=1,burst_rate=1,burst_time=1,start=08:00,end=Tue 09:00\""},
      {"rate", false, "No '=' found in \"rate\""},
      {"=5", false, "No key in \"=5\""},
      {"rate=1,speed=2", false, "Unrecognized key \"speed\" in \"rate=1,speed=2\""},
      {"rate=1 k", false, "Unrecognized suffix \" k\" in \"1 k\" in \"rate=1 k\""},
      {"start=25:00", false, "Time \"25:00\" not in an expected format for start key in \"start=25:00\""},
      {"end=Mon", false, "Time \"Mon\" not in an expected format for end key in \"end=Mon\""},
      // What the token buckets need of a usable period.
      {"rate=2m,burst_rate=1m,burst_time=1s,start=1:00,end=2:00", false,
       "burst_rate below rate in \"rate=2m,burst_rate=1m,burst_time=1s,start=1:00,end=2:00\""},
      {"rate=18446744073710,burst_rate=18446744073710,burst_time=1,start=1:00,end=2:00", false,
       "rate too large in \"rate=18446744073710,burst_rate=18446744073710,burst_time=1,start=1:00,end=2:00\""},
      {"rate=18446744073709,burst_rate=18446744073709,burst_time=1,start=1:00,end=2:00", true,
       "rate=18446744073709, burst_rate=18446744073709, burst_time=1000ms, from=01:00:00, to=02:00:00"},
  };
  for (const Case& c : cases) {
    KThrottlePeriodSpec spec;
    // Success leaves the caller's text alone, while a refusal replaces it. Nothing is appended
    // here, unlike in ParsePeriods of the burst-limit configuration.
    std::string error = "previous";
    EXPECT_EQ(spec.Parse(c.text, &error), c.ok) << c.text;
    if (c.ok) {
      std::ostringstream printed;
      printed << spec;
      EXPECT_EQ(printed.str(), c.expect) << c.text;
      EXPECT_EQ(error, "previous");
      EXPECT_TRUE(spec.GetValid());
    } else {
      EXPECT_EQ(error, c.expect) << c.text;
    }
  }
}

// What the window passes at the given rate must be more than the cost of the operation; an equal
// amount is refused. At 8192 per second a window of 1 s passes exactly 8192 and fails, while 2 s
// pass 16384 and are enough. The last case is just inside the rule: a whole day at 1 per second
// gives 86400 against 86399.
TEST(ThrottlePeriodSpec, WindowMustCarryOneLargestOperation) {
  struct Case {
    const char* text;
    uint64_t cost;
    bool ok;
  } cases[] = {
      {"rate=8k,burst_rate=8k,burst_time=2,start=08:00:00,end=08:00:01", 8192, false},  // 1 s < 1.024 s
      {"rate=8192,burst_rate=8192,burst_time=2,start=08:00:00,end=08:00:01", 8192, false},  // exactly one
      {"rate=8192,burst_rate=8192,burst_time=2,start=08:00:00,end=08:00:02", 8192, true},
      {"rate=1,burst_rate=1,burst_time=1,start=08:00:00,end=08:00:01", 1, false},
      {"rate=1,burst_rate=1,burst_time=1,start=08:00:00,end=08:00:02", 1, true},
      {"rate=1,burst_rate=1,burst_time=1,start=08:00,end=08:00", 86399, true},  // a whole day
  };
  for (const Case& c : cases) {
    KThrottlePeriodSpec spec;
    std::string error;
    // The third argument is the cost of the largest operation. The other tests leave it out.
    EXPECT_EQ(spec.Parse(c.text, &error, c.cost), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(error, "period too short for a " + std::to_string(c.cost) + "-unit operation in \"" + c.text + "\"");
    }
  }
}

// An end at or before the start belongs to the next day, or to the next week when weekdays are
// given. Equal times thus give a full day or week and never zero, and Mon 08:00 to Mon 06:00 is a
// week less two hours, 166 hours.
TEST(ThrottlePeriodSpec, WindowLengths) {
  const std::pair<const char*, int64_t> cases[] = {
      {"start=08:00,end=08:00", 86400},
      {"start=Mon 08:00,end=Mon 08:00", 7 * 86400},
      {"start=Mon 08:00,end=Mon 06:00", 6 * 86400 + 22 * 3600},
      {"start=22:00,end=06:00", 8 * 3600},
  };
  for (const auto& c : cases) {
    KThrottlePeriodSpec spec;
    ASSERT_TRUE(spec.Parse(std::string("rate=1,burst_rate=1,burst_time=1,") + c.first, nullptr)) << c.first;
    EXPECT_EQ(spec.GetWindowSeconds(), c.second) << c.first;
  }
}

}  // namespace
