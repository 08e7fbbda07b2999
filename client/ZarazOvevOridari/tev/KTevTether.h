// The Tev tether: a long-poll request to the Tev ping server kept open for as
// long as the daemon runs, so that Tev can push requests at any time. Each
// poll is one HTTPS GET of "ping/subscribe_v2" on the server named by
// "ping_server", with the system's identity and the daemon's process id in
// its query; Tev answers when it has something to push, and a poll that
// reaches its time-out is simply repeated. A pushed "ping" value becomes one
// daemon command (the table in KTevTether.cpp), processed at once on the
// tether thread, or, for configuration reloads ("LoadConfig"), queued in the
// debouncer (KTevTetherDebounce.h), which merges a burst into one.
//
// Who drives it: the web-service module's "ConfigChanged" handling calls
// _Start (when "ping_server" is set; a running tether is left alone) and
// _ResetConnection (when the transport preferences changed), through the
// hooks the service set-up installs (KNetworkCommand_v1::_SetTetherHooks);
// the service tear-down calls _Stop.
//
// Poll results (Fetch): the transport's statuses (Zuravazid.h), plus 1: as 0,
// and a connection reset was asked for meanwhile; and 3: a 2xx answer that is
// no valid server message (not parsed, or a status other than "0"). The
// thread (KTevTetherThread) polls again at once after 0 (on the same
// connection; but no sooner than 1 s after the last poll began when the
// answer pushed nothing), after a local time-out (2003) on a fresh
// connection; it waits 300 s after a URL that cannot be built (2102) or a
// connection that cannot be borrowed, 30 s after an invalid answer, an
// exception out of a poll (logged at level v with what it was) or any other
// failure, and then polls on a fresh connection. It never gives up.
//
// Settings, read afresh at every poll: "ping_server", "system_id",
// "system_key" (kept scrambled in the store), "tether_sec" (the poll's
// time-out in seconds: its leading decimal integer, 0 to 86400, 0 meaning no
// local deadline; anything else gives 720).
//
// Events (component "KTevTether"): 79902 (79000 + 902, engineering only; one
// field, "ping URL" or "query field value(s)") when the URL cannot be built.
// Debug lines at level vvv: "Tether timed out", "Tether pinged: '...'", and
// "Tether error: Zuravazid status N (text)"; at level v "Received TEV Ping: "
// and the pushed value, and each pause after an invalid answer or an
// exception, with its cause.
//
// Threading: the static front ends may be called from any thread; the global
// state is guarded by one mutex, never held across a request, a dispatch or a
// join. Interrupt may be called from any thread while the tether thread polls.
// The handlers of pushed commands run on the tether thread, one after the
// other.
//
// Secrets: the system key travels only in the request's query (percent-
// escaped); no log line shows it (addresses are logged as
// Zuravazid::_UrlForLog gives them) and the logged answer shows the values of
// secret keys as "XXX".
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/chrono/duration.hpp>
#include <boost/thread/mutex.hpp>

#include "ZarazOvevOridari/network/Zuravazid.h"

class KCommandObject;
class KTevTetherDebounce;

class KTevTether {
 public:
  // The tether's own results: a poll that succeeded while a reset was asked
  // for; a 2xx answer that is no valid server message.
  static constexpr int kResetRequested = 1;
  static constexpr int kInvalidAnswer = 3;

  // What an answer was: a pushed request ("ping"), a valid answer that pushes
  // nothing, or no valid server message.
  enum class Answer { kPinged, kQuiet, kInvalid };
  // Waits of the tether thread, in seconds.
  static constexpr long long kMajorProblemTimeout_sec = 300;
  static constexpr long long kMinorProblemTimeout_sec = 30;
  // A poll that pushed nothing is followed by the next no sooner than this
  // after its start, so a server that answers at once is not polled in a
  // tight loop.
  static constexpr long long kQuietPollSpacing_ms = 1000;
  // The poll's time-out without (or with an unusable) "tether_sec".
  static constexpr int kDefaultTimeout_sec = 720;
  static constexpr int kMaximumTimeout_sec = 86400;
  // How long a pushed "config" waits in the debouncer.
  static constexpr long kConfigDebounce_ms = 2000;
  // The event family of a URL that cannot be built, and its offset.
  static constexpr long long kUrlEventBase = 79000;
  static constexpr long long kUrlEventOffset = 902;

