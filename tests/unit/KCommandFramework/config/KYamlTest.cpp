// KYaml group files and node files: what is written, how hand-written files
// are read, the debug lines, atomic replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <yaml-cpp/yaml.h>

#include "unit/KCommandFramework/config/ConfigTestSupport.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/config/KYamlDetail.h"
#include "KCommandFramework/yaml/KYamlNode.h"

using configtest::DebugLines;
using configtest::Dump;
using configtest::Exists;
using configtest::ReadFile;
using configtest::WriteFile;
using Pairs = KYaml::Pairs;

namespace {

class KYamlFiles : public configtest::PrivateDirTest {
 protected:
  Pairs RecallFile(const std::string& group) {
    Pairs pairs;
    EXPECT_TRUE(KYaml::_Recall(pairs, group));
    return pairs;
  }
  std::vector<std::string> RecallNodes(const std::string& group, const std::string& type) {
    KYaml::NodesByType nodes;
    EXPECT_TRUE(KYaml::_Recall(nodes, type, group));
    std::vector<std::string> dumps;
    for (auto& entry : nodes) {
      EXPECT_EQ(entry.first, type);
      dumps.push_back(Dump(*entry.second));
      delete entry.second;
    }
    return dumps;
  }
};

struct RecallCase {
  const char* text;
  Pairs expected;
  int errorLines;  // "ERROR: Exception while recalling YAML" lines
};

}  // namespace

TEST_F(KYamlFiles, KeyValueFilesReadAsTheyStand) {
  const std::vector<RecallCase> cases = {
      {"a: 1\nb: [x, y, z]\n", {{"a", "1"}, {"b", "x"}, {"b", "y"}, {"b", "z"}}, 0},
      {"z: 1\na: 2\na: 3\n", {{"a", "2"}, {"z", "1"}}, 0},          // byte order, first wins
      {"empty:\ntilde: ~\n", {{"empty", ""}, {"tilde", "~"}}, 0},
      {"list:\n  - a\n  -\n  - b\n", {{"list", "a"}, {"list", "~"}, {"list", "b"}}, 0},
      {"child: {x: 1}\nk: v\n", {{"k", "v"}}, 0},                     // "child" is skipped
      {"m: {x: 1}\nk: v\n", {{"k", "v"}}, 1},                         // a mapping value is reported
      {"s: [a, [b], c]\n", {{"s", "a"}}, 1},                          // earlier elements stay
      {"- a\n- b\n", {}, 2},                                          // a sequence document
      {"just a scalar\n", {}, 0},
      {"", {}, 0},
      {"a: 1\n---\nb: 2\n", {{"a", "1"}, {"b", "2"}}, 0},
  };
  configtest::ComponentLevels on("YAML", true, false, false);
  for (const RecallCase& c : cases) {
    const std::string group = Group("Hand");
    WriteFile(PathOf(group), c.text);
    DebugLines lines;
    EXPECT_EQ(RecallFile(group), c.expected) << c.text;
    int errors = 0;
    for (const std::string& line : lines.Lines())
      if (line.rfind("ERROR: Exception while recalling YAML : ", 0) == 0) ++errors;
    EXPECT_EQ(errors, c.errorLines) << c.text << lines.All();
  }
}

TEST_F(KYamlFiles, UnreadableFilesAreReportedNotReadAndNotLost) {
  const std::string group = Group("Bad");
  WriteFile(PathOf(group), "a: 1\nb: [unclosed\n");
  configtest::ComponentLevels on("YAML", true, false, false);
  DebugLines lines;
  Pairs pairs;
  EXPECT_FALSE(KYaml::_Recall(pairs, group));
  EXPECT_TRUE(pairs.empty());
  ASSERT_EQ(lines.Lines().size(), 1u);
  EXPECT_EQ(lines.Lines()[0].rfind("ERROR: YAML Exception : ", 0), 0u);
  EXPECT_NE(lines.Lines()[0].find(PathOf(group)), std::string::npos);

  // The first record rewrites the group from what could be read; the old
  // text is kept beside it.
  EXPECT_TRUE(KYaml::_Record(Pairs{{"c", "3"}}, group));
  EXPECT_EQ(RecallFile(group), (Pairs{{"c", "3"}}));
  EXPECT_EQ(ReadFile(PathOf(group) + ".unreadable"), "a: 1\nb: [unclosed\n");
  EXPECT_EQ(configtest::Mode(PathOf(group) + ".unreadable"), 0600u);
}

