// Command objects: the text form byte for byte, and reading it back.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(const KCommandObject& command) {
  return Pairs(command.mData.begin(), command.mData.end());
}

TEST(CommandObjectText, SerializeWritesKeysInByteOrderAndEqualKeysInInsertionOrder) {
  struct Case {
    const char* what;
    std::string name;
    Pairs inserted;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty object", "", {}, "1.0\n\n"},
      {"name only", "SyncNow", {}, "1.0\nSyncNow\n"},
      {"order", "X", {{"b", "2"}, {"a", "1"}, {"a", "0"}}, "1.0\nX\na=1\na=0\nb=2\n"},
      {"byte order, not locale", "X", {{"a", "1"}, {"B", "2"}, {"_", "3"}}, "1.0\nX\nB=2\n_=3\na=1\n"},
      {"line feed in value becomes blank", "X", {{"k", "x\ny"}}, "1.0\nX\nk=x y\n"},
      {"line feed in key becomes blank", "X", {{"k\nj", "v"}}, "1.0\nX\nk j=v\n"},
      {"CR, = and NUL pass", "X", {{"k", std::string("a=\r\0b", 5)}},
       std::string("1.0\nX\nk=a=\r\0b\n", 14)},
      {"empty key and value", "X", {{"", ""}}, "1.0\nX\n=\n"},
      {"line feed in the name is left", "A\nB", {}, "1.0\nA\nB\n"},
  };
  for (const Case& c : cases) {
    KCommandObject command(c.name);
    for (const auto& p : c.inserted) command.mData.insert(p);
    std::string out = "old contents";
    command.Serialize(out);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(CommandObjectText, SerializeReservesTheExactLength) {
  KCommandObject command("status_report");
  for (int i = 0; i < 50; ++i) command.mData.insert({"key" + std::to_string(i), std::string(i, 'v')});
  std::string out;
  command.Serialize(out);
  EXPECT_EQ(out.capacity(), out.size());
}

TEST(CommandObjectText, FillFromStringFollowsTheLineRules) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    std::string name;
    Pairs pairs;
  };
  const std::vector<Case> cases = {
      {"plain", "1.0\nX\nk=v\n", true, "X", {{"k", "v"}}},
      {"last line without line feed ignored", "1.0\nX\nk=v", true, "X", {}},
      {"bad version", "1.1\nX\nk=v\n", false, "", {}},
      {"version with CR", "1.0\r\nX\nk=v\n", false, "", {}},
      {"version with blank", "1.0 \nX\nk=v\n", false, "", {}},
      {"no line feed at all", "1.0", false, "", {}},
      {"name not ended", "1.0\nX", false, "", {}},
      {"empty name", "1.0\n\n", true, "", {}},
      {"stops at empty line", "1.0\nX\na=1\n\nb=2\n", true, "X", {{"a", "1"}}},
      {"first line without = ends the pairs", "1.0\nX\nnote\nb=2\n", true, "X", {}},
      {"CR stays in value", "1.0\nX\nk=v\r\n", true, "X", {{"k", "v\r"}}},
      {"key ends at first =", "1.0\nX\nk==v\n", true, "X", {{"k", "=v"}}},
      {"empty key and value", "1.0\nX\n=\n", true, "X", {{"", ""}}},
      {"equal keys in line order", "1.0\nX\nk=2\nk=1\na=0\n", true, "X",
       {{"a", "0"}, {"k", "2"}, {"k", "1"}}},
      {"= on a later line does not make a pair", "1.0\nX\nnote\n=\n", true, "X", {}},
  };
  for (const Case& c : cases) {
    KCommandObject command("before");
    command.mData.insert({"old", "pair"});
    command.FillFromString(c.text);
    if (!c.accepted) {
      EXPECT_EQ(command.mCommandName, "before") << c.what;
      EXPECT_EQ(PairsOf(command), (Pairs{{"old", "pair"}})) << c.what;
      continue;
    }
    EXPECT_EQ(command.mCommandName, c.name) << c.what;
    EXPECT_EQ(PairsOf(command), c.pairs) << c.what;

    std::string name = "stale";
    KCommandObject::CommandNameFromString(c.text, name);
    EXPECT_EQ(name, c.name) << c.what;
  }
  std::string name = "stale";
  KCommandObject::CommandNameFromString("1.1\nX\n", name);
  EXPECT_EQ(name, "");
}

TEST(CommandObjectText, RoundTripKeepsNameAndPairs) {
  KCommandObject command("KEvent");
  command.mData.insert({"event_code", "223"});
  command.mData.insert({"1", "a=b\tc\r"});
  command.mData.insert({"1", ""});
  command.mData.insert({"", "x"});
  std::string text;
  command.Serialize(text);
  KCommandObject back;
  back.FillFromString(text);
  EXPECT_EQ(back.mCommandName, "KEvent");
  EXPECT_EQ(PairsOf(back), PairsOf(command));
}

TEST(CommandObject, FillKeepsNodeEntries) {
  KNode* node = reinterpret_cast<KNode*>(0x1000);
  KCommandObject command;
  command.mNodes.insert({"payload", node});
  command.FillFromString("1.0\nX\nk=v\n");
  ASSERT_EQ(command.mNodes.size(), 1u);
  EXPECT_EQ(command.mNodes.begin()->second, node);
}

TEST(CommandObject, AddDataTakesTheNameOnlyWhenThereIsNone) {
  const KCommandObject::DataMap data = {{"command", "Sync"}, {"x", "1"}, {"command", "Other"}};
  KCommandObject unnamed;
  EXPECT_TRUE(unnamed.AddData(data));
  EXPECT_EQ(unnamed.mCommandName, "Sync");
  EXPECT_EQ(PairsOf(unnamed), (Pairs{{"command", "Sync"}, {"command", "Other"}, {"x", "1"}}));

  KCommandObject named("A");
  named.mData.insert({"x", "0"});
  named.AddData(data);
  EXPECT_EQ(named.mCommandName, "A");
  EXPECT_EQ(PairsOf(named),
            (Pairs{{"command", "Sync"}, {"command", "Other"}, {"x", "0"}, {"x", "1"}}));
}

TEST(CommandObject, CopyAndAssignmentShareNodesAndDropNullEntries) {
  KNode* a = reinterpret_cast<KNode*>(0x1000);
  KNode* b = reinterpret_cast<KNode*>(0x2000);
  KCommandObject source("S");
  source.mData.insert({"k", "v"});
  source.mNodes.insert({"a", a});
  source.mNodes.insert({"null", nullptr});
  source.mNodes.insert({"b", b});

  KCommandObject copy(source);
  EXPECT_EQ(copy.mCommandName, "S");
  EXPECT_EQ(PairsOf(copy), (Pairs{{"k", "v"}}));
  ASSERT_EQ(copy.mNodes.size(), 2u);
  EXPECT_EQ(copy.mNodes.find("a")->second, a);
  EXPECT_EQ(copy.mNodes.find("b")->second, b);
  EXPECT_EQ(copy.mNodes.count("null"), 0u);

  KCommandObject target("T");
  target.mData.insert({"other", "pair"});
  target.mNodes.insert({"c", b});
  target = source;
  EXPECT_EQ(target.mCommandName, "S");
  EXPECT_EQ(PairsOf(target), (Pairs{{"k", "v"}}));
  EXPECT_EQ(target.mNodes.size(), 2u);
  EXPECT_EQ(target.mNodes.count("c"), 0u);

  KCommandObject& self = target;
  target = self;
  EXPECT_EQ(target.mCommandName, "S");
  EXPECT_EQ(target.mNodes.size(), 2u);
}

}  // namespace
