// The client's response modules: for each answer, the lines added and the
// outcome counted (success, failure or neither), the raw pairs kept, and the
// cases where an answer is ignored. Also the Response's own counting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TimeZoneScope.h"
#include "tool/ResponseModules.h"

namespace {

using Response = TextResponseModule::Response;

// Each row names a module, an answer and its data. Make builds the module around a Response that
// the test also holds; Process writes its lines, counts and raw pairs there, and the test reads
// them back. The table gives every row a new Response, since a Response adds up whatever its
// modules process, as the accumulation test shows.
struct Case {
  const char* name;
  std::string module;
  std::string answer;
  KCommandObject::DataMap data;
  std::vector<std::string> lines;
  // The last two need not add up to the first: a status answer counts as a response but as neither
  // success nor failure (1, 0, 0), and an ignored answer leaves all three at 0.
  int responses, successes, failures;
};

// Every name without a branch gets the credentials module, "vmware" in the table, so a new module
// needs its branch above the last return. The request name given to RequestAnswerModule selects
// the answers it accepts.
std::unique_ptr<TextResponseModule> Make(const std::string& name, const TextResponseModule::ResponsePtr& r) {
  if (name == "status") return std::make_unique<StatusModule>(r);
  if (name == "assumption") return std::make_unique<AssumptionModule>(r);
  if (name == "register") return std::make_unique<RegisterModule>(r);
  if (name == "regstat") return std::make_unique<RegstatModule>(r);
  if (name == "settings") return std::make_unique<SettingsModule>(r);
  if (name == "syncnow") return std::make_unique<RequestAnswerModule>(r, "SyncNow");
  return std::make_unique<VmwareCredentialsModule>(r);
}

// The modules weigh the same keys differently. With status 0 and an error text, assumption
// succeeds and drops the text, while vmware fails and shows it. Settings shows the error before
// the message, and on success shows neither. Regstat succeeds even when no system is registered,
// but RequestCredentials is a failure for it and for register. A missing status is a failure
// wherever the table tries it. A task percentage of 0 adds no line, just as a missing one would
// not.
const std::vector<Case> kCases = {
    {"regstat empty name", "regstat", "UIConfigChanged", {{"system_name", ""}}, {"No system registered "}, 1, 1, 0},
    {"regstat no name", "regstat", "UIConfigChanged", {}, {"No system registered "}, 1, 1, 0},
    {"regstat a name", "regstat", "UIConfigChanged", {{"system_name", "box1"}}, {"Registered as system box1"}, 1, 1, 0},
    {"regstat credentials", "regstat", "RequestCredentials", {}, {}, 1, 0, 1},
    {"regstat other name", "regstat", "UIMessage", {{"system_name", "x"}}, {}, 0, 0, 0},
    {"register success", "register", "UIRegistrationResp", {{"status", "0"}}, {}, 1, 1, 0},
    {"register refused", "register", "UIRegistrationResp", {{"status", "5"}, {"error_string", "no"}}, {"no"}, 1, 0, 1},
    {"register credentials", "register", "RequestCredentials", {{"error_string", "Bad password"}}, {"Bad password"}, 1, 0, 1},
    {"register credentials bare", "register", "RequestCredentials", {}, {}, 1, 0, 1},
    {"register configuration is no answer", "register", "UIConfigChanged", {{"system_name", "box1"}}, {}, 0, 0, 0},
    {"register address", "register", "DisplayURL", {{"url", "https://x"}}, {}, 0, 0, 0},
    {"assumption success and error", "assumption", "UIRegistrationResp", {{"status", "0"}, {"error_string", "e"}},
     {"System identity assumed"}, 1, 1, 0},
    {"assumption no status", "assumption", "UIRegistrationResp", {{"error_string", "e"}}, {"e"}, 1, 0, 1},
    {"vmware error beside 0", "vmware", "vmw_cred_resp", {{"status", "0"}, {"error_string", "bad"}}, {"bad"}, 1, 0, 1},
    {"vmware nothing", "vmware", "vmw_cred_resp", {}, {}, 1, 0, 1},
    {"vmware success", "vmware", "vmw_cred_resp", {{"status", "0"}}, {}, 1, 1, 0},
    {"settings failure", "settings", "UIRunAsUserResponse", {{"status", "1"}, {"message", "m"}, {"error_string", "e"}},
     {"e", "m"}, 1, 0, 1},
    {"settings success", "settings", "UIRunAsUserResponse", {{"status", "0"}, {"message", "m"}}, {}, 1, 1, 0},
    {"status percentage", "status", "UIJobSummaryResp",
     {{"UIKJobValid", "true"}, {"UIKJobTitle", "Job A"}, {"UIKInfoString", "Job A is Running"}, {"UIKTaskPercent", "42"},
      {"UIKNextStartString", "Next"}},
     {"Job A", "Job A is Running", "Percentage Complete: 42", "Next"}, 1, 0, 0},
    {"status no percentage", "status", "UIJobSummaryResp",
     {{"UIKJobValid", "true"}, {"UIKJobTitle", "Job A"}, {"UIKTaskPercent", "0"}}, {"Job A"}, 1, 0, 0},
    {"status task details", "status", "UITaskDetailsResp", {{"x", "1"}}, {}, 1, 0, 0},
    // The answer to "SyncNow": done, nothing to do and deferred succeed;
    // anything else fails; another request's answer is not this one's.
    {"syncnow started", "syncnow", "UIRequestResp", {{"request", "SyncNow"}, {"status", "0"}, {"message", "Starting"}},
     {"Starting"}, 1, 1, 0},
    {"syncnow busy", "syncnow", "UIRequestResp", {{"request", "SyncNow"}, {"status", "1"}, {"message", "Busy"}},
     {"Busy"}, 1, 1, 0},
    {"syncnow held", "syncnow", "UIRequestResp", {{"request", "SyncNow"}, {"status", "3"}, {"message", "Later"}},
     {"Later"}, 1, 1, 0},
    {"syncnow no job", "syncnow", "UIRequestResp", {{"request", "SyncNow"}, {"status", "2"}, {"message", "None"}},
     {"None"}, 1, 0, 1},
    {"syncnow no status", "syncnow", "UIRequestResp", {{"request", "SyncNow"}}, {}, 1, 0, 1},
    {"syncnow another request's", "syncnow", "UIRequestResp", {{"request", "DEBUG_ReloadReg"}, {"status", "0"}}, {},
     0, 0, 0},
    {"syncnow no request", "syncnow", "UIRequestResp", {{"status", "0"}}, {}, 0, 0, 0},
};

TEST(ResponseModulesTest, LinesAndOutcomes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One Response for each row; a shared one would carry lines and counts over into the next.
    auto response = std::make_shared<Response>();
    auto module = Make(c.module, response);
    KCommandObject answer(c.answer);
    // Assigned directly, so the module sees exactly the row's pairs.
    answer.mData = c.data;
    module->Process(answer);
    // Copied into a vector to compare with the row, order included.
    EXPECT_EQ(std::vector<std::string>(response->mLines.begin(), response->mLines.end()), c.lines);
    EXPECT_EQ(response->mResponseCount, c.responses);
    EXPECT_EQ(response->mSuccessCount, c.successes);
    EXPECT_EQ(response->mFailureCount, c.failures);
    // DisplayURL is the exception: it counts as no response, yet its pairs are kept, so the
    // register address row expects 0 responses and 1 raw pair. Other answers that are not counted
    // must leave no raw pairs behind.
    if (c.responses > 0 || c.answer == "DisplayURL")
      EXPECT_EQ(response->mRawResponses.size(), c.data.size());
    else
      EXPECT_TRUE(response->mRawResponses.empty());
  }
}

