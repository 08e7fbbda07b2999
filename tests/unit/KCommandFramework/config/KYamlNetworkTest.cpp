// Server messages: reading answers with KYaml::_NetworkParse, writing
// messages with KYaml::_NetworkStream, and what a bad answer leaves in the log.
#include <gtest/gtest.h>

#include "unit/KCommandFramework/config/ConfigTestSupport.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/config/KYamlDetail.h"

using configtest::DebugLines;
using configtest::Dump;
using Pairs = KYaml::Pairs;

namespace {

struct Answer {
  bool result = false;
  Pairs values;
  std::vector<std::string> nodes;  // "type/dump"
};

Answer Read(const std::string& text, Pairs values = {}) {
  Answer answer;
  answer.values = std::move(values);
  KYaml::NodesByType nodes;
  answer.result = KYaml::_NetworkParse(text, answer.values, nodes);
  for (auto& entry : nodes) {
    answer.nodes.push_back(entry.first + "/" + Dump(*entry.second));
    delete entry.second;
  }
  return answer;
}

struct ParseCase {
  const char* text;
  bool result;
  Pairs values;
  std::vector<std::string> nodes;
};

}  // namespace

TEST(KYamlNetwork, AnswersReadDocumentByDocument) {
  const std::vector<ParseCase> cases = {
      {"", true, {}, {}},
      {"# only a comment\n", true, {}, {}},
      {"ping: 1\n", false, {}, {}},
      {"status: 0\n---\nping: 1\n", true, {{"status", "0"}}, {}},  // no payload: stop
      {"status: 0\npayload: {a: 1}\n---\nping: 1\n", false, {{"a", "1"}, {"status", "0"}}, {}},
      {"status: 1\nping: p\npayload: {a: 1}\n---\nstatus: 0\npayload: {b: 2}\n", true, {{"status", "1"}}, {}},
      {"status: 0\nping: 5\n", true, {{"ping", "5"}, {"status", "0"}}, {}},
      {"status:\n", true, {{"status", "~"}}, {}},
      {"status: {x: 1}\n", true, {{"status", ""}}, {}},
      {"status: 0\npayload: {a: [x, y], n: , b: 1}\n---\nstatus: 0\npayload: {c: 3}\n",
       true,
       {{"a", "x"}, {"a", "y"}, {"b", "1"}, {"c", "3"}, {"status", "0"}, {"status", "0"}},
       {}},
      {"status: 0\npayload:\n  job: [{name: a}, {name: b}]\n",
       true,
       {{"status", "0"}},
       {"job/1:job{name=a}", "job/2:job{name=b}"}},
      {"status: 0\npayload:\n  job: [{id: J, v: 1}]\n  src: {id: J, v: 2}\n",
       true,
       {{"status", "0"}},
       {"src/J:src{id=J,v=2}"}},
      {"status: 0\npayload:\n  job:\n    - id: J1\n      tasks: [{id: T1, kind: exe}, {id: T2}]\n",
       true,
       {{"status", "0"}},
       {"job/J1:job{id=J1}[T1:tasks{id=T1,kind=exe} T2:tasks{id=T2}]"}},
      {"status: 0\npayload: 5\n", true, {{"status", "0"}}, {}},
  };
  for (const ParseCase& c : cases) {
    const Answer answer = Read(c.text);
    EXPECT_EQ(answer.result, c.result) << c.text;
    EXPECT_EQ(answer.values, c.values) << c.text;
    EXPECT_EQ(answer.nodes, c.nodes) << c.text;
  }
}

TEST(KYamlNetwork, ReadingAddsToWhatTheContainersHold) {
  const Answer answer = Read("status: 0\npayload: {a: 1}\n", {{"held", "x"}});
  EXPECT_EQ(answer.values, (Pairs{{"a", "1"}, {"held", "x"}, {"status", "0"}}));
}

