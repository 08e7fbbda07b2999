#include "zadazav/item/KSyncError.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace {
const int64_t kNoticeError = 258;
const int64_t kNoticeWarning = 259;
}  // namespace

KSyncError KSyncError::_mInstance;

void KSyncError::KErrorLog::Update(const std::string& operation, const std::string& error, int64_t code,
                                   const std::string& module, const std::string& path,
                                   KZadAzavError::Level level) {
  mOperation = operation;
  mError = error;
  mCode = code;
  mModule = module;
  mPath = path;
  mLevel = level;
}

void KSyncError::KErrorLog::Clear() { mOperation.clear(); mError.clear(); mCode = 0; mModule.clear(); mPath.clear();
                                      mLevel = KZadAzavError::TH_UNKNOWN; }  // no texts made: every item step clears

bool KSyncError::KErrorLog::operator==(const KErrorLog& rhs) const {
  return mOperation == rhs.mOperation && mError == rhs.mError && mCode == rhs.mCode && mModule == rhs.mModule &&
         mPath == rhs.mPath && mLevel == rhs.mLevel;
}

KSyncError::KSyncError() : mComponent(KEventPublisher::_FindOrCreateComponent("KSyncError")), mHaveKey(false) {
  mHaveKey = pthread_key_create(&mKey, _FreeErrorLog) == 0;
  if (!mHaveKey)
    KDEBUG_LOG(KDEBUG_V_Level, mComponent, "ERROR: Unable to create thread local storage for error logs!");
}

KSyncError::~KSyncError() {
  if (mHaveKey) {
    mHaveKey = false;
    // Key destructors run for threads that end, never for the thread that
    // ends the program (this one, at exit): its log goes here.
    _FreeErrorLog(pthread_getspecific(mKey));
    pthread_setspecific(mKey, nullptr);
    pthread_key_delete(mKey);
  }
}

void KSyncError::_FreeErrorLog(void* entry) { delete static_cast<KErrorLog*>(entry); }

KSyncError::KErrorLog* KSyncError::GetThreadLog() {
  if (!mHaveKey) return nullptr;
  KErrorLog* log = static_cast<KErrorLog*>(pthread_getspecific(mKey));
  if (log) return log;
  log = new KErrorLog();
  if (pthread_setspecific(mKey, log) != 0) {
    delete log;
    return nullptr;
  }
  return log;
}

void KSyncError::_Push(const std::string& operation, const std::string& error, int64_t code,
                       const std::string& module, const std::string& path, bool log, KZadAzavError::Level level) {
  const short component = _mInstance.mComponent;
  if (log)
    KDEBUG_LOG(KDEBUG_V_Level, component,
               std::string(level == KZadAzavError::TH_WARNING ? "(Warning) " : "") + operation + " failed with " +
                   error + " (" + std::to_string(code) + ") for '" + path + "' in module " + module);
  KErrorLog* entry = _mInstance.GetThreadLog();
  if (!entry) {
    KDEBUG_LOG(KDEBUG_V_Level, component, "ERROR: Unable to notify user of error: no thread context");
    return;
  }
  entry->Update(operation, error, code, module, path, level);
}

void KSyncError::_PushError(const std::string& operation, const std::string& error, int64_t code,
                            const std::string& module, const std::string& path, bool log) {
  _Push(operation, error, code, module, path, log, KZadAzavError::TH_ERROR);
}

void KSyncError::_PushWarning(const std::string& operation, const std::string& error, int64_t code,
                              const std::string& module, const std::string& path, bool log) {
  _Push(operation, error, code, module, path, log, KZadAzavError::TH_WARNING);
}

void KSyncError::_Push(const KErrorLog& entry) {
  _Push(entry.mOperation, entry.mError, entry.mCode, entry.mModule, entry.mPath, false, entry.mLevel);
}

void KSyncError::_Pop(KErrorLog* entry) {
  KErrorLog* log = _mInstance.GetThreadLog();
  if (!log) {
    entry->Clear();
    return;
  }
  *entry = *log;
  log->Clear();
}

void KSyncError::_ClearLog() {
  KErrorLog* log = _mInstance.GetThreadLog();
  if (log) log->Clear();
}

KZadAzavError::Level KSyncError::_GetLastErrorLevel() {
  KErrorLog* log = _mInstance.GetThreadLog();
  if (!log || log->mOperation.empty() || log->mError.empty()) return KZadAzavError::TH_UNKNOWN;
  return log->mLevel;
}

void KSyncError::_ReportLastError() {
  KErrorLog* log = _mInstance.GetThreadLog();
  if (!log || log->mOperation.empty() || log->mError.empty()) return;
  const std::string text = "'" + log->mPath + "' " + log->mOperation + " failed with " + log->mError;
  const int64_t code = log->mLevel == KZadAzavError::TH_WARNING ? kNoticeWarning : kNoticeError;
  KNotice::_Fire(code, KNoticeOrigin(_mInstance.mComponent, KEVENT_FILE, __LINE__), {text});
}
