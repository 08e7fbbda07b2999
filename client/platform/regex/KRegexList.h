// An ordered list of compiled regular expressions (Boost.Regex) that answers
// whether any of them matches the whole of a text, and which one.  The glob
// rules of the engine are kept in such lists.
#pragma once
#include <boost/regex.hpp>
#include <list>
#include <string>

class KRegexList {
 public:
  KRegexList() = default;
  // A pattern that does not compile leaves the list empty, silently.
  KRegexList(const std::string& pattern, unsigned flags);

  // Compiles `pattern` with Boost.Regex syntax options `flags` (0 is Perl
  // syntax; boost::regex::icase ignores case) and appends it.  False, with the
  // list unchanged, when the pattern does not compile.
  bool Add(const std::string& pattern, unsigned flags);

  // True when one expression matches the entire text; `pattern` receives the
  // first such expression's pattern (empty when none).  An expression that
  // cannot be evaluated on the text counts as not matching and is named in
  // `errors` (joined by ", ").  Safe to call from several threads at once.
  bool Match(const std::string& text, std::string* pattern = nullptr,
             std::string* errors = nullptr) const;

  bool GetEmpty() const { return mExpressions.empty(); }

 private:
  std::list<boost::regex> mExpressions;
};
