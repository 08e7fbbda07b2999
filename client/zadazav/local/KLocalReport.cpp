#include "zadazav/local/KLocalReport.h"

#include <cerrno>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/TovriException.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/local/KLocalAnchor.h"

namespace klocal {

namespace {

const short gComponentId = KEventPublisher::_FindOrCreateComponent("fileops/local");

// The back end's own number for an unknown owner or group.
const int kOwnerUnknownNumber = 900;

// The families of failed changes of the store's data and names.
bool ChangesStore(long long family) {
  switch (family) {
    case kCreateDirectory:
    case kCreateLink:
    case kPatchFile:
    case kRemoveDirectory:
    case kRemoveFile:
    case kRename:
    case kTruncateFile:
    case kUnlink:
    case kCreateSymlink:
    case kWriteFile:
      return true;
    default:
      return false;
  }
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
  const std::string errorText = report.mHasErrorText ? report.mErrorText : Tovri::ErrorToKString(report.mNumber);
  const long long logNumber = report.mHasLogNumber ? report.mLogNumber : report.mNumber;
  auto warn = [&] {
    if (!report.mLog) return;
    if (report.mPushError || ChangesStore(report.mBase)) {
      KSyncError::_PushError(report.mOperation, errorText, logNumber, kModule, report.mPathText, true);
    } else {
      KSyncError::_PushWarning(report.mOperation, errorText, logNumber, kModule, report.mPathText, true);
    }
  };
  if (report.mWarnFirst) warn();
  const char* typeName =
      report.mType >= 0 && report.mType < KTranslationTypeCount ? KTranslationTypeNames[report.mType] : "";
  KNotice::Fields fields{typeName, std::to_string(report.mNumber),
                         report.mHasFieldText ? report.mFieldText : Tovri::ErrorToKString(report.mNumber),
                         report.mPathField};
  fields.insert(fields.end(), report.mExtra.begin(), report.mExtra.end());
  std::shared_ptr<KEvent> event =
      KNotice::_CarryVariant(report.mBase, report.mType, report.mNumber,
                             KNoticeOrigin(gComponentId, kSourceFile, line, report.mEngineeringOnly), fields);
  if (!report.mWarnFirst) warn();
  return event;
}

std::shared_ptr<KEvent> Refuse(long long base, int number, const std::vector<std::string>& fields,
                               const std::string& operation, const std::string& message, long long logNumber,
                               const std::string& path, int line) {
  std::shared_ptr<KEvent> event = KNotice::_CarryVariant(base, KTranslationNone, number,
                                                         KNoticeOrigin(gComponentId, kSourceFile, line),
                                                         KNotice::Fields(fields.begin(), fields.end()));
  KSyncError::_PushWarning(operation, message, logNumber, kModule, path, true);
  return event;
}

void OwnerUnknown(const std::string& path, int line) {
  KNotice::_FireVariant(kOwnerUnknown, KTranslationLocal, kOwnerUnknownNumber,
                        KNoticeOrigin(gComponentId, kSourceFile, line),
                        {KTranslationTypeNames[KTranslationLocal], std::to_string(kOwnerUnknownNumber), path});
}

}  // namespace klocal
