// KDefs: three-way comparison, the larger of two values (which argument it
// returns on a tie) and the power-of-two test.
#include <gtest/gtest.h>

#include "platform/KDefs.h"

namespace {

TEST(Defs, CmpMaxPower2) {
  EXPECT_EQ(KDefs::Cmp<unsigned char>(1, 200), -1);
  EXPECT_EQ(KDefs::Cmp<unsigned char>(200, 1), 1);
  EXPECT_EQ(KDefs::Cmp(false, true), -1);
  EXPECT_EQ(KDefs::Cmp(7ul, 7ul), 0);

  const int a = 3, b = 3, c = 5;
  EXPECT_EQ(&KDefs::Max(a, b), &a);  // the first on a tie
  EXPECT_EQ(&KDefs::Max(a, c), &c);
  EXPECT_EQ(&KDefs::Max(c, a), &c);

  for (uint64_t v : {1ull, 2ull, 4ull, 1ull << 31, 1ull << 63}) EXPECT_TRUE(KDefs::Power2(v)) << v;
  for (uint64_t v : {0ull, 3ull, 6ull, (1ull << 31) + 1, ~0ull}) EXPECT_FALSE(KDefs::Power2(v)) << v;
  EXPECT_EQ(KDefs::UNIX_PATH_SEPARATOR, '/');
}

}  // namespace
