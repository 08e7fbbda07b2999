#include "tool/ClientRequests.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "platform/masking/KUrlMasking.h"
#include "platform/text/KTextUtilities.h"
#include "tool/ClientQueues.h"
#include "tool/ParamParser.h"
#include "tool/ResponseModules.h"

namespace tovrimessage {

ConfigParams gConfigParams;
TextResponseModule::ResponsePtr gServiceStatus;
TextResponseModule::ResponsePtr gAssumptionStatus;
TextResponseModule::ResponsePtr gRegistrationStatus;
TextResponseModule::ResponsePtr gRegstatStatus;
TextResponseModule::ResponsePtr gSettingsStatus;
TextResponseModule::ResponsePtr gVmwareStatus;
TextResponseModule::ResponsePtr gSyncStatus;
TextResponseModule::ResponsePtr gReloadStatus;

namespace {

using Clock = std::chrono::system_clock;

// What a password argument means "read it from standard input".
const char* const kFromStdin = "-";
const char* const kTestUser = "test";
const char* const kTestAccountGroup = "Client";

enum class Outcome { kSuccess, kFailed, kUncertain };

// Read with the Response's mutex held.
Outcome OutcomeOf(const TextResponseModule::Response& response) {
  if (response.mFailureCount > 0) return Outcome::kFailed;
  if (response.mSuccessCount > 0) return Outcome::kSuccess;
  return Outcome::kUncertain;
}

void PrintLine(const std::string& text) { std::printf("%s\n", text.c_str()); }

// A URL (a proxy, its scheme optional) as shown: without the user
// information in front of its host (the one masking rule).
std::string ShownUrl(const std::string& url) {
  return KUtilities::WithoutUrlUserInfo(url, KUtilities::UrlExtent::kAddress);
}

// The cause of a failed registration in words, from the answer's "status"
// (the server's, or the daemon's own: "-1" enrolled already, "5000" the call
// failed) and "code" (the transport status of a failed call); empty when the
// answer does not tell.
std::string RegistrationFailureCause(const std::multimap<std::string, std::string>& raw) {
  auto value = [&raw](const char* key) {  // the last answer's value
    auto range = raw.equal_range(key);
    return range.first == range.second ? std::string() : std::prev(range.second)->second;
  };
  const std::string status = value("status");
  const std::string code = value("code");
  if (status == "-1") return "Cause: this system is enrolled already.";
  if (status == "2001") return "Cause: the management server did not accept the user or the password.";
  if (status != "5000") return std::string();
  if (code == "0") return "Cause: no management server is configured, or its answer had no status.";
  if (code == "2001" || code == "2101" || code == "2102" || code == "2104" || code == "2105")
    return "Cause: the management server could not be reached (transport status " + code + ").";
  if (code == "2201" || code == "2202")
    return "Cause: the secure connection to the management server failed (transport status " + code + ").";
  if (code == "2203") return "Cause: the management server answered with an HTTP error (transport status 2203).";
  if (!code.empty()) return "Cause: the call to the management server failed (transport status " + code + ").";
  return std::string();
}

// A command with the client's reply queue, sent only when the daemon's inbox
// can be written.
KCommandObject Request(const std::string& name) {
  const std::string problem = CheckServiceQueue();
  if (!problem.empty()) throw NotSent(problem);
  KCommandObject command(name);
  command.mData.emplace("reply_queue", ReplyQueueName());
  return command;
}

// The terminal's settings while a password is read without echo; a stop
// signal puts them back.
struct termios gSavedTerminal;
void RestoreTerminal() { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal); }

// One line of standard input, without echo on a terminal; false at its end.
bool ReadSecretLine(const std::string& what, std::string& out) {
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0) {
    struct termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    SetStopAction(RestoreTerminal);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // Asked for only once the echo is off.
    std::fprintf(stderr, "%s: ", what.c_str());
    std::fflush(stderr);
    const bool read = static_cast<bool>(std::getline(std::cin, out));
    RestoreTerminal();
    SetStopAction(nullptr);
    std::fprintf(stderr, "\n");
    return read;
  }
  if (!std::getline(std::cin, out)) return false;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

// The password itself: "-" reads it from standard input. False (after saying
// so) when standard input ends first.
bool ResolvePassword(const std::string& given, const std::string& what, std::string& out) {
  if (given != kFromStdin) {
    out = given;
    return true;
  }
  if (ReadSecretLine(what, out) && !out.empty()) return true;
  PrintError("no " + what + " on standard input");
  return false;
}

// The test account from the user's own Client.yaml; false (after saying why)
// when it is not there or not private.
bool TestAccount(std::string& email, std::string& password) {
  std::string path;
  KYaml::_GetPath(path, kTestAccountGroup, std::string());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    PrintError("the test account is not set up (" + path + ")");
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    PrintError(path + " must be a file of your own with mode 0600");
    return false;
  }
  if (KConfigManager::_Recall(kTestAccountGroup) != 0 ||
      !KConfigManager::_Get("test_email", email) || email.empty() ||
      !KConfigManager::_Get("test_password", password) || password.empty()) {
    PrintError(path + " lacks test_email or test_password");
    return false;
  }
  return true;
}