TEST_F(KYamlFiles, TheGroupCacheDropsWhatItCannotWrite) {
  const std::string group = Group("Cache");
  WriteFile(PathOf(group), "keep: 1\ntilde: ~\nnothing:\nmap: {x: 1}\nlist: [a, b]\n");
  EXPECT_TRUE(KYaml::_Record(Pairs{{"new", "n"}, {"list", ""}}, group));
  EXPECT_EQ(RecallFile(group), (Pairs{{"keep", "1"}, {"new", "n"}, {"tilde", "~"}}));
  // The cache is not refreshed from the file: another writer's change is
  // overwritten by the next record.
  WriteFile(PathOf(group), "foreign: 1\n");
  EXPECT_TRUE(KYaml::_Record(Pairs{}, group));
  EXPECT_EQ(RecallFile(group), (Pairs{{"keep", "1"}, {"new", "n"}, {"tilde", "~"}}));
  EXPECT_TRUE(KYaml::_Record(Pairs{}, Group("Never")));
}

TEST_F(KYamlFiles, WrittenValuesSurviveTheRoundTrip) {
  const std::string group = Group("Round");
  const Pairs awkward{{"colon", "a: b"},     {"hash", "# not a comment"}, {"quote", "it's \"quoted\""},
                      {"lead", " leading"}, {"multi", "line\nbreak"},    {"bool", "yes"},
                      {"null", "null"},      {"tilde", "~"},              {"num", "007"},
                      {"utf8", "Grüße ✓"},  {"star", "*alias"},          {"dash", "- item"},
                      {"control", "a\x01b\tc\r\n"}, {"trail", "x "}};
  EXPECT_TRUE(KYaml::_Record(awkward, group));
  EXPECT_EQ(RecallFile(group), awkward);
}

