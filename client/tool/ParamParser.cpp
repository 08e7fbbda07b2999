#include "tool/ParamParser.h"

#include <exception>

namespace ParamParser {

namespace {

constexpr char kSpace = ' ';
constexpr char kApostrophe = '\'';
constexpr char kBackslash = '\\';
constexpr char kComma = ',';

bool IsWhite(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0; }

class Registration {
 public:
  explicit Registration(const std::string& input) : mIn(input) {}

  // Consumes as many groups as match; returns the position where it stopped.
  size_t Parse(std::vector<std::string>& values) {
    size_t pos = SkipSpaces(0);
    while (Item(pos, values)) {
      // A comma continues the group only when an item follows it.
      while (pos < mIn.size() && mIn[pos] == kComma) {
        size_t next = pos + 1;
        if (!Item(next, values)) break;
        pos = next;
      }
    }
    return SkipSpaces(pos);
  }

 private:
  size_t SkipSpaces(size_t pos) const {
    while (pos < mIn.size() && mIn[pos] == kSpace) ++pos;
    return pos;
  }
  size_t SkipWhite(size_t pos) const {
    while (pos < mIn.size() && IsWhite(static_cast<unsigned char>(mIn[pos]))) ++pos;
    return pos;
  }

  // White space, a field, white space; `pos` moves only when it matches.
  bool Item(size_t& pos, std::vector<std::string>& values) {
    size_t at = SkipWhite(pos);
    std::string value;
    if (!Quoted(at, value) && !Unquoted(at, value)) return false;
    values.push_back(value);
    pos = SkipWhite(at);
    return true;
  }

  bool Quoted(size_t& pos, std::string& value) const {
    if (pos >= mIn.size() || mIn[pos] != kApostrophe) return false;
    size_t at = pos + 1;
    std::string content;
    while (at < mIn.size()) {
      const char c = mIn[at];
      if (c == kApostrophe) break;
      if (c == kBackslash) {
        if (at + 1 < mIn.size() && (mIn[at + 1] == kBackslash || mIn[at + 1] == kApostrophe)) {
          content += mIn[at + 1];
          at += 2;
          continue;
        }
        break;
      }
      content += c;
      ++at;
    }
    if (content.empty() || at >= mIn.size() || mIn[at] != kApostrophe) return false;
    value = content;
    pos = at + 1;
    return true;
  }

  bool Unquoted(size_t& pos, std::string& value) const {
    if (pos >= mIn.size()) return false;
    const char first = mIn[pos];
    if (first == kApostrophe || first == kComma || first == kSpace) return false;
    size_t at = pos + 1;
    while (at < mIn.size() && mIn[at] != kComma && mIn[at] != kSpace) ++at;
    value = mIn.substr(pos, at - pos);
    pos = at;
    return true;
  }

  const std::string& mIn;
};

}  // namespace

bool ParseRegistration(const std::string& input, RegVal& result) {
  result.mValues.clear();
  result.mRemainder.clear();
  try {
    Registration grammar(input);
    const size_t stop = grammar.Parse(result.mValues);
    result.mRemainder.append(input, stop, std::string::npos);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int32_t ParseRegistrationInfo(const std::string& input, std::string& user, std::string& password,
                              std::string& systemName, std::string& orgId) {
  RegVal result;
  const bool parsed = ParseRegistration(input, result);
  std::string* outputs[] = {&user, &password, &systemName, &orgId};
  for (size_t i = 0; i < 4 && i < result.mValues.size(); ++i) *outputs[i] = result.mValues[i];
  if (!parsed) return 0;
  if (!result.mRemainder.empty()) return 5;
  return static_cast<int32_t>(result.mValues.size());
}

}  // namespace ParamParser
