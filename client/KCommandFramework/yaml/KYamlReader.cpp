// Builds KYamlNode trees from libyaml's event stream.
//
// Texts come from outside (server answers, group files, dictionaries), so the
// reader bounds what a small text can cost: collections nested deeper than
// KYamlReader::kMaxDepth are refused (the tree is built by recursion), and so
// is a document whose anchors and aliases would make more nodes than
// kAliasExpansionFactor times its events plus kAliasExpansionAllowance (an
// anchor keeps a copy of its node and each alias is another one, so a few
// nested anchors could otherwise ask for gigabytes).
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "KCommandFramework/yaml/KYamlNode.h"
#include "platform/filetree/KWholeFile.h"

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
      mEvents = 0;
      mNodes = 0;
      Next();
      Shape shape;
      documents.push_back(ParseNode(shape));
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
    ++mEvents;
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

  // The size of a parsed node: how many nodes it holds (itself included) and
  // how many collection levels (0 for a scalar).
  struct Shape {
    size_t nodes = 0;
    int levels = 0;
  };
  struct Anchored {
    KYamlNode node;
    Shape shape;
  };

  // Counts `nodes` more nodes for the current document; refuses the document
  // when its aliases have made it grow beyond what its events allow.
  void CountNodes(size_t nodes, const KYamlNode::Mark& mark) {
    const size_t limit = KYamlReader::kAliasExpansionFactor * mEvents + KYamlReader::kAliasExpansionAllowance;
    if (nodes > limit || mNodes > limit - nodes)
      throw KYamlException("anchors and aliases expand to more than " + std::to_string(limit) + " nodes", mark.line,
                           mark.column);
    mNodes += nodes;
  }

  void EnterCollection(const KYamlNode::Mark& mark) {
    if (++mDepth > KYamlReader::kMaxDepth)
      throw KYamlException("nested deeper than " + std::to_string(KYamlReader::kMaxDepth) + " levels", mark.line,
                           mark.column);
  }

  // Parses the node whose first event is current; leaves its last event
  // current. `shape` receives the node's size.
  KYamlNode ParseNode(Shape& shape) {
    const KYamlNode::Mark mark = MarkOf();
    KYamlNode node;
    std::string anchor;
    shape = Shape();
    switch (mEvent.type) {
      case YAML_ALIAS_EVENT: {
        std::string name = Text(mEvent.data.alias.anchor);
        auto it = mAnchors.find(name);
        if (it == mAnchors.end())
          throw KYamlException("unknown alias *" + name, mark.line, mark.column);
        if (mDepth + it->second.shape.levels > KYamlReader::kMaxDepth)
          throw KYamlException("nested deeper than " + std::to_string(KYamlReader::kMaxDepth) + " levels",
                               mark.line, mark.column);
        CountNodes(it->second.shape.nodes, mark);
        shape = it->second.shape;
        return it->second.node;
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
        EnterCollection(mark);
        node = KYamlNode::MakeSequence();
        anchor = Text(mEvent.data.sequence_start.anchor);
        std::string tag = Text(mEvent.data.sequence_start.tag);
        for (;;) {
          Next();
          if (mEvent.type == YAML_SEQUENCE_END_EVENT) break;
          Shape element;
          node.Append(ParseNode(element));
          Add(shape, element);
        }
        --mDepth;
        if (!tag.empty()) node = Retag(std::move(node), tag);
        break;
      }
      case YAML_MAPPING_START_EVENT: {
        EnterCollection(mark);
        node = KYamlNode::MakeMap();
        anchor = Text(mEvent.data.mapping_start.anchor);
        std::string tag = Text(mEvent.data.mapping_start.tag);
        for (;;) {
          Next();
          if (mEvent.type == YAML_MAPPING_END_EVENT) break;
          Shape keyShape, valueShape;
          KYamlNode key = ParseNode(keyShape);
          Next();
          KYamlNode value = ParseNode(valueShape);
          node.Insert(std::move(key), std::move(value));
          Add(shape, keyShape);
          Add(shape, valueShape);
        }
        --mDepth;
        if (!tag.empty()) node = Retag(std::move(node), tag);
        break;
      }
      default:
        throw KYamlException("unexpected YAML event", mark.line, mark.column);
    }
    ++shape.nodes;
    if (node.IsSequence() || node.IsMap()) ++shape.levels;
    CountNodes(1, mark);
    node.SetMark(mark);
    if (!anchor.empty()) {
      // The anchor keeps a copy of its node: it counts as well.
      CountNodes(shape.nodes, mark);
      mAnchors[anchor] = Anchored{node, shape};
    }
    return node;
  }

  static void Add(Shape& whole, const Shape& part) {
    whole.nodes += part.nodes;
    whole.levels = std::max(whole.levels, part.levels);
  }

  // Collections keep their tag too (rare in the system's files).
  static KYamlNode Retag(KYamlNode node, const std::string& tag) {
    node.SetTag(tag);
    return node;
  }

  yaml_parser_t mParser;
  yaml_event_t mEvent;
  bool mHaveEvent = false;
  std::map<std::string, Anchored> mAnchors;
  // The current document: events read, nodes made (alias copies included),
  // collections open.
  size_t mEvents = 0;
  size_t mNodes = 0;
  int mDepth = 0;
};

std::string ReadWholeFile(const std::string& path) {
  std::string text;
  const KUtilities::KReadResult read = KUtilities::ReadWholeFile(path, KYamlReader::kMaxFileBytes, text);
  if (!read) throw KYamlException("cannot read " + path + ": " + read.Describe(KYamlReader::kMaxFileBytes));
  return text;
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
