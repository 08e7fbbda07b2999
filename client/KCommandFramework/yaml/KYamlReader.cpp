// Builds KYamlNode trees from libyaml's event stream.
#include <yaml.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "KCommandFramework/yaml/KYamlNode.h"

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) {
    if (!yaml_parser_initialize(&mParser)) throw KYamlException("cannot set up the YAML parser");
    yaml_parser_set_input_string(&mParser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() {
    if (mHaveEvent) yaml_event_delete(&mEvent);
    yaml_parser_delete(&mParser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  std::vector<KYamlNode> Documents(bool firstOnly) {
    std::vector<KYamlNode> documents;
    Next();
    Expect(YAML_STREAM_START_EVENT);
    for (;;) {
      Next();
      if (mEvent.type == YAML_STREAM_END_EVENT) break;
      Expect(YAML_DOCUMENT_START_EVENT);
      mAnchors.clear();
      Next();
      documents.push_back(ParseNode());
      Next();
      Expect(YAML_DOCUMENT_END_EVENT);
      if (firstOnly) break;
    }
    return documents;
  }

 private:
  void Next() {
    if (mHaveEvent) {
      yaml_event_delete(&mEvent);
      mHaveEvent = false;
    }
    if (!yaml_parser_parse(&mParser, &mEvent)) Fail();
    mHaveEvent = true;
  }

  [[noreturn]] void Fail() {
    std::string problem = mParser.problem ? mParser.problem : "syntax error";
    if (mParser.context) problem = std::string(mParser.context) + ": " + problem;
    // libyaml counts lines and columns from 0.
    const yaml_mark_t& mark = mParser.problem ? mParser.problem_mark : mParser.mark;
    throw KYamlException(problem, static_cast<int>(mark.line) + 1,
                         static_cast<int>(mark.column) + 1);
  }

  void Expect(yaml_event_type_t type) {
    if (mEvent.type != type)
      throw KYamlException("unexpected YAML event", static_cast<int>(mEvent.start_mark.line) + 1,
                           static_cast<int>(mEvent.start_mark.column) + 1);
  }

  static std::string Text(const yaml_char_t* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  }

  KYamlNode::Mark MarkOf() const {
    KYamlNode::Mark mark;
    mark.line = static_cast<int>(mEvent.start_mark.line) + 1;
    mark.column = static_cast<int>(mEvent.start_mark.column) + 1;
    return mark;
  }

  // Parses the node whose first event is current; leaves its last event current.
  KYamlNode ParseNode() {
    const KYamlNode::Mark mark = MarkOf();
    KYamlNode node;
    std::string anchor;
    switch (mEvent.type) {
      case YAML_ALIAS_EVENT: {
        std::string name = Text(mEvent.data.alias.anchor);
        auto it = mAnchors.find(name);
        if (it == mAnchors.end())
          throw KYamlException("unknown alias *" + name, mark.line, mark.column);
        return it->second;
      }
      case YAML_SCALAR_EVENT: {
        KYamlNode::Style style = KYamlNode::Style::Plain;
        switch (mEvent.data.scalar.style) {
          case YAML_SINGLE_QUOTED_SCALAR_STYLE: style = KYamlNode::Style::SingleQuoted; break;
          case YAML_DOUBLE_QUOTED_SCALAR_STYLE: style = KYamlNode::Style::DoubleQuoted; break;
          case YAML_LITERAL_SCALAR_STYLE: style = KYamlNode::Style::Literal; break;
          case YAML_FOLDED_SCALAR_STYLE: style = KYamlNode::Style::Folded; break;
          default: break;
        }
        node = KYamlNode::MakeScalar(
            std::string(reinterpret_cast<const char*>(mEvent.data.scalar.value),
                        mEvent.data.scalar.length),
            style, Text(mEvent.data.scalar.tag));
        anchor = Text(mEvent.data.scalar.anchor);
        break;
      }
      case YAML_SEQUENCE_START_EVENT: {
        node = KYamlNode::MakeSequence();
        anchor = Text(mEvent.data.sequence_start.anchor);
        std::string tag = Text(mEvent.data.sequence_start.tag);
        for (;;) {
          Next();
          if (mEvent.type == YAML_SEQUENCE_END_EVENT) break;
          node.Append(ParseNode());
        }
        if (!tag.empty()) node = Retag(std::move(node), tag);
        break;
      }
      case YAML_MAPPING_START_EVENT: {
        node = KYamlNode::MakeMap();
        anchor = Text(mEvent.data.mapping_start.anchor);
        std::string tag = Text(mEvent.data.mapping_start.tag);
        for (;;) {
          Next();
          if (mEvent.type == YAML_MAPPING_END_EVENT) break;
          KYamlNode key = ParseNode();
          Next();
          KYamlNode value = ParseNode();
          node.Insert(std::move(key), std::move(value));
        }
        if (!tag.empty()) node = Retag(std::move(node), tag);
        break;
      }
      default:
        throw KYamlException("unexpected YAML event", mark.line, mark.column);
    }
    node.SetMark(mark);
    if (!anchor.empty()) mAnchors[anchor] = node;
    return node;
  }

  // Collections keep their tag too (rare in the system's files).
  static KYamlNode Retag(KYamlNode node, const std::string& tag) {
    node.SetTag(tag);
    return node;
  }

  yaml_parser_t mParser;
  yaml_event_t mEvent;
  bool mHaveEvent = false;
  std::map<std::string, KYamlNode> mAnchors;
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KYamlException("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw KYamlException("cannot read " + path);
  return text.str();
}

}  // namespace

namespace KYamlReader {

KYamlNode LoadString(const std::string& text) {
  Parser parser(text);
  std::vector<KYamlNode> documents = parser.Documents(false);
  return documents.empty() ? KYamlNode() : std::move(documents.front());
}

KYamlNode LoadFile(const std::string& path) { return LoadString(ReadWholeFile(path)); }

std::vector<KYamlNode> LoadAllString(const std::string& text) {
  Parser parser(text);
  return parser.Documents(false);
}

std::vector<KYamlNode> LoadAllFile(const std::string& path) {
  return LoadAllString(ReadWholeFile(path));
}

}  // namespace KYamlReader
