// STAND-INS, to be replaced when their subsystems land.
//
// The engine configuration fills or parses values whose types belong to other
// subsystems that are not in the tree yet: the filter layer configuration
// (KFilterOpsConfig).  Each stand-in here has the
// interface the configuration uses and only as much behaviour as it needs.
// They live in their own namespace so they can never collide with the real
// classes at link time; the aliases at the end are what the rest of the
// configuration code names.  When a real class lands, delete its stand-in and
// its alias and include the real header instead.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace ksyncconfig_standin {

// Filter layer configuration (complete: it is small).
class KFilterOpsConfig {
 public:
  // Lower-cases the layer text, reads key=value items; a length that is
  // not a number throws std::invalid_argument.
  bool Parse(const std::string& spec);
  bool IsValid() const { return mMode != -1; }
  std::string ToString() const;

  int32_t mMode = -1;
  int64_t mHeaderLength = 0;
  int64_t mFooterLength = 0;
  std::string mHeaderContents;
  std::string mFooterContents;
  uint32_t mVhdxBlockSize = 33554432;
};

}  // namespace ksyncconfig_standin

using KFilterOpsConfig = ksyncconfig_standin::KFilterOpsConfig;

