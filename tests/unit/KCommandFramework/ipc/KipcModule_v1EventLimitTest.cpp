// The forwarding module asks the output dictionary whether an event may leave
// the process: a fire-once event already fired in the session, or one whose
// maximum fire count is reached, stays here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "KCommandFramework/ipc/KipcQueue.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "support/ScratchDir.h"

namespace bip = boost::interprocess;

namespace {

// Sends events through a real queue and checks that the fire limits of the output dictionary hold
// them back. The two YAML texts make 8000 a fire-once event and let 7000 fire three times. The
// test installs that dictionary as the process-wide one, pushes a session, and then writes the
// session's fire records by hand to turn sending into holding back. Dictionary, session and queue
// are shared state, so they are put back or removed at the end.
const char kEvents[] = R"(schema_version: 1
dictionary_version: "ev"
---
event_code: 8000
"1": [string]
---
event_code: 7000
"1": [string]
)";
// Header, error texts, then one document per code.
const char kOutput[] = R"(schema_version: 1
dictionary_version: "out"
format_parse: "$TS\t$EC"
format_parse_delimiter: "\t"
time_default: "%Y-%m-%d %H:%M:%S"
time_mini: "%H:%M"
---
4: "Interrupted"
---
event_code: 8000
severity: high
customer_visible: "true"
fire_once: "true"
---
event_code: 7000
severity: medium
customer_visible: "true"
max_fire_count: "3"
)";


TEST(IpcEventLimit, FireOnceAndFireCountHoldEventsBack) {
  testsupport::ScratchDir scratch("ipclimit");
  const std::string dir = scratch.Path();
  scratch.Write("event_dict.yaml", kEvents);
  scratch.Write("out.yaml", kOutput);
  KEventDictionary events(dir + "/event_dict.yaml", dir + "/event_dict.cache");
  auto output = std::make_unique<KOutputDictionary>(dir + "/out.yaml", dir + "/out.cache");
  output->SetEventDictionary(&events);
  KOutputDictionary* previous = KOutputDictionary::_SetInstanceForTesting(output.get());
  KipcModule_v1::_SetEventSuppressor(nullptr);  // the output dictionary answers
  const uint64_t session = KSessionManager::_PushContext({{"test", "ipclimit"}});

  const std::string name = "/tovri_ipclimit_" + std::to_string(::getpid());
  auto queue = KipcQueue::_CreateQueue(name);
  KipcModule_v1 module(name, {"KEvent"});
  // Process returns true for a held-back event as well, so the answer comes from the queue. It is
  // emptied on each call, which leaves nothing for the next call to count.
  auto sent = [&](const char* code) {
    KCommandObject command("KEvent");
    command.mData.emplace("event_code", code);
    EXPECT_TRUE(module.Process(command));
    std::vector<char> buffer(KipcQueue::kMessageSize);
    bip::message_queue::size_type size;
    unsigned int priority;
    int count = 0;
    while (queue->try_receive(buffer.data(), buffer.size(), size, priority)) ++count;
    return count == 1;
  };

  EXPECT_TRUE(sent("8000"));
  EXPECT_TRUE(sent("7001"));
  KSessionManager::_SetSessionDataForKey(session, "KEvent:8000", "true");
  // The count is kept under the base code 7000 and equals the maximum of 3, so the variant 7001 is
  // held back below.
  KSessionManager::_SetSessionDataForKey(session, "KEvent:count:7000", "3");
  EXPECT_FALSE(sent("8000"));
  EXPECT_FALSE(sent("8002"));  // another variant of the same action
  EXPECT_FALSE(sent("7001"));

  queue.reset();
  bip::message_queue::remove(name.c_str());
  KSessionManager::_PopContext();
  // Must come before output is destroyed at the end of the test, or the process would keep a
  // dangling pointer.
  KOutputDictionary::_SetInstanceForTesting(previous);
}

}  // namespace
