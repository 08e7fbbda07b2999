#include "KCommandFramework/ipc/KipcQueueReceiver.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "KCommandFramework/ipc/KipcDebug.h"
#include "platform/TovriException.h"

namespace bip = boost::interprocess;

extern short gKipcQueueComponent;

namespace {

short gListenerComponent = KEventPublisher::_FindOrCreateComponent("KipcQueueListener");

constexpr int kPollsPerReceive = 10;
constexpr auto kPollPause = std::chrono::milliseconds(50);
constexpr int32_t kChecksEvery = 10;

std::string LibraryError(bip::interprocess_exception& e) {
  return std::string(e.what()) + " : " + std::to_string(static_cast<int>(e.get_error_code()));
}

}  // namespace

constexpr std::chrono::milliseconds KipcQueueReceiver::kFirstRetryDelay;
constexpr std::chrono::milliseconds KipcQueueReceiver::kMaxRetryDelay;

KipcQueueReceiver::KipcQueueReceiver(const std::string& name)
    : KipcQueue(name), mQueueCount(0), mReceiveCount(0) {}

KipcQueueReceiver::~KipcQueueReceiver() { Stop(); }

bool KipcQueueReceiver::Running() {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mPipes.empty();
}

std::unique_ptr<bip::message_queue> KipcQueueReceiver::CreateQueue(int32_t index, int32_t count,
                                                                   std::string& name) {
  name = count <= 1 ? mName : mName + "-" + std::to_string(index);
  try {
    return KipcQueue::_CreateQueue(name);
  } catch (bip::interprocess_exception& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent,
               "ERROR: Failed to create message queue " + mName + " : " + LibraryError(e));
    throw;
  } catch (Tovri::LoggableException&) {
    throw;
  } catch (...) {
    bip::message_queue::remove(name.c_str());
    throw Tovri::LoggableSystemErrorException("opening queue", nullptr);
  }
}

void KipcQueueReceiver::Start(int32_t count) {
  if (count < 1) throw Tovri::LoggableException("No queues to start");
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mPipes.empty()) return;
  try {
    auto feed = std::make_shared<KipcQueueProcessorFeed>();
    // The processor thread starts before any queue exists.
    mProcessorThread.reset(new boost::thread(KipcQueueProcessor(feed, mFilter)));
    for (int32_t i = 1; i <= count; ++i) {
      std::string name;
      std::unique_ptr<bip::message_queue> queue = CreateQueue(i, count, name);
      auto pipe = std::make_shared<PipeDescriptor>();
      mPipes.push_back(pipe);
      {
        boost::unique_lock<boost::shared_mutex> pipeLock(pipe->mLock);
        pipe->mMessageSize = queue->get_max_msg_size();
        pipe->mMessageQueue = std::move(queue);
        pipe->mName = name;
        pipe->mIndex = i;
      }
      pipe->mThread.reset(new boost::thread(KipcQueueListener(this, pipe, feed)));
    }
    mQueueCount = count;
  } catch (Tovri::LoggableException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent, std::string("Start Receiver: ") + e.what());
    if (KipcShouldLogVVV(gKipcQueueComponent)) KipcFiled(e.what());
    std::vector<PipePtr> pipes;
    std::unique_ptr<boost::thread> processor;
    StopLocked(pipes, processor);
    FinishStop(pipes, processor);
    throw;
  } catch (...) {
    KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent, "Start Receiver: unknown exception");
    std::vector<PipePtr> pipes;
    std::unique_ptr<boost::thread> processor;
    StopLocked(pipes, processor);
    FinishStop(pipes, processor);
    throw;
  }
}

void KipcQueueReceiver::SetCommandFilter(KipcCommandFilter filter) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFilter = std::move(filter);
}

void KipcQueueReceiver::StopLocked(std::vector<PipePtr>& pipes,
                                   std::unique_ptr<boost::thread>& processor) {
  while (!mPipes.empty()) {
    pipes.push_back(mPipes.back());
    mPipes.pop_back();
  }
  processor = std::move(mProcessorThread);
}

void KipcQueueReceiver::FinishStop(std::vector<PipePtr>& pipes,
                                   std::unique_ptr<boost::thread>& processor) {
  if (processor) {
    processor->interrupt();
    processor->join();
    processor.reset();
  }
  if (pipes.empty()) return;
  KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent, "KipcQueueReceiver stopping");
  for (PipePtr& pipe : pipes) pipe->mStopping = true;
  for (PipePtr& pipe : pipes) {
    if (pipe->mThread) {
      pipe->mThread->interrupt();
      pipe->mThread->join();
      pipe->mThread.reset();
    }
    boost::unique_lock<boost::shared_mutex> pipeLock(pipe->mLock);
    pipe->mMessageQueue.reset();
    if (!pipe->mName.empty()) bip::message_queue::remove(pipe->mName.c_str());
  }
  KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent, "KipcQueueReceiver stopped");
  pipes.clear();
}

