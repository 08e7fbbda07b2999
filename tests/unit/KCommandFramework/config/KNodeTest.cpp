// KNode: validity, path lookup, ownership of children, deep copies, moves.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "unit/KCommandFramework/config/ConfigTestSupport.h"
#include "KCommandFramework/config/KNode.h"

using configtest::Dump;

namespace {

// The node comes from new and belongs to whoever receives it; each caller hands it to a parent,
// which deletes it. The type is set here because the constructor takes only the id.
KNode* Child(const std::string& id, const std::string& type) {
  KNode* node = new KNode(id);
  node->mType = type;
  return node;
}

// root "r" -> "a" -> "b"; plus "m" stored under the name "x".
KNode MakeTree() {
  KNode root("r");
  KNode* a = Child("a", "t");
  a->AddChild("b", Child("b", "t"));
  root.AddChild("a", a);
  // Name and id differ on purpose, so that the Find test can show that being stored under the
  // right name isn't enough.
  root.AddChild("x", Child("m", "t"));
  return root;
}

struct FindCase {
  KNode::Path path;
  bool found;
  std::string foundId;   // when found
  // Counted from the start of the path: for r, a, b, c the first three match and the iterator is
  // left on c, which gives 3.
  size_t stopsAt;        // elements consumed when not found
};

}  // namespace

TEST(NodeTree, ValidityFollowsTheId) {
  EXPECT_FALSE(KNode().IsValid());
  EXPECT_FALSE(KNode("").IsValid());
  KNode typed("");
  typed.mType = "job";
  EXPECT_FALSE(typed.IsValid());
  EXPECT_TRUE(KNode("x").IsValid());
  EXPECT_EQ(KNode().mType, KNode::_mInvalidId);
  // A valid node starts with the invalid type as well, so the type can't tell whether a node is
  // valid.
  EXPECT_EQ(KNode("x").mType, KNode::_mInvalidId);
}

// A path starts with the id of the node that is asked, so {"r"} finds the root itself and an empty
// path finds nothing.
TEST(NodeTree, FindWalksIdsFromTheNodeItself) {
  const std::vector<FindCase> cases = {
      {{}, false, "", 0},
      {{"r"}, true, "r", 0},
      {{"q"}, false, "", 0},
      {{"r", "a", "b"}, true, "b", 0},
      {{"r", "zz", "b"}, false, "", 1},     // stops on the missing name
      {{"r", "a", "b", "c"}, false, "", 3},
      {{"r", "x"}, false, "", 1},           // name and id of the child differ
  };
  KNode root = MakeTree();
  for (const FindCase& c : cases) {
    // A marker address that is never dereferenced. Unlike null, it tells an output left alone from
    // one that was reset.
    KNode* found = reinterpret_cast<KNode*>(0x1);
    KNode::Path::const_iterator cur = c.path.begin();
    // The end comes first, then the current position, which Find takes by reference and moves
    // forward as elements match.
    const bool result = root.Find(c.path.end(), cur, &found);
    // Has to stop the test on a mismatch: the branch below reads through found, which may still be
    // the marker.
    ASSERT_EQ(result, c.found) << ::testing::PrintToString(c.path);
    if (c.found) {
      EXPECT_EQ(found->mId, c.foundId);
      EXPECT_EQ(cur, c.path.end());
    } else {
      EXPECT_EQ(found, reinterpret_cast<KNode*>(0x1)) << "written on failure";
      EXPECT_EQ(static_cast<size_t>(std::distance(c.path.cbegin(), cur)), c.stopsAt);
    }
  }
}

TEST(NodeTree, ChildrenAreOwnedAndReplaced) {
  // (Destruction of the replaced nodes is checked by the sanitizer builds.)
  KNode root("r");
  root.AddChild("c", Child("c", "old"));
  KNode* replacement = Child("c", "new");
  // The same name again: the parent keeps one child under it and releases the earlier one.
  root.AddChild("c", replacement);
  ASSERT_EQ(root.mChildren.size(), 1u);
  EXPECT_EQ(root.mChildren["c"], replacement);

  KNode* taken = Child("c", "taken");
  std::map<std::string, KNode*> given{{"c", taken}, {"d", Child("d", "t")}};
  // The pointers change owner, so the given map is emptied. For the name "c", present on both
  // sides, the given node wins.
  EXPECT_TRUE(root.TakeChildren(given));
  EXPECT_TRUE(given.empty());
  EXPECT_EQ(Dump(root), "r:{}[c:taken{} d:t{}]");
  EXPECT_EQ(root.mChildren["c"], taken);

  root.mScalarValues.emplace("k", "v");
  root.mSequenceValues["s"] = {"a"};
  root.mMapValues["m"] = {{"a", "b"}};
  root.mType = "job";
  // Put straight into the map, past AddChild, because Reset has to cope with a null child.
  root.mChildren.emplace("null", nullptr);
  EXPECT_TRUE(root.Reset());
  // Id and type outlive a reset; the values and the children go.
  EXPECT_EQ(Dump(root), "r:job{}");
  EXPECT_TRUE(root.mSequenceValues.empty());
  EXPECT_TRUE(root.mMapValues.empty());

  // Destroying a node whose children include a null pointer.
  KNode* holder = new KNode("h");
  holder->AddChild("e", Child("e", "t"));
  holder->mChildren.emplace("null", nullptr);
  delete holder;
}