  // Holds the tether's connection for one request.
  class ConnectionScope {
   public:
    ConnectionScope(KTevTether& tether, Zuravazid::RemoteConnection* connection) : mTether(tether) {
      mTether.StashConnection(connection);
    }
    ~ConnectionScope() { mTether.StashConnection(nullptr); }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

   private:
    KTevTether& mTether;
  };

  KTevTether();
  ~KTevTether();
  KTevTether(const KTevTether&) = delete;
  KTevTether& operator=(const KTevTether&) = delete;

  // ---- process-wide front ends ----
  // Creates whichever of tether, tether thread, debouncer and debounce thread
  // is missing. An exception from creating them passes to the caller.
  static void _Start();
  // Stops everything: interrupts the tether and joins its thread, sends what
  // the debouncer holds, stops the debounce thread. Nothing when none runs.
  static void _Stop();
  // The running tether's ResetConnection; nothing when none runs.
  static void _ResetConnection();
  // Whether a tether runs (tests).
  static bool _Running();

  // ---- one tether ----
  void ResetConnection() { mResetRequested = true; }
  // Sets the stop flag (never cleared) and ends the request in progress.
  void Interrupt();
  void StashConnection(Zuravazid::RemoteConnection* connection);
  // One poll on `connection`; its result (see above).
  int Fetch(Zuravazid::RemoteConnection* connection);
  // Whether the answer of the last successful poll carried a "ping" value.
  bool LastAnswerPinged() const { return mLastAnswerPinged; }

  // ---- the parts of a poll (tests) ----
  // The poll's address from the current settings; 0, or 2102 after raising
  // event 79902 when it cannot be built. `connection` escapes the values.
  static int _BuildUrl(const Zuravazid::RemoteConnection& connection, std::string& url);
  // The poll's time-out in seconds from "tether_sec".
  static int _TimeoutSeconds();
  // Handles an answer body: parses it as a Tev server message and dispatches
  // its "ping" (commands through `debounce` when given, else at once); the
  // answer's nodes are freed before it returns. A message whose status is
  // not "0" is invalid as well.
  static Answer _HandleAnswer(const std::string& answer, const std::shared_ptr<KTevTetherDebounce>& debounce);
  // The answer as the debug line shows it: the parsed pairs, secret values
  // as "XXX", the nodes by name only.
  static std::string _AnswerForLog(const KCommandObject& answer);

 private:
  boost::mutex mMutex;                                 // guards mConnection
  Zuravazid::RemoteConnection* mConnection = nullptr;  // not owned; set while a request runs
  std::atomic<bool> mInterrupted{false};
  std::atomic<bool> mResetRequested{false};
  std::atomic<bool> mLastAnswerPinged{false};
};

// The tether thread's body (KTevTetherThread.cpp). Copyable; the copy the
// thread runs keeps the tether alive. A poll and a pause are the tether's
// Fetch and an interruptible sleep; a test gives its own to see what the
// loop does after each result.
class KTevTetherThread {
 public:
  using Poll = std::function<int(Zuravazid::RemoteConnection*)>;
  using Wait = std::function<void(boost::chrono::milliseconds)>;

  explicit KTevTetherThread(std::shared_ptr<KTevTether> tether, Poll poll = Poll(), Wait wait = Wait())
      : mTether(std::move(tether)), mPoll(std::move(poll)), mWait(std::move(wait)) {}
  void operator()();

 private:
  int PollOnce(Zuravazid::RemoteConnection* connection) const;
  void Pause(boost::chrono::milliseconds duration) const;

  std::shared_ptr<KTevTether> mTether;
  Poll mPoll;
  Wait mWait;
};
