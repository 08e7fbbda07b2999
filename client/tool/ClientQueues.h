// The client's side of the message queues.
//
// Answers come to a queue of the client's own, "tovri_client_queue.<pid>",
// named as "reply_queue" in every request; the shared "tovri_client_queue"
// belongs to the desktop user interface and is never opened, removed or
// created here. The reply queue is removed at exit, also on SIGINT and
// SIGTERM (exit status 130 and 143), and a start removes the reply queues of
// this user whose process is gone.
//
// Before a request is sent the daemon's inbox is examined: a request to a
// daemon that does not run, or whose queue this user may not open, is not
// sent (CheckServiceQueue).
#pragma once
#include <string>

namespace tovrimessage {

// "tovri_client_queue.<pid>" of this process.
std::string ReplyQueueName();

// Removes every "tovri_client_queue.<pid>" of this user whose process is gone.
void RemoveOrphanedReplyQueues();

// From here on SIGINT and SIGTERM remove the reply queue and end the process
// with 128 + the signal. Call before any other thread starts (the signals are
// blocked in every thread and taken by a thread of their own).
void HandleStopSignals();

// An action that a stop signal runs before the process ends (such as putting
// the terminal's echo back); null for none.
void SetStopAction(void (*action)());

// Whether the daemon's inbox can be written: empty when it can, else the
// message to show ("TovriHarbor is not running", "permission denied on ...").
// A queue left behind by a daemon that is gone (no process has it mapped,
// where every process's map can be read) counts as not running.
std::string CheckServiceQueue();

}  // namespace tovrimessage