TEST(NodeTree, CopiesAreDeepAndIndependent) {
  KNode source = MakeTree();
  source.mScalarValues.emplace("k", "1");
  source.mSequenceValues["s"] = {"a"};
  source.mMapValues["m"] = {{"x", "y"}};
  const std::string before = Dump(source);

  KNode copy(source);
  EXPECT_EQ(Dump(copy), before);
  EXPECT_EQ(copy.mSequenceValues, source.mSequenceValues);
  EXPECT_EQ(copy.mMapValues, source.mMapValues);
  // Changes below the root of the copy: a copy that shared its children would alter the source
  // here.
  copy.mChildren["a"]->mScalarValues.emplace("changed", "yes");
  copy.AddChild("new", Child("new", "t"));
  EXPECT_EQ(Dump(source), before);
  EXPECT_NE(copy.mChildren["a"], source.mChildren["a"]);

  // The target has a child of its own, which the assignment must drop.
  KNode assigned("other");
  assigned.AddChild("gone", Child("gone", "t"));
  assigned = source;
  EXPECT_EQ(Dump(assigned), before);
  // Assigning a node to itself must keep its children; releasing them before copying would lose
  // the tree.
  assigned = assigned;
  EXPECT_EQ(Dump(assigned), before);
}

TEST(NodeTree, MovesHandTheChildrenOver) {
  KNode source = MakeTree();
  source.mScalarValues.emplace("k", "1");
  const std::string before = Dump(source);
  KNode* a = source.mChildren["a"];

  KNode moved(std::move(source));
  EXPECT_EQ(Dump(moved), before);
  EXPECT_EQ(moved.mChildren["a"], a) << "the same child, not a copy";
  // The source must let go of its children, or both destructors would delete the same nodes.
  EXPECT_TRUE(source.mChildren.empty());

  KNode target("other");
  target.AddChild("gone", Child("gone", "t"));
  target = std::move(moved);
  EXPECT_EQ(Dump(target), before);
  EXPECT_EQ(target.mChildren.count("gone"), 0u);
  EXPECT_TRUE(moved.mChildren.empty());

  // A node takes the place of its parent.
  KNode tree = MakeTree();
  KNode* b = tree.mChildren["a"]->mChildren["b"];
  // The node moved from is owned by the target. Its content has to be taken out before the
  // target's old children are deleted, or it would be read after its release. The sibling stored
  // as "x" goes with the old children.
  tree = std::move(*tree.mChildren["a"]);
  EXPECT_EQ(tree.mId, "a");
  ASSERT_EQ(tree.mChildren.size(), 1u);
  EXPECT_EQ(tree.mChildren["b"], b);

  std::vector<KNode> nodes;
  for (int i = 0; i < 20; ++i) nodes.push_back(MakeTree());
  // The first element has been through each reallocation of the growing vector, so it is the one
  // compared.
  EXPECT_EQ(Dump(nodes.front()), Dump(MakeTree()));
}

TEST(NodeTree, AddReplacesValuesOfItsKind) {
  KNode node("n");
  node.mScalarValues.emplace("old", "1");
  // Scalar values may repeat a key, and both entries are kept in order.
  KNode::ScalarValues values{{"k", "first"}, {"k", "second"}};
  EXPECT_TRUE(node.Add(values));
  EXPECT_EQ(Dump(node), "n:{k=first,k=second}");

  node.mSequenceValues["old"] = {"x"};
  // The argument's type selects the member, and its earlier content is replaced whole: "old"
  // doesn't survive.
  EXPECT_TRUE(node.Add(KNode::SequenceValues{{"s", {"a", "b"}}}));
  EXPECT_EQ(node.mSequenceValues, (KNode::SequenceValues{{"s", {"a", "b"}}}));

  node.mMapValues["old"] = {{"x", "y"}};
  EXPECT_TRUE(node.Add(KNode::MapValues{{"m", {{"a", "1"}}}}));
  EXPECT_EQ(node.mMapValues, (KNode::MapValues{{"m", {{"a", "1"}}}}));
}
