// Reassembly of queue messages into commands: chunk headers, the order rules,
// several chunked messages at once, the cap on declared lengths, and the
// processor thread going on after a module throws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "KCommandFramework/ipc/KipcQueueProcessor.h"
#include "unit/KCommandFramework/QueueTestScratch.h"

namespace {

using Feed = KipcQueueProcessorFeed;

void Deliver(Feed& feed, const std::string& message) {
  KUtilities::ResizableBuffer buffer(message.size() + 1);
  if (!message.empty()) std::memcpy(buffer.storage, message.data(), message.size());
  buffer.length = message.size();
  feed.Deliver(buffer);
}

// Takes the queued commands off the feed, as the processor thread does.
std::vector<KCommandObject> Take(Feed& feed) {
  std::list<KCommandObject*> taken;
  {
    boost::lock_guard<boost::mutex> lock(feed.mMutex);
    feed.Supply(taken);
  }
  std::vector<KCommandObject> out;
  for (KCommandObject* command : taken) {
    out.push_back(*command);
    delete command;
  }
  return out;
}

// A command whose text form is exactly `size` bytes: "1.0\nX\nk=" + filler + "\n".
std::string TextOfSize(size_t size, char fill = 'a') {
  std::string text = "1.0\nX\nk=";
  text += std::string(size - text.size() - 1, fill);
  text += '\n';
  return text;
}

// The chunks the forwarding module makes of `text` under `id`.
std::vector<std::string> Chunks(const std::string& text, uint32_t id) {
  std::vector<std::string> chunks;
  uint64_t offset = 0;
  while (offset < text.size()) {
    std::string chunk = KipcModule_v1::_ChunkHeader(id, offset, text.size());
    const size_t n = std::min<size_t>(text.size() - offset, 4096 - chunk.size());
    chunk += text.substr(offset, n);
    chunks.push_back(chunk);
    offset += n;
  }
  return chunks;
}

struct HeaderCase {
  std::string message;
  uint64_t header, id, offset, total;  // total: 0 = the message's length
};

TEST(ReassemblyTest, ChunkHeadersAreReadAsWritten) {
  const uint64_t kLength = 0;
  const std::vector<HeaderCase> cases = {
      {"++7,0,10000+abc", 12, 7, 0, 10000},
      {"++7,4084+abc", 9, 7, 4084, kLength},
      {"+++", 3, 0, 0, kLength},
      {"++5,0+payload", 6, 5, 0, kLength},           // no total: the message length
      {"++5,0,3+payload", 8, 5, 0, kLength},         // a total below the length
      {"++12x+", 0, 0, 0, kLength},                  // malformed: not a chunk
      {"++1,2", 0, 0, 0, kLength},                   // no terminator
      {"+", 0, 0, 0, kLength},
      {"+a+", 0, 0, 0, kLength},
      {"1.0\nX\n", 0, 0, 0, kLength},
      {"++99999999999999999999999,0,1+x", 30, UINT64_MAX, 0, kLength},  // saturates
      {"++3,0,99999999999999999999999+x", 30, 3, 0, UINT64_MAX},
  };
  for (const auto& c : cases) {
    uint64_t id = 1, offset = 1, total = 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.message.data());
    EXPECT_EQ(KipcExtractMessageIndex(bytes, c.message.size(), id, offset, total), c.header)
        << c.message;
    EXPECT_EQ(id, c.id) << c.message;
    EXPECT_EQ(offset, c.offset) << c.message;
    EXPECT_EQ(total, c.total == kLength ? c.message.size() : c.total) << c.message;
  }
}

TEST(ReassemblyTest, PlainMessagesBecomeCommands) {
  Feed feed;
  Deliver(feed, std::string("1.0\nX\nk=v\n") + '\0' + '\0');  // trailing zeros go
  Deliver(feed, std::string(3, '\0'));                        // an empty command
  Deliver(feed, "");                                          // nothing
  Deliver(feed, "+++1.0\nY\n");  // not a chunk, and not a valid text either
  auto commands = Take(feed);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].mCommandName, "X");
  ASSERT_EQ(commands[0].mData.size(), 1u);
  EXPECT_EQ(commands[0].mData.begin()->second, "v");
  EXPECT_EQ(commands[1].mCommandName, "");
  EXPECT_TRUE(commands[1].mData.empty());
  EXPECT_EQ(commands[2].mCommandName, "");
}

TEST(ReassemblyTest, ThreeChunksMakeOneCommandWhenTheLastArrives) {
  Feed feed;
  const std::string text = TextOfSize(10000);
  auto chunks = Chunks(text, 7);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].substr(0, 12), "++7,0,10000+");
  EXPECT_EQ(chunks[1].substr(0, 9), "++7,4084+");
  EXPECT_EQ(chunks[2].substr(0, 9), "++7,8171+");
  EXPECT_EQ(chunks[2].size(), 9u + 1829u);
  Deliver(feed, chunks[0]);
  Deliver(feed, chunks[1]);
  EXPECT_TRUE(Take(feed).empty());
  Deliver(feed, chunks[2]);
  auto commands = Take(feed);
  ASSERT_EQ(commands.size(), 1u);
  std::string again;
  commands[0].Serialize(again);
  EXPECT_EQ(again, text);
}