// Waits on the Response (its mutex held through `lock`) until `done` holds
// or the deadline passes; always waits once.
template <typename Done>
void WaitUntil(std::unique_lock<std::mutex>& lock, TextResponseModule::Response& response,
               Clock::time_point deadline, Done done) {
  do {
    response.mCondition.wait_until(lock, deadline);
  } while (!done() && Clock::now() < deadline);
}

}  // namespace

void PrintError(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "tovrimessage: %s\n", text.c_str());
}

void SendCommandExpectingResponse(const KCommandObject& command,
                                  const TextResponseModule::ResponsePtr& response) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(gConfigParams.mWait);
  std::unique_lock<std::mutex> lock(response->mMutex);
  // Sent with the lock held: no answer can be counted before the wait starts.
  KCommandProcessor::_Process(command);
  WaitUntil(lock, *response, deadline, [&] { return response->mResponseCount != 0; });
}

void AwaitResponseOrFailure(int32_t seconds, const TextResponseModule::ResponsePtr& response) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  std::unique_lock<std::mutex> lock(response->mMutex);
  WaitUntil(lock, *response, deadline, [&] { return response->mFailureCount != 0; });
}

void PrintResponses(TextResponseModule::Response& response) {
  std::lock_guard<std::mutex> lock(response.mMutex);
  if (gConfigParams.mQuiet) return;
  const bool verbose = gConfigParams.mVerbose > 0;
  if (response.mResponseCount > 1 || (response.mResponseCount == 0 && verbose))
    std::printf("%d responses\n", response.mResponseCount);
  for (const std::string& line : response.mLines) PrintLine(line);
  if (verbose && !response.mRawResponses.empty()) std::printf("\n");
  for (const auto& pair : response.mRawResponses) {
    // The client's own queue name is no part of an answer.
    if (pair.first == "reply_queue") continue;
    if (verbose || (pair.first == "status" && pair.second != "0"))
      std::printf("%s = %s\n", pair.first.c_str(), pair.second.c_str());
  }
}

// The outcome of a request whose answers have come: the success line (when
// there is one) or the error, then the answers' own lines. 0 on success.
int ReportOutcome(TextResponseModule::Response& response, const char* success, const char* failed,
                  const char* uncertain) {
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(response.mMutex);
    outcome = OutcomeOf(response);
  }
  if (outcome == Outcome::kSuccess && success) PrintLine(success);
  if (outcome == Outcome::kFailed) PrintError(failed);
  if (outcome == Outcome::kUncertain) PrintError(uncertain);
  PrintResponses(response);
  return outcome == Outcome::kSuccess ? 0 : 1;
}

namespace {

// A request whose answer is a line for the user ("UIRequestResp"): the
// "Sending command" line, the request, then the answer's line. 1 when the
// daemon reports a failure.
int SendAnsweredCommand(const std::string& name, const TextResponseModule::ResponsePtr& response) {
  KCommandObject command = Request(name);
  PrintLine("Sending command " + name);
  SendCommandExpectingResponse(command, response);
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(response->mMutex);
    outcome = OutcomeOf(*response);
    if (!gConfigParams.mQuiet && outcome != Outcome::kFailed)
      for (const std::string& line : response->mLines) PrintLine(line);
    if (outcome == Outcome::kFailed)
      for (const std::string& line : response->mLines) PrintError(line);
  }
  if (outcome == Outcome::kUncertain)
    PrintError("no answer from the daemon within " + std::to_string(gConfigParams.mWait) +
               " s; the request was sent");
  return outcome == Outcome::kFailed ? 1 : 0;
}

}  // namespace

