// Task records: the events each kind sends about an ended run (its
// supplemental statistics), called by the task notice when a completion state
// is reported. The notice comes first, then the error event when the run went
// wrong.
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/jobrun/KTaskProcessAttributes.h"

namespace {

// Per-kind notices.
const long long kSnapshotNotice = 210;
const long long kTerminateSnapshotNotice = 211;
const long long kMountNotice = 212;
const long long kTerminateMountNotice = 213;
const long long kExecutableNotice = 214;
const long long kTevSnapshotNotice = 266;

// Per-kind error families.
const long long kExecutableCrashBase = 210000;
const long long kSnapshotErrorBase = 256000;
const long long kMountErrorBase = 257000;
const long long kTevErrorsBase = 239000;
const long long kTevWarningsBase = 238000;

const char* const kLocalTypeName = "local";

std::string Flag(bool value) { return value ? "1" : "0"; }

KNoticeOrigin Origin(short component, int line, bool engineeringOnly = false) {
  return KNoticeOrigin(component, TaskProcessAttributes::kSourceFile, line, engineeringOnly);
}

}  // namespace

void ExecutableTaskProcessAttributes::SendSupplementalStatistics() {
  KNotice::_Fire(kExecutableNotice, Origin(mComponent, __LINE__),
                 {std::to_string(mExitCode), Flag(mCrashed), Flag(mCoreDumped), Flag(mRecycled),
                  mRedactedCommandLine, std::string()});
  if (mCrashed)
    KNotice::_FireVariant(kExecutableCrashBase, KTranslationLocal, mExitCode, Origin(mComponent, __LINE__, true),
                          {kLocalTypeName, std::to_string(mExitCode), std::string(), mRedactedCommandLine});
}

void SnapshotTaskProcessAttributes::SendSupplementalStatistics() {
  KNotice::_Fire(kSnapshotNotice, Origin(mComponent, __LINE__), {std::to_string(mSecondValue), mText});
  if (mErrorNumber != 0)
    KNotice::_FireVariant(kSnapshotErrorBase, KTranslationLocal, mErrorNumber, Origin(mComponent, __LINE__),
                          {kLocalTypeName, std::to_string(mErrorNumber), mErrorText});
}

void TerminateSnapshotTaskProcessAttributes::SendSupplementalStatistics() {
  KNotice::_Fire(kTerminateSnapshotNotice, Origin(mComponent, __LINE__), {});
}

void MountTaskProcessAttributes::SendSupplementalStatistics() {
  if (!mMountResultDescription.empty())
    KNotice::_Fire(kMountNotice, Origin(mComponent, __LINE__), {mMountResultDescription});
  if (mErrorNumber != 0 || !mErrorText.empty())
    KNotice::_FireVariant(kMountErrorBase, KTranslationLocal, mErrorNumber, Origin(mComponent, __LINE__),
                          {kLocalTypeName, std::to_string(mErrorNumber), mErrorText});
}

void TerminateMountTaskProcessAttributes::SendSupplementalStatistics() {
  KNotice::_Fire(kTerminateMountNotice, Origin(mComponent, __LINE__), {});
}

void TevSnapshotTaskProcessAttributes::SendSupplementalStatistics() {
  KNotice::_Fire(kTevSnapshotNotice, Origin(mComponent, __LINE__), {mTevCode, mTevMessage});
  const long long number = mTovriError != 0 ? mTovriError : 1;
  long long base = 0;
  if (mErrorState == KErrorState::KERROR_ERRORS || (!mTevCode.empty() && mTevCode != "0"))
    base = kTevErrorsBase;
  else if (mErrorState == KErrorState::KERROR_WARNINGS)
    base = kTevWarningsBase;
  if (base != 0)
    KNotice::_FireVariant(base, KTranslationNone, number, Origin(mComponent, __LINE__), {mTevCode, mTevMessage});
}
