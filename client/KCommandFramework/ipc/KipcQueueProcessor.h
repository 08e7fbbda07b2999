// The receiving half of a message queue: the feed into which the listener
// threads deliver raw queue messages, which reassembles chunked texts (format
// in KipcModule_v1.h) and rebuilds command objects from complete texts, and
// the processor thread, which hands those commands to the command processor
// one at a time, in the order in which their last byte arrived.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "KCommandFramework/command/KCommandObject.h"
#include "platform/buffer/KResizableBuffer.h"

class KipcQueueProcessorFeed {
 public:
  // A first chunk declaring a longer text is dropped.
  static constexpr uint64_t kMaxTotal = 16ull * 1024 * 1024;
  // Chunked messages reassembled at the same time (one per sending process).
  static constexpr size_t kMaxBuffered = 8;

  // One chunked message being reassembled.
  class BufferedCommand {
   public:
    BufferedCommand();
    // Starts (or restarts) the message: the buffer is sized to `total`.
    void Begin(uint64_t id, const uint8_t* bytes, uint64_t length, uint64_t total);
    // Appends a following chunk; false, with nothing changed, when `offset` is
    // not the number of bytes buffered; false with the bytes appended when they
    // run past the declared total.
    bool Append(uint64_t offset, const uint8_t* bytes, uint64_t length);
    bool Complete() const;
    // Back to idle: no id, no total, an empty buffer of 1024 bytes.
    void Reset();
    bool Idle() const { return mId == 0; }

    uint64_t mId;     // 0 = none
    uint64_t mTotal;  // the length the first chunk declared; 0 = none
    KUtilities::ResizableBuffer mBuffer;
    uint64_t mLastUse;  // delivery count at the last chunk, to find the stalest
  };

  KipcQueueProcessorFeed();
  ~KipcQueueProcessorFeed();
  KipcQueueProcessorFeed(const KipcQueueProcessorFeed&) = delete;
  KipcQueueProcessorFeed& operator=(const KipcQueueProcessorFeed&) = delete;

  // Takes one raw queue message (its used length is the message length);
  // queues zero or one command. Copies what it keeps. The listeners of a
  // receiver with several queues may deliver at the same time.
  void Deliver(const KUtilities::ResizableBuffer& message);

  // The caller holds mMutex.
  bool Empty() const { return mCommands.empty(); }
  // Moves every queued command, oldest first, to the end of `out`.
  void Supply(std::list<KCommandObject*>& out);

  boost::mutex mMutex;  // guards mCommands
  boost::condition_variable_any mCondition;
  std::list<KCommandObject*> mCommands;  // owned
  boost::mutex mDeliverMutex;  // guards mBuffered and mDeliveries
  std::vector<BufferedCommand> mBuffered;
  uint64_t mDeliveries;

  // The buffer reassembling message `id`, or null.
  BufferedCommand* FindBuffered(uint64_t id);

 private:
  BufferedCommand* SlotForNewMessage();
  bool AnyBuffered() const;
};

// Splits a chunk header off a message: returns the header length (0 when the
// message is not a chunk) and sets id, offset and total (the larger of the
// declared total and the whole message's length). Numbers too large for 64
// bits saturate.
uint64_t KipcExtractMessageIndex(const uint8_t* bytes, uint64_t length, uint64_t& id,
                                 uint64_t& offset, uint64_t& total);

// Decides on the processor thread whether a rebuilt command is processed; a
// command it refuses is dropped unprocessed (the filter reports it). A text
// that is not a command arrives with an empty name.
using KipcCommandFilter = std::function<bool(const KCommandObject&)>;

// The body of the processor thread: it runs until interrupted.
class KipcQueueProcessor {
 public:
  explicit KipcQueueProcessor(const std::shared_ptr<KipcQueueProcessorFeed>& feed,
                              KipcCommandFilter filter = KipcCommandFilter())
      : mFeed(feed), mFilter(std::move(filter)) {}
  KipcQueueProcessor(const KipcQueueProcessor& other) = default;
  ~KipcQueueProcessor() = default;

  void operator()();

  std::shared_ptr<KipcQueueProcessorFeed> mFeed;
  KipcCommandFilter mFilter;  // empty: every command is processed
};
