// The daemon's outbound module for the user-interface names: it writes each
// such command, in its text form, to "tovri_client_queue", which the desktop
// user interface and the command-line client read, or to the asker's own
// queue when the command carries one.
//
// Reply routing: a command carrying "reply_queue" whose first value is
// exactly "tovri_client_queue." followed by 1 to 10 decimal digits is written
// to that queue, without the field; any other value is removed and the
// command goes to "tovri_client_queue". No other name is ever opened, so a
// queue writer cannot steer the daemon's answers into another program's
// queue or a path. The daemon never creates a queue: a reply queue that does
// not exist (or may not be used, see KipcQueue.h) drops the message.
//
// Threading: any thread. Chunked messages to the reply queues are sent one at
// a time, so two of them never interleave in one queue. Secrets: none kept.
#pragma once
#include <list>
#include <mutex>
#include <string>

#include "KCommandFramework/ipc/KipcModule_v1.h"

class KUIOutboundModule : public KipcModule_v1 {
 public:
  static constexpr const char* kReplyQueueKey = "reply_queue";
  static constexpr const char* kReplyQueuePrefix = "tovri_client_queue.";
  static constexpr size_t kMaxReplyDigits = 10;

  explicit KUIOutboundModule(const std::list<std::string>& commandTypes);

  bool Process(const KCommandObject& command) override;

  // The queue a command goes to: the value of its reply-queue field (null
  // when it has none) when that is a client's own queue name, else
  // "tovri_client_queue".
  static std::string _Destination(const std::string* replyQueue);

 private:
  std::mutex mRoutedMutex;  // one routed message at a time
};
