// The JSON helper: one-level flattening of answers (scalars, objects, arrays,
// empty containers, top-level arrays and scalars), refusal of what is not
// JSON with nothing added, nesting deeper than the YAML reader's limit (with
// brackets in strings and escapes), the indented writer and its refusals,
// form bodies.
// (The shell test compares the flattening with Python's json module.)
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "KCommandFramework/yaml/KYamlNode.h"
#include "ZarazOvevOridari/json/KJson.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Flatten(const std::string& text, bool& ok) {
  KJson::Fields fields;
  KJson::Nodes nodes;
  ok = KJson::_Parse(text, fields, nodes);
  EXPECT_TRUE(nodes.empty());
  return Pairs(fields.begin(), fields.end());
}

TEST(Json, Flattening) {
  struct Case {
    const char* text;
    bool ok;
    Pairs pairs;  // in key order (the multimap's), equal keys in document order
  } cases[] = {
      {R"({"status":"0","payload":{"a":"1","b":{"c":"2"}},"list":["x","y"]})",
       true,
       {{"", "x"}, {"", "y"}, {"a", "1"}, {"b", ""}, {"status", "0"}}},
      {R"({"n":12,"t":true,"z":null,"f":-1.5e3})", true, {{"f", "-1.5e3"}, {"n", "12"}, {"t", "true"}, {"z", "null"}}},
      {R"({"o":{},"a":[]})", true, {{"a", ""}, {"o", ""}}},
      {R"({"k":"a\"b\\c\u00e9\n"})", true, {{"k", "a\"b\\c\xc3\xa9\n"}}},
      {R"({"k":"1","k":"2"})", true, {{"k", "1"}, {"k", "2"}}},
      {R"(["x","y"])", true, {}},
      {R"("scalar")", true, {}},
      {"", false, {}},
      {"not json", false, {}},
      {R"({"a":"1",)", false, {}},
      {"status: 0\n", false, {}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    const Pairs pairs = Flatten(c.text, ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(pairs, c.pairs) << c.text;
  }
}

TEST(Json, AFailedReadLeavesTheCallersPairs) {
  KJson::Fields fields = {{"kept", "1"}};
  KJson::Nodes nodes;
  EXPECT_FALSE(KJson::_Parse(R"({"a":"1","b":)", fields, nodes));
  EXPECT_EQ(fields, (KJson::Fields{{"kept", "1"}}));
  EXPECT_TRUE(KJson::_Parse(R"({"a":"1"})", fields, nodes));
  EXPECT_EQ(fields, (KJson::Fields{{"a", "1"}, {"kept", "1"}}));
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The reader recurses per level: deeper than the YAML reader's limit is
// refused before reading (100,000 levels overflowed the stack), whatever the
// brackets inside strings say.
TEST(Json, NestingBeyondTheLimitIsRefused) {
  const int limit = KYamlReader::kMaxDepth;
  auto arrays = [](int depth) { return Repeat("[", depth) + Repeat("]", depth); };
  auto objects = [](int depth) { return Repeat(R"({"a":)", depth) + "1" + Repeat("}", depth); };
  const std::string brackets = Repeat("[{", limit);
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    Pairs pairs;
  } cases[] = {
      {"arrays at the limit", arrays(limit), true, {}},
      {"arrays beyond", arrays(limit + 1), false, {}},
      {"objects at the limit", objects(limit), true, {{"a", ""}}},
      {"objects beyond", objects(limit + 1), false, {}},
      {"unclosed arrays", Repeat("[", 100000), false, {}},
      {"unclosed objects", Repeat(R"({"a":)", 100000), false, {}},
      {"deep inside a member", R"({"status":"0","x":)" + arrays(limit + 1) + "}", false, {}},
      {"brackets in a string", R"({"s":")" + brackets + R"("})", true, {{"s", brackets}}},
      {"brackets after an escaped quote", R"({"s":"\")" + brackets + R"("})", true, {{"s", "\"" + brackets}}},
      // An escaped backslash ends before the closing quote: what follows counts.
      {"after an escaped backslash", R"({"s":"\\","x":)" + arrays(limit + 1) + "}", false, {}},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    const Pairs pairs = Flatten(c.text, ok);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(pairs, c.pairs) << c.name;
  }
}

TEST(Json, Writing) {
  std::string text = "untouched";
  EXPECT_FALSE(KJson::_Serialize(boost::property_tree::ptree(), text));
  EXPECT_EQ(text, "untouched");

  boost::property_tree::ptree tree;
  tree.put("a", 1);
  EXPECT_TRUE(KJson::_Serialize(tree, text));
  EXPECT_EQ(text, "{\n    \"a\": \"1\"\n}\n");

  boost::property_tree::ptree list;
  list.push_back({"", boost::property_tree::ptree("x")});
  list.push_back({"", boost::property_tree::ptree("y")});
  boost::property_tree::ptree withList;
  withList.add_child("items", list);
  EXPECT_TRUE(KJson::_Serialize(withList, text));
  bool ok = false;
  EXPECT_EQ(Flatten(text, ok), (Pairs{{"", "x"}, {"", "y"}}));

  // A node with a value and children has no JSON form.
  boost::property_tree::ptree bad;
  bad.put("a", "v");
  bad.put("a.b", "w");
  text = "untouched";
  EXPECT_FALSE(KJson::_Serialize(bad, text));
  EXPECT_EQ(text, "untouched");
}

TEST(Json, FormBodies) {
  std::string body = "old";
  EXPECT_FALSE(KJson::_FormPostData({}, body));
  EXPECT_EQ(body, "");
  EXPECT_TRUE(KJson::_FormPostData({{"b", "2"}, {"a", "1"}, {"a", "x&y=z"}}, body));
  EXPECT_EQ(body, "a=1&a=x&y=z&b=2");
}

}  // namespace
