// The endpoint stack builder: turns the URL of one side of a run and the
// engine configuration into the stack of endpoints that the engine uses for
// that side, a storage back end under layers:
//
//   master        [metadata layer] over read-only layer over [filter layer] over back end
//   multi-master  [metadata layer] over remap layer, whose entries are the
//                 master URL's stack at the root (when made) and each
//                 source's at its remote master path, each [filter layer]
//                 over back end, without a read-only layer of its own
//   slave         [filter layer] over back end (read-only layer on top in a diff-only run)
//   dump          read-only layer over back end
//
// Local paths and "file:///" URLs get the local back end, "http://" and
// "https://" URLs the WebDAV back end.  A URL without a back end here makes
// no stack, and the builder says so with error notice 258 (as for the
// disk-image URLs, which this client never supports); as the master URL of a
// multi-master run it only leaves the joined tree without its root entry.
// The returned stack is not initialised.
#pragma once
#include <memory>
#include <string>

#include "zadazav/fileops/KFileOps.h"

class KSyncConfig;
class KSyncThrottle;

class KFileOpsUtils {
 public:
  KFileOpsUtils() = delete;

  // The outermost endpoint of the side's stack, or null when none could be
  // made (an empty URL, a URL without a back end here, a layer that is not
  // available).
  static KFileOps::Ptr GetFileOps(const std::string& url, const std::string& rawUrl,
                                  std::shared_ptr<KSyncThrottle> throttle, KFileOps::Copy copy,
                                  const KSyncConfig& config);
};
