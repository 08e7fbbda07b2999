/*
 * Turns a list of words into a configured engine: a command line initialises the configuration,
 * and a session with a master and a slave endpoint is built over it. Configure starts by tearing
 * down the previous session, and Problem derives from the current state why the engine is not
 * ready.
 */
#include "support/EngineSession.h"

#include <stdexcept>

#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/stack/KEndpointStackBuilder.h"

namespace testsupport {

const char kEngineProgram[] = "TovriHarbor_Sync";

KConfigResult ConfigureEngine(KSyncConfig& config, const std::vector<std::string>& words) {
  // The array points into words and is gone after this call. Two words give a count of 3, as the
  // program name comes first.
  std::vector<const char*> argv{kEngineProgram};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return config.Initialize(static_cast<int>(argv.size()), argv.data());
}

EngineSession::EngineSession() : mOwnStats(new KSyncStats(false)), mStats(mOwnStats.get()) {}

EngineSession::EngineSession(const std::vector<std::string>& words) : EngineSession() { Configure(words); }

EngineSession::EngineSession(KSyncConfig& config, KSyncStats& stats)
    : mConfig(&config), mStats(&stats), mGivenConfig(true) {}

EngineSession::~EngineSession() { Reset(); }

bool EngineSession::Configure(const std::vector<std::string>& words) {
  Reset();
  if (!mGivenConfig) {
    mOwnConfig.reset(new KSyncConfig());
    mConfig = mOwnConfig.get();
  }
  mResult = ConfigureEngine(*mConfig, words);
  // The earlier session is already gone by now, so dereferencing after a refusal throws.
  if (mResult.GetResultValue() == KConfigResult::kError) return false;
  mSession.reset(new Info(*mConfig, *mStats, mShutdown));
  mSession->mMasterFO = KFileOpsUtils::GetFileOps(mConfig->GetMasterURL(), mConfig->GetRawMasterURL(), nullptr,
                                                  KFileOps::COPY_MASTER, *mConfig);
  mSession->mSlaveFO = KFileOpsUtils::GetFileOps(mConfig->GetSlaveURL(), mConfig->GetRawSlaveURL(), nullptr,
                                                 KFileOps::COPY_SLAVE, *mConfig);
  return Ready();
}

void EngineSession::Reset() {
  // The session works on the configuration, so it must be destroyed first.
  mSession.reset();
  mOwnConfig.reset();
  // An owned configuration was just freed, so its pointer must not linger; a given one stays for
  // the next Configure.
  if (!mGivenConfig) mConfig = nullptr;
  mResult = KConfigResult();
}

bool EngineSession::Ready() const { return Problem().empty(); }

std::string EngineSession::Problem() const {
  // Checked first, because a refusal also leaves no session and "not configured" would hide the
  // reason.
  if (mResult.GetResultValue() == KConfigResult::kError)
    return "configuration: " + mResult.GetArgument() + ": " + mResult.GetReason();
  if (!mSession) return "not configured";
  if (!mSession->mMasterFO) return "no master endpoint (give --master)";
  if (!mSession->mSlaveFO) return "no slave endpoint (give --slave)";
  return std::string();
}

EngineSession::Info& EngineSession::operator*() const {
  if (!mSession) throw std::logic_error("EngineSession: no session (" + Problem() + ")");
  return *mSession;
}

}  // namespace testsupport
