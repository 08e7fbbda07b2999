// Statuses: the value of each error number, chains and prefixes.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/KStatus.h"

namespace {

TEST(Status, ValuesAndChains) {
  struct Case { int err; int value; } cases[] = {{0, 0}, {EIO, 5}, {EINVAL, 2}, {ENOENT, 1}, {EACCES, 1}};
  for (auto& c : cases) EXPECT_EQ(KStatus("d", c.err).GetStatusValue(), c.value) << c.err;
  KStatus crc(KStatus::kMalformed, "Record CRC mismatch", EINVAL);
  auto chained = KStatus::_Chain(nullptr, crc);
  EXPECT_EQ(chained->GetDescription(), "Record CRC mismatch");
  auto prev = std::make_shared<KStatus>(KStatus::kIOError, "open manifest", EIO);
  auto c2 = KStatus::_Chain(prev, crc);
  EXPECT_EQ(c2->GetStatusValue(), 3);
  EXPECT_EQ(c2->GetErrno(), EINVAL);
  EXPECT_EQ(c2->GetDescription(), "open manifest: Record CRC mismatch");
  EXPECT_EQ(prev->GetDescription(), "open manifest");
  KStatus p(crc, "prefix");
  EXPECT_EQ(p.GetStatusValue(), 3);
  EXPECT_EQ(p.GetDescription(), "prefix: Record CRC mismatch");
  EXPECT_FALSE(KStatus(KStatus::kDuplicate, "d", 0).GetSuccess());
  EXPECT_TRUE(KStatus::_Success().GetSuccess());
}

}  // namespace