int SendSyncNow() { return SendAnsweredCommand("SyncNow", gSyncStatus); }

int SendReloadConfiguration() {
  const int result = SendAnsweredCommand("DEBUG_ReloadReg", gReloadStatus);
  if (!gConfigParams.mQuiet)
    PrintLine("The management server is not asked: a job changed there reaches the daemon when the server "
              "pushes the change, or when the daemon next starts.");
  return result;
}

int SendExecuteCommand(const std::string& name, const std::list<std::string>& arguments) {
  KCommandObject command = Request("ExeCommand");
  command.mData.emplace("command_name", name);
  for (const std::string& argument : arguments) {
    const size_t equals = argument.find('=');
    if (equals != std::string::npos && equals != 0 && equals != argument.size() - 1)
      command.mData.emplace(argument.substr(0, equals), argument.substr(equals + 1));
    else
      command.mData.emplace(argument, std::string());
  }
  KCommandProcessor::_Process(command);
  return 0;
}

int SendProxy(bool haveProxy, const std::string& proxy, bool haveScheme, const std::string& scheme) {
  KCommandObject command = Request("UpdateSettings");
  if (!gConfigParams.mQuiet) {
    std::string line = "Sending proxy ";
    // Shown without credentials.
    if (haveProxy) line += proxy.empty() ? "<clear>" : "\"" + ShownUrl(proxy) + "\"";
    if (haveScheme) line += ", auth scheme " + (scheme.empty() ? std::string("<clear>") : "\"" + scheme + "\"");
    PrintLine(line + " to server");
  }
  if (haveProxy) command.mData.emplace("proxy_server", proxy);
  if (haveScheme) command.mData.emplace("proxy_authscheme", scheme);
  KCommandProcessor::_Process(command);
  return 0;
}

int SendVmwareEnvironment(const std::string& javaHome, const std::string& libraries,
                          const std::string& certificates, const std::string& certsPassword,
                          const std::string& host, const std::string& user,
                          const std::string& password) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"JavaHome", &javaHome}, {"VMwareLibraries", &libraries}, {"VMwareCertificates", &certificates},
      {"VMwareCertsPassword", &certsPassword}, {"hostname", &host}, {"uname", &user},
      {"upass", &password}};
  bool any = false;
  for (const auto& field : fields) any = any || !field.second->empty();
  if (!any) {
    PrintError("VMware environment requires settings. See --help.");
    return 1;
  }
  KCommandObject command = Request("vmw_cred_deli");
  for (const auto& field : fields) {
    if (field.second->empty()) continue;
    std::string value = *field.second;
    const bool secret = field.second == &certsPassword || field.second == &password;
    if (secret && !ResolvePassword(*field.second, field.second == &password ? "VMware password"
                                                                            : "certificate store password",
                                   value))
      return 1;
    command.mData.emplace(field.first, value);
  }
  SendCommandExpectingResponse(command, gVmwareStatus);
  return ReportOutcome(*gVmwareStatus, "VMware settings delivered", "VMware settings delivery failed",
                       "VMware settings delivery uncertain");
}

int AssumeSystemIdentity(const std::string& systemId, const std::string& authKey) {
  if (systemId.empty() || authKey.empty()) {
    PrintError("System assumption requires system ID and auth key.");
    return 1;
  }
  KCommandObject command = Request("Registration");
  command.mData.emplace("system_id", systemId);
  command.mData.emplace("auth_key", authKey);
  command.mData.emplace("status", "0");
  SendCommandExpectingResponse(command, gAssumptionStatus);
  return ReportOutcome(*gAssumptionStatus, nullptr, "System assumption failed",
                       "System assumption uncertain: check the Quessel website");
}

