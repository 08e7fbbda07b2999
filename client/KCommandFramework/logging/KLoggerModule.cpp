#include "KCommandFramework/logging/KLoggerModule.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "platform/text/KTextUtilities.h"

std::mutex KLoggerModule::_mDirMutex;
std::string KLoggerModule::_mDir;

KLoggerModule::KLoggerModule() : mName("raw"), mFormat(KOutputDictionary::kFormatParse) {}

// The writer lives from Init to Destroy; a module destroyed without Destroy
// drops its reference here.
KLoggerModule::~KLoggerModule() {}

std::list<std::string> KLoggerModule::GetCommandTypes() { return {KEvent::kCommandName, kReloadCommand}; }

bool KLoggerModule::Process(const KCommandObject& command) {
  if (command.mCommandName == KEvent::kCommandName) {
    HandleEvent(command);
  } else if (command.mCommandName == kReloadCommand) {
    HandleLogReload();
  }
  return true;
}

void KLoggerModule::ReadSettings(bool& enabled, int32_t& rolloffDays) {
  std::string value;
  enabled = !(KConfigManager::_Get("local_logs", value) && value == "false");
  std::string age = "7";
  KConfigManager::_Get("log_age", age);
  rolloffDays = KUtilities::KStringToInt(age);
  if (rolloffDays < 0) rolloffDays = 1;
}

void KLoggerModule::Init() {
  std::shared_ptr<KSimpleLogger> logger;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mLogger) return;
    bool enabled;
    int32_t days;
    ReadSettings(enabled, days);
    mLogger = std::make_shared<KSimpleLogger>("Logs", mName, days, enabled);
    logger = mLogger;
  }
  {
    std::lock_guard<std::mutex> lock(_mDirMutex);
    if (_mDir.empty()) logger->GetLogDir(_mDir);
  }
  logger->WriteLogHeader();
}

void KLoggerModule::Destroy() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mLogger.reset();
}

void KLoggerModule::HandleEvent(const KCommandObject& command) {
  std::unique_ptr<KEvent> storage;
  const KEvent& event = KEvent::_Received(command, storage);
  std::shared_ptr<KSimpleLogger> logger;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mLogger) {
      // A fired event may come without its pairs; the queued copy has them.
      std::shared_ptr<KCommandObject> queued = std::make_shared<KCommandObject>(command);
      if (command.mEvent && command.mData.empty()) command.mEvent->ToCommand(*queued);
      mPending.push_back(std::move(queued));
      if (mPending.size() > kMaxPending) mPending.pop_front();
      return;
    }
    logger = mLogger;
    if (!mPending.empty()) {
      // Replayed under the lock, so that events of other threads wait until
      // the queued ones are written. A notice raised while writing (the
      // header of a new file) comes back here on this thread and finds the
      // queue already taken.
      std::list<std::shared_ptr<KCommandObject>> pending;
      pending.swap(mPending);
      for (const std::shared_ptr<KCommandObject>& queued : pending) Write(*logger, KEvent(*queued));
      Write(*logger, event);
      return;
    }
  }
  Write(*logger, event);
}

void KLoggerModule::HandleKNotice(const KEvent& event) {
  std::shared_ptr<KSimpleLogger> logger = GetLogger();
  if (logger) Write(*logger, event);
}

void KLoggerModule::Write(KSimpleLogger& logger, const KEvent& event) {
  if (!event.IsValid() || !ShouldLog(event)) return;
  std::string line;
  if (!KOutputDictionary::_GetInstance()->GetOutputString(event, mFormat, line)) return;
  logger.Log(line, false);
}

bool KLoggerModule::ShouldLog(const KEvent& event) {
  if (!KEventPublisher::_GetFireCounterEnabled()) KEventPublisher::_SetFireCounterEnabled(true);
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  return !(dictionary && dictionary->GetMaxFireCountReached(event.mEventCode));
}

void KLoggerModule::HandleLogReload() {
  bool enabled;
  int32_t days;
  ReadSettings(enabled, days);
  std::shared_ptr<KSimpleLogger> logger = GetLogger();
  if (!logger) return;
  logger->Enable(enabled);
  logger->SetRolloffDays(days);
}

void KLoggerModule::_GetLocalLogDir(std::string& out) {
  std::lock_guard<std::mutex> lock(_mDirMutex);
  out = _mDir;
}

size_t KLoggerModule::GetPendingCount() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mPending.size();
}

std::shared_ptr<KSimpleLogger> KLoggerModule::GetLogger() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mLogger;
}
