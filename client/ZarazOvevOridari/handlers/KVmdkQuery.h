// The query of the sync engine's address of one VMware disk (joined to a
// "vmdk://" base), built by the restore preparation and snapshot handlers:
//
//   "?vm=moref=<reference>", "&thumb=<fingerprint>", "&diskPath=<path>"
//
// the first item present after "?", the others after "&", each only when
// its value is not empty; empty when none is. The datastore path is
// escaped (EscapedPath). The reference and the fingerprint go in as they
// are, so one that is no plain query value (KHelperValues.h) would add or
// change items: it is left out, and `leftOut` (when given) is told which
// ("managed-object reference" or "certificate fingerprint") and its value.
//
// Threading: pure functions (the callback runs on the caller's thread).
// Secrets: none.
#pragma once
#include <functional>
#include <string>

namespace khandler {

using LeftOutValue = std::function<void(const char* what, const std::string& value)>;

std::string VmdkQuery(const std::string& moref, const std::string& fingerprint, const std::string& datastorePath,
                      const LeftOutValue& leftOut = LeftOutValue());

// KUtilities::PathEscape of a text in the internal form (escaped as UTF-8).
std::string EscapedPath(const std::string& text);

}  // namespace khandler
