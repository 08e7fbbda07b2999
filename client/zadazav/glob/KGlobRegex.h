// Globs as regular expressions: the translation every glob list applies to
// its patterns before it compiles them (KSyncGlob.h).  A pure function, safe
// from any thread.
#pragma once
#include <string>

namespace kglob {

// Translates a glob into a regular expression (boost regex, default syntax),
// not anchored.  '*' -> ".*", '?' -> ".", "{a,b}" -> "(a|b)" (nesting allowed),
// ',' outside braces and every byte that is not an ASCII letter, digit or '_'
// is escaped; '^' passes the next byte through after a backslash.  An
// unclosed brace leaves an unbalanced group that fails to compile.
std::string GlobToRegex(const std::string& glob);

}  // namespace kglob