int SendRegistration(const std::string& user, const std::string& password,
                     const std::string& systemName, const std::string& orgId) {
  if (user.empty() || password.empty() || systemName.empty()) {
    PrintError("System credentials require user, password, system name.");
    return 1;
  }
  KCommandObject command = Request("RegisterClient");
  std::string secret;
  if (!ResolvePassword(password, "password", secret)) return 1;
  command.mData.emplace("user", user);
  command.mData.emplace("pass", secret);
  command.mData.emplace("system_name", systemName);
  if (!orgId.empty()) command.mData.emplace("org_id", orgId);
  SendCommandExpectingResponse(command, gRegistrationStatus);

  TextResponseModule::Response& response = *gRegistrationStatus;
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(response.mMutex);
    outcome = OutcomeOf(response);
  }
  int result = 1;
  if (outcome == Outcome::kSuccess) {
    // The address to configure the new system follows its answer at once.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    std::unique_lock<std::mutex> lock(response.mMutex);
    WaitUntil(lock, response, deadline, [&] { return response.mRawResponses.count("url") != 0; });
    PrintLine("Registration succeeded");
    // The answer names no system: the one registered is the one asked for.
    PrintLine(RegisterModule::gSuccessMessagePrefix + systemName);
    auto url = response.mRawResponses.find("url");
    if (url != response.mRawResponses.end()) {
      PrintLine("Please go to this URL to configure your system:");
      PrintLine(url->second);
    }
    result = 0;
  } else {
    std::lock_guard<std::mutex> lock(response.mMutex);
    const auto& raw = response.mRawResponses;
    if (raw.count("org_id0")) {
      PrintError("Registration requires Org Id");
      for (int n = 0;; ++n) {
        auto id = raw.find("org_id" + KUtilities::KIntToString(n));
        auto name = raw.find("org_name" + KUtilities::KIntToString(n));
        if (id == raw.end() || name == raw.end()) break;
        PrintLine(id->second + ": " + name->second);
      }
      std::printf("\n");
      result = 3;
    } else if (outcome == Outcome::kFailed) {
      PrintError("Registration failed");
      const std::string cause = RegistrationFailureCause(raw);
      if (!cause.empty()) PrintError(cause);
    } else {
      PrintError("Registration uncertain: check the Quessel website");
    }
  }
  PrintResponses(response);
  return result;
}

int SendRegistration(const std::string& text) {
  std::string user, password, systemName, orgId;
  int32_t count = ParamParser::ParseRegistrationInfo(text, user, password, systemName, orgId);
  if (user == kTestUser) {
    if (systemName.empty() && !password.empty())
      systemName = password;
    else
      systemName = kTestUser;
    if (!TestAccount(user, password)) return 1;
    count = 3;
  }
  if (count == 3 || count == 4) return SendRegistration(user, password, systemName, orgId);
  PrintError("Registration requires user, password, system name, and optional org id.");
  PrintError("user \"" + user + "\", system name \"" + systemName + "\", org id \"" + orgId + "\"" +
             (count > 4 ? " (plus additional input)" : ""));
  return 1;
}

int GetStatus() {
  SendCommandExpectingResponse(Request("UIJobSummaryReq"), gServiceStatus);
  PrintResponses(*gServiceStatus);
  std::lock_guard<std::mutex> lock(gServiceStatus->mMutex);
  if (gServiceStatus->mResponseCount == 0) {
    PrintError("No response to status request");
    return 1;
  }
  return 0;
}

int GetRegistrationStatus() {
  SendCommandExpectingResponse(Request("UIActive"), gRegstatStatus);
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(gRegstatStatus->mMutex);
    outcome = OutcomeOf(*gRegstatStatus);
  }
  // A failure may still follow a success within a second.
  if (outcome == Outcome::kSuccess) AwaitResponseOrFailure(1, gRegstatStatus);
  PrintResponses(*gRegstatStatus);
  std::lock_guard<std::mutex> lock(gRegstatStatus->mMutex);
  outcome = OutcomeOf(*gRegstatStatus);
  if (!gConfigParams.mQuiet) {
    if (gRegstatStatus->mResponseCount == 0)
      PrintError("No response from server");
    else if (gRegstatStatus->mSuccessCount == 0)
      PrintLine("Unregistered");
  }
  return outcome == Outcome::kSuccess ? 0 : 1;
}

}  // namespace tovrimessage
