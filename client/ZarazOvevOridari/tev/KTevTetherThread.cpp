// The tether thread: polls for as long as the tether runs, keeping its
// connection across successful polls and replacing it after a time-out, a
// failure or a reset.
#include <openssl/crypto.h>

#include <boost/thread/thread.hpp>

#include "ZarazOvevOridari/tev/KTevTether.h"

namespace {

using SteadyClock = boost::chrono::steady_clock;

// Every wait of the thread is an interruption point, so _Stop ends it.
void Pause(long long seconds) { boost::this_thread::sleep_for(boost::chrono::seconds(seconds)); }

}  // namespace

void KTevTetherThread::operator()() {
  Zuravazid::RemoteConnection* connection = nullptr;
  bool forceNew = false;
  // Gives the connection back; the next poll borrows a fresh one that opens
  // a new network connection.
  auto replaceConnection = [&] {
    Zuravazid::_ReturnConnection(connection);
    connection = nullptr;
    forceNew = true;
  };
  for (;;) {
    try {
      if (!connection) {
        if (Zuravazid::_BorrowConnection(&connection) != 0 || !connection) {
          Zuravazid::_ReturnConnection(connection);
          connection = nullptr;
          Pause(KTevTether::kMajorProblemTimeout_sec);
          continue;
        }
      }
      if (forceNew) {
        connection->ForceNewConnection();
        forceNew = false;
      }
      const SteadyClock::time_point began = SteadyClock::now();
      const int result = mTether->Fetch(connection);
      switch (result) {
        case Zuravazid::kEarlyTermination:
          break;
        case KTevTether::kResetRequested:
          replaceConnection();
          [[fallthrough]];
        case Zuravazid::kAllIsWell:
          if (mTether->LastAnswerPinged())
            boost::this_thread::interruption_point();
          else
            boost::this_thread::sleep_until(began + boost::chrono::milliseconds(KTevTether::kQuietPollSpacing_ms));
          continue;
        case Zuravazid::kLocalTimeout:
          boost::this_thread::interruption_point();
          replaceConnection();
          continue;
        case Zuravazid::kBadUrl:
          Pause(KTevTether::kMajorProblemTimeout_sec);
          replaceConnection();
          continue;
        default:
          Pause(KTevTether::kMinorProblemTimeout_sec);
          replaceConnection();
          continue;
      }
      break;
    } catch (const boost::thread_interrupted&) {
      break;
    } catch (const boost::thread_resource_error&) {
      break;
    } catch (...) {
      // The loop starts again with the connection and flag as they were.
    }
  }
  Zuravazid::_ReturnConnection(connection);
  OPENSSL_thread_stop();
}
