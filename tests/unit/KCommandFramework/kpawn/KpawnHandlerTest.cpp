// The handler base and the line splitter, without a reader thread: how reads
// are cut into lines (terminators, a carriage return and line feed split
// between reads, empty lines, bytes passed unchanged, the last piece at end
// of file), the bound on a stream's pending bytes, what a clone keeps of its
// prototype, pipe creation and closing, and a handler that takes the raw bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "unit/KCommandFramework/kpawn/KpawnTestDoubles.h"

namespace {

using kpawntest::IsOpen;
using kpawntest::Record;
using kpawntest::RecordingHandler;

// Feeds each read to the splitter as the pump does: behind the pending bytes.
std::vector<std::string> Split(const std::vector<std::string>& reads, bool endOfFile = false) {
  auto record = std::make_shared<Record>();
  RecordingHandler handler(record);
  KUtilities::ResizableBuffer buffer(KpawnHandlerBase::kStreamBufferStart);
  bool crPending = false;
  for (const std::string& read : reads) {
    handler.PrepareBuffer(buffer);
    buffer.AssureFreeSpace(read.size(), 0);
    std::copy(read.begin(), read.end(), buffer.storage + buffer.length);
    buffer.length += read.size();
    handler.DrainBuffer(false, crPending, buffer);
  }
  if (endOfFile) handler.DrainFinal(false, buffer);
  return record->Lines(false);
}

using Lines = std::vector<std::string>;

TEST(KpawnLines, ReadsAreCutAtEachTerminatorOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    Lines lines;
  } cases[] = {
      {"CR LF and LF", {"a\r\nb\n"}, {"a", "b"}},
      {"CR LF split between reads", {"a\r", "\nb\n"}, {"a", "b"}},
      {"LF then CR LF", {"a\n\r\nb\n"}, {"a", "", "b"}},
      {"two line feeds", {"\n\n"}, {"", ""}},
      {"a lone CR ends a line", {"a\rb\r", "c\n"}, {"a", "b", "c"}},
      {"CR, then CR LF in the next read", {"\r", "\r\n"}, {"", ""}},
      {"a partial line waits for the rest", {"ab", "cd", "e\nf"}, {"abcde"}},
      {"bytes pass unchanged", {std::string("x\0y \t\xc3\xa9 \n", 9)}, {std::string("x\0y \t\xc3\xa9 ", 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Split(c.reads), c.lines);
  }
}

TEST(KpawnLines, TheLastPieceIsALineAtEndOfFileOnly) {
  EXPECT_EQ(Split({"a\nlast"}, false), Lines({"a"}));
  EXPECT_EQ(Split({"a\nlast"}, true), Lines({"a", "last"}));
  EXPECT_EQ(Split({"a\n"}, true), Lines({"a"})) << "no empty line after a terminated one";
  EXPECT_EQ(Split({"a\r"}, true), Lines({"a"})) << "a pending CR adds nothing";
}

TEST(KpawnBuffer, PendingBytesGrowInStepsAndAreHalvedAtTheBound) {
  struct Case {
    unsigned long limit;
    uint64_t capacity, length;
    uint64_t capacityAfter, lengthAfter;
  } cases[] = {
      {10240, 1024, 0, 1024, 0},        // 512 free already
      {10240, 1024, 600, 1112, 600},    // grows to exactly length + 512
      {10240, 9727, 9215, 9727, 9215},  // still 512 free
      {10240, 9727, 9727, 10239, 9727},
      {10240, 9728, 9728, 9728, 4864},  // the bound: the later half goes, capacity stays
      {10240, 10239, 9999, 10239, 4999},
      {100, 1024, 511, 1024, 511},      // a limit below 1024 counts as 1024
      {100, 1024, 512, 1024, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.capacity << " " << c.length);
    RecordingHandler handler(std::make_shared<Record>(), c.limit);
    KUtilities::ResizableBuffer buffer(c.capacity);
    for (uint64_t i = 0; i < c.length; ++i) buffer.storage[i] = static_cast<char>('a' + i % 26);
    buffer.length = c.length;
    handler.PrepareBuffer(buffer);
    EXPECT_EQ(buffer.capacity, c.capacityAfter);
    ASSERT_EQ(buffer.length, c.lengthAfter);
    for (uint64_t i = 0; i < buffer.length; ++i) ASSERT_EQ(buffer.storage[i], static_cast<char>('a' + i % 26));
  }
}

TEST(KpawnHandlerBase, ACloneKeepsOnlyTheBufferLimit) {
  auto record = std::make_shared<Record>();
  RecordingHandler prototype(record, 4096);
  prototype.Prepare();
  prototype.HashIds("job", "task");
  prototype.Label("label");
  std::unique_ptr<KpawnHandlerBase> clone = prototype.clone();
  int in, out, err, inWrite;
  clone->DivulgePipes(in, out, err, &inWrite);
  EXPECT_EQ(std::vector<int>({in, out, err, inWrite}), std::vector<int>(4, KpawnHandlerBase::InvalidPipe));
  EXPECT_EQ(clone->JobHashId() + clone->TaskHashId() + clone->Label(), "");
  EXPECT_EQ(clone->BufferLimit(), 4096u);
  EXPECT_EQ(RecordingHandler(record, 0).BufferLimit(), KpawnHandlerBase::kMinBufferLimit);
}

TEST(KpawnHandlerBase, PipesAreMadeOnceCloseOnExecAndClosedOnce) {
  RecordingHandler handler(std::make_shared<Record>());
  handler.Prepare();
  int in, out, err, inWrite;
  handler.DivulgePipes(in, out, err, &inWrite);
  for (int fd : {in, out, err, inWrite}) {
    ASSERT_TRUE(IsOpen(fd));
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  handler.Prepare();  // the output pipe exists: nothing new
  int in2, out2, err2, inWrite2;
  handler.DivulgePipes(in2, out2, err2, &inWrite2);
  EXPECT_EQ(std::vector<int>({in, out, err, inWrite}), std::vector<int>({in2, out2, err2, inWrite2}));

  // The child's ends go first, the parent's input end stays.
  handler.ReleaseChildEnds();
  EXPECT_FALSE(IsOpen(in) || IsOpen(out) || IsOpen(err));
  EXPECT_TRUE(IsOpen(inWrite));
  handler.DivulgePipes(in2, out2, err2);
  EXPECT_EQ(in2 & out2 & err2, KpawnHandlerBase::InvalidPipe);

  handler.Quiesce();
  EXPECT_FALSE(IsOpen(inWrite));
  // A descriptor that reuses a number the handler had is not closed again.
  int reused[2];
  ASSERT_EQ(::pipe(reused), 0);
  handler.Quiesce();
  handler.ReleaseChildEnds();
  EXPECT_TRUE(IsOpen(reused[0]) && IsOpen(reused[1]));
  ::close(reused[0]);
  ::close(reused[1]);
}

// Takes every read raw and keeps its last byte.
class RawHandler : public RecordingHandler {
 public:
  using RecordingHandler::RecordingHandler;
  bool HandleRawData(bool, KUtilities::ResizableBuffer& buffer) override {
    raw += std::string(buffer.storage, buffer.length);
    buffer.storage[0] = buffer.storage[buffer.length - 1];
    buffer.length = 1;
    return true;
  }
  std::string raw;
};

TEST(KpawnLines, AHandlerThatTakesTheRawBytesGetsNoLines) {
  auto record = std::make_shared<Record>();
  RawHandler handler(record);
  KUtilities::ResizableBuffer buffer(64);
  bool crPending = false;
  for (const std::string read : {"a\nb\r\n", "c\n"}) {
    std::copy(read.begin(), read.end(), buffer.storage + buffer.length);
    buffer.length += read.size();
    handler.DrainBuffer(false, crPending, buffer);
    EXPECT_EQ(buffer.length, 1u) << "the length the handler left";
  }
  EXPECT_EQ(handler.raw, "a\nb\r\n\nc\n");
  EXPECT_TRUE(record->Lines(false).empty());
}

}  // namespace