TEST_F(KYamlFiles, TextThatIsNotUtf8IsRefusedNotWritten) {
  const std::string group = Group("Bytes");
  EXPECT_TRUE(KYaml::_Record(Pairs{{"good", "1"}}, group));
  for (const char* bad : {"x\xffy", "\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    EXPECT_FALSE(KYaml::_Record(Pairs{{"bad", bad}}, group)) << bad;
    EXPECT_FALSE(KYaml::_Record(Pairs{{bad, "v"}}, group)) << bad;
  }
  EXPECT_TRUE(KYaml::_Record(Pairs{{"later", "2"}}, group)) << "the cached group was not spoiled";
  EXPECT_EQ(RecallFile(group), (Pairs{{"good", "1"}, {"later", "2"}}));

  KNode node("N");
  node.mType = "t";
  node.mScalarValues = {{"bad", "\xff"}};
  const std::string before = ReadFile(PathOf(group, "t"));
  EXPECT_FALSE(KYaml::_Record(KYaml::NodesByType{{"t", &node}}, "t", group));
  EXPECT_EQ(ReadFile(PathOf(group, "t")), before);
}

TEST_F(KYamlFiles, RecordsAreVisibleAsMaskedDebugLines) {
  const std::string group = Group("Logged");
  configtest::ComponentLevels on("YAML", true, true, true);
  DebugLines lines;
  EXPECT_TRUE(KYaml::_Record(Pairs{{"pass", "topsecret1"}, {"vmware_password", "topsecret2"}, {"user", "bob"}},
                             group));
  const std::string all = lines.All();
  EXPECT_NE(all.find("user: bob"), std::string::npos) << all;
  EXPECT_EQ(all.find("topsecret"), std::string::npos) << all;
}

TEST_F(KYamlFiles, NodeFilesHoldExactlyTheNodesOfTheType) {
  const std::string group = Group("Config");
  KNode j1("J1");
  j1.mType = "job";
  j1.mScalarValues = {{"ka", "x"}};
  KNode* c1 = new KNode("C1");
  c1->mType = "t";
  c1->mScalarValues = {{"kc", "z"}, {"kb", "p"}, {"kb", "q"}};
  j1.AddChild("C1", c1);
  KNode other("O1");
  other.mType = "other";
  KYaml::NodesByType nodes{{"job", &j1}, {"other", &other}};
  ASSERT_TRUE(KYaml::_Record(nodes, "job", group));
  EXPECT_EQ(ReadFile(PathOf(group, "job")),
            "- node_id: J1\n  node_type: job\n  ka: x\n  child:\n    - node_id: C1\n      node_type: t\n"
            "      kb:\n        - p\n        - q\n      kc: z");
  EXPECT_EQ(RecallNodes(group, "job"), std::vector<std::string>{"J1:job{ka=x}[C1:t{kb=p,kb=q,kc=z}]"});

  ASSERT_TRUE(KYaml::_Record(KYaml::NodesByType{}, "job", group));
  EXPECT_EQ(ReadFile(PathOf(group, "job")), "[]");
  EXPECT_TRUE(RecallNodes(group, "job").empty());

  KNode bare("B");
  bare.mType = "job";
  ASSERT_TRUE(KYaml::_Record(KYaml::NodesByType{{"job", &bare}}, "job", group));
  EXPECT_EQ(ReadFile(PathOf(group, "job")).find("child"), std::string::npos);
}

// Node files are rewritten whole at every change, reusing the text of the
// nodes that did not change: after each kind of change the file must hold the
// very bytes one emitter writes for the whole sequence, and read back as the
// nodes it was written from.
TEST_F(KYamlFiles, RewrittenNodeFilesAreTheBytesOfOneWholeEmission) {
  const std::string group = Group("Stats");
  auto whole = [](const std::vector<KNode*>& nodes) {
    YAML::Emitter out;
    out << YAML::BeginSeq;
    for (const KNode* node : nodes) kyaml_detail::EmitNodeMap(out, *node, kyaml_detail::ValueMode::Plain);
    out << YAML::EndSeq;
    return std::string(out.c_str());
  };
  auto make = [](const std::string& id, const KNode::ScalarValues& values) {
    KNode* node = new KNode(id);
    node->mType = "rec";
    node->mScalarValues = values;
    return node;
  };
  std::vector<KNode*> nodes = {
      make("plain", {{"k", "v"}, {"n", "12"}, {"empty", ""}}),
      make("awkward", {{"colon", "a: b"}, {"hash", "# not a comment"}, {"lead", " spaced "},
                       {"quotes", "it's \"quoted\""}, {"words", "true"}, {"null", "~"}, {"tab", "a\tb"}}),
      make("lines", {{"text", "first\nsecond\n"}, {"unicode", "caf\xc3\xa9 \xe4\xb8\xad"}, {"long", std::string(300, 'x')}}),
      make("listed", {{"many", "p"}, {"many", "q"}, {"many", ""}}),
      make("bare", {}),
  };
  KNode* stats = make("stats", {{"11", "title"}, {"12", "Processed"}, {"13", "0"}});
  stats->mType = "stats";
  KNode* deeper = make("deeper", {{"x", "- dash"}});
  stats->AddChild("deeper", deeper);
  nodes[0]->AddChild("stats", stats);
  nodes[0]->AddChild("ui", make("ui", {}));

  auto filed = [&nodes] {
    KYaml::NodesByType byType;
    for (KNode* node : nodes) byType.emplace("rec", node);
    return byType;
  };
  auto dumps = [&nodes] {
    std::vector<std::string> out;
    for (const KNode* node : nodes) out.push_back(Dump(*node));
    return out;
  };
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"first write", [] {}},
      {"unchanged rewrite", [] {}},
      {"one value", [&] { nodes[1]->mScalarValues.find("tab")->second = "changed"; }},
      {"a grandchild's value", [&] { deeper->mScalarValues.begin()->second = "in place"; }},
      {"a node's id", [&] { nodes[4]->mId = "renamed"; }},
      {"a node added", [&] { nodes.push_back(make("added", {{"k", "v"}})); }},
      {"a node dropped", [&] {
         delete nodes[2];
         nodes.erase(nodes.begin() + 2);
       }},
      {"two equal nodes", [&] { nodes.push_back(make("added", {{"k", "v"}})); }},
      {"the order", [&] { std::swap(nodes.front(), nodes.back()); }},
  };
  for (const Change& change : changes) {
    change.apply();
    ASSERT_TRUE(KYaml::_Record(filed(), "rec", group)) << change.what;
    EXPECT_EQ(ReadFile(PathOf(group, "rec")), whole(nodes)) << change.what;
    EXPECT_EQ(RecallNodes(group, "rec"), dumps()) << change.what;
  }

  // A node that can't be written leaves the file as it was, and a later
  // write without it is whole again.
  const std::string before = ReadFile(PathOf(group, "rec"));
  nodes.push_back(make("broken", {{"k", "\xff"}}));
  EXPECT_FALSE(KYaml::_Record(filed(), "rec", group));
  EXPECT_EQ(ReadFile(PathOf(group, "rec")), before);
  nodes.back()->mScalarValues.begin()->second = "mended";
  ASSERT_TRUE(KYaml::_Record(filed(), "rec", group));
  EXPECT_EQ(ReadFile(PathOf(group, "rec")), whole(nodes));
  for (KNode* node : nodes) delete node;
}

