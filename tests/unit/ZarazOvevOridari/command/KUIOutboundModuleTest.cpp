// The outbound module of the user-interface names: which queue a reply-queue
// field may name (only "tovri_client_queue." and 1 to 10 digits; anything
// else falls back to the shared queue), and a routed command arriving on the
// asker's queue without the field, chunked or whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "KCommandFramework/ipc/KipcQueue.h"
#include "ZarazOvevOridari/command/KUIOutboundModule.h"

namespace bip = boost::interprocess;

namespace {

TEST(UIOutbound, OnlyAClientsOwnQueueNameIsFollowed) {
  struct Case {
    const char* value;  // null: no field
    const char* destination;
  } cases[] = {
      {"tovri_client_queue.1", "tovri_client_queue.1"},
      {"tovri_client_queue.4294967295", "tovri_client_queue.4294967295"},
      {"tovri_client_queue.12345678901", "tovri_client_queue"},  // 11 digits
      {"../x", "tovri_client_queue"},
      {"", "tovri_client_queue"},
      {nullptr, "tovri_client_queue"},
      {"tovri_client_queue.", "tovri_client_queue"},
      {"tovri_client_queue.12a", "tovri_client_queue"},
      {"tovri_client_queue.-1", "tovri_client_queue"},
      {"/tovri_client_queue.1", "tovri_client_queue"},
      {"tovri_client_queue.1/../../etc", "tovri_client_queue"},
      {"tovri_service_queue", "tovri_client_queue"},
      {"tovri_client_queue.1 ", "tovri_client_queue"},
  };
  for (const Case& c : cases) {
    const std::string value = c.value ? c.value : "";
    EXPECT_EQ(KUIOutboundModule::_Destination(c.value ? &value : nullptr), c.destination)
        << (c.value ? c.value : "(none)");
  }
}

TEST(UIOutbound, ARoutedAnswerReachesTheAskersQueueWithoutTheField) {
  const std::string name = "tovri_client_queue." + std::to_string(::getpid());
  auto queue = KipcQueue::_CreateQueue("/" + name);
  KUIOutboundModule module({"UIJobSummaryResp"});
  for (size_t size : {10u, 9000u}) {
    KCommandObject answer("UIJobSummaryResp");
    answer.mData = {{"UIKJobValid", "true"}, {"UIKInfoString", std::string(size, 'i')}, {"reply_queue", name}};
    EXPECT_TRUE(module.Process(answer));
    std::string received;
    std::vector<char> buffer(KipcQueue::kMessageSize);
    bip::message_queue::size_type got;
    unsigned int priority;
    while (queue->try_receive(buffer.data(), buffer.size(), got, priority)) received.append(buffer.data(), got);
    EXPECT_NE(received.find("UIKJobValid=true"), std::string::npos) << size;
    EXPECT_EQ(received.find("reply_queue"), std::string::npos) << size;
    EXPECT_EQ(received.find("++") == 0, size > 4096) << size;  // chunked when long
  }
  queue.reset();
  bip::message_queue::remove(("/" + name).c_str());
}

}  // namespace