TEST(KYamlNetwork, MalformedAnswersAreRefusedAndLoggedMasked) {
  configtest::ComponentLevels on("YAML", true, false, false);
  const std::vector<std::string> texts = {
      "status: 0\npayload: {pass: hunter2secret, a: [unclosed\n",
      "status: 0\npayload:\n  - pass: hunter2secret\n",           // payload is a sequence
      "status: 0\npayload: {system_key: 'hunter2secret'}\n\t\x01" "bad: [",
      std::string("status: 0\n\0payload", 17),
      "{{{{{{{{",
      // Too deep to build, and aliases that would grow to about 100,000 nodes.
      "status: 0\npayload: {pass: hunter2secret, a: " + std::string(20000, '[') + "\n",
      "status: 0\npayload: {pass: hunter2secret}\n---\nstatus: 0\npayload:\n  a: &a [x, x, x, x, x, x, x, x, x, x]\n"
      "  b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n  c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "  d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n  e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n",
  };
  for (const std::string& text : texts) {
    DebugLines lines;
    const Answer answer = Read(text);
    EXPECT_FALSE(answer.result) << text;
    ASSERT_EQ(lines.Lines().size(), 1u) << text;
    const std::string line = lines.Lines()[0];
    EXPECT_EQ(line.rfind("ERROR: YAML Exception : ", 0), 0u) << line;
    EXPECT_EQ(line.find("hunter2secret"), std::string::npos) << line;
  }
  // Earlier documents stay when a later one is refused by shape.
  const Answer partial = Read("status: 0\npayload: {a: 1}\n---\nstatus: 0\npayload: [x]\n");
  EXPECT_FALSE(partial.result);
  EXPECT_EQ(partial.values, (Pairs{{"a", "1"}, {"status", "0"}, {"status", "0"}}));
}

TEST(KYamlNetwork, ExcerptsMaskSecretsAndStayShort) {
  using kyaml_detail::MaskedExcerpt;
  EXPECT_EQ(MaskedExcerpt("a: 1\npass: s3cr3t\nb: 2"), "a: 1\npass: XXX\nb: 2");
  EXPECT_EQ(MaskedExcerpt("{user_password: \"s e c\", x: 1}"), "{user_password: XXX, x: 1}");
  EXPECT_EQ(MaskedExcerpt("sync_pass:\n  - one\n  - two\nnext: 3"), "sync_pass:\n  XXX\n  XXX\nnext: 3");
  EXPECT_EQ(MaskedExcerpt("url: https://user:pw@host/x"), "url: https://user:XXX@host/x");
  EXPECT_EQ(MaskedExcerpt("auth_header: Authorization: Basic dG9r\ndataapi_token: t0k"),
            "auth_header: XXX\ndataapi_token: XXX");
  const std::string longText(500, 'a');
  EXPECT_EQ(MaskedExcerpt(longText, 20), std::string(20, 'a') + " ...");
  EXPECT_EQ(MaskedExcerpt("\xC3\xBC\xC3\xBC", 3), "\xC3\xBC ...");
}

TEST(KYamlNetwork, MessagesWrittenAndReadBack) {
  std::string text;
  ASSERT_TRUE(KYaml::_NetworkStream(Pairs{}, text));
  EXPECT_EQ(text, "status: 0\npayload:\n  {}");
  EXPECT_EQ(Read(text).values, (Pairs{{"status", "0"}}));

  ASSERT_TRUE(KYaml::_NetworkStream(Pairs{{"k", "a"}, {"k", "b"}, {"one", "1"}}, text));
  EXPECT_EQ(text, "status: 0\npayload:\n  k:\n    - a\n    - b\n  one: 1");

  // Type entries inside a node follow the children's names, not the types.
  KNode parent("P");
  parent.mScalarValues = {{"id", "P"}};
  KNode* first = new KNode("a");
  first->mType = "B";
  first->mScalarValues = {{"id", "a"}};
  KNode* second = new KNode("b");
  second->mType = "A";
  second->mScalarValues = {{"id", "b"}};
  parent.AddChild("a", first);
  parent.AddChild("b", second);
  KCommandObject command("never.written");
  command.mData = {{"x", "1"}};
  command.mNodes = {{"node", &parent}};
  ASSERT_TRUE(KYaml::_NetworkStream(command, text));
  EXPECT_EQ(text, "status: 0\npayload:\n  x: 1\n  node:\n    - id: P\n      B:\n        - id: a\n      A:\n"
                  "        - id: b");
  EXPECT_EQ(text.find("never.written"), std::string::npos);
  const Answer back = Read(text);
  EXPECT_EQ(back.nodes, std::vector<std::string>{"node/P:node{id=P}[a:B{id=a} b:A{id=b}]"});

  ASSERT_TRUE(KYaml::_NetworkStream(std::list<KNode*>{&parent}, "only", text));
  EXPECT_EQ(text.rfind("status: 0\npayload:\n  only:\n", 0), 0u) << text;
  ASSERT_TRUE(KYaml::_NetworkStream(KYaml::NodesByType{{"z", &parent}, {"y", &parent}}, text));
  EXPECT_LT(text.find("  y:"), text.find("  z:"));
}