TEST_F(KYamlFiles, HandWrittenNodeFiles) {
  configtest::ComponentLevels on("YAML", true, false, false);
  const std::string group = Group("Hand");
  struct Case {
    const char* text;
    std::vector<std::string> nodes;
    bool reported;
  };
  const std::vector<Case> cases = {
      // The item's own node_type is kept as the node's type.
      {"- {node_id: a, node_type: elsewhere, k: v}\n", {"a:elsewhere{k=v}"}, false},
      // Without node_type the node takes the type it is filed under.
      {"- {node_id: a}\n", {"a:typ{}"}, false},
      {"node_id: a\nnode_type: typ\n", {}, true},
      {"- {node_id: a}\n- {k: v}\n- {node_id: c}\n", {"a:typ{}"}, true},
      // A broken child drops itself and the later children, not the node.
      {"- node_id: a\n  node_type: typ\n  child:\n    - {node_id: c1, node_type: t}\n"
       "    - {node_id: c2}\n    - {node_id: c3, node_type: t}\n",
       {"a:typ{}[c1:t{}]"}, true},
      // A value named like a structural entry is lost.
      {"- {node_id: a, node_type: typ, child: 5}\n", {"a:typ{}"}, false},
      {"", {}, false},
      {"- [not, a, map]\n", {}, true},
  };
  for (const Case& c : cases) {
    WriteFile(PathOf(group, "typ"), c.text);
    DebugLines lines;
    EXPECT_EQ(RecallNodes(group, "typ"), c.nodes) << c.text;
    EXPECT_EQ(!lines.Lines().empty(), c.reported) << c.text << lines.All();
  }
}

TEST_F(KYamlFiles, ReplacementLeavesNoTemporaryFiles) {
  const std::string group = Group("Atomic");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(KYaml::_Record(Pairs{{"k", std::to_string(i)}}, group));
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(mDir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{group + ".yaml"});
  EXPECT_EQ(configtest::Mode(PathOf(group)), 0600u);
}

