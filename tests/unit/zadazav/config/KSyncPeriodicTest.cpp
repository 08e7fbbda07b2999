// Periodic values: the table of their texts and which paths a value matches.
#include <string>

#include <gtest/gtest.h>

#include "zadazav/config/KSyncPeriodic.h"

namespace {

TEST(SyncPeriodic, ParseTable) {
  struct Case {
    const char* text;
    bool valid;
    const char* form;  // ToString
  } cases[] = {
      {"7", true, "interval = 7"},
      {" interval = 7 , blackout = 2 , no_randomize ", true, "interval = 7, blackout = 2, no_randomize"},
      {"no_randomize,blackout=3,interval=9", true, "interval = 9, blackout = 3, no_randomize"},
      {"7,no_randomize,randomize", true, "interval = 7"},
      {"007", true, "interval = 7"},
      {"4294967295", true, "interval = 4294967295"},
      {"4294967296", false, "invalid"},
      {"", false, "invalid"},
      {" \t ", false, "invalid"},
      {"blackout=2", false, "invalid"},
      {"0", false, "invalid"},
      {"Interval=7", false, "invalid"},
      {"7,", false, "invalid"},
      {",7", false, "invalid"},
      {"7;blackout=1", false, "invalid"},
      {"7 blackout=1", false, "invalid"},
      {"interval=", false, "invalid"},
      {"interval7", false, "invalid"},
      {"+7", false, "invalid"},
      {"0x7", false, "invalid"},
      {"7,\xff", false, "invalid"},
  };
  for (const Case& c : cases) {
    KSyncPeriodic p;
    EXPECT_EQ(p.Parse(c.text), c.valid) << c.text;
    EXPECT_EQ(p.ToString(), c.form) << c.text;
  }
  KSyncPeriodic partial;
  EXPECT_FALSE(partial.Parse("5,bogus"));
  EXPECT_EQ(partial.GetInterval(), 5u);  // fields that matched keep their values
  EXPECT_FALSE(partial.GetMatches(5, "x"));
}

TEST(SyncPeriodic, Matches) {
  KSyncPeriodic plain;
  ASSERT_TRUE(plain.Parse("7,no_randomize"));
  EXPECT_TRUE(plain.GetMatches(0, "a"));
  EXPECT_TRUE(plain.GetMatches(7, "a"));
  EXPECT_TRUE(plain.GetMatches(14, "b"));
  EXPECT_FALSE(plain.GetMatches(6, "a"));
  KSyncPeriodic blackout;
  ASSERT_TRUE(blackout.Parse("7,no_randomize,blackout=7"));
  for (unsigned run = 0; run <= 7; ++run) EXPECT_FALSE(blackout.GetMatches(run, "a")) << run;
  EXPECT_TRUE(blackout.GetMatches(14, "a"));
  // Staggered: every path matches once per interval, on its CRC's residue.
  KSyncPeriodic staggered;
  ASSERT_TRUE(staggered.Parse("7"));
  EXPECT_EQ(KSyncPeriodic::_Hash("123456789"), 0xCBF43926u);  // the CRC-32 check value
  for (const char* path : {"a", "dir/file.txt", "x/y/z"}) {
    int matches = 0;
    for (unsigned run = 100; run < 107; ++run) {
      bool m = staggered.GetMatches(run, path);
      matches += m;
      if (m) {
        EXPECT_EQ(run % 7, KSyncPeriodic::_Hash(path) % 7);
      }
    }
    EXPECT_EQ(matches, 1) << path;
  }
}

}  // namespace
