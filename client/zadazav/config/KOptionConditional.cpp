#include "zadazav/config/KOptionConditional.h"

#include <boost/lexical_cast.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

#include "platform/kassert.h"

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;
namespace po = boost::program_options;

KOptionConditional::KOptionConditional() : mValid(false), mFlags(boost::regex_constants::match_default) {
  Reset();
}

void KOptionConditional::Reset() {
  mValid = false;
  mOption.clear();
  mCondition.clear();
  mRegexText.clear();
  mRegex = boost::regex();
  mFormat.clear();
  mFlags = boost::regex_constants::match_default;
}

namespace {

// The grammar of one option_conditional entry.  White space (the six ASCII
// white-space bytes, listed explicitly so that bytes above 127 are never
// classified) is skipped between all tokens and inside fields.
using Iterator = std::string::const_iterator;
using Skipper = qi::rule<Iterator>;

const Skipper& WhiteSpace() {
  static const Skipper skipper = qi::standard::char_(" \t\n\v\f\r");
  return skipper;
}

struct ConditionalGrammar : qi::grammar<Iterator, Skipper> {
  explicit ConditionalGrammar(std::string& option, std::string& condition, bool& haveOption,
                              bool& haveCondition, bool& haveAction)
      : ConditionalGrammar::base_type(entry) {
    namespace enc = boost::spirit::standard;
    using qi::lit;
    field = *((enc::char_ - ',' - '\\') | (lit('\\') >> enc::char_(",\\")));
    assignment =
        (lit("option") >> '=' >> field)[phx::ref(option) = qi::_1, phx::ref(haveOption) = true] |
        (lit("condition") >> '=' >> field)[phx::ref(condition) = qi::_1, phx::ref(haveCondition) = true] |
        (lit("action") >> '=' >> lit("regex"))[phx::ref(haveAction) = true];
    entry = assignment % ',';
  }
  qi::rule<Iterator, std::string(), Skipper> field;
  qi::rule<Iterator, Skipper> assignment;
  qi::rule<Iterator, Skipper> entry;
};

}  // namespace

KConfigResult KOptionConditional::Parse(const std::string& name, const std::string& valueName,
                                        const std::string& spec, const std::string& substitution) {
  Reset();
  std::string option, condition;
  bool haveOption = false, haveCondition = false, haveAction = false;
  ConditionalGrammar grammar(option, condition, haveOption, haveCondition, haveAction);
  Iterator it = spec.begin();
  bool matched = qi::phrase_parse(it, spec.cend(), grammar, WhiteSpace());
  if (!matched || it != spec.cend() || !haveOption || !haveCondition || !haveAction) {
    return KConfigResult(KConfigResult::kError, name, "parse failure");
  }
  mOption = option;
  mCondition = condition;
  KConfigResult result = ParseRegex(valueName, substitution);
  if (result.GetResultValue() == KConfigResult::kRun) mValid = true;
  return result;
}

KConfigResult KOptionConditional::ParseRegex(const std::string& valueName, const std::string& substitution) {
  const std::string argument = valueName + " option=" + mOption;
  const std::string& s = substitution;
  auto fail = [&](const std::string& reason) { return KConfigResult(KConfigResult::kError, argument, reason); };

  if (s.empty()) return fail("empty value");
  if (s[0] != 's') return fail(s + " does not start with s");
  if (s.size() < 2) return fail(s + " no separator character");
  const char separator = s[1];
  const size_t lhsEnd = s.find(separator, 2);
  if (lhsEnd == std::string::npos) return fail(s + " no lhs end");
  const size_t rhsEnd = s.find(separator, lhsEnd + 1);
  if (rhsEnd == std::string::npos) return fail(s + " no rhs end");
  const std::string rest = s.substr(rhsEnd + 1);
  if (rest.size() > 1) return fail(s + "trailing garbage");

  auto flags = boost::regex_constants::format_sed | boost::regex_constants::format_first_only;
  if (rest.size() == 1) {
    if (rest != "g") return fail(s + "bad flag " + rest);
    flags = boost::regex_constants::format_sed;
  }
  mRegexText = s.substr(2, lhsEnd - 2);
  // A pattern the library refuses throws its regex_error; the caller's
  // handler turns it into the configuration error.
  mRegex = boost::regex(mRegexText, boost::regex::basic);
  mFormat = s.substr(lhsEnd + 1, rhsEnd - lhsEnd - 1);
  mFlags = flags;
  return KConfigResult();
}

std::string KOptionConditional::Apply(const std::string& value) const {
  kassert(mValid);
  // Replaces as sed does: with g every match, but never an empty match that
  // directly follows the previous match ("a*" on "baaac" gives "XbXcX").
  const bool global = !(mFlags & boost::regex_constants::format_first_only);
  using Iterator = std::string::const_iterator;
  const Iterator begin = value.begin(), end = value.end();
  std::string out;
  Iterator copyFrom = begin, pos = begin, lastEnd = begin;
  bool matchedBefore = false;
  boost::match_results<Iterator> m;
  while (boost::regex_search(pos, end, m, mRegex,
                             pos == begin ? boost::regex_constants::match_default
                                          : boost::regex_constants::match_prev_avail)) {
    const bool empty = m[0].first == m[0].second;
    if (empty && matchedBefore && m[0].first == lastEnd) {
      if (m[0].first == end) break;
      pos = m[0].first + 1;
      continue;
    }
    out.append(copyFrom, m[0].first);
    out += m.format(mFormat, boost::regex_constants::format_sed);
    copyFrom = lastEnd = m[0].second;
    matchedBefore = true;
    if (!global) break;
    if (empty) {
      if (m[0].second == end) break;
      pos = m[0].second + 1;
    } else {
      pos = m[0].second;
    }
  }
  out.append(copyFrom, end);
  return out;
}

template <typename T>
T KOptionConditional::Apply(T value) const {
  return boost::lexical_cast<T>(Apply(std::to_string(value)));
}

template <typename T>
std::vector<T> KOptionConditional::Apply(const std::vector<T>& values) const {
  std::vector<T> out;
  out.reserve(values.size());
  for (const T& v : values) out.push_back(Apply(v));
  return out;
}

template int KOptionConditional::Apply<int>(int) const;
template long long KOptionConditional::Apply<long long>(long long) const;
template std::vector<std::string> KOptionConditional::Apply<std::string>(const std::vector<std::string>&) const;

boost::any KOptionConditional::Apply(const boost::any& value) const {
  if (value.empty()) return value;
  if (value.type() == typeid(int)) return boost::any(Apply<int>(boost::any_cast<int>(value)));
  if (value.type() == typeid(long long)) return boost::any(Apply<long long>(boost::any_cast<long long>(value)));
  if (value.type() == typeid(std::vector<std::string>))
    return boost::any(Apply(boost::any_cast<const std::vector<std::string>&>(value)));
  // A string (texts and presence switches); any other kind throws bad_any_cast.
  return boost::any(Apply(boost::any_cast<const std::string&>(value)));
}

void KOptionConditional::ProcessOptions(po::variables_map& options) const {
  auto found = options.find(mOption);
  if (found == options.end()) return;
  found->second.value() = Apply(found->second.value());
}