TEST(ReassemblyTest, ALostChunkLosesTheMessageButNotTheNext) {
  Feed feed;
  auto first = Chunks(TextOfSize(10000), 7);
  Deliver(feed, first[0]);
  Deliver(feed, first[2]);  // out of order: refused
  Deliver(feed, first[1]);  // in order again, but the message can't complete now
  EXPECT_TRUE(Take(feed).empty());
  // A following chunk of a message never begun is dropped.
  Deliver(feed, Chunks(TextOfSize(9000), 9)[1]);
  EXPECT_TRUE(Take(feed).empty());
  // A first chunk always starts over, also under the same id.
  for (const auto& chunk : Chunks(TextOfSize(5000, 'b'), 7)) Deliver(feed, chunk);
  auto commands = Take(feed);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].mData.begin()->second, std::string(5000 - 9, 'b'));
}

TEST(ReassemblyTest, InterleavedMessagesFromSeveralSendersNeverMix) {
  Feed feed;
  std::vector<std::vector<std::string>> messages;
  for (uint32_t sender = 0; sender < Feed::kMaxBuffered; ++sender)
    messages.push_back(Chunks(TextOfSize(9000 + sender, 'a' + sender), 1000 + sender));
  // Round robin, plain messages in between.
  for (size_t round = 0; round < 3; ++round) {
    for (auto& chunks : messages) Deliver(feed, chunks[round]);
    Deliver(feed, "1.0\nPlain\n");
  }
  auto commands = Take(feed);
  size_t plain = 0, chunked = 0;
  for (auto& command : commands) {
    if (command.mCommandName == "Plain") {
      ++plain;
      continue;
    }
    ASSERT_EQ(command.mCommandName, "X");
    const std::string& value = command.mData.begin()->second;
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(value, std::string(value.size(), value[0]));
    EXPECT_EQ(value.size(), 9000u - 9u + static_cast<size_t>(value[0] - 'a'));
    ++chunked;
  }
  EXPECT_EQ(plain, 3u);
  EXPECT_EQ(chunked, Feed::kMaxBuffered);
}

TEST(ReassemblyTest, TheStalestMessageGivesWayWhenAllBuffersAreBusy) {
  Feed feed;
  // One more unfinished message than there are buffers: the first one goes.
  for (uint32_t id = 1; id <= Feed::kMaxBuffered + 1; ++id)
    Deliver(feed, Chunks(TextOfSize(9000), id)[0]);
  for (uint32_t id = 1; id <= Feed::kMaxBuffered + 1; ++id) {
    auto chunks = Chunks(TextOfSize(9000), id);
    Deliver(feed, chunks[1]);
    Deliver(feed, chunks[2]);
  }
  EXPECT_EQ(Take(feed).size(), Feed::kMaxBuffered);
}

TEST(ReassemblyTest, ForgedAndOverlongMessagesAreDropped) {
  const std::string filed = KeepFiledMessagesLocal() + "/filedmessages";
  Feed feed;
  // A first chunk that declares 10^12 bytes allocates nothing and is dropped.
  Deliver(feed, "++55,0,1000000000000+1.0\nX\n");
  Deliver(feed, "++55,19+k=v\n");
  // Right at the cap it is accepted (and then waits for its bytes).
  Deliver(feed, "++56,0," + std::to_string(Feed::kMaxTotal) + "+1.0\nY\n");
  EXPECT_EQ(feed.FindBuffered(56)->mBuffer.capacity, Feed::kMaxTotal);
  // A chunk running past its declared total drops the message.
  Deliver(feed, "++57,0,30+1.0\nZ\nk=1234");  // 12 of 30 payload bytes
  Deliver(feed, "++57,12+" + std::string(20, 'z'));  // 32 > 30
  EXPECT_EQ(feed.FindBuffered(57), nullptr);
  EXPECT_TRUE(Take(feed).empty());
  // Later messages still arrive.
  for (const auto& chunk : Chunks(TextOfSize(9000), 58)) Deliver(feed, chunk);
  auto commands = Take(feed);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].mData.begin()->second.size(), 9000u - 9u);
  // The dropped message is on record.
  std::ifstream in(filed);
  const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(record.find("Chunked message 55 declares 1000000000000 bytes"), std::string::npos)
      << record;
}

// ---- the processor thread --------------------------------------------------

class CountingModule : public KCommandModule {
 public:
  CountingModule(std::atomic<int>* good) : mGood(good) {}
  bool Process(const KCommandObject& command) override {
    if (command.mCommandName == "Bad") throw std::runtime_error("bad command");
    if (command.mCommandName == "Worse") throw 42;
    ++*mGood;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"Good", "Bad", "Worse"}; }
  void Init() override {}
  void Destroy() override {}
  std::atomic<int>* mGood;
};

TEST(ReassemblyTest, AThrowingModuleDoesNotStopLaterCommands) {
  KeepFiledMessagesLocal();
  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  KCommandProcessor::_Init(false);
  std::atomic<int> good{0};
  KCommandProcessor::_RegisterCommandModule(new CountingModule(&good), false);
  auto feed = std::make_shared<Feed>();
  boost::thread processor{KipcQueueProcessor(feed)};
  Deliver(*feed, "1.0\nGood\n");
  Deliver(*feed, "1.0\nBad\n");
  Deliver(*feed, "1.0\nWorse\n");
  Deliver(*feed, "1.0\nGood\n");
  for (int i = 0; i < 6000 && good < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(good, 2);
  // Stopped by interruption while it waits.
  processor.interrupt();
  processor.join();
  KCommandProcessor::_Destroy();
}

}  // namespace
