// STAND-IN: the manifest set-up hook of the session.  Until the manifest
// life cycle is built (it replaces this file), a run reads no previous
// manifest and writes no new one: both sides are listed, as a first run
// does.
#include "zadazav/session/KSyncSession.h"

int KSyncSession::KSyncSessionInfo::InitializeManifest(const kstring& /*location*/, const kstring& /*basename*/) {
  return 0;
}
