// Ordered list of whole-text regular expressions.
#include "platform/regex/KRegexList.h"

#include <stdexcept>

KRegexList::KRegexList(const std::string& pattern, unsigned flags) { Add(pattern, flags); }

bool KRegexList::Add(const std::string& pattern, unsigned flags) {
  try {
    mExpressions.emplace_back(pattern, static_cast<boost::regex::flag_type>(flags));
  } catch (const boost::regex_error&) {
    return false;
  }
  return true;
}

bool KRegexList::Match(const std::string& text, std::string* pattern, std::string* errors) const {
  if (errors) errors->clear();
  for (const boost::regex& expression : mExpressions) {
    bool matched = false;
    try {
      matched = boost::regex_match(text, expression);
    } catch (const std::runtime_error&) {
      if (errors) {
        if (!errors->empty()) *errors += ", ";
        *errors += expression.str();
      }
      continue;
    }
    if (matched) {
      if (pattern) *pattern = expression.str();
      return true;
    }
  }
  if (pattern) pattern->clear();
  return false;
}
