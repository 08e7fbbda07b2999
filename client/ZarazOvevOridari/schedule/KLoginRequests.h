// The login requests that running jobs have raised and not yet had answered.
// A job runner records (job hash id, task id) when it sends "UILoginRequest"
// for a task, and withdraws its job's requests when the job ends; the
// scheduler module passes a "UILoginResponse" on only when it takes a
// matching request from here, so an answer nobody asked for (or a second
// answer to one request) changes nothing.
//
// Threading: process-wide, one mutex; any thread. Secrets: holds ids only.
#pragma once
#include <string>

namespace KLoginRequests {

// Notes that the job's task waits for a login answer.
void _Record(const std::string& jobHashId, const std::string& taskId);
// Removes the request and tells whether it was outstanding.
bool _Take(const std::string& jobHashId, const std::string& taskId);
// Forgets every request of the job (the job has ended).
void _WithdrawJob(const std::string& jobHashId);
// Whether the request is outstanding (without taking it).
bool _IsOutstanding(const std::string& jobHashId, const std::string& taskId);

}  // namespace KLoginRequests
