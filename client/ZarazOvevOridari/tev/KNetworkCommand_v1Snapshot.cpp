// The restore-point calls of a job:
//  - "snap_tev_tasks_network": posts the job manager's JSON document
//    ("postsync_snapshot_volumes", unchanged) to the web-service server's
//    "snapshots/create" within the command's "timeout_sec" (30 s without
//    one) and answers "snap_tev_tasks_response" with Tev's answer. Every
//    such command gets exactly one answer carrying its "job_hashid" and
//    "task_hashid", since the job manager finds the waiting task by them:
//    without an identity or a document nothing is sent and the answer holds
//    "status" "5000" and "code" "0"; a failed call's answer holds the
//    call's "status" and "code".
//  - "snapshot_postsync": a one-way notice of the command's fields to the
//    command server's "system/snapshotadd_v1"; nothing is answered or
//    retried.
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kAnswerIds[] = {"job_hashid", "task_hashid"};
constexpr const char* kJson = "Content-Type: application/json";

// Adds the request's ids the answer lacks (a call can drop them).
void KeepIds(const KCommandObject& request, KCommandObject& answer) {
  for (const char* key : kAnswerIds) {
    auto found = request.mData.find(key);
    if (found != request.mData.end() && !answer.mData.count(key)) answer.mData.emplace(key, found->second);
  }
}

}  // namespace

bool KNetworkCommand_v1::HandleTEVSnapshotEvent(const KCommandObject& command) {
  KCommandObject answer("snap_tev_tasks_response");
  KeepIds(command, answer);
  std::string missing;
  if (!HaveIdentity())
    missing = "Missing id and auth key for TEV snapshot";
  else if (!command.mData.count("postsync_snapshot_volumes"))
    missing = "Missing JSON body for TEV snapshot";
  if (!missing.empty()) {
    knetwork::Log(KDEBUG_V_Level, __LINE__, [&] { return missing; });
    answer.mData.emplace("status", "5000");
    answer.mData.emplace("code", "0");
    Publish(answer);
    return false;
  }
  const std::string& body = command.mData.find("postsync_snapshot_volumes")->second;
  auto timeout = command.mData.find("timeout_sec");
  const int seconds = timeout == command.mData.end() ? -1 : KUtilities::KStringToInt(timeout->second);
  knetwork::Log(KDEBUG_V_Level, __LINE__, [] { return std::string("Sending TEV snapshot request"); });
  const bool called =
      WS(answer, "wsapi_server", "snapshots/create", std::string(), command, body, std::string(), kJson, seconds, true);
  KeepIds(command, answer);
  Publish(answer);
  // The job manager reads the pairs only.
  _FreeNodes(answer);
  return called;
}

bool KNetworkCommand_v1::HandleSnapPostSyncEvent(const KCommandObject& command) {
  if (!HaveIdentity()) {
    knetwork::Log(KDEBUG_V_Level, __LINE__, [] { return std::string("Missing id and auth key for sysinfo publish"); });
    return false;
  }
  std::string body;
  if (!KYaml::_NetworkStream(command.mData, body)) body.clear();
  KCommandObject out;
  return WS(out, "cmd_server", "system/snapshotadd_v1", std::string(), command, body, std::string(), kTextPlain, -1,
            false);
}
