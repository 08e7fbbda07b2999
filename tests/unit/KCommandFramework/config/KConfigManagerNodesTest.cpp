// KConfigManager nodes: addressing, reading, changing in memory, the
// KNodeHelper exchange and persisting the nodes of a type.
#include <gtest/gtest.h>

#include "unit/KCommandFramework/config/ConfigTestSupport.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"

using configtest::Dump;
using configtest::ReadFile;
using configtest::WriteFile;
using List = KConfigManager::StringList;
using Path = KConfigManager::NodePath;

namespace {

// The caller owns the node until it is handed to a parent or to the store. A key may repeat in the
// values, and each pair is kept.
KNode* Make(const std::string& id, const std::string& type, KNode::ScalarValues values = {}) {
  KNode* node = new KNode(id);
  node->mType = type;
  node->mScalarValues = std::move(values);
  return node;
}

// The type given here is the one the store files the node under. It may differ from the node's own
// mType, as with "rrjob" and "job" below.
void Add(const std::string& type, KNode* node) { KConfigManager::_AddNodes({{type, node}}); }

List Ids(const std::string& type) {
  List ids;
  KConfigManager::_GetAllNodes(type, ids);
  return ids;
}

// The copy belongs to the caller and is deleted here. "(none)" keeps a missing node apart from an
// empty one, which gives "id:type{}".
std::string DumpAt(const Path& path) {
  KNode* copy = KConfigManager::_GetNodeCopy(path);
  if (!copy) return "(none)";
  std::string text = Dump(*copy);
  delete copy;
  return text;
}

// A stored object: fills nodes with its values and reads them back.
class Helper : public KNodeHelper {
 public:
  explicit Helper(std::string id, std::string value = "") : mId(std::move(id)), mValue(std::move(value)) {}
  // Returns false and leaves mValue alone when the node has no "value" entry.
  bool Deserialize(const KNode& node) override {
    auto found = node.mScalarValues.find("value");
    if (found == node.mScalarValues.end()) return false;
    mValue = found->second;
    // The store's lock is held and recursive: reading back into it works.
    std::string type;
    // A path of one id addresses a top-level node. "?" marks a failed lookup, so a test can tell
    // it from a Deserialize that never ran.
    mTypeSeen = KConfigManager::_GetNodeType({mId}, type) ? type : "?";
    return true;
  }
  bool Serialize(KNode& node) override {
    node.mScalarValues.emplace("value", mValue);
    return false;  // ignored by the store
  }
  std::string GetId() override { return mId; }
  std::string mId, mValue, mTypeSeen;
};

// For tests that write files. The ConfigNodesMemory tests go without a directory and rely on ids
// and types used nowhere else, since nodes outlive a test.
class ConfigNodes : public configtest::PrivateDirTest {};

}  // namespace

TEST(ConfigNodesMemory, AddNodeReplacesInPlace) {
  Helper first("add.one", "first"), other("add.two", "two"), second("add.one", "second");
  EXPECT_TRUE(KConfigManager::_AddNode("addtype", first));
  EXPECT_TRUE(KConfigManager::_AddNode("addtype", other));
  // Same type and id as the first call: the node is exchanged where it stands, so add.one still
  // comes before add.two.
  EXPECT_TRUE(KConfigManager::_AddNode("addtype", second));
  EXPECT_EQ(Ids("addtype"), (List{"add.one", "add.two"}));
  EXPECT_EQ(DumpAt({"add.one"}), "add.one:addtype{value=second}");

  Helper reader("add.one");
  EXPECT_TRUE(KConfigManager::_GetNode("addtype", reader));
  EXPECT_EQ(reader.mValue, "second");
  EXPECT_EQ(reader.mTypeSeen, "addtype");
  Helper wrongType("add.one"), unknown("add.none");
  // The id exists, but under "addtype". The type must match as well, and the helper keeps its
  // empty value.
  EXPECT_FALSE(KConfigManager::_GetNode("othertype", wrongType));
  EXPECT_FALSE(KConfigManager::_GetNode("addtype", unknown));
  EXPECT_EQ(wrongType.mValue, "");
}

TEST(ConfigNodesMemory, PathsStartAtTheFirstTopLevelNodeWithTheId) {
  // Same id under two types: the type that sorts first wins, and the walk
  // does not go on to the later node when the descent fails.
  KNode* early = Make("path.dup", "a_type", {{"k", "early"}});
  // Only this later node has the child, so a walk that fell back to it would find "kid" and fail
  // the checks below.
  KNode* late = Make("path.dup", "b_type", {{"k", "late"}});
  late->AddChild("kid", Make("kid", "c"));
  // b_type is passed first on purpose: a_type wins by sort order, not by order of arrival.
  KConfigManager::_AddNodes({{"b_type", late}, {"a_type", early}});
  std::string value;
  EXPECT_TRUE(KConfigManager::_GetNodeScalarValue({"path.dup"}, "k", value));
  EXPECT_EQ(value, "early");
  EXPECT_FALSE(KConfigManager::_GetNodeScalarValue({"path.dup", "kid"}, "k", value));
  EXPECT_EQ(KConfigManager::_GetNodeCopy({"path.dup", "kid"}), nullptr);
  EXPECT_EQ(KConfigManager::_GetNodeCopy({}), nullptr);
  // The id exists but not under this type, so nothing is deleted.
  EXPECT_FALSE(KConfigManager::_DeleteNode("path.dup", "c_type"));
  EXPECT_TRUE(KConfigManager::_DeleteNode("path.dup", "a_type"));
  // With the a_type node gone, the same path now starts at the b_type node and reaches its child.
  EXPECT_EQ(DumpAt({"path.dup", "kid"}), "kid:c{}");
}

