#include "zadazav/local/KLocalReport.h"

#include <cerrno>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/TovriException.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/local/KLocalAnchor.h"
#include "zadazav/utils/KZadAzavUtils.h"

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

// The families of failed writes of a file's data (an open is not one:
// what stands at a temporary's name is that name's, not the file's).
bool WritesData(long long family) {
  switch (family) {
    case kPatchFile:
    case kTruncateFile:
    case kWriteFile:
      return true;
    default:
      return false;
  }
}

// The file whose data go to the temporary `path` (NAME.krand.0.HEX beside
// NAME, KZadAzavUtils::IsReservedName); any other path as it is.
std::string FileOfTemporary(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = path.substr(start);
  if (!KZadAzavUtils::IsReservedName(name)) return path;
  return path.substr(0, start) + KZadAzavUtils::GetReplacementHead(name);
}

}  // namespace

const char kSourceFile[] = "KLocalFileOps";
const char kModule[] = "KLocalFileOps";

short ComponentId() { return gComponentId; }

int Unreached(const KLocalAnchor& anchor) {
  errno = anchor.GetErrno();
  return -1;
}

std::shared_ptr<KEvent> Raise(const Report& given, int line) {
  // A file's new data go to its temporary: a write that fails there is
  // the file's, and its lines name the file the user knows.
  Report report = given;
  if (WritesData(report.mBase)) {
    const std::string file = FileOfTemporary(report.mPathField);
    if (report.mPathText == report.mPathField) report.mPathText = file;
    report.mPathField = file;
  }
  const std::string errorText = report.mHasErrorText ? report.mErrorText : Tovri::ErrorToKString(report.mNumber);
  const long long logNumber = report.mHasLogNumber ? report.mLogNumber : report.mNumber;
  const bool error = report.mPushError || ChangesStore(report.mBase);
  auto warn = [&] {
    if (!report.mLog) return;
    if (error) {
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
  // The notice's level is the one the failure counts with: a failed read
  // (an open for reading included, whose family writes share) is a
  // warning, as the run's exit code takes it, never an "Error:" line.
  if (event && report.mLog) event->mSeverity = error ? "high" : "medium";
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
