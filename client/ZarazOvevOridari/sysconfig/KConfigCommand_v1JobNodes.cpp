// The in-memory rework of job nodes: the manifest caches and the local log
// folder added as sources of sync jobs, and stored login credentials copied
// into network sources. Nothing is recorded.
#include <map>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

std::string Scalar(const KConfigManager::NodePath& path, const std::string& key) {
  std::string value;
  KConfigManager::_GetNodeScalarValue(path, key, value);
  return value;
}

std::string Hash(const std::string& text) {
  std::string id;
  KUtilities::HashString(text, id);
  return id;
}

KNode* AddedSource(const std::string& path, size_t order, const char* destination) {
  KNode* node = new KNode(Hash(path));
  node->mType = "tasks";
  node->mScalarValues = {{"path", path},
                         {"order", KUtilities::KIntToString(static_cast<int>(order))},
                         {"dst_path", destination},
                         {"type", "klocal"},
                         {"deletion_policy", "delete"},
                         {"manifest", "none"},
                         {"vss_snap", "0"}};
  return node;
}

// Whether a sync job without sources backs up the system state or a database.
bool BacksUpSystem(const KConfigManager::NodePath& job) {
  std::string value = Scalar(job, "backup_system_state");
  if (value.empty()) KConfigManager::_Get("backup_system_state", value);
  if (!value.empty()) return true;
  value = Scalar(job, "sql_backup_path");
  if (!value.empty()) return true;
  return KConfigManager::_Get("sql_backup_path", value);
}

}  // namespace

void KConfigCommand_v1::AddSourcesToJobs() {
  KConfigManager::_Recall("Debug");
  std::string syncLogs;
  if (KConfigManager::_Get("sync_logs", syncLogs) && syncLogs == "false") return;
  std::string logDir;
  KLoggerModule::_GetLocalLogDir(logDir);
  KConfigManager::StringList jobs;
  KConfigManager::_GetAllNodes("job", jobs);
  for (const std::string& id : jobs) {
    const KConfigManager::NodePath job{id};
    if (Scalar(job, "type") != "sync") continue;
    const size_t n = KConfigManager::_GetNodeChildrenCount(job, "tasks");
    if (n == 0 && !BacksUpSystem(job)) continue;
    const std::string jobManifest = Scalar(job, "manifest");
    std::map<std::string, KNode*> added;
    KConfigManager::StringList sources;
    KConfigManager::_GetNodeChildren(job, sources, "tasks");
    for (const std::string& source : sources) {
      const KConfigManager::NodePath path{id, source};
      const std::string manifest = Scalar(path, "manifest");
      if (manifest == "none" || (manifest.empty() && jobManifest == "none")) continue;
      std::string cache = Scalar(path, "subfile_cache_loc");
      if (cache.empty()) continue;
      KUtilities::AppendDirectory(cache, "manifest", '/');
      const std::string cacheId = Hash(cache);
      if (!added.count(cacheId)) added.emplace(cacheId, AddedSource(cache, n + added.size(), "/MANIFEST/"));
    }
    // Without a log folder there is nothing to send: a source with an empty
    // path would stand for the whole file system.
    if (!logDir.empty()) {
      KNode* logs = AddedSource(logDir, n + added.size(), "/LOGS/");
      auto existing = added.find(logs->mId);
      if (existing != added.end()) delete existing->second;
      added[logs->mId] = logs;
    }
    KConfigManager::_TakeNodeChildren(job, added);
  }
}

// A source's login is replaced by the stored credentials of its path (their
// password kept scrambled, in the credentials as in the job): the values the
// job carried would otherwise stay first and remain in use.
void KConfigCommand_v1::MapCredentials() {
  KConfigManager::_RecallAllNodesOfType("credentials", "Config");
  KConfigManager::StringList jobs;
  KConfigManager::_GetAllNodes("job", jobs);
  for (const std::string& id : jobs) {
    const KConfigManager::NodePath job{id};
    if (Scalar(job, "type") != "sync") continue;
    KConfigManager::StringList sources;
    KConfigManager::_GetNodeChildren(job, sources, "tasks");
    for (const std::string& source : sources) {
      const KConfigManager::NodePath path{id, source};
      if (Scalar(path, "type") != "network") continue;
      KConfigManager::Pairs credentials;
      KConfigManager::_GetNodeScalarValues({Hash(Scalar(path, "path"))}, credentials);
      auto user = credentials.find("user");
      auto pass = credentials.find("pass");
      if (user == credentials.end() || pass == credentials.end()) continue;
      KConfigManager::Pairs values;
      KConfigManager::_GetNodeScalarValues(path, values);
      values.erase("user");
      values.erase("pass");
      values.emplace("user", user->second);
      std::string clear;
      KConfigManager::_Decode("pass", pass->second, clear);
      values.emplace("pass", knodesecrets::Scrambled("pass", clear));
      KConfigManager::_AddNodeScalarValues(path, values);
    }
  }
}