void KipcQueueReceiver::Stop() {
  std::vector<PipePtr> pipes;
  std::unique_ptr<boost::thread> processor;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    StopLocked(pipes, processor);
  }
  FinishStop(pipes, processor);
}

void KipcQueueReceiver::Recreate(PipePtr& pipe) {
  try {
    pipe->mMessageQueue = KipcQueue::_CreateQueue(pipe->mName);
    pipe->mRetryDelay = std::chrono::milliseconds(0);
    pipe->mRecreateFailures = 0;
    return;
  } catch (bip::interprocess_exception& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent,
               "ERROR: Failed to create message queue " + mName + " : " + LibraryError(e));
    KipcFiled("re-creating queue " + pipe->mName + ": " + e.what());
  } catch (Tovri::LoggableException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent,
               std::string("ERROR: Failed to create message queue ") + mName + " : " + e.what());
    KipcFiled("re-creating queue " + pipe->mName + ": " + e.what());
  }
  // Not fatal: the listener goes on and tries again after a growing pause.
  ++pipe->mRecreateFailures;
  pipe->mRetryDelay = pipe->mRetryDelay.count() == 0
                          ? kFirstRetryDelay
                          : std::min(pipe->mRetryDelay * 2, kMaxRetryDelay);
  pipe->mRetryAt = std::chrono::steady_clock::now() + pipe->mRetryDelay;
}

void KipcQueueReceiver::CheckQueue(PipePtr& pipe) {
  if (!pipe->mMessageQueue) return;  // a re-creation is pending anyway
  // The name must still lead to a queue of this process's making: one that
  // another user put in its place (or opened to others) is replaced too.
  std::string problem;
  const int checked = KipcQueue::_CheckQueueFile(pipe->mName, true, problem);
  if (checked != 0 && checked != ENOENT) {
    KipcFiled("queue " + pipe->mName + " replaced: " + problem);
    pipe->mMessageQueue.reset();
    Recreate(pipe);
    return;
  }
  try {
    bip::message_queue probe(bip::open_only, pipe->mName.c_str());
  } catch (bip::interprocess_exception& e) {
    KipcFiled(e.what());
    pipe->mMessageQueue.reset();
    Recreate(pipe);
  }
}

void KipcQueueReceiver::Receive(KUtilities::ResizableBuffer& buffer, PipePtr& pipe) {
  buffer.Realloc(buffer.length + pipe->mMessageSize);
  bip::message_queue::size_type size = 0;
  bool received = false;
  for (int count = 0; count < kPollsPerReceive && !pipe->mStopping; ++count) {
    if (!pipe->mMessageQueue && std::chrono::steady_clock::now() >= pipe->mRetryAt)
      Recreate(pipe);
    if (pipe->mMessageQueue) {
      try {
        unsigned int priority = 0;
        if (pipe->mMessageQueue->try_receive(buffer.storage + buffer.length, pipe->mMessageSize,
                                             size, priority)) {
          received = true;
          break;
        }
      } catch (bip::interprocess_exception& e) {
        KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent,
                   "ERROR: Failed to receive message : " + LibraryError(e));
      }
    }
    std::this_thread::sleep_for(kPollPause);
  }
  if (received) buffer.length += size;
  if (buffer.length != 0)
    KDEBUG_LOG(KDEBUG_VVV_Level, gKipcQueueComponent,
               "Received " + std::to_string(buffer.length) + " bytes");

  if (mReceiveCount.fetch_add(1) >= kChecksEvery) {
    mReceiveCount = 0;
    CheckQueue(pipe);
  }
}

void KipcQueueReceiver::EmptyQueue(PipePtr& pipe) {
  if (!pipe->mMessageQueue) return;
  std::vector<char> scratch(pipe->mMessageSize);
  try {
    for (;;) {
      bip::message_queue::size_type size = 0;
      unsigned int priority = 0;
      if (!pipe->mMessageQueue->try_receive(scratch.data(), scratch.size(), size, priority)) break;
      if (size == 0) break;
    }
  } catch (bip::interprocess_exception& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gKipcQueueComponent,
               "ERROR: Empty queue: failed to receive message : " + LibraryError(e));
  }
}

void KipcQueueListener::operator()() {
  if (!mReceiver) return;
  KUtilities::ResizableBuffer buffer(1024);
  try {
    for (;;) {
      {
        // A message taken off the queue always reaches the feed.
        boost::this_thread::disable_interruption noInterruption;
        buffer.length = 0;
        mReceiver->Receive(buffer, mPipe);
        if (buffer.length > 1) mFeed->Deliver(buffer);
      }
      boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
    }
  } catch (boost::thread_interrupted&) {
  } catch (Tovri::LoggableException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gListenerComponent, std::string("ERROR: ") + e.what());
  } catch (boost::thread_resource_error&) {
    KDEBUG_LOG(KDEBUG_V_Level, gListenerComponent, "exiting after thread resource error");
  } catch (...) {
    KDEBUG_LOG(KDEBUG_V_Level, gListenerComponent, "Unknown exception");
  }
}
