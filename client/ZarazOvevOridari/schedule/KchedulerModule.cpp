#include "ZarazOvevOridari/schedule/KchedulerModule.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/schedule/KLoginRequests.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/dirs/KDirectories.h"

namespace {

// A login answer that was dropped (family base; the offset is 9, untranslated).
const long long kLoginAnswerDroppedBase = 64000;
const long long kLoginAnswerDroppedOffset = 9;

const short gComponent = KEventPublisher::_FindOrCreateComponent(KchedulerModule::kComponentName);

bool First(const KCommandObject& command, const char* key, std::string& out) {
  auto found = command.mData.find(key);
  if (found == command.mData.end()) return false;
  out = found->second;
  return true;
}

}  // namespace

bool KchedulerModule::Process(const KCommandObject& command) {
  if (command.mCommandName != kLoginResponse) return false;
  return HandleLoginResponse(command);
}

bool KchedulerModule::HandleLoginResponse(const KCommandObject& command) {
  std::string jobId, taskId, user, password, status;
  bool cancel = false;
  bool complete = false;
  if (First(command, "job_id", jobId) && First(command, "src_id", taskId)) {
    if (First(command, "user", user) && First(command, "pass", password)) complete = true;
    if (First(command, "status", status) && status == "cancel") {
      cancel = true;
      complete = true;
    }
  }
  if (complete && KLoginRequests::_Take(jobId, taskId)) {
    Kcheduler::_HandleJobLogin(jobId, taskId, cancel, user, password);
    return true;
  }
  KNotice::_FireVariant(kLoginAnswerDroppedBase, KTranslationNone, kLoginAnswerDroppedOffset,
                        KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__), {});
  return true;
}

void KchedulerModule::GenerateZadazavExecutablePath(std::string& out) {
  KUtilities::GetExecutableDirectory(out);
  KUtilities::AppendDirectory(out, kEngineFileName, '/');
}

void KchedulerModule::GenerateNetAppConfigExecutablePath(std::string& out) {
  KUtilities::GetExecutableDirectory(out);
  out += "/";
  out += kNetAppConfigFileName;
}

void KchedulerModule::_EscapeForCmdline(const std::string& value, std::string& out) { out = value; }
