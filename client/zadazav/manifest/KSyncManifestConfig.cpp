#include "zadazav/manifest/KSyncManifestConfig.h"

#include "zadazav/config/KSyncConfig.h"

namespace KSyncManifestConfig {

std::string GetRawSlaveURL(const KSyncConfig& config) { return config.GetRawSlaveURL(); }

std::set<std::string> GetObsoleteRawSlaveURLs(const KSyncConfig& config) {
  std::set<std::string> urls;
  for (const KSyncConfig::SlaveObsoleteSpec& spec : config.GetSlaveObsoletes()) urls.insert(spec.mRawURL);
  return urls;
}

}  // namespace KSyncManifestConfig
