/*
 * Turns a log command into a one-row record and adds it to the session of the bucket it belongs
 * to. Process finds the owner, from the command or the session context, and chooses the bucket
 * type; UpdateBucket gets the session through the installed lookup and adds the record if
 * PreAddDataCheck agrees. The lookup is the only shared state.
 */
#include "ZarazOvevOridari/bucket/KLogListener.h"

#include <mutex>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "platform/text/KTextUtilities.h"

namespace {

std::mutex gLookupMutex;
KLogListener::SessionLookup gLookup;  // guarded by gLookupMutex

// The first value of `key`; false when absent.
bool Field(const KCommandObject& command, const char* key, std::string& value) {
  auto found = command.mData.find(key);
  if (found == command.mData.end()) return false;
  value = found->second;
  return true;
}

}  // namespace

// The swap leaves the former lookup in the parameter, so a test can put it back afterwards.
KLogListener::SessionLookup KLogListener::_SetSessionLookup(SessionLookup lookup) {
  std::lock_guard<std::mutex> lock(gLookupMutex);
  gLookup.swap(lookup);
  return lookup;
}

bool KLogListener::Process(const KCommandObject& command) {
  if (command.mCommandName != "LogV2") return false;
  std::string job, owner, jobId;
  Field(command, "job_hashid", job);
  Field(command, "task_hashid", owner);
  if (owner.empty()) {
    std::string session;
    if (!Field(command, "session_id", session)) return false;
    KSessionManager::Context context;
    const auto id = static_cast<KSessionManager::SessionId>(KUtilities::KStringToLL(session));
    if (KSessionManager::_GetContext(id, context)) {
      auto found = context.find("job_id");
      if (found != context.end()) jobId = found->second;
      found = context.find("task_hashid");
      if (found != context.end()) owner = found->second;
    }
  }
  std::string severity, line, code;
  if (!Field(command, "severity", severity) || !Field(command, "log", line) || !Field(command, "event_code", code))
    return false;
  KBucketData record{{"event_code", {code}}, {"logs", {line}}, {"severity", {severity}}};
  if (owner.empty()) {
    // jobId only shows that the context names a job; the bucket itself is found by the command's
    // "job_hashid".
    if (!jobId.empty()) UpdateBucket(job, "job_log_v1", job, record, severity);
  } else if (severity != "INFO") {
    UpdateBucket(job, "task_log_v1", owner, record, severity);
  }
  return true;
}

void KLogListener::UpdateBucket(const std::string& jobHashId, const std::string& type, const std::string& ownerHashId,
                                KBucketData& record, const std::string& severity) {
  SessionLookup lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupMutex);
    // Called through a copy, so gLookupMutex is not held while the lookup takes locks of its own.
    lookup = gLookup;
  }
  std::shared_ptr<KBucketSession> session;
  if (!lookup || !lookup(jobHashId, type, ownerHashId, session)) return;
  if (PreAddDataCheck(session, severity)) session->UpdateData(record);
}

bool KLogListener::PreAddDataCheck(const std::shared_ptr<KBucketSession>& session, const std::string& severity) {
  if (!session) return false;
  // With a limit of 200, a size of 100 still takes any line, 101 to 200 only "ERROR", and 201
  // none.
  const uint64_t size = session->GetBucketSize();
  const uint64_t limit = session->GetSizeLimit();
  if (size > limit) return false;
  if (size <= limit / 2) return true;
  return severity == "ERROR";
}
