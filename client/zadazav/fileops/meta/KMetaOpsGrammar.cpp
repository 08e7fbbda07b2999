// The grammar of metadata operation texts.  The parser library stays in this
// one source file.
#include "zadazav/fileops/meta/KMetaOpsGrammar.h"

#include <algorithm>

#include <boost/spirit/include/qi.hpp>

namespace kmetaops_grammar {
namespace {

namespace qi = boost::spirit::qi;
typedef std::string::const_iterator Iterator;

enum Key : int { KEY_PATH, KEY_NS, KEY_PROP, KEY_VALUE };

const char kWhitespace[] = " \t\n\v\f\r";

struct Grammar {
  Grammar() {
    keys.add("path", KEY_PATH)("ns", KEY_NS)("prop", KEY_PROP)("value", KEY_VALUE);
    whitespace = qi::char_(kWhitespace);
    // Whitespace before the key and between the key and its '=' is skipped.
    keyAndEquals = qi::omit[*whitespace] >> keys >> qi::omit[*whitespace] >> qi::lit('=');
    // "\\" stands for a backslash and "\," for a comma; the value ends at an
    // unescaped comma, at the end, or at a backslash that begins no escape.
    value = *((qi::lit('\\') >> qi::char_("\\,")) | ~qi::char_(",\\"));
  }

  qi::symbols<char, int> keys;
  qi::rule<Iterator> whitespace;
  qi::rule<Iterator, int()> keyAndEquals;
  qi::rule<Iterator, std::string()> value;
};

const Grammar& TheGrammar() {
  static const Grammar grammar;
  return grammar;
}

std::string DropWhitespace(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return std::char_traits<char>::find(kWhitespace, 6, c) != nullptr; }),
             text.end());
  return text;
}

// One field; on a mismatch `it` is left where it was and nothing is stored.
bool ParseField(Iterator& it, Iterator end, ParsedOp& op) {
  const Grammar& grammar = TheGrammar();
  Iterator at = it;
  int key = 0;
  std::string value;
  if (!qi::parse(at, end, grammar.keyAndEquals, key)) return false;
  if (!qi::parse(at, end, grammar.value, value)) return false;
  switch (key) {
    case KEY_PATH:
      op.path = value;
      break;
    case KEY_NS:
      op.ns = DropWhitespace(value);
      break;
    case KEY_PROP:
      op.prop = DropWhitespace(value);
      break;
    default:
      op.value = value;
      break;
  }
  it = at;
  return true;
}

}  // namespace

bool Parse(const std::string& text, ParsedOp& op, size_t& restPos) {
  Iterator it = text.begin();
  const Iterator end = text.end();
  restPos = 0;
  if (!ParseField(it, end, op)) return false;
  for (;;) {
    Iterator pair = it;
    if (pair == end || *pair != ',') break;
    ++pair;
    if (!ParseField(pair, end, op)) break;
    it = pair;
  }
  restPos = static_cast<size_t>(it - text.begin());
  return it == end;
}

}  // namespace kmetaops_grammar
