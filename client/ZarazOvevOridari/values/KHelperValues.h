// The one check of an outside value before it becomes part of a path or a
// query that the daemon builds: a value a helper program printed (a
// machine's uuid appended to a storage path, a managed-object reference in
// a disk URI) or a name made from the configuration (the NetApp snapshot
// name, a directory below the share's ".snapshot"). A value like "../x" or
// "a&diskPath=b" would change which path or which item the daemon names.
//
//   kPathComponent  1 to 255 bytes of letters, digits, "-", "_", ".", "{"
//                   and "}", and neither "." nor "..";
//   kQueryValue     1 to 255 bytes of letters, digits, "-", "_", "." and ":"
//                   (references and certificate fingerprints).
//
// Letters and digits are ASCII only. Callers treat a helper's value that
// fails as if the helper had not printed it, and refuse a configured name
// that fails.
//
// Threading: a pure function. Secrets: none.
#pragma once
#include <string>

namespace khandler {

enum class KHelperValue { kPathComponent, kQueryValue };

bool IsPlainHelperValue(const std::string& value, KHelperValue kind);

}  // namespace khandler
