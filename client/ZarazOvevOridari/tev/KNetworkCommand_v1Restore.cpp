// "restorecomplete": tells Tev's "system/restorecomplete" that a restore job
// has ended (an empty body, the form of the command's data). An answer that
// holds "status", whatever its value, is delivered and followed by
// "LoadConfig"; any other outcome sends the notice again 30 s later with the
// same data (one pending retry; the job manager drops it when a job starts).
#include "KCommandFramework/command/KCommandProcessor.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

namespace {

constexpr int kRetrySeconds = 30;
// A notice asked for while the system has no identity: the configuration
// load's family and offset.
constexpr long long kNoIdentityBase = 71000;
constexpr long long kNoIdentityOffset = 51;

}  // namespace

bool KNetworkCommand_v1::HandleRestoreCompleteEvent(const KCommandObject& command) {
  knetwork::Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Sending Restore Complete to TEV..."); });
  if (!HaveIdentity()) {
    knetwork::FireVariant(kNoIdentityBase, KTranslationNone, kNoIdentityOffset, __LINE__, {});
    return false;
  }
  KCommandObject answer;
  if (WS(answer, "cmd_server", "system/restorecomplete", std::string(), command, _mHttpDelim, std::string(), kTextPlain,
         -1, true)) {
    KCommandObject load("LoadConfig");
    Publish(load);
  } else {
    KCommandProcessor::_UpsertCommandTimerOnce(kRetrySeconds, command.mCommandName, command.mData, false);
  }
  // Nobody reads the answer; nodes it may carry go with it.
  _FreeNodes(answer);
  return true;
}
