// The YAML reading layer: key order, first-wins duplicates, the scalar forms
// `k:`, `k: ~` and `k: ''`, conversions and error positions, and the limits
// on nesting and alias expansion that keep a small hostile text from
// exhausting the stack or the memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "KCommandFramework/yaml/KYamlEmit.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "support/ScratchDir.h"

namespace {

TEST(YamlReader, ReadingRules) {
  struct Case {
    const char* what;
    const char* text;
    const char* described;  // KYamlNode::Describe of the first document
  };
  const std::vector<Case> cases = {
      {"keys in byte order", "b: 1\na: 2\nB: 3\n_: 4\n", "{B: 3, _: 4, a: 2, b: 1}"},
      {"numeric keys compare as text", "9: a\n10: b\n", "{10: b, 9: a}"},
      {"first duplicate wins", "k: first\nj: x\nk: second\n", "{j: x, k: first}"},
      {"duplicates in nested maps", "m:\n  a: 1\n  a: 2\n", "{m: {a: 1}}"},
      {"quoted and plain keys are the same key", "'k': q\nk: p\n", "{'k': q}"},
      {"empty, tilde, quoted", "a:\nb: ~\nc: ''\nd: \"\"\n", "{a: , b: ~, c: '', d: ''}"},
      {"sequences keep order", "s: [c, a, b]\nt:\n  - 2\n  - 1\n", "{s: [c, a, b], t: [2, 1]}"},
      {"flow map sorted", "{z: 1, y: {b: 2, a: 3}}", "{y: {a: 3, b: 2}, z: 1}"},
      {"alias copies the anchored node", "a: &x {q: 1}\nb: *x\n", "{a: {q: 1}, b: {q: 1}}"},
      {"tags kept", "a: !!str 12\nb: !custom x\n",
       "{a: !<tag:yaml.org,2002:str> 12, b: !<!custom> x}"},
      {"block scalars", "l: |\n  one\n  two\nf: >\n  a\n  b\n", "{f: 'a b\n', l: 'one\ntwo\n'}"},
      {"scalar document", "--- plain text\n", "plain text"},
      {"empty document", "---\n", ""},
      {"empty stream", "", "<undefined>"},
      {"first of several documents", "a: 1\n---\nb: 2\n", "{a: 1}"},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(KYamlReader::LoadString(c.text).Describe(), c.described) << c.what;
    } catch (const KYamlException& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

TEST(YamlReader, ScalarFormsAreToldApart) {
  const KYamlNode root = KYamlReader::LoadString("a:\nb: ~\nc: ''\nd: null\ne: 'null'\n");
  const KYamlNode& a = root["a"];
  const KYamlNode& b = root["b"];
  const KYamlNode& c = root["c"];
  EXPECT_TRUE(a.IsEmptyPlain());
  EXPECT_TRUE(a.IsNull());
  EXPECT_FALSE(b.IsEmptyPlain());
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.Scalar(), "~");
  EXPECT_FALSE(c.IsEmptyPlain());
  EXPECT_FALSE(c.IsNull());
  EXPECT_EQ(c.GetStyle(), KYamlNode::Style::SingleQuoted);
  EXPECT_TRUE(root["d"].IsNull());
  EXPECT_FALSE(root["e"].IsNull());
}

TEST(YamlReader, MapViewsAndLookups) {
  const KYamlNode root = KYamlReader::LoadString("k: 1\nb: 2\nk: 3\n");
  ASSERT_TRUE(root.IsMap());
  EXPECT_EQ(root.size(), 2u);
  std::vector<std::string> sorted;
  for (const KYamlNode::Entry& e : root.Entries()) sorted.push_back(e.first.Scalar() + "=" + e.second.Scalar());
  EXPECT_EQ(sorted, (std::vector<std::string>{"b=2", "k=1"}));
  std::vector<std::string> inOrder;
  for (const KYamlNode::Entry& e : root.EntriesInOrder())
    inOrder.push_back(e.first.Scalar() + "=" + e.second.Scalar());
  EXPECT_EQ(inOrder, (std::vector<std::string>{"k=1", "b=2", "k=3"}));

  EXPECT_EQ(root.Find("missing"), nullptr);
  EXPECT_EQ(root["k"].GetMark().line, 1);
  EXPECT_EQ(root["b"].GetMark().line, 2);
  try {
    root["missing"];
    ADD_FAILURE() << "no exception";
  } catch (const KYamlException& e) {
    EXPECT_EQ(e.Problem(), "key not found: missing");
  }
  const KYamlNode seq = KYamlReader::LoadString("[a, b]");
  EXPECT_EQ(seq[1].Scalar(), "b");
  EXPECT_THROW(seq[2], KYamlException);
  EXPECT_EQ(seq.Find("a"), nullptr);
}

TEST(YamlReader, Conversions) {
  const KYamlNode root = KYamlReader::LoadString(
      "i: -42\nbig: 4294967296\nhex: 0x1F\noct: 0o17\nb1: yes\nb2: Off\nd: 2.5e3\n"
      "bad: 12abc\nneg: -1\nmin: -2147483648\nlow: -2147483649\n");
  int32_t i = 0;
  EXPECT_TRUE(root["i"].Read(i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(root["big"].Read(i));
  EXPECT_EQ(i, -42);  // untouched
  int64_t big = 0;
  EXPECT_TRUE(root["big"].Read(big));
  EXPECT_EQ(big, 4294967296LL);
  uint32_t u = 0;
  EXPECT_TRUE(root["hex"].Read(u));
  EXPECT_EQ(u, 31u);
  EXPECT_TRUE(root["oct"].Read(u));
  EXPECT_EQ(u, 15u);
  EXPECT_FALSE(root["neg"].Read(u));
  EXPECT_TRUE(root["min"].Read(i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_FALSE(root["low"].Read(i));
  EXPECT_FALSE(root["bad"].Read(i));
  bool flag = false;
  EXPECT_TRUE(root["b1"].Read(flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(root["b2"].Read(flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(root["i"].Read(flag));
  double d = 0;
  EXPECT_TRUE(root["d"].Read(d));
  EXPECT_DOUBLE_EQ(d, 2500.0);
  EXPECT_FALSE(root["bad"].Read(d));
  std::string text;
  EXPECT_FALSE(root.Read(text));  // a map is no scalar
  EXPECT_EQ(root.ScalarOr("fallback"), "fallback");
}

TEST(YamlReader, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    int line;
    int column;
  };
  const std::vector<Case> cases = {
      {"a: b: c\n", 1, 5},
      {"a: 1\nb: [1, 2\n", 3, 1},
      {"a: 1\n  b: 2\n", 2, 4},
      {"a: *nowhere\n", 1, 4},
      {"ok: 1\n---\nx: [1\n", 4, 1},  // in a later document
      {"k: v\n- x\n", 2, 1},
  };
  for (const Case& c : cases) {
    try {
      KYamlReader::LoadString(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const KYamlException& e) {
      EXPECT_EQ(e.Line(), c.line) << c.text << " -> " << e.what();
      EXPECT_EQ(e.Column(), c.column) << c.text << " -> " << e.what();
      EXPECT_NE(std::string(e.what()).find(" at line " + std::to_string(c.line)), std::string::npos);
    }
  }
}

namespace {

std::string Nested(int levels, const std::string& inner = "x") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// LEVELS anchors, each a sequence of TIMES aliases of the one before:
// TIMES^LEVELS scalars once expanded, from a few hundred bytes.
std::string AliasBomb(int levels, int times) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= levels; ++level) {
    const std::string previous = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + previous;
    for (int i = 1; i < times; ++i) text += ", " + previous;
    text += "]\n";
  }
  return text;
}

std::string Refusal(const std::string& text) {
  try {
    KYamlReader::LoadAllString(text);
  } catch (const KYamlException& e) {
    return e.Problem();
  }
  return "accepted";
}

}  // namespace

TEST(YamlReader, NestingIsBounded) {
  // The deepest allowed, and one level more, in both collection kinds.
  EXPECT_EQ(Refusal(Nested(KYamlReader::kMaxDepth)), "accepted");
  EXPECT_EQ(Refusal(Nested(KYamlReader::kMaxDepth + 1)), "nested deeper than 256 levels");
  std::string maps;
  for (int i = 0; i <= KYamlReader::kMaxDepth; ++i) maps += "{a: ";
  maps += "x" + std::string(KYamlReader::kMaxDepth + 1, '}');
  EXPECT_EQ(Refusal(maps), "nested deeper than 256 levels");
  // Unclosed: refused before the text is found to end early.
  EXPECT_EQ(Refusal(std::string(20000, '[')), "nested deeper than 256 levels");
  EXPECT_EQ(Refusal("k: " + std::string(20000, '[')), "nested deeper than 256 levels");
  // An alias counts with the depth of its anchored node: 1 (the top map) +
  // 60 + 200 levels, and 1 + 55 + 200.
  const std::string deep = "a: &d " + Nested(200) + "\nb: " + Nested(60, "*d") + "\n";
  EXPECT_EQ(Refusal(deep), "nested deeper than 256 levels");
  const std::string fits = "a: &d " + Nested(200) + "\nb: " + Nested(55, "*d") + "\n";
  EXPECT_EQ(Refusal(fits), "accepted");
}

TEST(YamlReader, AliasExpansionIsBounded) {
  // Ordinary sharing: a list of a thousand used ten times.
  std::string shared = "base: &b [";
  for (int i = 0; i < 1000; ++i) shared += (i ? ", " : "") + std::to_string(i);
  shared += "]\nuses: [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n";
  const KYamlNode root = KYamlReader::LoadString(shared);
  ASSERT_EQ(root["uses"].size(), 10u);
  EXPECT_EQ(root["uses"][9][999].Scalar(), "999");

  // About 100,000 nodes from 600 bytes: refused, not built. (Checked first,
  // so that a reader without the bound stops here and never meets the next.)
  const std::string small = AliasBomb(4, 10);
  ASSERT_LT(small.size(), 700u);
  const std::string why = Refusal(small);
  ASSERT_EQ(why.rfind("anchors and aliases expand to more than ", 0), 0u) << why;
  // Nine levels of ten: 10^10 nodes, tens of gigabytes if followed.
  EXPECT_EQ(Refusal(AliasBomb(9, 10)).rfind("anchors and aliases expand to more than ", 0), 0u);
  // Anchors on ever larger nodes keep copies of them too.
  std::string anchors;
  for (int i = 0; i < 200; ++i) anchors += "&n" + std::to_string(i) + " [";
  for (int i = 0; i < 15000; ++i) anchors += "1, ";
  anchors += "1" + std::string(200, ']');
  EXPECT_EQ(Refusal(anchors).rfind("anchors and aliases expand to more than ", 0), 0u);
}

TEST(YamlReader, FilesAndDocuments) {
  testsupport::ScratchDir dir("yaml_reader");
  const std::string path = dir.Write("yaml_reader_test.yaml", "a: 1\n---\nb: 2\n");
  EXPECT_EQ(KYamlReader::LoadFile(path).Describe(), "{a: 1}");
  const std::vector<KYamlNode> all = KYamlReader::LoadAllFile(path);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].Describe(), "{b: 2}");
  std::remove(path.c_str());
  try {
    KYamlReader::LoadFile(path);
    ADD_FAILURE() << "missing file accepted";
  } catch (const KYamlException& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

TEST(YamlEmit, NodesGoBackThroughTheEmitterInDocumentOrder) {
  const KYamlNode root = KYamlReader::LoadString("z: 1\na: 'q'\ns: [x, \"y\"]\n");
  YAML::Emitter out;
  KYamlEmit::EmitNode(out, root);
  std::string error = "stale";
  const std::string text = KYamlEmit::EmitterText(out, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(text, "z: 1\na: 'q'\ns:\n  - x\n  - \"y\"");
  EXPECT_EQ(KYamlReader::LoadString(text).Describe(), root.Describe());
}

}  // namespace