TEST(ResponseModulesTest, AnswersAccumulateWithRepeatedKeysInArrivalOrder) {
  auto response = std::make_shared<Response>();
  RegisterModule module(response);
  KCommandObject first("RequestCredentials");
  first.mData = {{"org_id0", "7"}, {"org_name0", "Seven"}, {"error_string", "choose"}};
  KCommandObject second("RequestCredentials");
  second.mData = {{"org_id0", "8"}};
  // Both answers go through one module into one Response: the counts reach 2, and the second
  // org_id0 joins the first instead of replacing it.
  module.Process(first);
  module.Process(second);
  EXPECT_EQ(response->mResponseCount, 2);
  EXPECT_EQ(response->mFailureCount, 2);
  // The range covers both pairs with this key; the checks below need equal keys to stay in the
  // order they arrived, 7 and then 8.
  auto ids = response->mRawResponses.equal_range("org_id0");
  ASSERT_EQ(std::distance(ids.first, ids.second), 2);
  EXPECT_EQ(ids.first->second, "7");
  EXPECT_EQ(std::next(ids.first)->second, "8");
  // List equality compares order too, so reordering a module's command types fails here.
  EXPECT_EQ(module.GetCommandTypes(), (std::list<std::string>{"UIRegistrationResp", "RequestCredentials", "DisplayURL"}));
  EXPECT_EQ(StatusModule(response).GetCommandTypes(), (std::list<std::string>{"UIJobSummaryResp", "UITaskDetailsResp"}));
}

TEST(ResponseModulesTest, DisplayableTimestamp) {
  // The expected text is the epoch as read in UTC. In a zone five hours west the same moment would
  // read Wed Dec 31 19:00:00 1969, so the test must not depend on the machine's zone.
  testsupport::TimeZoneScope utc("UTC");
  std::string text;
  TextResponseModule::DisplayableTimestamp(int64_t{0}, text);
  EXPECT_EQ(text, "Thu Jan  1 00:00:00 1970");
  // The text overload takes a string without digits as time 0 and does not refuse it.
  TextResponseModule::DisplayableTimestamp(std::string("no digits"), text);
  EXPECT_EQ(text, "Thu Jan  1 00:00:00 1970");
}

}  // namespace
