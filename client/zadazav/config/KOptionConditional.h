// One conditional rewrite of an engine option: when its condition is enabled,
// the stored value of its option is rewritten with a sed-style substitution.
//
//   option_conditional        option=NAME,condition=COND,action=regex
//   option_conditional_value  s<sep>PATTERN<sep>REPLACEMENT<sep>[g]
//
// In the entry, "\," stands for a comma and "\\" for a backslash; white space
// is dropped everywhere.  The pattern is a POSIX basic regular expression; the
// replacement follows sed's format rules (& and \N).
#pragma once
#include <boost/any.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/regex.hpp>
#include <string>
#include <vector>

#include "zadazav/config/KConfigResult.h"

class KOptionConditional {
 public:
  KOptionConditional();

  void Reset();

  // Parses one entry of the name option and the substitution at the same
  // position of the value option.  `name` and `valueName` only serve the
  // failure texts.
  KConfigResult Parse(const std::string& name, const std::string& valueName, const std::string& spec,
                      const std::string& substitution);
  // Parses and compiles the substitution; mOption must be set (failure texts name it).
  KConfigResult ParseRegex(const std::string& valueName, const std::string& substitution);

  // Rewrites the stored value of mOption in `options` when it is present.
  void ProcessOptions(boost::program_options::variables_map& options) const;

  // Rewrites a stored value of any kind (string, list of strings, int, long
  // long); another kind throws boost::bad_any_cast.
  boost::any Apply(const boost::any& value) const;
  std::string Apply(const std::string& value) const;
  template <typename T>
  T Apply(T value) const;
  template <typename T>
  std::vector<T> Apply(const std::vector<T>& values) const;

  const std::string& GetCondition() const { return mCondition; }
  const std::string& GetOption() const { return mOption; }

 private:
  bool mValid;
  std::string mOption;
  std::string mCondition;
  std::string mRegexText;
  boost::regex mRegex;
  std::string mFormat;
  boost::regex_constants::match_flag_type mFlags;
};