TEST(ConfigNodesMemory, ReadingAndChangingValuesAndChildren) {
  KNode* job = Make("rd.job", "rdtype", {{"multi", "1"}, {"multi", "2"}});
  job->AddChild("t2", Make("t2", "task"));
  job->AddChild("s1", Make("s1", "schedule"));
  job->AddChild("t1", Make("t1", "task"));
  Add("rdtype", job);
  const Path path{"rd.job"};

  // The entry already in the list stays in front: names are appended, so callers clear a list they
  // reuse. Children come sorted by id, not in the order they were added.
  List names{"pre"};
  EXPECT_TRUE(KConfigManager::_GetNodeChildren(path, names));
  EXPECT_EQ(names, (List{"pre", "s1", "t1", "t2"}));
  names.clear();
  EXPECT_TRUE(KConfigManager::_GetNodeChildren(path, names, "task"));
  EXPECT_EQ(names, (List{"t1", "t2"}));
  EXPECT_EQ(KConfigManager::_GetNodeChildrenCount(path, "task"), 2u);
  EXPECT_EQ(KConfigManager::_GetNodeChildrenCount(path), 3u);
  // A missing node also counts as 0, so the count alone does not tell whether the node exists.
  EXPECT_EQ(KConfigManager::_GetNodeChildrenCount({"rd.none"}), 0u);
  std::string first;
  EXPECT_TRUE(KConfigManager::_GetNodeScalarValue(path, "multi", first));
  EXPECT_EQ(first, "1");

  // Despite its name this replaces the whole set of scalar values: multi=1 and multi=2 are gone
  // from the dump further down, which shows only=x alone.
  EXPECT_TRUE(KConfigManager::_AddNodeScalarValues(path, {{"only", "x"}}));
  EXPECT_TRUE(KConfigManager::_AddNodeSequenceValues(path, {{"seq", {"a", "b"}}}));
  EXPECT_TRUE(KConfigManager::_AddNodeMapValues(path, {{"map", {{"k", "v"}}}}));
  EXPECT_FALSE(KConfigManager::_AddNodeScalarValues({"rd.none"}, {{"only", "x"}}));
  KNode::SequenceValues sequences;
  KNode::MapValues maps;
  EXPECT_TRUE(KConfigManager::_GetNodeSequenceValues(path, sequences));
  EXPECT_TRUE(KConfigManager::_GetNodeMapValues(path, maps));
  EXPECT_EQ(sequences, (KNode::SequenceValues{{"seq", {"a", "b"}}}));
  EXPECT_EQ(maps, (KNode::MapValues{{"map", {{"k", "v"}}}}));

  // t1 exists and is replaced, n is new, and s1 and t2 stay because they are not named here.
  std::map<std::string, KNode*> given{{"t1", Make("t1", "replaced")}, {"n", Make("n", "task")}};
  EXPECT_TRUE(KConfigManager::_TakeNodeChildren(path, given));
  EXPECT_TRUE(given.empty());
  EXPECT_EQ(DumpAt(path), "rd.job:rdtype{only=x}[n:task{} s1:schedule{} t1:replaced{} t2:task{}]");
  std::map<std::string, KNode*> orphans{{"o", Make("o", "task")}};
  // Even when the path leads nowhere the call returns true and empties the map, so the caller has
  // no pointers left to free and cannot detect the miss from the result.
  EXPECT_TRUE(KConfigManager::_TakeNodeChildren({"rd.none"}, orphans));
  EXPECT_TRUE(orphans.empty());

  // Values and children go, while id and type remain.
  EXPECT_TRUE(KConfigManager::_ResetNode(path));
  EXPECT_EQ(DumpAt(path), "rd.job:rdtype{}") << "the reset node keeps its id and stays addressable";
  EXPECT_FALSE(KConfigManager::_ResetNode({"rd.none"}));
}

TEST(ConfigNodesMemory, AddNodesReplacesWithinOneCall) {
  // The third entry replaces the first in its place, so two nodes remain, m1 with v=2 ahead of m2.
  // The reset count below is therefore 2, not 3.
  KConfigManager::_AddNodes({{"multi.t", Make("m1", "multi.t", {{"v", "1"}})},
                             {"multi.t", Make("m2", "multi.t")},
                             {"multi.t", Make("m1", "multi.t", {{"v", "2"}})}});
  EXPECT_EQ(Ids("multi.t"), (List{"m1", "m2"}));
  EXPECT_EQ(DumpAt({"m1"}), "m1:multi.t{v=2}");
  EXPECT_EQ(KConfigManager::_ResetNodes("multi.t"), 2u);
  EXPECT_EQ(Ids("multi.t"), List{});
}

