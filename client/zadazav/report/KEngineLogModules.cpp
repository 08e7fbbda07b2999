/*
 * Gives each log module its name and output format, and decides which events the symlink,
 * unsupported and sync modules accept. The first two filter on the event code alone, while the
 * sync module also consults the shared KOutputDictionary.
 */
#include "zadazav/report/KEngineLogModules.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/output/KOutputDictionary.h"

namespace {

// An item skipped for its unsupported type, and the other unsupported-item notice.
const long long kUnsupportedNotice = 253;
const long long kUnsupportedOtherNotice = 256;

}  // namespace

KRawSyncLogger::KRawSyncLogger() {
  mName = "rawsync";
  mFormat = KOutputDictionary::kFormatParse;
}
KRawSyncLogger::~KRawSyncLogger() {}

KSymlinkLogger::KSymlinkLogger() {
  mName = "symlink";
  mFormat = KOutputDictionary::kFormatDefault;
}
KSymlinkLogger::~KSymlinkLogger() {}
bool KSymlinkLogger::ShouldLog(const KEvent& event) { return event.mEventCode == kListedNotice; }

KUnsupportedLogger::KUnsupportedLogger() {
  mName = "unsupported";
  mFormat = KOutputDictionary::kFormatDefault;
}
KUnsupportedLogger::~KUnsupportedLogger() {}
// Exactly two codes pass: 253 and 256 are logged, 254 and 255 are not.
bool KUnsupportedLogger::ShouldLog(const KEvent& event) {
  return event.mEventCode == kUnsupportedNotice || event.mEventCode == kUnsupportedOtherNotice;
}

KSyncLogger::KSyncLogger() {
  mName = "sync";
  mFormat = KOutputDictionary::kFormatDefault;
}
KSyncLogger::~KSyncLogger() {}
// Engineering-only events are rejected before the dictionary is consulted. A fire-once code is
// dropped when the dictionary reports it as fired; the fire count limit applies to every code that
// gets past that test.
bool KSyncLogger::ShouldLog(const KEvent& event) {
  if (event.mEngineeringOnly) return false;
  KOutputDictionary* output = KOutputDictionary::_GetInstance();
  if (!output->IsCustomerVisible(event)) return false;
  if (output->GetIsFireOnce(event.mEventCode) && output->GetWasFired(event.mEventCode)) return false;
  return !output->GetMaxFireCountReached(event.mEventCode);
}
