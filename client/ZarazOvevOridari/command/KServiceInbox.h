// What the daemon accepts on its inbox, "tovri_service_queue". Every other
// process of the machine that may open the queue can write to it, so only the
// command names in the one table of KServiceInbox.cpp are processed: the
// command-line client's requests, the engine's reports, the desktop user
// interface's requests. Anything else, and a message that is not a command at
// all, is dropped unprocessed with notice 225 (fields: the command's name, or
// "(not a command)", and "not accepted from tovri_service_queue").
//
// Adding an inbox command: append its name to kInboxCommandNames, in the group
// of its sender. The test harness's queue ("tovri_test_input_queue", only
// under the test framework) is not filtered.
//
// Threading: the filter runs on the inbox's processor thread; the table is
// constant. Secrets: the notice names the command only, never its data.
#pragma once
#include <set>
#include <string>

class KCommandObject;

namespace kservice {

constexpr long long kInboxRefusedNotice = 225;
constexpr const char* kInboxRefusedText = "not accepted from tovri_service_queue";

const std::set<std::string>& InboxCommandNames();

// True for an accepted command; otherwise fires the notice and says false.
bool AcceptInboxCommand(const KCommandObject& command);

}  // namespace kservice
