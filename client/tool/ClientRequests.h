// The client's requests to the daemon: each builds one command, names the
// client's reply queue in it ("reply_queue") and hands it to the command
// processor, whose outbound module carries it to the daemon's inbox. A request
// that expects an answer is sent under the lock of its Response and waits on
// it; the outcome is then printed and turned into an exit code:
//   0 success, 1 failure, uncertain outcome or missing input, 3 the
//   registration needs an organisation.
//
// Nothing is sent to a daemon that does not run or whose inbox may not be
// opened: the first request that finds so prints why and throws
// NotSent (the run ends with 1).
//
// Passwords: a password given as "-" is read as one line from standard input
// (not echoed on a terminal) right before its request is sent. The "test"
// account's e-mail address and password come from the group file Client.yaml
// in the client's private directory ("test_email", "test_password"), which
// must be the user's own with mode 0600.
//
// Messages on standard error begin with "tovrimessage: ".
#pragma once
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>

#include "tool/TextResponseModule.h"

namespace tovrimessage {

struct ConfigParams {
  bool mQuiet = false;
  int32_t mVerbose = 0;
  int32_t mWait = 4;  // seconds
};
extern ConfigParams gConfigParams;

// The collectors, made by Initialize (TovriMessage.h).
extern TextResponseModule::ResponsePtr gServiceStatus;
extern TextResponseModule::ResponsePtr gAssumptionStatus;
extern TextResponseModule::ResponsePtr gRegistrationStatus;
extern TextResponseModule::ResponsePtr gRegstatStatus;
extern TextResponseModule::ResponsePtr gSettingsStatus;
extern TextResponseModule::ResponsePtr gVmwareStatus;
extern TextResponseModule::ResponsePtr gSyncStatus;    // "SyncNow"
extern TextResponseModule::ResponsePtr gReloadStatus;  // "DEBUG_ReloadReg"

// The daemon's inbox could not be written; `what()` says why.
class NotSent : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "tovrimessage: " and the text on standard error.
void PrintError(const std::string& text);

void SendCommandExpectingResponse(const KCommandObject& command,
                                  const TextResponseModule::ResponsePtr& response);
void AwaitResponseOrFailure(int32_t seconds, const TextResponseModule::ResponsePtr& response);
// The answers' lines, and the status and (with -v) every field of them; a
// count line "N responses" before them when several came or, with -v, when
// none came.
void PrintResponses(TextResponseModule::Response& response);

// "SyncNow": the daemon's answer says which job starts, or why none does.
// 1 when no job can start; an answer that does not come in time is said on
// standard error and leaves the result 0 (the request was sent).
int SendSyncNow();
// "DEBUG_ReloadReg": the daemon rereads its configuration files and says
// where they are and how many jobs they hold; the client adds that Tev is
// not asked. Results as SendSyncNow.
int SendReloadConfiguration();
int SendExecuteCommand(const std::string& command, const std::list<std::string>& arguments);
int SendProxy(bool haveProxy, const std::string& proxy, bool haveScheme, const std::string& scheme);
int SendVmwareEnvironment(const std::string& javaHome, const std::string& libraries,
                          const std::string& certificates, const std::string& certsPassword,
                          const std::string& host, const std::string& user,
                          const std::string& password);
int SendRegistration(const std::string& user, const std::string& password,
                     const std::string& systemName, const std::string& orgId);
int SendRegistration(const std::string& text);
int AssumeSystemIdentity(const std::string& systemId, const std::string& authKey);
int GetStatus();
int GetRegistrationStatus();

}  // namespace tovrimessage
