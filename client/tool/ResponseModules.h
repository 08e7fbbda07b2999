// The client's six response modules: each is registered for the answers of
// one kind of request and fills its own Response (TextResponseModule.h) with
// display lines and an outcome.
//
//   StatusModule            "UIJobSummaryResp", "UITaskDetailsResp"   neither (a count only)
//   AssumptionModule        "UIRegistrationResp"                      "status" "0"
//   RegisterModule          "UIRegistrationResp", "RequestCredentials", "DisplayURL"
//                           success only on "UIRegistrationResp" "status" "0";
//                           "RequestCredentials" fails (its organisations stay
//                           in the raw pairs); "DisplayURL" is kept, not counted;
//                           the requester, who knows the name it registered,
//                           prints gSuccessMessagePrefix and that name
//   RegstatModule           "UIConfigChanged", "RequestCredentials"   a system name
//   SettingsModule          "UIRunAsUserResponse"                     "status" "0"
//   VmwareCredentialsModule "vmw_cred_resp"                           "status" "0", no "error_string"
//   RequestAnswerModule     "UIRequestResp" whose "request" is the    "status" "0" (done), "1" (nothing
//                           module's request ("SyncNow",              to do: under way already) or "3"
//                           "DEBUG_ReloadReg"); its "message" is      (done once the daemon is ready);
//                           the line                                  any other fails
//
// A key carried twice counts with its first value. Process always returns
// true, except StatusModule for an answer the job model rejects.
#pragma once
#include "tool/TextResponseModule.h"

class StatusModule : public TextResponseModule {
 public:
  explicit StatusModule(const ResponsePtr& response);
  bool Process(const KCommandObject& answer) override;
};

class AssumptionModule : public TextResponseModule {
 public:
  static const char* const gSuccessMessage;
  explicit AssumptionModule(const ResponsePtr& response);
  bool Process(const KCommandObject& answer) override;
};

class RegisterModule : public TextResponseModule {
 public:
  static const char* const gSuccessMessagePrefix;
  explicit RegisterModule(const ResponsePtr& response);
  bool Process(const KCommandObject& answer) override;
};

class RegstatModule : public TextResponseModule {
 public:
  static const char* const gRegisteredMessagePrefix;
  static const char* const gUnregisteredMessage;
  explicit RegstatModule(const ResponsePtr& response);
  bool Process(const KCommandObject& answer) override;
};

class SettingsModule : public TextResponseModule {
 public:
  explicit SettingsModule(const ResponsePtr& response);
  bool Process(const KCommandObject& answer) override;
};

class VmwareCredentialsModule : public TextResponseModule {
 public:
  explicit VmwareCredentialsModule(const ResponsePtr& response);
  bool Process(const KCommandObject& answer) override;
};

class RequestAnswerModule : public TextResponseModule {
 public:
  RequestAnswerModule(const ResponsePtr& response, std::string request);
  bool Process(const KCommandObject& answer) override;

 private:
  std::string mRequest;
};
