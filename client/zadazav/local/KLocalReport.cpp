#include "zadazav/local/KLocalReport.h"

#include <cerrno>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/TovriException.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/local/KLocalAnchor.h"

namespace klocal {

namespace {

const short gComponentId = KEventPublisher::_FindOrCreateComponent("fileops/local");

// The back end's own number for an unknown owner or group.
const int kOwnerUnknownNumber = 900;

bool Known(long long base) { return KEventDictionary::_GetInstance()->IsNoticeVariant(base); }

void FireAsEngineering(KEvent& event, bool keep) {
  event.mEngineeringOnly = true;
  event.Fire();
  event.mEngineeringOnly = keep;
}

}  // namespace

const char kSourceFile[] = "KLocalFileOps";
const char kModule[] = "KLocalFileOps";

short ComponentId() { return gComponentId; }

int Unreached(const KLocalAnchor& anchor) {
  errno = anchor.GetErrno();
  return -1;
}

std::shared_ptr<KEvent> Raise(const Report& report, int line) {
  std::shared_ptr<KEvent> event = std::make_shared<KEvent>();
  const std::string errorText = report.mHasErrorText ? report.mErrorText : Tovri::ErrorToKString(report.mNumber);
  const long long logNumber = report.mHasLogNumber ? report.mLogNumber : report.mNumber;
  auto warn = [&] {
    if (!report.mLog) return;
    if (report.mPushError) {
      KSyncError::_PushError(report.mOperation, errorText, logNumber, kModule, report.mPathText, true);
    } else {
      KSyncError::_PushWarning(report.mOperation, errorText, logNumber, kModule, report.mPathText, true);
    }
  };
  if (report.mWarnFirst) warn();
  if (Known(report.mBase)) {
    const long long code =
        report.mBase + KTranslationDictionary::_TranslateToKErrorCode(report.mBase, report.mType, report.mNumber);
    event->Init(code, gComponentId, KSessionManager::_GetActiveSessionId(), report.mEngineeringOnly, kSourceFile,
                line);
    const char* typeName = report.mType >= 0 && report.mType < KTranslationTypeCount
                               ? KTranslationTypeNames[report.mType]
                               : "";
    event->mFields.push_back(KEvent::Field(typeName));
    event->mFields.push_back(KEvent::Field(std::to_string(report.mNumber)));
    event->mFields.push_back(
        KEvent::Field(report.mHasFieldText ? report.mFieldText : Tovri::ErrorToKString(report.mNumber)));
    event->mFields.push_back(KEvent::Field(report.mPathField));
    for (const std::string& field : report.mExtra) event->mFields.push_back(KEvent::Field(field));
    FireAsEngineering(*event, report.mEngineeringOnly);
  }
  if (!report.mWarnFirst) warn();
  return event;
}

std::shared_ptr<KEvent> Refuse(long long base, int number, const std::vector<std::string>& fields,
                               const std::string& operation, const std::string& message, long long logNumber,
                               const std::string& path, int line) {
  std::shared_ptr<KEvent> event = std::make_shared<KEvent>();
  if (Known(base)) {
    event->Init(base + KTranslationDictionary::_TranslateToKErrorCode(base, KTranslationNone, number), gComponentId,
                KSessionManager::_GetActiveSessionId(), false, kSourceFile, line);
    for (const std::string& field : fields) event->mFields.push_back(KEvent::Field(field));
    FireAsEngineering(*event, false);
  }
  KSyncError::_PushWarning(operation, message, logNumber, kModule, path, true);
  return event;
}

void OwnerUnknown(const std::string& path, int line) {
  if (!Known(kOwnerUnknown)) return;
  KEvent event;
  event.Init(kOwnerUnknown +
                 KTranslationDictionary::_TranslateToKErrorCode(kOwnerUnknown, KTranslationLocal, kOwnerUnknownNumber),
             gComponentId, KSessionManager::_GetActiveSessionId(), false, kSourceFile, line);
  event.mFields.push_back(KEvent::Field(KTranslationTypeNames[KTranslationLocal]));
  event.mFields.push_back(KEvent::Field(std::to_string(kOwnerUnknownNumber)));
  event.mFields.push_back(KEvent::Field(path));
  event.Fire();
}

}  // namespace klocal
