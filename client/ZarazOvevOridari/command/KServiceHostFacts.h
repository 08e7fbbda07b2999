// Facts about the host that the service set-up derives while it starts: the
// peer-verification default and the root session context.
//
// ConfigureSslLobotomy decides whether this host can verify the TLS peers of
// the Tev servers and records it in memory as "os_ssl_verify_peer": "0" on
// the old distributions it recognises (Red Hat Enterprise Linux and CentOS up
// to 5.6, Debian up to 5), "1" everywhere else. It never turns verification
// off by itself: on an old distribution it only raises warning notice 226
// (fields: product name, version); "ssl_verify_peer" stays as it is.
//
// DecorateSessionContext fills the context of the root session: "version",
// "platform", "osname" (the full description without tabs and line ends),
// "osmajor" (family), "osminor" (product name), "ossp" (version), "osarch"
// (machine type).
//
// Threading: main thread during start-up. Secrets: none.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace kservice {

constexpr long long kOldDistributionNotice = 226;
// The build tag reported for this client (Tev knows the clients by it).
constexpr const char* kBuildPlatform = "osx10.7.5_64";

// The operating-system description (KUtilities::GetOSInfo's five texts).
struct KOsInfo {
  std::string full;
  std::string family;
  std::string product;
  std::string version;
  std::string machine;

  static KOsInfo _FromSystem();
};

// A version read as major and minor numbers: "5.6" → 5, 6; "5" → 5, 0;
// "6." → 6, 0; "5.6.1" and "5.x" → 5, -1; no leading number → 0, 0.
void ReadMajorMinor(const std::string& version, int64_t& major, int64_t& minor);

// Whether the product name and version are an old distribution (above).
bool IsOldDistribution(const std::string& product, const std::string& version);

// Sets "os_ssl_verify_peer" (in memory) and warns on an old distribution.
void ConfigureSslLobotomy(const KOsInfo& os);

// Sets the seven keys in `context`, other keys untouched.
void DecorateSessionContext(const KOsInfo& os, std::map<std::string, std::string>& context);

}  // namespace kservice
