// The tether thread: polls for as long as the tether runs, keeping its
// connection across successful polls and replacing it after a time-out, a
// failure or a reset.
#include <openssl/crypto.h>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/tev/KTevTether.h"
#include "platform/TovriException.h"

namespace {

using SteadyClock = boost::chrono::steady_clock;
using boost::chrono::milliseconds;
using boost::chrono::seconds;

short gEventId = KEventPublisher::_FindOrCreateComponent("KTevTether");

const milliseconds kMinorPause = seconds(KTevTether::kMinorProblemTimeout_sec);
const milliseconds kMajorPause = seconds(KTevTether::kMajorProblemTimeout_sec);

}  // namespace

int KTevTetherThread::PollOnce(Zuravazid::RemoteConnection* connection) const {
  return mPoll ? mPoll(connection) : mTether->Fetch(connection);
}

// Every wait of the thread is an interruption point, so _Stop ends it.
void KTevTetherThread::Pause(milliseconds duration) const {
  if (mWait)
    mWait(duration);
  else
    boost::this_thread::sleep_for(duration);
}

void KTevTetherThread::operator()() {
  Zuravazid::RemoteConnection* connection = nullptr;
  bool forceNew = false;
  // A poll that threw: the pause it owes, taken where an interruption ends
  // the thread.
  bool failed = false;
  // Gives the connection back; the next poll borrows a fresh one that opens
  // a new network connection.
  auto replaceConnection = [&] {
    Zuravazid::_ReturnConnection(connection);
    connection = nullptr;
    forceNew = true;
  };
  for (;;) {
    try {
      if (failed) {
        failed = false;
        Pause(kMinorPause);
        replaceConnection();
      }
      if (!connection) {
        if (Zuravazid::_BorrowConnection(&connection) != 0 || !connection) {
          Zuravazid::_ReturnConnection(connection);
          connection = nullptr;
          Pause(kMajorPause);
          continue;
        }
      }
      if (forceNew) {
        connection->ForceNewConnection();
        forceNew = false;
      }
      const SteadyClock::time_point began = SteadyClock::now();
      const int result = PollOnce(connection);
      switch (result) {
        case Zuravazid::kEarlyTermination:
          break;
        case KTevTether::kResetRequested:
          replaceConnection();
          [[fallthrough]];
        case Zuravazid::kAllIsWell:
          if (mTether->LastAnswerPinged()) {
            boost::this_thread::interruption_point();
          } else {
            const auto left = boost::chrono::duration_cast<milliseconds>(
                began + milliseconds(KTevTether::kQuietPollSpacing_ms) - SteadyClock::now());
            if (left > milliseconds(0)) Pause(left);
          }
          continue;
        case KTevTether::kInvalidAnswer:
          // A server that answers at once with something else is not polled
          // in a loop.
          KDEBUG_LOG(KDEBUG_V_Level, gEventId,
                     "Tether: the ping server's answer is no valid message; the next poll in " +
                         std::to_string(KTevTether::kMinorProblemTimeout_sec) + " s");
          Pause(kMinorPause);
          replaceConnection();
          continue;
        case Zuravazid::kLocalTimeout:
          boost::this_thread::interruption_point();
          replaceConnection();
          continue;
        case Zuravazid::kBadUrl:
          Pause(kMajorPause);
          replaceConnection();
          continue;
        default:
          Pause(kMinorPause);
          replaceConnection();
          continue;
      }
      break;
    } catch (const boost::thread_interrupted&) {
      break;
    } catch (const boost::thread_resource_error&) {
      break;
    } catch (...) {
      // A poll that keeps failing so is not repeated at once: it waits as
      // after a minor problem, on a fresh connection.
      KDEBUG_LOG(KDEBUG_V_Level, gEventId,
                 "Tether poll failed: " + Tovri::CurrentExceptionText() + "; the next poll in " +
                     std::to_string(KTevTether::kMinorProblemTimeout_sec) + " s");
      failed = true;
    }
  }
  Zuravazid::_ReturnConnection(connection);
  OPENSSL_thread_stop();
}