TEST_F(ConfigNodes, RecordAndRecallAType) {
  const std::string group = Group("Nodes");
  // Stored under "rrjob" with mType "job": the first names the file, the second is part of the
  // node and has to survive the round trip.
  KNode* job = Make("rr.j1", "job", {{"ka", "x"}, {"pass", "node-secret"}});
  KNode* child = Make("C1", "t", {{"kb", "p"}, {"kb", "q"}, {"kc", "z"}});
  job->AddChild("C1", child);
  Add("rrjob", job);
  Add("rrjob", Make("rr.j2", "job"));
  ASSERT_TRUE(KConfigManager::_RecordAllNodesOfType("rrjob", group));
  // Values are stored as the callers give them (callers scramble what they keep scrambled).
  EXPECT_NE(ReadFile(PathOf(group, "rrjob")).find("node-secret"), std::string::npos);

  // Empties memory first, so whatever the recall brings back can only come from the file.
  EXPECT_EQ(KConfigManager::_ResetNodes("rrjob"), 2u);
  EXPECT_TRUE(KConfigManager::_RecallAllNodesOfType("rrjob", group));
  EXPECT_EQ(Ids("rrjob"), (List{"rr.j1", "rr.j2"}));
  EXPECT_EQ(DumpAt({"rr.j1"}), "rr.j1:job{ka=x,pass=node-secret}[C1:t{kb=p,kb=q,kc=z}]");

  // Recalling again without a reset adds the nodes a second time.
  EXPECT_TRUE(KConfigManager::_RecallAllNodesOfType("rrjob", group));
  // Unlike _AddNodes, a recall does not replace nodes with the same id: 2 in memory plus 2 from
  // the file make 4. Reset the type before recalling it.
  EXPECT_EQ(Ids("rrjob"), (List{"rr.j1", "rr.j2", "rr.j1", "rr.j2"}));
  KConfigManager::_ResetNodes("rrjob");

  // A type that has no file is not an error: the call succeeds and adds nothing.
  EXPECT_TRUE(KConfigManager::_RecallAllNodesOfType("rr.nofile", group));
  EXPECT_EQ(Ids("rr.nofile"), List{});
}

TEST_F(ConfigNodes, ErasedNodesNeverComeBack) {
  const std::string group = Group("Stats");
  for (const char* id : {"e1", "e2", "e3"}) Add("erase_t", Make(id, "erase_t"));
  KConfigManager::_RecordAllNodesOfType("erase_t", group);

  // Has to remove e2 both from memory and from the recorded file. The reset and recall below check
  // the file.
  KConfigManager::_EraseNodeOfType("e2", "erase_t", group);
  EXPECT_EQ(Ids("erase_t"), (List{"e1", "e3"}));
  List ids;
  // The test never records a list under this name itself, so the ids read here were kept up to
  // date by the node calls.
  KConfigManager::_Get("erase_t", ids);
  EXPECT_EQ(ids, (List{"e1", "e3"}));
  KConfigManager::_ResetNodes("erase_t");
  KConfigManager::_RecallAllNodesOfType("erase_t", group);
  EXPECT_EQ(Ids("erase_t"), (List{"e1", "e3"}));

  KConfigManager::_EraseNodeOfType("e1", "erase_t", group);
  KConfigManager::_EraseNodeOfType("e3", "erase_t", group);
  // Once the last id is erased the name itself is gone, rather than left with an empty list.
  EXPECT_FALSE(KConfigManager::_Have("erase_t"));
  // The file stays behind as an empty sequence, so a later recall reads no nodes from it.
  EXPECT_EQ(ReadFile(PathOf(group, "erase_t")), "[]");
  KConfigManager::_RecallAllNodesOfType("erase_t", group);
  EXPECT_EQ(Ids("erase_t"), List{}) << "the last erased node stays erased";
  KYaml::Pairs keys;
  // Reads the group's pairs through KYaml instead of KConfigManager, to check that the name is
  // gone from the stored data too.
  KYaml::_Recall(keys, group);
  EXPECT_EQ(keys.count("erase_t"), 0u);

  // Erasing a whole type.
  Add("all_t", Make("a1", "all_t"));
  Add("all_t", Make("a2", "all_t"));
  KConfigManager::_RecordAllNodesOfType("all_t", group);
  // Records the id list explicitly, so that _Have turning false below shows the erase removed it
  // along with the nodes.
  KConfigManager::_Record("all_t", List{"a1", "a2"}, group);
  KConfigManager::_EraseAllNodesOfType("all_t", group);
  EXPECT_EQ(Ids("all_t"), List{});
  EXPECT_FALSE(KConfigManager::_Have("all_t"));
  KConfigManager::_RecallAllNodesOfType("all_t", group);
  EXPECT_EQ(Ids("all_t"), List{});
}
