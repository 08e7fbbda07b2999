// Byte buffers and task parameter vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/buffer/KResizableBuffer.h"

namespace {

using KUtilities::ResizableBuffer;
using KUtilities::SharingResizableBuffer;
using KUtilities::TaskParameters;

template <typename Buffer>
void Fill(Buffer& b, const std::string& text) {
  b.AssureFreeSpace(text.size(), 0);
  std::memcpy(&b.storage[b.length], text.data(), text.size());
  b.length += text.size();
}

template <typename Buffer>
std::string Contents(const Buffer& b) {
  return std::string(&b.storage[0], b.length);
}

template <typename Buffer>
class BufferGrowth : public ::testing::Test {};
using BufferTypes = ::testing::Types<ResizableBuffer, SharingResizableBuffer>;
TYPED_TEST_SUITE(BufferGrowth, BufferTypes);

TYPED_TEST(BufferGrowth, EmptyBufferGrowsToExactlyWhatIsNeeded) {
  TypeParam b;
  EXPECT_FALSE(b.storage);
  EXPECT_EQ(b.capacity, 0u);
  b.AssureFreeSpace(1, 0);
  EXPECT_TRUE(b.storage);
  EXPECT_EQ(b.capacity, 1u);
  TypeParam zero(0);
  EXPECT_FALSE(zero.storage);
  EXPECT_EQ(zero.length, 0u);
}

TYPED_TEST(BufferGrowth, AssureFreeSpaceUsesTheGrowthStepAndKeepsTheBytes) {
  struct Case { uint64_t capacity, length, needed, extra, expected; } cases[] = {
      {100, 95, 10, 4096, 95 + 4096},  // grows by the step
      {100, 95, 5, 4096, 100},         // exactly enough room: unchanged
      {100, 95, 5000, 4096, 95 + 5000},
      {100, 0, 100, 0, 100},
      {100, 100, 1, 0, 101},
  };
  for (const auto& c : cases) {
    TypeParam b(c.capacity);
    std::string text(c.length, 'x');
    for (uint64_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('a' + i % 26);
    Fill(b, text);
    b.AssureFreeSpace(c.needed, c.extra);
    EXPECT_EQ(b.capacity, c.expected);
    EXPECT_EQ(Contents(b), text);
  }
}

TYPED_TEST(BufferGrowth, ReallocBelowTheLengthCutsIt) {
  TypeParam b(16);
  Fill(b, "0123456789");
  b.Realloc(4);
  EXPECT_EQ(b.capacity, 4u);
  EXPECT_EQ(Contents(b), "0123");
  b.Realloc(0);
  EXPECT_FALSE(b.storage);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.capacity, 0u);
  b.Realloc(0);  // unchanged capacity: nothing happens
  EXPECT_FALSE(b.storage);
}

TEST(SharingBuffer, CopiesShareUntilOneReallocates) {
  SharingResizableBuffer first(8);
  Fill(first, "abcdefgh");
  SharingResizableBuffer copy(first);
  EXPECT_EQ(copy.storage.get(), first.storage.get());
  copy.storage[0] = 'A';  // shared bytes, no copy
  EXPECT_EQ(Contents(first), "Abcdefgh");

  copy.Realloc(4);
  copy.storage[1] = 'B';
  EXPECT_EQ(Contents(copy), "ABcd");
  EXPECT_EQ(Contents(first), "Abcdefgh");
  EXPECT_EQ(first.capacity, 8u);

  SharingResizableBuffer assigned;
  assigned = first;
  assigned = assigned;
  EXPECT_EQ(assigned.storage.get(), first.storage.get());
  EXPECT_EQ(assigned.length, 8u);
  EXPECT_EQ(assigned.capacity, 8u);

  // The bytes outlive the buffer that made them.
  SharingResizableBuffer survivor;
  {
    SharingResizableBuffer maker(3);
    Fill(maker, "xyz");
    survivor = maker;
  }
  EXPECT_EQ(Contents(survivor), "xyz");
}

// Checks the layout: `count` pointers into the storage at the given texts,
// followed by null slots up to `slots`.
void ExpectVector(const TaskParameters& p, const std::vector<std::string>& texts) {
  ASSERT_EQ(p.count, static_cast<int>(texts.size()));
  ASSERT_GT(p.slots, p.count);
  char* const* v = p.Vector();
  uint64_t textBytes = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_NE(v[i], nullptr) << i;
    EXPECT_GE(v[i], p.storage + p.slots * sizeof(char*)) << i;
    EXPECT_LT(v[i], p.storage + p.length) << i;
    EXPECT_STREQ(v[i], texts[i].c_str()) << i;
    textBytes += texts[i].size() + 1;
  }
  for (int i = p.count; i < p.slots; ++i) EXPECT_EQ(v[i], nullptr) << i;
  EXPECT_EQ(p.length, p.slots * sizeof(char*) + textBytes);
  EXPECT_LE(p.length, p.capacity);
}

TEST(TaskParametersLayout, FreshVectorIsEmptyAndValid) {
  TaskParameters p;
  EXPECT_EQ(p.length, 80u);
  EXPECT_EQ(p.capacity, 1080u);
  EXPECT_EQ(p.slots, 10);
  EXPECT_EQ(p.Vector()[0], nullptr);
  ExpectVector(p, {});
}

TEST(TaskParametersLayout, SlotTableGrowsWhenTheTenthEntryIsAdded) {
  TaskParameters p;
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) {
    texts.push_back("--option" + std::to_string(i) + "=value");
    p.AddEntry(texts.back());
    EXPECT_EQ(p.slots, i < 9 ? 10 : 20) << "after entry " << i + 1;
    ExpectVector(p, texts);
  }
}

TEST(TaskParametersLayout, LongEntriesMoveTheStorageAndEveryPointerFollows) {
  TaskParameters p;
  std::vector<std::string> texts = {"first", ""};
  p.AddEntry(texts[0]);
  p.AddEntry(texts[1]);  // empty entries are kept
  const char* before = p.storage;
  texts.push_back(std::string(5000, 'L'));
  p.AddEntry(texts.back());
  EXPECT_NE(p.storage, before);
  EXPECT_GE(p.capacity, p.length);
  ExpectVector(p, texts);
  // Many entries of mixed sizes: grows both the slot table and the storage.
  for (int i = 0; i < 200; ++i) {
    texts.push_back(std::string(static_cast<size_t>(i * 37 % 700), static_cast<char>('a' + i % 26)));
    p.AddEntry(texts.back());
  }
  ExpectVector(p, texts);
  EXPECT_EQ(p.slots, 210);
}

}  // namespace
