// The inbound queues of a process. Start removes whatever queue of its name an
// earlier run left behind (with its messages), creates it afresh and starts one
// listener thread per queue, which takes raw messages off the queue and
// delivers them to the reassembly feed, and one processor thread, which has the
// command processor process the rebuilt commands. Stop ends the threads, then
// closes and removes the queues; the destructor stops.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "KCommandFramework/ipc/KipcQueue.h"
#include "KCommandFramework/ipc/KipcQueueProcessor.h"
#include "platform/buffer/KResizableBuffer.h"

class KipcQueueReceiver : public KipcQueue {
 public:
  // One queue of the receiver, shared with its listener.
  class PipeDescriptor {
   public:
    std::string mName;  // the queue's own name
    int32_t mIndex = 0;  // counted from 1
    std::unique_ptr<boost::interprocess::message_queue> mMessageQueue;  // null when none
    boost::shared_mutex mLock;  // exclusive while Start fills and Stop empties it
    uint64_t mMessageSize = 0;
    std::unique_ptr<boost::thread> mThread;  // the listener

    // While the queue could not be re-created: when to try next, and the pause
    // after the next failure (doubling up to a limit).
    std::chrono::steady_clock::time_point mRetryAt;
    std::chrono::milliseconds mRetryDelay{0};
    std::atomic<int32_t> mRecreateFailures{0};  // failed attempts since the queue was lost
    // Set by Stop: the listener's current wait ends at its next poll instead
    // of after its full half second.
    std::atomic<bool> mStopping{false};
  };
  using PipePtr = std::shared_ptr<PipeDescriptor>;

  // Pauses between attempts to re-create a lost queue.
  static constexpr std::chrono::milliseconds kFirstRetryDelay{250};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{10000};

  explicit KipcQueueReceiver(const std::string& name);
  ~KipcQueueReceiver() override;

  // Creates `count` queues (named mName, or mName-1 … mName-N when more than
  // one) and starts the threads. Throws when count < 1 ("No queues to start")
  // and when a queue cannot be created, after undoing everything started.
  // Does nothing on a running receiver.
  void Start(int32_t count);
  // Ends the threads, closes and removes the queues. Harmless when stopped.
  void Stop();
  // The filter the next Start hands to the processor thread (none: every
  // command is processed).
  void SetCommandFilter(KipcCommandFilter filter);

  // Removes and creates queue `index` of `count`; its name goes to `name`.
  std::unique_ptr<boost::interprocess::message_queue> CreateQueue(int32_t index, int32_t count,
                                                                  std::string& name);
  // Waits up to about half a second for one message and appends it to the
  // buffer; also checks now and then that the queue still exists, and
  // re-creates it when someone removed it.
  void Receive(KUtilities::ResizableBuffer& buffer, PipePtr& pipe);
  // Discards the waiting messages.
  void EmptyQueue(PipePtr& pipe);

  bool Running();

  std::mutex mMutex;  // guards mPipes and mProcessorThread
  std::vector<PipePtr> mPipes;
  std::unique_ptr<boost::thread> mProcessorThread;
  int32_t mQueueCount;
  std::atomic<int32_t> mReceiveCount;
  KipcCommandFilter mFilter;  // guarded by mMutex

 private:
  void StopLocked(std::vector<PipePtr>& pipes, std::unique_ptr<boost::thread>& processor);
  void FinishStop(std::vector<PipePtr>& pipes, std::unique_ptr<boost::thread>& processor);
  void CheckQueue(PipePtr& pipe);
  void Recreate(PipePtr& pipe);
};

// The body of a listener thread: receives and delivers until interrupted.
class KipcQueueListener {
 public:
  KipcQueueListener(KipcQueueReceiver* receiver, KipcQueueReceiver::PipePtr& pipe,
                    std::shared_ptr<KipcQueueProcessorFeed>& feed)
      : mReceiver(receiver), mPipe(pipe), mFeed(feed) {}
  virtual ~KipcQueueListener() {}

  void operator()();

  KipcQueueReceiver* mReceiver;
  KipcQueueReceiver::PipePtr mPipe;
  std::shared_ptr<KipcQueueProcessorFeed> mFeed;
};
