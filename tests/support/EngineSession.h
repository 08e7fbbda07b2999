// The sync engine set up the way a run sets it up, for unit tests, test-tool
// and the benchmarks.
//
// ConfigureEngine initialises a configuration from the engine's command line:
// the program name, then the words given (what a test would type after it).
//
// EngineSession configures the engine from such words and builds a session
// over the configuration whose master and slave endpoints are the stacks the
// stack builder makes from the configured URLs (not initialised: the test
// initialises them, or lets the session do it, when it needs them):
//
//   testsupport::EngineSession engine({"--master", m, "--slave", s, "--threads", "1"});
//   ASSERT_TRUE(engine.Ready()) << engine.Problem();
//   engine->PrimeThePump();            // the session's members through ->
//
// A fixture holds one and configures it anew per case (Configure): the
// statistics and the shutdown list stay the object's for its life, each
// configuration and its session are replaced. With a configuration and
// statistics handed in (the process's, where the code under test reads them
// through GetInstance), it configures that one, once.
//
// Threading: one owner; the session is used as its tests use it. Secrets:
// the configuration holds what the words hold (URLs with passwords).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "zadazav/config/KConfigResult.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

class KSyncConfig;
class KSyncStats;

namespace testsupport {

// The program name in front of the words.
extern const char kEngineProgram[];

// Initialises `config` from the engine's command line: kEngineProgram, then
// `words`. What Initialize answers (it never throws).
KConfigResult ConfigureEngine(KSyncConfig& config, const std::vector<std::string>& words);

class EngineSession {
 public:
  using Info = KSyncSession::KSyncSessionInfo;

  // Nothing configured yet; statistics (no logs) and shutdown list of its own.
  EngineSession();
  // Configure(words) at once.
  explicit EngineSession(const std::vector<std::string>& words);
  // Configures `config` and counts into `stats`, both the caller's.
  EngineSession(KSyncConfig& config, KSyncStats& stats);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // A configuration from `words` and a session over it with both endpoint
  // stacks (the previous session and configuration go first). True when
  // Ready(). Where the configuration refused the words there is no session.
  bool Configure(const std::vector<std::string>& words);
  // The session goes, then the configuration.
  void Reset();

  // Configured without a refusal, and both endpoints made.
  bool Ready() const;
  // Why not Ready(): the refused argument and the reason, or the side the
  // stack builder made no endpoint for; empty when ready.
  std::string Problem() const;
  const KConfigResult& Result() const { return mResult; }

  // The session (there must be one).
  Info& operator*() const;
  Info* operator->() const { return &**this; }
  explicit operator bool() const { return static_cast<bool>(mSession); }

  KSyncConfig& Config() const { return *mConfig; }
  KSyncStats& Stats() const { return *mStats; }
  KShutdownFnList& Shutdown() { return mShutdown; }

 private:
  std::unique_ptr<KSyncConfig> mOwnConfig;
  std::unique_ptr<KSyncStats> mOwnStats;
  KSyncConfig* mConfig = nullptr;
  KSyncStats* mStats = nullptr;
  bool mGivenConfig = false;
  KShutdownFnList mShutdown;
  KConfigResult mResult;
  std::unique_ptr<Info> mSession;
};

}  // namespace testsupport
