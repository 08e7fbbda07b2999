// The type-keyed node form: KYaml::_Parse and KYaml::_Stream.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "unit/KCommandFramework/config/ConfigTestSupport.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/yaml/KYamlNode.h"

using configtest::Dump;

namespace {

std::string Parse(const std::string& text, bool* result = nullptr) {
  KNode root("root");
  const bool ok = KYaml::_Parse(KYamlReader::LoadString(text), root, false);
  if (result) *result = ok;
  return Dump(root);
}

KNode* Make(const std::string& id, const std::string& type, KNode::ScalarValues values = {}) {
  KNode* node = new KNode(id);
  node->mType = type;
  node->mScalarValues = std::move(values);
  return node;
}

std::string Stream(const std::list<KNode*>& nodes, const std::string& name) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  EXPECT_TRUE(KYaml::_Stream(nodes, name, out, false));
  out << YAML::EndMap;
  return out.c_str();
}

}  // namespace

TEST(YamlForm, ParseByKindOfValue) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"k: v\nn:\nt: ~\nz: null\nq: 'null'\nl: [a, NULL, ~]\n", "root:{k=v,l=a,l=~,q=null,t=~}"},
      {"s: [a, b]\n", "root:{s=a,s=b}"},
      // Id-less children are counted per parent in key order, across keys.
      {"b: {x: 1}\na: {y: 2}\n", "root:{}[1:a{y=2} 2:b{x=1}]"},
      {"a: {id: X, v: 1}\n", "root:{}[X:a{id=X,v=1}]"},
      {"m: [s1, {v: 1}, s2]\n", "root:{m=s1,m=s2}[1:m{v=1}]"},
      {"p: {c: {v: 1}, d: {v: 2}}\nq: {c: {v: 3}}\n", "root:{}[1:p{}[1:c{v=1} 2:d{v=2}] 2:q{}[1:c{v=3}]]"},
      {"a: {id: same, v: 1}\nb: {id: same, v: 2}\n", "root:{}[same:b{id=same,v=2}]"},
      {"just text", "root:{}"},
  };
  for (const auto& c : cases) {
    bool result = false;
    EXPECT_EQ(Parse(c.first, &result), c.second) << c.first;
    EXPECT_TRUE(result);
  }
}

TEST(YamlForm, ParseRefusesShapesItCannotHold) {
  for (const char* text : {"- a\n- b\n", "? [a, b]\n: v\n", "a: {id: [x]}\n", "a: [[x]]\n"})
    EXPECT_THROW(Parse(text), KYamlException) << text;
}

TEST(YamlForm, StreamWritesTypeGroupsInChildOrder) {
  KNode* node = Make("n", "item", {{"k", "v"}, {"multi", "1"}, {"multi", "2"}});
  node->AddChild("a1", Make("a1", "tee", {{"id", "a1"}}));
  node->AddChild("b1", Make("b1", "you", {{"id", "b1"}}));
  node->AddChild("c1", Make("c1", "tee", {{"id", "c1"}}));
  KNode* empty = Make("e", "item");
  const std::string text = Stream({node, empty}, "item");
  EXPECT_EQ(text,
            "item:\n  - k: v\n    multi:\n      - 1\n      - 2\n    tee:\n      - id: a1\n      - id: c1\n"
            "    you:\n      - id: b1\n  - {}");

  // Read back as children of the enclosing mapping: same ids, values, children.
  KNode root("root");
  ASSERT_TRUE(KYaml::_Parse(KYamlReader::LoadString(text), root, false));
  EXPECT_EQ(Dump(root), "root:{}[1:item{k=v,multi=1,multi=2}[a1:tee{id=a1} b1:you{id=b1} c1:tee{id=c1}] "
                        "2:item{}]");
  delete node;
  delete empty;
}

TEST(YamlForm, SiblingsEachWriteTheirOwnTypeGroups) {
  KNode* first = Make("1", "x");
  first->AddChild("c", Make("c", "kid", {{"v", "1"}}));
  KNode* second = Make("2", "x");
  second->AddChild("c", Make("c", "kid", {{"v", "2"}}));
  EXPECT_EQ(Stream({first, second}, "x"), "x:\n  - kid:\n      - v: 1\n  - kid:\n      - v: 2");
  EXPECT_EQ(Stream({}, "none"), "none:\n  []");
  delete first;
  delete second;
}
