// The forwarding module: what it puts on a queue, byte for byte, and what it
// keeps in the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "KCommandFramework/ipc/KipcQueue.h"

namespace bip = boost::interprocess;

namespace {

// Runs the forwarding module against a real queue and reads back the raw messages. The fixture
// makes a fresh queue for each test; tests send through Process or SendText and drain the queue
// once sending has finished. Texts longer than one queue message travel as chunks, headed
// "++id,offset,total+" for the first and "++id,offset+" for the rest. The tests rebuild these
// headers from the module's last id and the payload bytes already seen.
class ChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The counter separates fixtures within a process and the pid separates test runs side by
    // side, as queue names are visible system-wide.
    mName = "/tovri_chunktest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    mQueue = KipcQueue::_CreateQueue(mName);
  }
  void TearDown() override {
    mQueue.reset();
    bip::message_queue::remove(mName.c_str());
    // The suppressor is static, so one left set would filter events in later tests.
    KipcModule_v1::_SetEventSuppressor(nullptr);
  }

  std::vector<std::string> Drain() {
    std::vector<std::string> messages;
    // The buffer must hold the queue's largest message, or try_receive throws even when the
    // waiting message is small. On an empty queue it returns false, which ends the loop without
    // waiting.
    std::vector<char> buffer(KipcQueue::kMessageSize);
    bip::message_queue::size_type size;
    unsigned int priority;
    while (mQueue->try_receive(buffer.data(), buffer.size(), size, priority)) {
      EXPECT_EQ(priority, KipcQueue::kPriority);
      messages.emplace_back(buffer.data(), size);
    }
    return messages;
  }

  std::string mName;
  std::unique_ptr<bip::message_queue> mQueue;
};

// A command whose text form is exactly `size` bytes.
KCommandObject CommandOfSize(size_t size) {
  KCommandObject command("X");
  // The text around the filler, 1.0, X and k= with three line breaks, takes 9 bytes, so a size of
  // 4096 needs 4087 fillers. A size below 9 would wrap round.
  command.mData.emplace("k", std::string(size - 9, 'v'));
  std::string text;
  command.Serialize(text);
  EXPECT_EQ(text.size(), size);
  return command;
}

// The search starts past the leading "++", so "++7,4084+abc" gives "++7,4084+". Without a later
// "+", npos + 1 wraps to 0 and the result is empty.
std::string Header(const std::string& message) { return message.substr(0, message.find('+', 2) + 1); }

TEST_F(ChunkTest, TextsAreSentWholeOrInChunksOfTheQueueSize) {
  KipcModule_v1 module(mName.substr(1), {"X"});  // the leading "/" is added
  EXPECT_EQ(module.mSender.mName, mName);

  // Up to 4096 bytes: one plain message, exactly the text form.
  KCommandObject whole = CommandOfSize(4096);
  EXPECT_TRUE(module.Process(whole));
  auto messages = Drain();
  ASSERT_EQ(messages.size(), 1u);
  std::string text;
  whole.Serialize(text);
  EXPECT_EQ(messages[0], text);

  struct Case {
    size_t size;
    // "%" stands for the message's id, "P<i>" for the payload bytes before chunk i+1.
    std::vector<std::string> headers;
  };
  // Headers use up part of the 4096 bytes, so 8192 needs a third chunk although it is exactly two
  // messages long.
  const std::vector<Case> cases = {
      {4097, {"++%,0,4097+", "++%,P0+"}},
      {8192, {"++%,0,8192+", "++%,P0+", "++%,P1+"}},
      {10000, {"++%,0,10000+", "++%,P0+", "++%,P1+"}},
  };
  std::vector<uint32_t> ids;
  for (const auto& c : cases) {
    KCommandObject command = CommandOfSize(c.size);
    command.Serialize(text);
    EXPECT_TRUE(module.Process(command));
    messages = Drain();
    ASSERT_EQ(messages.size(), c.headers.size()) << c.size;
    const uint32_t id = module.mChunkId;
    EXPECT_NE(id, 0u);
    ids.push_back(id);
    std::string joined;
    for (size_t i = 0; i < messages.size(); ++i) {
      std::string expected = c.headers[i];
      expected.replace(expected.find('%'), 1, std::to_string(id));
      const size_t p = expected.find('P');
      if (p != std::string::npos) expected.replace(p, 2, std::to_string(joined.size()));
      EXPECT_EQ(Header(messages[i]), expected) << c.size << " chunk " << i;
      // Every chunk but the last fills the queue message.
      if (i + 1 < messages.size()) {
        EXPECT_EQ(messages[i].size(), KipcQueue::kMessageSize);
      }
      joined += messages[i].substr(Header(messages[i]).size());
    }
    EXPECT_EQ(joined, text) << c.size;
  }
  // Each chunked message has an id of its own; plain messages take none.
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
}

