#include "ZarazOvevOridari/tev/KTevTetherDebounce.h"

#include <openssl/crypto.h>

#include <list>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "platform/TovriException.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("KTevTether");

using TimePoint = KTevTetherDebounce::TimePoint;

TimePoint Now() { return KTevTetherDebounce::Clock::now(); }

// The earliest deadline of the queue, at most the longest wait from now.
template <class Queue>
TimePoint EarliestAttention(const Queue& queue) {
  TimePoint when = Now() + std::chrono::seconds(KTevTetherDebounce::kMaximumWait_sec);
  for (const auto& entry : queue)
    if (when > entry.second->mWhen) when = entry.second->mWhen;
  return when;
}

}  // namespace

KTevTetherDebounce::KTevTetherDebounce() = default;

KTevTetherDebounce::~KTevTetherDebounce() {
  boost::lock_guard<boost::mutex> lock(mMutex);
  mQueue.clear();
}

void KTevTetherDebounce::AcceptCommand(const KCommandObject& command, long delay_ms) {
  std::unique_ptr<QueueMember> member(new QueueMember{command, Now() + std::chrono::milliseconds(delay_ms)});
  Accept(std::move(member), nullptr);
}

void KTevTetherDebounce::AcceptCommand(const std::string& name, long delay_ms) {
  AcceptCommand(KCommandObject(name), delay_ms);
}

void KTevTetherDebounce::AcceptCommand(const std::string& name, long delay_ms, const std::string& dueNow) {
  std::unique_ptr<QueueMember> member(
      new QueueMember{KCommandObject(name), Now() + std::chrono::milliseconds(delay_ms)});
  Accept(std::move(member), &dueNow);
}

void KTevTetherDebounce::Accept(std::unique_ptr<QueueMember> member, const std::string* dueNow) {
  boost::lock_guard<boost::mutex> lock(mMutex);
  if (dueNow) {
    auto other = mQueue.find(*dueNow);
    if (other != mQueue.end()) other->second->mWhen = Now();
  }
  const std::string name = member->mCommand.mCommandName;
  mQueue[name] = std::move(member);
  mWakeCondition.notify_one();
}

void KTevTetherDebounce::ProcessQueue(bool flush) {
  const TimePoint now = Now();
  std::list<KCommandObject> due;
  {
    boost::lock_guard<boost::mutex> lock(mMutex);
    for (auto entry = mQueue.begin(); entry != mQueue.end();) {
      if (flush || now >= entry->second->mWhen) {
        due.push_back(entry->second->mCommand);
        entry = mQueue.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  // A command whose handler throws is named in the log; the others of the
  // pass are sent all the same.
  for (const KCommandObject& command : due) {
    try {
      KCommandProcessor::_Process(command);
    } catch (const boost::thread_interrupted&) {
      throw;
    } catch (...) {
      KDEBUG_LOG(KDEBUG_V_Level, gEventId,
                 "Tether debouncer: sending " + command.mCommandName + " failed: " + Tovri::CurrentExceptionText());
    }
  }
}

void KTevTetherDebounce::GetWakeTime(TimePoint& when) const {
  boost::lock_guard<boost::mutex> lock(mMutex);
  when = EarliestAttention(mQueue);
}

size_t KTevTetherDebounce::Waiting() const {
  boost::lock_guard<boost::mutex> lock(mMutex);
  return mQueue.size();
}

void KTevTetherDebounceThread::operator()() {
  for (;;) {
    try {
      {
        // The wake time is taken under the lock the wait holds, so an
        // acceptance between the two cannot go unnoticed.
        boost::unique_lock<boost::mutex> lock(mDebounce->mMutex);
        const auto left = EarliestAttention(mDebounce->mQueue) - Now();
        if (left > std::chrono::nanoseconds::zero())
          mDebounce->mWakeCondition.wait_for(lock, boost::chrono::nanoseconds(left.count()));
      }
      boost::this_thread::interruption_point();
      mDebounce->ProcessQueue(false);
    } catch (const boost::thread_interrupted&) {
      break;
    } catch (const boost::thread_resource_error&) {
      break;
    } catch (...) {
      // The pass's commands were sent or logged one by one; what failed here
      // is the wait, and the next pass goes on.
      KDEBUG_LOG(KDEBUG_V_Level, gEventId, "Tether debouncer: a pass failed: " + Tovri::CurrentExceptionText());
    }
  }
  OPENSSL_thread_stop();
}