// What writes of a group's files that a kill cut short leave in the folder
// (temporaries of in-place rewrites, staged files without a journal, their
// temporaries) is removed when a process first touches the group, and only
// what is the group's: the change of a group whose name extends it with "_"
// and whose journal is on disk is left for that group, and so are other
// names.
TEST_F(KYamlFiles, TheFirstTouchRemovesWhatCutShortWritesOfTheGroupLeft) {
  const std::string group = Group("Left");
  const std::string longer = group + "_x";
  WriteFile(PathOf(group), "k: v\n");
  WriteFile(PathOf(longer), "k: old\n");
  WriteFile(mDir + "/." + longer + ".yaml.set", longer + ".yaml\n" + longer + "_job.yaml\n");
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"." + group + ".yaml.Ab12Cd", true},         // an in-place rewrite's temporary
      {"." + group + "_job.yaml.x1Y2z3", true},     // a node file's
      {"." + group + ".yaml.next", true},           // staged, no journal names it
      {"." + group + "_job.yaml.next.QQ7QQQ", true},  // a staged file's temporary
      {"." + group + ".yaml.set.Zz9ZZZ", true},     // the journal's temporary
      {"." + longer + ".yaml.next", false},         // the longer group's change
      {"." + longer + "_job.yaml.next", false},
      {"." + group + "y.yaml.next", false},         // another group
      {"." + group + ".yaml.backup1", false},       // not a temporary's name
      {"." + group + ".yaml.unreadable", false},
  };
  for (const auto& c : cases) WriteFile(mDir + "/" + c.name, "- new\n");
  Pairs pairs;
  EXPECT_TRUE(KYaml::_Recall(pairs, group));
  EXPECT_EQ(pairs, (Pairs{{"k", "v"}}));
  for (const auto& c : cases) EXPECT_EQ(Exists(mDir + "/" + c.name), !c.removed) << c.name;
  // The longer group's own first touch finishes its change.
  WriteFile(mDir + "/." + longer + ".yaml.next", "k: new\n");
  EXPECT_EQ(RecallFile(longer), (Pairs{{"k", "new"}}));
  EXPECT_FALSE(Exists(mDir + "/." + longer + ".yaml.set"));
  EXPECT_FALSE(Exists(mDir + "/." + longer + "_job.yaml.next"));
}

// A change cut short whose journal was damaged after the kill is discarded
// whole at the first touch: the group reads as it was, and notice 591 names
// the group file and what did not match.
TEST_F(KYamlFiles, ADamagedChangeIsDiscardedWholeAndSaid) {
  KYaml::_StartReportingSettled();  // this program's "logs" are there
  const std::string group = Group("Damaged");
  WriteFile(PathOf(group), "k: old\n");
  WriteFile(PathOf(group, "job"), "[]\n");
  WriteFile(mDir + "/." + group + ".yaml.next", "k: new\n");
  WriteFile(mDir + "/." + group + "_job.yaml.next", "- node_id: j\n  node_type: job\n");
  WriteFile(mDir + "/." + group + ".yaml.set", "/set 2\n" + group + ".yaml\n");  // cut short
  testsupport::EventCapture events;
  EXPECT_EQ(RecallFile(group), (Pairs{{"k", "old"}}));
  EXPECT_TRUE(RecallNodes(group, "job").empty());
  const std::vector<testsupport::Fired> said = testsupport::EventCapture::WithCode(events.Take(), 591);
  ASSERT_EQ(said.size(), 1u);
  ASSERT_EQ(said[0].fields.size(), 3u);
  EXPECT_EQ(said[0].fields[0], PathOf(group));
  EXPECT_NE(said[0].fields[1].find("journal"), std::string::npos) << said[0].fields[1];
  EXPECT_EQ(said[0].fields[2], "none");
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(mDir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{group + ".yaml", group + "_job.yaml"}));
}