TEST_F(ChunkTest, TheTenThousandByteExample) {
  const std::string text(10000, 't');
  KipcModule_v1 module(mName, {"X"});
  module.SendText(text);
  auto messages = Drain();
  ASSERT_EQ(messages.size(), 3u);
  const std::string id = std::to_string(module.mChunkId);
  const std::string h0 = "++" + id + ",0,10000+";
  // With a seven-digit id h0 is 18 bytes, so p0 is 4078; h1 is 15, so p1 is 4081. The last chunk
  // then carries 10000 - 8159 = 1841 bytes.
  const size_t p0 = 4096 - h0.size();
  const std::string h1 = "++" + id + "," + std::to_string(p0) + "+";
  const size_t p1 = 4096 - h1.size();
  const std::string h2 = "++" + id + "," + std::to_string(p0 + p1) + "+";
  EXPECT_EQ(Header(messages[0]), h0);
  EXPECT_EQ(Header(messages[1]), h1);
  EXPECT_EQ(Header(messages[2]), h2);
  EXPECT_EQ(messages[0].size(), 4096u);
  EXPECT_EQ(messages[1].size(), 4096u);
  EXPECT_EQ(messages[2].size(), h2.size() + 10000 - p0 - p1);
}

TEST_F(ChunkTest, IdsCarryTheProcessAndDifferAcrossModules) {
  KipcModule_v1 a(mName, {"X"}), b(mName, {"X"});
  const std::string text(5000, 'i');
  a.SendText(text);
  b.SendText(text);
  EXPECT_NE(a.mChunkId, b.mChunkId);
  // The pid sits above the low 10 bits, which are left to tell messages of one process apart.
  EXPECT_EQ(a.mChunkId >> 10, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(Drain().size(), 4u);
}

TEST_F(ChunkTest, ThreadsSharingAModuleNeverInterleaveTheirChunks) {
  KipcModule_v1 module(mName, {"X"});
  std::vector<std::thread> threads;
  for (char c = 'a'; c < 'e'; ++c)
    threads.emplace_back([&module, c] {
      for (int i = 0; i < 10; ++i) module.SendText(std::string(9000, c));
    });
  for (auto& t : threads) t.join();
  auto messages = Drain();
  // 9000 bytes take three chunks. Nothing is read before the join, so the queue must have room for
  // all 120 messages.
  ASSERT_EQ(messages.size(), 4u * 10u * 3u);
  for (size_t i = 0; i < messages.size(); i += 3) {
    const std::string id = Header(messages[i]).substr(2, Header(messages[i]).find(',') - 2);
    // The comma is compared too, so that id 12 is not taken for the start of 123.
    for (size_t j = 1; j < 3; ++j)
      EXPECT_EQ(Header(messages[i + j]).substr(2, id.size() + 1), id + ",") << i;
  }
}

TEST_F(ChunkTest, LocalCommandsAndSuppressedEventsStayInTheProcess) {
  KipcModule_v1 module(mName, {"X"});
  struct Case {
    const char* key;
    const char* value;
    bool sent;
  };
  KipcModule_v1::_SetEventSuppressor([](int64_t code) { return code == 171000; });
  const std::vector<Case> cases = {
      {"command_scope", "2", false}, {"command_scope", "1", true}, {"command_scope", "0", true},
      {"event_code", "171000", false}, {"event_code", "171001", true}, {"other", "2", true},
  };
  for (const auto& c : cases) {
    KCommandObject command("X");
    command.mData.emplace(c.key, c.value);
    EXPECT_TRUE(module.Process(command));
    EXPECT_EQ(Drain().size(), c.sent ? 1u : 0u) << c.key << "=" << c.value;
  }
}

TEST_F(ChunkTest, AMissingQueueDropsEveryChunkAtOnce) {
  KipcModule_v1 module(mName + "_missing", {"X"});
  const auto start = std::chrono::steady_clock::now();
  // 20000 bytes make five chunks, since four messages hold at most 16384. Process returns true
  // although all of them are lost.
  EXPECT_TRUE(module.Process(CommandOfSize(20000)));
  // No offers and no pauses (a queue that stayed full would take a second per
  // chunk, five seconds here).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

}  // namespace
