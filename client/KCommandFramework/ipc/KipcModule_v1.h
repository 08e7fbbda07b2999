// The command module that carries chosen command names out of the process:
// every command it receives is written, in its text form, to one named message
// queue. A text longer than one queue message is cut into chunks:
//
//   "++" ID "," OFFSET ["," TOTAL] "+" PAYLOAD
//
// ID is the message's id (1 to 4294967295, decimal, no leading zeros), OFFSET
// the position of the payload within the whole text, TOTAL (first chunk only)
// the length of the whole text. Every chunk but the last is exactly one queue
// message (4096 bytes). A text that fits one message is sent as it is.
//
// Ids are unique across processes (the process id is mixed in), and the
// chunks of one message are sent while the module's lock is held, so two
// messages of one module never interleave in the queue.
//
// Kept in the process: commands whose command scope is local (2), and events
// that must not be shown again (see _SetEventSuppressor).
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/ipc/KipcQueue.h"

class KipcModule_v1 : public KCommandModule {
 public:
  // Every send waits this long for room in a full queue.
  static constexpr int32_t kWait_ms = 1000;

  // Answers true for an event code that must not leave the process again (a
  // fire-once event already fired in the active session, or one whose maximum
  // fire count is reached). By default the output dictionary answers; tests may
  // install another (null restores the default).
  using EventSuppressor = bool (*)(int64_t eventCode);
  static void _SetEventSuppressor(EventSuppressor suppressor);

  KipcModule_v1(const std::string& queueName, const std::list<std::string>& commandTypes);
  ~KipcModule_v1() override;

  // Forwards one command; true in every case in which it returns.
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override { return mCommandTypes; }
  void Init() override {}
  void Destroy() override {}

  // Sends an already serialized text, whole or in chunks.
  void SendText(const std::string& text);

  // The header of a chunk; `total` is written only for the first chunk (offset 0).
  static std::string _ChunkHeader(uint32_t id, uint64_t offset, uint64_t total);
  // The next id of a chunked message of this process: never 0, unique among
  // the processes of the machine for the last 1024 chunked messages of each.
  static uint32_t _NextMessageId();

  std::mutex mMutex;        // held across all chunks of one message
  uint32_t mChunkId;        // the id given to this module's last chunked message
  KipcQueueSender mSender;
  std::list<std::string> mCommandTypes;
};
