// The reversible scramble of sensitive stored values (configuration keys such
// as "pass" and "system_key", and password parameters the daemon hands to the
// engine).  It hides a value from a casual look; it is no encryption: there
// is no key, and the same input always gives the same output.
//
// One output byte per input byte.  The printable bytes "!" to "~" are
// scrambled among themselves; every other byte (blank, control bytes, bytes
// of 127 and above) is kept, so UTF-8 text stays valid UTF-8.
#pragma once
#include <string>

namespace KUtilities {

void Obfuscate(const std::string& in, std::string& out);
// The reverse of Obfuscate; any input gives a result.
void Clarify(const std::string& in, std::string& out);

}  // namespace KUtilities
