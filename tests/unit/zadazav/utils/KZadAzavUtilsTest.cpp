// Engine utilities: zero detection, the small path and name tests, the time
// of day.  The CRC-32, temporary names and the CA file reader (of the WebDAV
// back end) are compared with real tools in tests/shell/engine_utils.sh.
#include <gtest/gtest.h>

#include <vector>

#include "zadazav/utils/KZadAzavUtils.h"

namespace {

TEST(KZadAzavUtils, BufferAllZeros) {
  std::vector<unsigned char> buffer(4096, 0);
  EXPECT_TRUE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), 0));
  EXPECT_TRUE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), -1));
  EXPECT_TRUE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), 4096));
  for (size_t at : {size_t(0), size_t(1), size_t(2047), size_t(4095)}) {
    buffer[at] = 1;
    EXPECT_FALSE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), 4096)) << at;
    buffer[at] = 0;
  }
}

TEST(KZadAzavUtils, NamesAndPaths) {
  EXPECT_FALSE(KZadAzavUtils::_IsHashFile("a.hash"));
  EXPECT_TRUE(KZadAzavUtils::_IsHashFile("a.sha1.hash"));
  EXPECT_TRUE(KZadAzavUtils::_IsHashFile("x.hash.y.sha1"));
  EXPECT_FALSE(KZadAzavUtils::ValidateInternalPath("/a//b"));
  EXPECT_TRUE(KZadAzavUtils::ValidateInternalPath("/a/b/"));
  EXPECT_TRUE(KZadAzavUtils::ValidateInternalPath(""));
  EXPECT_EQ(KZadAzavUtils::_Crc32("hello"), 907060870u);
  EXPECT_EQ(KZadAzavUtils::_PathCrc32("a/b/c"), 399835465u);
  const unsigned char bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(KZadAzavUtils::_Base64Encode(bytes, 3), "YWJj");
  const int64_t now = KZadAzavUtils::GetCurrentTimeUSecs();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, 86400LL * 1000000);
}

}  // namespace
