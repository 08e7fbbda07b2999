#include "tool/ResponseModules.h"

#include "ui/KUIInfo.h"

namespace {

// The first value of `key`; false when the answer lacks it.
bool First(const KCommandObject& answer, const char* key, std::string& value) {
  auto found = answer.mData.find(key);
  if (found == answer.mData.end()) return false;
  value = found->second;
  return true;
}

bool StatusIsZero(const KCommandObject& answer) {
  std::string status;
  return First(answer, "status", status) && status == "0";
}

}  // namespace

StatusModule::StatusModule(const ResponsePtr& response) : TextResponseModule(response) {
  mCommandTypes = {"UIJobSummaryResp", "UITaskDetailsResp"};
}

bool StatusModule::Process(const KCommandObject& answer) {
  std::lock_guard<std::mutex> lock(mResponse->mMutex);
  if (answer.mCommandName == "UITaskDetailsResp") {
    RecordRawResponse(answer);
    Processed(boost::logic::indeterminate);
    return true;
  }
  if (answer.mCommandName != "UIJobSummaryResp") return true;
  RecordRawResponse(answer);
  KUIInfo* info = KUIInfo::_GetInstance();
  if (!info->ProcessJobStatusCmd(answer)) return false;
  mResponse->AddLine(info->mJobTitle);
  mResponse->AddLine(info->mTaskTitle);
  mResponse->AddLine(info->mInfoString);
  if (info->mTaskPercent > 0)
    mResponse->AddLine("Percentage Complete: " + std::to_string(info->mTaskPercent));
  mResponse->AddLine(info->mNextStartString);
  Processed(boost::logic::indeterminate);
  return true;
}

const char* const AssumptionModule::gSuccessMessage = "System identity assumed";

AssumptionModule::AssumptionModule(const ResponsePtr& response) : TextResponseModule(response) {
  mCommandTypes = {"UIRegistrationResp"};
}

bool AssumptionModule::Process(const KCommandObject& answer) {
  std::lock_guard<std::mutex> lock(mResponse->mMutex);
  RecordRawResponse(answer);
  const bool success = StatusIsZero(answer);
  std::string error;
  if (success)
    mResponse->AddLine(gSuccessMessage);
  else if (First(answer, "error_string", error))
    mResponse->AddLine(error);
  Processed(success);
  return true;
}

const char* const RegisterModule::gSuccessMessagePrefix = "Registered system ";

RegisterModule::RegisterModule(const ResponsePtr& response) : TextResponseModule(response) {
  mCommandTypes = {"UIRegistrationResp", "RequestCredentials", "DisplayURL"};
}

bool RegisterModule::Process(const KCommandObject& answer) {
  std::lock_guard<std::mutex> lock(mResponse->mMutex);
  std::string error;
  if (answer.mCommandName == "UIRegistrationResp") {
    RecordRawResponse(answer);
    const bool success = StatusIsZero(answer);
    if (!success && First(answer, "error_string", error)) mResponse->AddLine(error);
    Processed(success);
  } else if (answer.mCommandName == "RequestCredentials") {
    RecordRawResponse(answer);
    if (First(answer, "error_string", error)) mResponse->AddLine(error);
    Processed(false);
  } else if (answer.mCommandName == "DisplayURL") {
    // The address to configure the new system: kept for the requester, who
    // waits for it a moment after success; not an answer of its own.
    RecordRawResponse(answer);
    mResponse->mCondition.notify_all();
  }
  return true;
}

const char* const RegstatModule::gRegisteredMessagePrefix = "Registered as system ";
const char* const RegstatModule::gUnregisteredMessage = "No system registered ";

RegstatModule::RegstatModule(const ResponsePtr& response) : TextResponseModule(response) {
  mCommandTypes = {"RequestCredentials", "UIConfigChanged"};
}

bool RegstatModule::Process(const KCommandObject& answer) {
  std::lock_guard<std::mutex> lock(mResponse->mMutex);
  if (answer.mCommandName == "UIConfigChanged") {
    RecordRawResponse(answer);
    std::string name;
    const bool named = First(answer, "system_name", name) && !name.empty();
    mResponse->AddLine(named ? gRegisteredMessagePrefix + name : gUnregisteredMessage);
    // The configuration answers the query whatever the name: a system with
    // its id and key may not have its name yet (just after registering, or
    // while Tev is unreachable). An unregistered daemon follows it with
    // "RequestCredentials", which fails the request.
    Processed(true);
  } else if (answer.mCommandName == "RequestCredentials") {
    RecordRawResponse(answer);
    Processed(false);
  }
  return true;
}

SettingsModule::SettingsModule(const ResponsePtr& response) : TextResponseModule(response) {
  mCommandTypes = {"UIRunAsUserResponse"};
}

bool SettingsModule::Process(const KCommandObject& answer) {
  std::lock_guard<std::mutex> lock(mResponse->mMutex);
  RecordRawResponse(answer);
  const bool success = StatusIsZero(answer);
  if (!success) {
    std::string text;
    if (First(answer, "error_string", text)) mResponse->AddLine(text);
    if (First(answer, "message", text)) mResponse->AddLine(text);
  }
  Processed(success);
  return true;
}

VmwareCredentialsModule::VmwareCredentialsModule(const ResponsePtr& response)
    : TextResponseModule(response) {
  mCommandTypes = {"vmw_cred_resp"};
}

bool VmwareCredentialsModule::Process(const KCommandObject& answer) {
  std::lock_guard<std::mutex> lock(mResponse->mMutex);
  if (answer.mCommandName != "vmw_cred_resp") return true;
  RecordRawResponse(answer);
  std::string error;
  const bool hasError = First(answer, "error_string", error);
  if (hasError) mResponse->AddLine(error);
  Processed(StatusIsZero(answer) && !hasError);
  return true;
}

RequestAnswerModule::RequestAnswerModule(const ResponsePtr& response, std::string request)
    : TextResponseModule(response), mRequest(std::move(request)) {
  mCommandTypes = {"UIRequestResp"};
}

bool RequestAnswerModule::Process(const KCommandObject& answer) {
  std::lock_guard<std::mutex> lock(mResponse->mMutex);
  std::string request, status, message;
  if (answer.mCommandName != "UIRequestResp" || !First(answer, "request", request) || request != mRequest) return true;
  RecordRawResponse(answer);
  if (First(answer, "message", message)) mResponse->AddLine(message);
  First(answer, "status", status);
  Processed(status == "0" || status == "1" || status == "3");
  return true;
}
