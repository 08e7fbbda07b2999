// What the manifest read state takes from the engine configuration: the raw
// slave URL and the credential-free URLs of the slaves named obsolete.  Kept
// apart from KSyncManifest.h so that neither header includes the other's.
#pragma once
#include <set>
#include <string>

class KSyncConfig;

namespace KSyncManifestConfig {

std::string GetRawSlaveURL(const KSyncConfig& config);
std::set<std::string> GetObsoleteRawSlaveURLs(const KSyncConfig& config);

}  // namespace KSyncManifestConfig
