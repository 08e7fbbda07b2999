// Static helpers shared by the whole sync engine: text-form conversions and
// path, name and glob operations.  The class has no instances and no state.
#pragma once
#include <string>

class KZadAzavUtils {
 public:
  KZadAzavUtils() = delete;

  // UTF-8 text in the engine's internal form.  Internal text is a byte string
  // holding UTF-8 on this platform, so this is a copy.
  static std::string _FromUTF8(const std::string& utf8);

  // The part of `path` after the last `separator`; the whole path when it has
  // none; empty when the path ends with the separator.
  static std::string _BaseName(const std::string& path, char separator);

  // Translates a glob into a regular expression (boost regex, default syntax),
  // not anchored.  '*' -> ".*", '?' -> ".", "{a,b}" -> "(a|b)" (nesting allowed),
  // ',' outside braces and every byte that is not an ASCII letter, digit or '_'
  // is escaped; '^' passes the next byte through after a backslash.  An
  // unclosed brace leaves an unbalanced group that fails to compile.
  static std::string GlobToRegex(const std::string& glob);
};
