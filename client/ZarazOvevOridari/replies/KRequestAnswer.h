// The daemon's answer to a request of the command-line client that has no
// answer of its own: "UIRequestResp", carrying the request's name
// ("request"), what came of it ("status", below) and a line for the user
// ("message"). It goes to the reply queue the request named ("reply_queue";
// the user-interface outbound module routes it there); a request that named
// none (the tether's, the desktop's) gets no answer.
//
// Who calls it: the job manager for "SyncNow" and "job_start", the debug
// module for "DEBUG_ReloadReg". The client's RequestAnswerModule reads it.
//
// Threading: any thread; the answer is sent synchronously through the command
// processor. Secrets: none; the message is shown to the user as it is.
#pragma once
#include <string>

class KCommandObject;

namespace krequest {

constexpr const char* kAnswerName = "UIRequestResp";
constexpr const char* kReplyQueueKey = "reply_queue";

enum class Outcome {
  kDone = 0,      // carried out
  kNoEffect = 1,  // nothing to do: what was asked for is under way already
  kFailed = 2,    // could not be carried out
  kDeferred = 3,  // carried out once the daemon is ready for it
};

// Sends the answer to `request` when it names a reply queue; nothing
// otherwise.
void Answer(const KCommandObject& request, Outcome outcome, const std::string& message);

}  // namespace krequest
