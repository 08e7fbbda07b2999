// The text form of one metadata operation (see KMetaOpsConfig.h), parsed by
// the grammar in KMetaOpsGrammar.cpp, the only source that includes the
// parser library.  Internal to KMetaOpsConfig.
#pragma once
#include <cstddef>
#include <string>

namespace kmetaops_grammar {

// A value and whether its key was given at all (an empty value counts).
class ParsedString {
 public:
  ParsedString& operator=(const std::string& text) {
    mText = text;
    mValid = true;
    return *this;
  }
  bool GetValid() const { return mValid; }
  const std::string& GetText() const { return mText; }

 private:
  std::string mText;
  bool mValid = false;
};

struct ParsedOp {
  ParsedString path, ns, prop, value;
};

// Matches the first field, then comma-and-field pairs for as long as they
// match.  True when the whole text was used up; `restPos` is where matching
// stopped (0 when not even the first field matched).  The ns and prop values
// come back with their whitespace dropped.
bool Parse(const std::string& text, ParsedOp& op, size_t& restPos);

}  // namespace kmetaops_grammar
