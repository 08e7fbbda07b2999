// Client-used accounting of written data: counted bytes, unknown, and whole
// blocks of sparse storage, also over a sparse file on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/ScriptedOps.h"

using namespace testsupport;

namespace {

const KClientUsed kUnset;
const KClientUsed kInvalid(KClientUsed::VERSION_INVALID, -1, -1);

std::string Show(const KClientUsed& v) {
  return "(" + std::to_string(v.GetVersion()) + ", " + std::to_string(v.GetBlockSize()) + ", " +
         std::to_string(v.GetUsedRaw()) + ")";
}

// The accounting operations are const members of any endpoint.
const KFileOps& Ops() {
  static auto ops = std::make_shared<FakeOps>("u", "u", KFileOps::COPY_SLAVE);
  return *ops;
}

KClientUsed Sparse(const std::vector<unsigned char>* data, int64_t length, int64_t offset, int64_t total, bool final,
                   int64_t block) {
  KOpResult::Ptr r = Ops().ClientUsedSparse(data ? data->data() : nullptr, length, offset, KFileOpSession::TRUNCATE_OFF,
                                            total, final ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF, block);
  EXPECT_TRUE(r->GetSuccess());
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY_NONE);
  EXPECT_EQ(r->GetStats().GetStorageUsedBytes(), -1);
  EXPECT_EQ(r->GetStats().GetStorageChangedPaddedBytes(), 0u);
  return r->GetStats().GetClientUsed();
}

// `length` bytes, zero except where `marks` put a 1.
std::vector<unsigned char> Data(size_t length, std::initializer_list<size_t> marks) {
  std::vector<unsigned char> data(length, 0);
  for (size_t at : marks) data[at] = 1;
  return data;
}

TEST(ClientUsedAccounting, CountedAndUnknown) {
  KOpResult::Ptr counted =
      Ops().ClientUsedNotSparse(nullptr, 1000, 5, KFileOpSession::TRUNCATE_ON, 1005, KFileOpSession::FINAL_ON);
  EXPECT_TRUE(counted->GetSuccess());
  EXPECT_EQ(counted->GetStats().GetClientUsed(), KClientUsed(0, -1, 1000));

  KOpResult::Ptr unknown =
      Ops().ClientUsedUnknown(nullptr, 1000, 5, KFileOpSession::TRUNCATE_OFF, 1005, KFileOpSession::FINAL_OFF);
  EXPECT_TRUE(unknown->GetSuccess());
  EXPECT_EQ(unknown->GetStats().GetClientUsed(), kUnset);
  KClientUsed total(0, -1, 1000);
  total.Add(unknown->GetStats().GetClientUsed());
  EXPECT_EQ(total, KClientUsed(0, -1, 1000));  // an unknown answer leaves the total as it was
}

TEST(ClientUsedAccounting, SparseBlocks) {
  const std::vector<unsigned char> secondHalf = Data(8192, {4096 + 4000});
  const std::vector<unsigned char> zeros = Data(8192, {});
  const std::vector<unsigned char> short5001 = Data(5001, {10});
  const std::vector<unsigned char> zero5001 = Data(5001, {});
  const std::vector<unsigned char> short4904 = Data(4904, {0});
  const std::vector<unsigned char> lastWord = Data(4096, {4095});
  struct Case {
    const char* name;
    const std::vector<unsigned char>* data;
    int64_t length, offset, total;
    bool final;
    int64_t block;
    KClientUsed expected;
  } cases[] = {
      {"second block holds one byte", &secondHalf, 8192, 0, 8192, true, 4096, KClientUsed(0, 4096, 4096)},
      {"all zero: valid and empty", &zeros, 8192, 0, 8192, true, 4096, KClientUsed(0, 4096, 0)},
      {"the last word of a block", &lastWord, 4096, 4096, 100000, false, 4096, KClientUsed(0, 4096, 4096)},
      {"unaligned offset", &zeros, 4096, 100, 100000, false, 4096, kInvalid},
      {"short length without Final", &zeros, 5000, 4096, 9096, false, 4096, kInvalid},
      {"short last block counts whatever it holds", &short5001, 5001, 0, 5001, true, 4096, KClientUsed(0, 4096, 8192)},
      {"short last block of zeros counts too", &zero5001, 5001, 0, 5001, true, 4096, KClientUsed(0, 4096, 4096)},
      {"short last block of whole words is scanned", &short4904, 4904, 0, 4904, true, 4096, KClientUsed(0, 4096, 4096)},
      {"short block not at the end of the file", &short4904, 4904, 0, 6000, true, 4096, kInvalid},
      {"no block size", &secondHalf, 8192, 3, 9000, false, 0, KClientUsed(0, -1, 8192)},
      {"negative block size", &secondHalf, 100, 3, 9000, false, -8, KClientUsed(0, -1, 100)},
      {"no data", nullptr, 8192, 0, 8192, false, 4096, KClientUsed(0, 4096, 0)},
      {"block size not a multiple of 8", &zeros, 8192, 0, 8192, true, 4, kInvalid},
      {"block size 12", &zeros, 8184, 0, 8184, true, 12, kInvalid},
      {"block size 8", &secondHalf, 8192, 0, 8192, true, 8, KClientUsed(0, 8, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KClientUsed got = Sparse(c.data, c.length, c.offset, c.total, c.final, c.block);
    EXPECT_EQ(got, c.expected) << Show(got);
  }
}

TEST(ClientUsedAccounting, SparseReadsNothingPastTheWrittenBytes) {
  // The short last block ends right at the end of a heap block: reading past
  // it would be caught by the address checker of a sanitised build.
  std::unique_ptr<unsigned char[]> data(new unsigned char[4100]());
  EXPECT_EQ(
      Ops()
          .ClientUsedSparse(data.get(), 4100, 0, KFileOpSession::TRUNCATE_OFF, 4100, KFileOpSession::FINAL_ON, 4096)
          ->GetStats()
          .GetClientUsed(),
      KClientUsed(0, 4096, 4096));
}

// A sparse file: 16 blocks of 4096 bytes made by truncation, data written
// into blocks 1, 5 and 14, and a short tail of 100 bytes.  The file is
// accounted in writes of 3 blocks as a copy would, and the answers added.
TEST(ClientUsedAccounting, SparseFileOnDisk) {
  char path[] = "/tmp/fileops-sparse-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int64_t block = 4096, size = 16 * block + 100;
  ASSERT_EQ(ftruncate(fd, size), 0);
  for (int64_t b : {1, 5, 14}) {
    const char text[] = "written";
    ASSERT_EQ(pwrite(fd, text, sizeof text - 1, b * block + 17), static_cast<ssize_t>(sizeof text - 1));
  }
  std::vector<unsigned char> content(static_cast<size_t>(size));
  ASSERT_EQ(pread(fd, content.data(), content.size(), 0), size);
  close(fd);
  unlink(path);

  KClientUsed total;
  for (int64_t offset = 0; offset < size; offset += 3 * block) {
    const int64_t length = std::min(3 * block, size - offset);
    KOpResult::Ptr r =
        Ops().ClientUsedSparse(content.data() + offset, length, offset, KFileOpSession::TRUNCATE_OFF, size,
                               offset + length == size ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF, block);
    total.Add(r->GetStats().GetClientUsed());
  }
  // Three written blocks and the short tail.
  EXPECT_EQ(total, KClientUsed(0, block, 4 * block)) << Show(total);

  // Answers with another block size spoil the total.
  KClientUsed mixed = total;
  mixed.Add(Sparse(&content, 8192, 0, size, false, 8192));
  EXPECT_EQ(mixed, kInvalid);
}

}  // namespace
