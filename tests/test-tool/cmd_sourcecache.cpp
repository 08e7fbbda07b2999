// test-tool sourcecache: the cache layout of one source, built (with its
// migrations) from the six constructor texts; prints the eleven locations.
//
//   test-tool sourcecache CACHE OBSOLETE VOLUME SOURCE OBSOLETE_SOURCE MODIFIER
//   prints Name=value, one per getter, in the getters' order.
#include <cstdio>

#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "TestTool.h"

namespace {
const char kUsage[] = "sourcecache CACHE OBSOLETE VOLUME SOURCE OBSOLETE_SOURCE MODIFIER";
}  // namespace

TESTTOOL_COMMAND(sourcecache, kUsage) {
  if (args.size() != 6) return testtool::Usage(kUsage);
  const KSourceCache cache(args[0], args[1], args[2], args[3], args[4], args[5]);
  const std::pair<const char*, const std::string&> values[] = {
      {"CacheLocation", cache.CacheLocation()},
      {"ManifestLocation", cache.ManifestLocation()},
      {"ManifestBasename", cache.ManifestBasename()},
      {"ManifestObsoleteBasename", cache.ManifestObsoleteBasename()},
      {"SubfileLocation", cache.SubfileLocation()},
      {"SubfileLocationAsVolume", cache.SubfileLocationAsVolume()},
      {"SubfileTempLocation", cache.SubfileTempLocation()},
      {"SubfileTempInfixParanoia", cache.SubfileTempInfixParanoia()},
      {"ChangesLocation", cache.ChangesLocation()},
      {"SqllogStagingLocation", cache.SqllogStagingLocation()},
      {"VmxStagingLocation", cache.VmxStagingLocation()},
  };
  for (const auto& value : values) std::printf("%s=%s\n", value.first, value.second.c_str());
  return 0;
}
