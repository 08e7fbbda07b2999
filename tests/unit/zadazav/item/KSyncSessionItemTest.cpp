// The sync tree node and its per-side copy information: links, branches,
// queues, workers, forward-only states, notes and text forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <queue>
#include <string>
#include <vector>

#include "support/DesireRecorder.h"
#include "zadazav/item/KSyncSessionItem.h"
#include "zadazav/utils/KSyncPassedReason.h"

namespace {

using testsupport::DesireRecorder;
using std::string;
// Node, pointer, state and queue types are nested in KSyncSessionTree, so the tests below reach
// them through T. The SYNCITEM_ and SYNCFILTER_ constants stand outside it.
typedef KSyncSessionTree T;
typedef T::SyncItem Item;
typedef T::SyncItemPtr ItemPtr;

// Notes are on unless a test asks otherwise, because several tests read the notes back from
// ToKString.
ItemPtr Node(const string& path, T::ItemNoteMode mode = T::ZADAZAV_NOTES_ON) { return Item::_Create(path, mode); }

// Links a new child under `parent`, as the tree builder does.
ItemPtr AddChild(const ItemPtr& parent, const string& name, const ItemPtr& prev = ItemPtr()) {
  // The slot works like the result of a map insert: `second` tells whether the name is new, and
  // `first` points at the entry for that name.
  Item::ChildSlot slot = parent->GetOrAddChildRelative(name, prev);
  // The name is already linked, so its node is returned as it is. Passing a slot whose `second` is
  // false on to GetOrAddChildAdd would trip an assertion, as LinksAndQueues shows.
  if (!slot.second) return slot.first->second;
  // The root has the empty path, so joining with a slash there would give "/d". A child "d" of the
  // root is created as "d", and a child "f" of that one as "d/f".
  ItemPtr child = Node(parent->GetPath().empty() ? name : parent->GetPath() + "/" + name);
  // The lookup made just the entry for the name. This second step puts the node into it and sets
  // the child's parent link.
  parent->GetOrAddChildAdd(slot, child);
  return child;
}

TEST(ItemTree, EnumerationNames) {
  EXPECT_EQ(T::ToString(T::ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL), "process_after_children_parallel");
  EXPECT_EQ(T::ToString(T::ZADAZAV_STATE_INVALID), "invalid");
  EXPECT_EQ(T::ToString(T::ZADAZAV_COPY_CHILDREN_MANIFEST_READ), "manifest_read");
  // The cast from a raw 3 pins the numeric value of this action as well as its text, so reordering
  // the enumeration breaks the test.
  EXPECT_EQ(T::ToString(static_cast<T::ItemAction>(3)), "delete_exclude");
  EXPECT_EQ(T::ToString(T::ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR), "not_known_error");
}

// Of the four paths just "a//b/" has to be rewritten, to "a/b", and that rewriting is reported as
// a failed desire named "canonical". The empty path is the root's and counts as canonical already.
TEST(ItemTree, CreateCanonicalPaths) {
  struct Case {
    string in, path, relative;
    bool desire;
  } cases[] = {{"a//b/", "a/b", "b", true}, {"a/b", "a/b", "b", false}, {"", "", "", false}, {"top", "top", "top", false}};
  for (const Case& c : cases) {
    // The recorder has to exist before the node, because the desire is checked while the node is
    // created. A new one for each case keeps reports from running over into the next.
    DesireRecorder desires;
    ItemPtr n = Node(c.in);
    EXPECT_EQ(n->GetPath(), c.path);
    EXPECT_EQ(n->GetRelativePath(), c.relative);
    // Type and action start as invalid, which is the value SetType and SetAction demand before
    // they accept their one setting.
    EXPECT_EQ(n->GetType(), SYNCITEM_TYPE_INVALID);
    EXPECT_EQ(n->GetAction(), T::ZADAZAV_ACTION_INVALID);
    EXPECT_EQ(n->GetState(), T::ZADAZAV_STATE_INITIAL);
    EXPECT_EQ(desires.mExpressions, c.desire ? std::vector<string>{"canonical"} : std::vector<string>{});
  }
}

TEST(ItemTree, ChildSlotsAndLinks) {
  ItemPtr root = Node("");
  ItemPtr a = AddChild(root, "a");
  ItemPtr b = AddChild(root, "b", a);
  EXPECT_EQ(a->GetParent(), root);
  EXPECT_EQ(b->GetPath(), "b");

  // A name that exists gives back its entry, here with `b` as the previous sibling although `b`
  // sorts after "a".
  Item::ChildSlot again = root->GetOrAddChildRelative("a", b);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first->second, a);

  {
    DesireRecorder desires;
    // A trailing slash is tolerated: the desire fails and is recorded, the slash is cut off, and
    // the entry is made under "x". A slash inside the name is fatal instead.
    Item::ChildSlot slot = root->GetOrAddChildRelative("x/", b);
    EXPECT_TRUE(slot.second);
    EXPECT_EQ(slot.first->first, "x");
    EXPECT_EQ(desires.mExpressions, std::vector<string>{"nameArg[nameArg.length() - 1] != '/'"});
    // Fills the entry that the lookup has just made, so that no child without a node is left in
    // the map.
    root->GetOrAddChildAdd(slot, Node("x"));
  }

  std::vector<string> names;
  for (auto it = root->GetChildrenBegin(); it != root->GetChildrenEnd(); ++it) names.push_back(it->first);
  EXPECT_EQ(names, (std::vector<string>{"a", "b", "x"}));
  // The walk goes to the first child until a node has none. "a" is first and has no children, so
  // it is the answer itself.
  EXPECT_EQ(root->GetLeftmostDescendant(), a);

  ItemPtr lonely = Node("q");
  EXPECT_FALSE(lonely->GetParent());
  // A node without a parent reports 3, as the root does at the end of Branches, whatever is known
  // about its children.
  EXPECT_EQ(lonely->GetBranch(), 3);
  // With no children to go down to, a node is its own leftmost descendant.
  EXPECT_EQ(lonely->GetLeftmostDescendant(), lonely);

  // Removal erases the map entry and clears the child's parent link. The node itself lives on
  // through the local pointer, which lets it be linked again below.
  root->RemoveChild(a);
  EXPECT_FALSE(a->GetParent());
  EXPECT_EQ(root->GetChildrenBegin()->first, "b");
  // An unlinked node can be linked again.
  root->GetOrAddChildAdd(root->GetOrAddChildRelative("a", ItemPtr()), a);
  EXPECT_EQ(a->GetParent(), root);
}

TEST(ItemTree, ChildrenHeldElsewhereOutliveTheirParent) {
  // A tree dropped while a worker still holds a node: the node is no longer
  // linked, and can be linked under a new parent.
  ItemPtr root = Node("");
  ItemPtr dir = AddChild(root, "d");
  ItemPtr held = AddChild(dir, "f");
  ItemPtr sibling = AddChild(dir, "g", held);
  // Once these two pointers are gone, "d" and "g" are held by the tree alone, while "f" is still
  // held by `held`.
  dir.reset();
  sibling.reset();
  // Dropping the root destroys "d" as well. On the way down the parent link of "f" must be
  // cleared, or GetParentPointer would return the address of a destroyed node.
  root.reset();
  EXPECT_FALSE(held->GetParent());
  EXPECT_EQ(held->GetParentPointer(), nullptr);
  // The search through the ancestors has to cope with a node that has lost them: it finds none and
  // answers false.
  EXPECT_FALSE(held->GetSlaveAncestorNotKnown());
  EXPECT_EQ(held->GetBranch(), 3);
  ItemPtr other = Node("d");
  // The path "d/f" that the node got when it was created fits the new parent "d", so it can be
  // linked under the same name.
  other->GetOrAddChildAdd(other->GetOrAddChildRelative("f", ItemPtr()), held);
  EXPECT_EQ(held->GetParent(), other);
}

TEST(ItemTree, RemovingTheLastReferenceThroughTheMapEntry) {
  ItemPtr root = Node("");
  // The returned pointer is dropped on purpose, which leaves the map entry as the one owner of the
  // node.
  AddChild(root, "only");
  // The caller hands in the map's own pointer: the node must outlive the erase.
  root->RemoveChild(root->GetChildrenBegin()->second);
  EXPECT_TRUE(root->GetEmpty());
}

// Both bits depend on the node's place among its siblings and on its parent having the same bit.
// LEFTMOST also needs the parent's master children to be determined and its slave state to have
// left initial, while RIGHTMOST needs neither.
TEST(ItemTree, Branches) {
  ItemPtr root = Node("");
  ItemPtr a = AddChild(root, "a");
  ItemPtr b = AddChild(root, "b", a);
  ItemPtr only = AddChild(a, "only");
  // Before the root's master children are determined and its slave state known, nobody is leftmost.
  EXPECT_EQ(a->GetBranch(), 0);
  // "b" is the last child of a root that is itself rightmost, so it has its bit before anything is
  // known about the root.
  EXPECT_EQ(b->GetBranch(), T::ZADAZAV_BRANCH_RIGHTMOST);
  // This meets one of the two conditions for LEFTMOST. The slave state is still initial, so "a"
  // must stay at 0.
  root->SetMasterChildrenState(T::ZADAZAV_COPY_CHILDREN_KNOWN, "");
  EXPECT_EQ(a->GetBranch(), 0) << "slave state still initial";
  root->SetSlaveInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), "");
  EXPECT_EQ(a->GetBranch(), T::ZADAZAV_BRANCH_LEFTMOST);
  EXPECT_EQ(b->GetBranch(), T::ZADAZAV_BRANCH_RIGHTMOST);
  // An only child keeps what its parent has: "a" is not determined, so no LEFTMOST.
  EXPECT_EQ(only->GetBranch(), 0);
  // not_known counts as determined too: what matters is that the question about the children has
  // been settled, not that the answer was good. In the same way does_not_exist is enough as a
  // slave state in the next line.
  a->SetMasterChildrenState(T::ZADAZAV_COPY_CHILDREN_NOT_KNOWN, "");
  a->SetSlaveInfo(T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), "");
  EXPECT_EQ(only->GetBranch(), T::ZADAZAV_BRANCH_LEFTMOST);
  // Without "b", "a" is the last child as well as the first. It gains RIGHTMOST and passes it on
  // to its only child, with no call made on that child.
  root->RemoveChild(b);
  EXPECT_EQ(only->GetBranch(), T::ZADAZAV_BRANCH_LEFTMOST | T::ZADAZAV_BRANCH_RIGHTMOST);
  EXPECT_EQ(root->GetBranch(), 3);
}

// The answer comes from the nodes above: it is true when an ancestor has the slave state not_known
// or the slave children state not_known.
TEST(ItemTree, SlaveAncestorNotKnown) {
  ItemPtr root = Node("");
  ItemPtr dir = AddChild(root, "d");
  ItemPtr leaf = AddChild(dir, "f");
  // Slave states that are still initial do not count as not known.
  EXPECT_FALSE(leaf->GetSlaveAncestorNotKnown());
  root->SetSlaveInfo(T::ZADAZAV_COPY_STATE_NOT_KNOWN, SyncObjectInfo::Ptr(), "");
  EXPECT_TRUE(leaf->GetSlaveAncestorNotKnown());

  // A second tree is needed because the first root would already make the answer true, whatever
  // its directory says.
  ItemPtr root2 = Node("");
  ItemPtr dir2 = AddChild(root2, "d");
  ItemPtr leaf2 = AddChild(dir2, "f");
  dir2->SetSlaveChildrenState(T::ZADAZAV_COPY_CHILDREN_NOT_KNOWN, "");
  EXPECT_TRUE(leaf2->GetSlaveAncestorNotKnown());
  // A node's own slave children state is left out of its own answer. "d" is marked and its leaf
  // answers true, but "d" has nothing marked above it.
  EXPECT_FALSE(dir2->GetSlaveAncestorNotKnown());
}

// Children are complete when the node has reached a late enough state and has no child linked. The
// subtree is complete when, in addition, the node's state is complete.
TEST(ItemTree, CompletionQuestions) {
  ItemPtr root = Node("");
  ItemPtr a = AddChild(root, "a");
  a->SetState(T::ZADAZAV_STATE_CHILDREN_AND_SELF_DISCOVERED, "");
  // A leaf has no children to wait for, so the state alone decides here.
  EXPECT_TRUE(a->GetChildrenComplete());
  EXPECT_FALSE(a->GetSubtreeComplete());
  a->SetState(T::ZADAZAV_STATE_COMPLETE, "");
  EXPECT_TRUE(a->GetSubtreeComplete());
  root->SetState(T::ZADAZAV_STATE_COMPLETE, "");
  EXPECT_FALSE(root->GetChildrenComplete()) << "a child is left";
  // Removing a finished child is what lets its parent count as complete; the complete state of "a"
  // was not enough while it was still linked.
  root->RemoveChild(a);
  EXPECT_TRUE(root->GetSubtreeComplete());
}

TEST(ItemTree, WorkQueueServesManifestPathOrder) {
  T::KSyncItemQueue queue;
  ItemPtr root = Node(""), b = Node("b"), az = Node("a/z"), a = Node("a");
  // The arrival order differs from the expected order, so a plain first-in, first-out queue would
  // fail.
  for (const ItemPtr& n : {root, b, a, az}) n->Enqueue(&queue);
  // The node remembers which queue it is in, which is why Dequeue takes no argument and why a
  // second Enqueue is refused.
  EXPECT_EQ(b->GetQueue(), &queue);
  std::vector<string> order;
  while (!queue.empty()) {
    // The pointer is copied because Dequeue pops the queue's own reference and the node is still
    // asked for its queue afterwards.
    ItemPtr top = queue.top();
    order.push_back(top->GetPath());
    // Dequeue accepts just the node at the top of its queue, so reading the top and dequeuing it
    // belong together.
    top->Dequeue();
    EXPECT_FALSE(top->GetQueue());
  }
  // A directory comes after its descendants; the root comes last.
  EXPECT_EQ(order, (std::vector<string>{"a/z", "a", "b", ""}));

  // Dequeue pops even when the queue held the node's last reference.
  Node("gone")->Enqueue(&queue);
  queue.top()->Dequeue();
  EXPECT_TRUE(queue.empty());
}

TEST(ItemTree, WorkQueueOrderUnderAnyMixOfArrivals) {
  // Arrivals in order, out of order and interleaved with service: the queue
  // always serves the first node in manifest path order, as a plain priority
  // queue over the same order does.
  std::vector<ItemPtr> nodes;
  // This gives 6 * 41 + 1 = 247 nodes. Each directory is pushed before its files although it sorts
  // after them, so even the ascending order arrives partly out of order. File numbers run from 100
  // to 139 to keep one width, which makes text order and number order agree.
  for (int d = 0; d < 6; ++d) {
    nodes.push_back(Node("d" + std::to_string(d)));
    for (int f = 0; f < 40; ++f) nodes.push_back(Node("d" + std::to_string(d) + "/f" + std::to_string(100 + f)));
  }
  nodes.push_back(Node(""));
  struct Case {
    const char* name;
    std::vector<size_t> order;  // indexes into nodes, in arrival order
    size_t serveEvery;          // one node is served after this many arrivals
    size_t backEvery;           // the last served node comes back after this many arrivals
  };
  std::vector<size_t> ascending, descending, zigzag;
  for (size_t i = 0; i < nodes.size(); ++i) ascending.push_back(i);
  descending.assign(ascending.rbegin(), ascending.rend());
  // Takes nodes from both ends in turn: with 247 nodes the indexes run 0, 246, 1, 245 and so on,
  // meeting in the middle.
  for (size_t i = 0; i < nodes.size(); ++i) zigzag.push_back(i % 2 ? nodes.size() - 1 - i / 2 : i / 2);
  // A serveEvery of 0 holds back all service until the last arrival. It also switches off the
  // coming back of served nodes, so backEvery has no effect in those two cases.
  const std::vector<Case> cases = {
      {"ascending, served at the end", ascending, 0, 7},
      {"ascending, served as they come", ascending, 1, 7},
      {"ascending, each served node back at once", ascending, 1, 1},
      {"descending", descending, 3, 7},
      {"descending, served nodes back often", descending, 2, 3},
      {"zigzag", zigzag, 2, 7},
      {"zigzag, served at the end", zigzag, 0, 7},
  };
  for (const Case& c : cases) {
    T::KSyncItemQueue queue;
    // The model uses the comparator of the real queue, so a difference in results comes from how
    // the queue stores and picks nodes, not from the order itself.
    std::priority_queue<ItemPtr, std::vector<ItemPtr>, T::KSyncItemPriorityQueueLess> model;
    std::vector<string> served, expected;
    // Serves one node from each queue. The sizes are compared first because top and pop on an
    // empty priority queue are undefined; on a mismatch the assertion leaves just this lambda.
    auto serveOne = [&] {
      ASSERT_EQ(queue.size(), model.size());
      expected.push_back(model.top()->GetPath());
      model.pop();
      ItemPtr top = queue.top();
      served.push_back(top->GetPath());
      top->Dequeue();
    };
    for (size_t i = 0; i < c.order.size(); ++i) {
      // All cases share these nodes, and Enqueue refuses a node that is in a queue. That works
      // because each case drains its queue before the next one begins.
      nodes[c.order[i]]->Enqueue(&queue);
      model.push(nodes[c.order[i]]);
      // Zero is a multiple of any interval, so the first service follows the very first arrival.
      // With serveEvery 3 the next ones follow the arrivals with i = 3, 6 and so on.
      if (c.serveEvery && i % c.serveEvery == 0) serveOne();
      // a served node comes back, as one does after its step
      if (c.serveEvery && i % c.backEvery == 0 && !served.empty()) {
        // Just the paths of served nodes are kept, so a new node with the same path comes back. It
        // goes into both queues to keep them in step.
        const ItemPtr again = Node(served.back());
        again->Enqueue(&queue);
        model.push(again);
      }
    }
    while (!queue.empty()) serveOne();
    EXPECT_TRUE(model.empty()) << c.name;
    EXPECT_EQ(served, expected) << c.name;
  }
}

TEST(ItemTree, NotesKeepTheirOrderAndTextAcrossBlocks) {
  // Notes of every size, with reasons passed on and plain texts, read back
  // in the order taken, also when one note is larger than a block.
  ItemPtr n = Node("p");
  // The hash can be set once the master side has an information, so this must come first. Its own
  // note becomes the first one in the expected text.
  n->SetMasterInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), "");
  string expected = "{ master_state = exists }";
  // The reasons go from empty to 5000 characters, and "r, " appears twice so that a reason also
  // recurs. Five reasons against a cycle of four kinds of step make the pairing repeat after 20
  // notes, so the 60 notes cover it three times.
  const std::vector<string> reasons = {"", "r, ", string(300, 'x') + ", ", string(5000, 'y') + ", ", "r, "};
  for (int i = 0; i < 60; ++i) {
    const string& reason = reasons[static_cast<size_t>(i) % reasons.size()];
    string note;
    // Every fourth note is taken directly as text, beginning with i = 3, and uses no reason. The
    // others come from a setter that puts the reason in front of its own text: i = 1 gives "r,
    // master_hash = h1".
    if (i % 4 == 3) {
      note = "direct " + std::to_string(i);
      n->Note(note);
    } else {
      n->SetMasterHash("h" + std::to_string(i), reason);
      note = reason + "master_hash = h" + std::to_string(i);
    }
    expected += ", { " + note + " }";
  }
  const string text = n->ToKString();
  // 8 is the length of "notes={ ", so `from` points at the brace that opens the first note.
  const size_t from = text.find("notes={ ") + 8;
  const size_t to = text.find(" }, active=");
  ASSERT_NE(to, string::npos);
  EXPECT_EQ(text.substr(from, to - from), expected);
}

// _Interned returns null once the table takes no more texts, and the loop stops there, so the
// bound itself is not written down here; 100000 just limits the attempts. The child's exit code
// carries the verdict, and the pattern checks the two flags it printed.
TEST(ItemTreeDeathTest, NotesKeepReasonsPastTheInternedBound) {
  // Once the process has interned as many reason texts as it keeps, a note
  // holds its reason's text itself; it reads back the same.  Filling the
  // process's table is done in a child process, apart from the other tests.
  EXPECT_EXIT(
      {
        bool full = false;
        for (int i = 0; i < 100000 && !full; ++i)
          full = !KSyncPassedReason::_Interned("filler reason " + std::to_string(i));
        const string reason = "a reason never interned, ";
        ItemPtr n = Node("p");
        n->SetState(T::ZADAZAV_STATE_WAIT_READ_MANIFEST, reason);
        n->SetMasterInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), "");
        n->SetMasterHash("h", reason);
        n->SetType(SYNCITEM_TYPE_FILE, "");
        n->Note("");
        const string text = n->ToKString();
        const bool same = text.find("notes={ { a reason never interned, state = wait_read_manifest }, "
                                    "{ master_state = exists }, { a reason never interned, master_hash = h }, "
                                    "{ type = file }, {  } }") != string::npos;
        std::fprintf(stderr, "full=%d interned=%d %s\n", full, KSyncPassedReason::_Interned(reason) != nullptr,
                     text.c_str());
        std::exit(full && !KSyncPassedReason::_Interned(reason) && same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "full=1 interned=0");
}

TEST(ItemTree, ActiveWorkers) {
  ItemPtr n = Node("n");
  // More than one worker at a time is allowed from this state on. In an earlier state the second
  // IncActive would trip an assertion, as WorkersAndSides shows.
  n->SetState(T::ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL, "");
  n->IncActive();
  n->IncActive();
  EXPECT_EQ(n->GetActive(), 2);
  n->DecActive();
  n->DecActive();
  EXPECT_EQ(n->GetActive(), 0);
}

TEST(ItemTree, NotesAndText) {
  ItemPtr n = Node("p");
  // A fresh node prints its whole layout: a side without an information has no info part, and a
  // report item that was not asked for prints as NULL.
  EXPECT_EQ(n->ToKString(),
            "{ path=p, type=invalid, action=invalid, master={ self_state=initial, children_state=initial, "
            "children_count=0 }, slave={ self_state=initial, children_state=initial, children_count=0 }, "
            "state=initial, notes={  }, active=0, report_item=NULL }");
  // The reason goes in front of the note's text exactly as given, separator included: "r, " yields
  // "r, state = wait_read_manifest", and "x " below yields "x action = sync".
  n->SetState(T::ZADAZAV_STATE_WAIT_READ_MANIFEST, "r, ");
  n->SetState(T::ZADAZAV_STATE_WAIT_READ_MANIFEST, "again, ");  // same state: accepted, noted
  n->SetType(SYNCITEM_TYPE_FILE, "");
  n->SetAction(T::ZADAZAV_ACTION_SYNC, "x ");
  n->SetMasterInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), "");
  n->SetMasterHash("h1", "");
  // The first request creates the report item, which is why the text below shows its fields where
  // NULL stood before. Later requests return the same item.
  n->GetReportItem();
  EXPECT_EQ(n->GetReportItem(), n->GetReportItem());
  // The null information passed above still produced one: it has the node's path "p" and an
  // invalid type, and it received the hash.
  EXPECT_EQ(n->ToKString(),
            "{ path=p, type=file, action=sync, master={ self_state=exists, info={ type=invalid, path=p, "
            "props={ hash=h1 } }, children_state=initial, children_count=0 }, slave={ self_state=initial, "
            "children_state=initial, children_count=0 }, state=wait_read_manifest, notes={ { r, state = "
            "wait_read_manifest }, { again, state = wait_read_manifest }, { type = file }, { x action = sync }, "
            "{ master_state = exists }, { master_hash = h1 } }, active=0, report_item={ type=uninitialized, "
            "action=uninitialized, reason=uninitialized, result=uninitialized, attributes={  } } }");

  // With notes off the setters do their work but leave no note, and neither does a direct Note
  // call.
  ItemPtr quiet = Node("q", T::ZADAZAV_NOTES_OFF);
  quiet->SetState(T::ZADAZAV_STATE_COMPLETE, "r, ");
  quiet->SetSlaveInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), "");
  quiet->SetSlaveDataInconsistent("");
  quiet->Note("direct");
  EXPECT_NE(quiet->ToKString().find("notes={  }"), string::npos);
}

TEST(ItemTree, SideStates) {
  ItemPtr n = Node("a/b");
  EXPECT_FALSE(n->GetHasSlaveInfo());
  // The getters can be used before a side has an information: they answer invalid instead of
  // failing.
  EXPECT_EQ(n->GetSlaveType(), SYNCITEM_TYPE_INVALID);
  EXPECT_EQ(n->GetSlaveDataState(), SYNCITEM_STATE_INVALID);
  EXPECT_EQ(n->GetMasterMetaState(), SYNCITEM_STATE_INVALID);
  EXPECT_FALSE(n->GetMasterChildrenDetermined());

  // A null information with a state that exists makes the node create an empty one with its own
  // path. That changes the data state from invalid to normal, while the type stays invalid.
  n->SetSlaveInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), "");
  ASSERT_TRUE(n->GetHasSlaveInfo());
  EXPECT_EQ(n->GetSlaveInfo()->GetPath(), "a/b");
  EXPECT_EQ(n->GetSlaveType(), SYNCITEM_TYPE_INVALID);
  EXPECT_EQ(n->GetSlaveDataState(), SYNCITEM_STATE_NORMAL);

  // The read-only overload stores a deep copy.
  SyncObjectInfo source(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "a/b", SyncObjectProperties::_GetDefault());
  n->SetSlaveInfo(T::ZADAZAV_COPY_STATE_WITH_PROPERTIES, source, "");
  n->SetSlaveHash("s1", "");
  EXPECT_EQ(n->GetSlaveType(), SYNCITEM_TYPE_FILE);
  // The hash was set on the stored copy, so the caller's object must still have none.
  EXPECT_EQ(source.GetProperties()->GetHash(), "");
  // The slave may always go back to does_not_exist.
  n->SetSlaveInfo(T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), "");
  // The side had already reached with_properties, so this is a step back. The slave permits it;
  // for the master the same step is fatal, as WorkersAndSides shows.
  EXPECT_EQ(n->GetSlaveState(), T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);

  // The master may go to does_not_exist from not_yet_known.
  n->SetMasterInfo(T::ZADAZAV_COPY_STATE_NOT_YET_KNOWN, SyncObjectInfo::Ptr(), "");
  n->SetMasterInfo(T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), "");
  EXPECT_EQ(n->GetMasterState(), T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
}

// The record is tested without a node here, so the path for an empty information has to be passed
// in with each state.
TEST(ItemCopyInfo, ForwardOnlyRecord) {
  T::ItemCopyInfo info;
  EXPECT_FALSE(info.GetHasInfo());
  EXPECT_EQ(info.GetDataState(), SYNCITEM_STATE_INVALID);
  EXPECT_EQ(info.GetMetaState(), SYNCITEM_STATE_INVALID);
  EXPECT_FALSE(info.GetChildrenDetermined());
  EXPECT_EQ(info.ToKString(), "{ self_state=initial, children_state=initial, children_count=0 }");

  info.SetState(T::ZADAZAV_COPY_STATE_EXISTS, "a/b", SyncObjectInfo::Ptr());
  ASSERT_TRUE(info.GetHasInfo());
  EXPECT_EQ(info.GetInfo()->GetPath(), "a/b");
  EXPECT_EQ(info.GetInfo()->GetType(), SYNCITEM_TYPE_INVALID);

  info.SetState(T::ZADAZAV_COPY_STATE_WITH_PROPERTIES, "a/b", SyncObjectInfo::Ptr());
  // does_not_exist is the one exception to the record's forward rule. The stricter rule for the
  // master is checked by the node's setter, not here.
  info.SetState(T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, "a/b", SyncObjectInfo::Ptr());
  EXPECT_EQ(info.GetState(), T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);

  info.SetChildrenState(T::ZADAZAV_COPY_CHILDREN_DETERMINING);
  info.SetChildrenState(T::ZADAZAV_COPY_CHILDREN_KNOWN);
  // Setting the state it already has is accepted, because the rule asks for a state that is not
  // lower, not for a higher one.
  info.SetChildrenState(T::ZADAZAV_COPY_CHILDREN_KNOWN);
  EXPECT_TRUE(info.GetChildrenDetermined());
  EXPECT_EQ(info.IncrementChildrenCount(), 1u);
  // Both counting calls return the new count. Taking one off is possible here because the children
  // state has left initial.
  EXPECT_EQ(info.DecrementChildrenCount(), 0u);

  // Inconsistent data on an information without properties gives it zeroed ones.
  T::ItemCopyInfo bare;
  bare.SetState(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "f"));
  EXPECT_FALSE(bare.GetInfo()->GetProperties());
  // The data state is stored in the properties, so properties have to be made first when the
  // information has none.
  bare.SetDataInconsistent();
  ASSERT_TRUE(bare.GetInfo()->GetProperties());
  EXPECT_EQ(bare.GetDataState(), SYNCITEM_STATE_INCONSISTENT);
  EXPECT_EQ(bare.GetInfo()->GetProperties()->GetUser(), 0u);
  bare.SetMetaInconsistent();
  EXPECT_EQ(bare.GetMetaState(), SYNCITEM_STATE_INCONSISTENT);
  bare.SetDataConsistent();
  EXPECT_EQ(bare.GetDataState(), SYNCITEM_STATE_NORMAL);
}

// ---------------------------------------------------------------- broken invariants

TEST(ItemTreeDeathTest, StateNeverGoesBack) {
  ItemPtr n = Node("n");
  n->SetState(T::ZADAZAV_STATE_WITH_META, "r, ");
  // The statement runs in a child process, so `n` keeps its state here. The pattern pins the file
  // and the function as well as the failed condition.
  EXPECT_DEATH(n->SetState(T::ZADAZAV_STATE_WAIT_READ_MANIFEST, "r, "),
               "KSyncSessionItem\\.cpp:[0-9]+: SetState: Assertion `state >= mState' failed\\.");
}

TEST(ItemTreeDeathTest, SetOnceValues) {
  ItemPtr n = Node("n");
  n->SetAction(T::ZADAZAV_ACTION_SKIP, "");
  n->SetType(SYNCITEM_TYPE_FILE, "");
  EXPECT_TRUE(n->GetActionIsSkip());
  EXPECT_DEATH(n->SetAction(T::ZADAZAV_ACTION_SYNC, ""), "Assertion `mAction == ZADAZAV_ACTION_INVALID' failed");
  // The same type again is refused too: type and action are set once, while SetState accepts a
  // repeated value.
  EXPECT_DEATH(n->SetType(SYNCITEM_TYPE_FILE, ""), "Assertion `mType == SYNCITEM_TYPE_INVALID' failed");
}

TEST(ItemTreeDeathTest, LinksAndQueues) {
  ItemPtr root = Node("");
  ItemPtr a = AddChild(root, "a");
  EXPECT_DEATH(root->GetOrAddChildRelative("x/y", ItemPtr()), "Assertion `name.find\\('/'\\) == kstring::npos' failed");
  EXPECT_DEATH(root->GetOrAddChildRelative("", ItemPtr()), "Assertion `nameArg.length\\(\\)' failed");
  // "a" is linked already, so the lookup returns a slot with `second` false, and adding a node to
  // that slot is what fails.
  EXPECT_DEATH(root->GetOrAddChildAdd(root->GetOrAddChildRelative("a", ItemPtr()), Node("a")),
               "Assertion `result.second' failed");
  T::KSyncItemQueue queue;
  ItemPtr b = AddChild(root, "b", a);
  // "a" comes before "b" in the queue's order and is therefore at the top. The checks below rely
  // on that: "b" is in the queue but may not leave it yet.
  a->Enqueue(&queue);
  b->Enqueue(&queue);
  // A child that is still queued may not be unlinked; it has to be dequeued first.
  EXPECT_DEATH(root->RemoveChild(a), "Assertion `!child->mQueue' failed");
  EXPECT_DEATH(b->Dequeue(), "Assertion `queue->top\\(\\).get\\(\\) == this' failed");
  EXPECT_DEATH(a->Enqueue(&queue), "Assertion `!mQueue' failed");
  // The root was never put into a queue, so there is none for it to leave.
  EXPECT_DEATH(root->Dequeue(), "Assertion `queue' failed");
}

TEST(ItemTreeDeathTest, WorkersAndSides) {
  ItemPtr n = Node("n");
  // This state lies before the parallel one, so a single worker is the limit: the first IncActive
  // passes and the second is refused.
  n->SetState(T::ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD, "");
  n->IncActive();
  EXPECT_DEATH(n->IncActive(), "Assertion `!mActive \\|\\| mState >= ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL'");
  // The refused IncActive happened in a child process, so the count here is still 1 and this
  // brings it back to 0.
  n->DecActive();
  EXPECT_DEATH(n->DecActive(), "Assertion `mActive > 0' failed");
  EXPECT_DEATH(n->SetMasterHash("h", ""), "Assertion `mMaster.GetHasInfo\\(\\)' failed");

  n->SetMasterInfo(T::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SyncObjectInfo::Ptr(), "");
  EXPECT_DEATH(n->SetMasterInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), ""),
               "Assertion `state >= mMaster.GetState\\(\\)' failed");
  // For the master, does_not_exist is held to the forward rule as well: it cannot follow
  // with_properties.
  EXPECT_DEATH(n->SetMasterInfo(T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), ""),
               "Assertion `state >= mMaster.GetState\\(\\)' failed");

  T::ItemCopyInfo info;
  EXPECT_DEATH(info.DecrementChildrenCount(), "Assertion `mChildrenState != ZADAZAV_COPY_CHILDREN_INITIAL' failed");
  // Counting up is allowed while the state is initial. The count is now 1, so the next failure
  // comes from the state and not from an empty count.
  info.IncrementChildrenCount();
  EXPECT_DEATH(info.DecrementChildrenCount(), "Assertion `mChildrenState != ZADAZAV_COPY_CHILDREN_INITIAL' failed");
  // With the state known, the count may go from 1 to 0, and the step after that fails on the count
  // itself.
  info.SetChildrenState(T::ZADAZAV_COPY_CHILDREN_KNOWN);
  info.DecrementChildrenCount();
  EXPECT_DEATH(info.DecrementChildrenCount(), "Assertion `mChildrenCount > 0' failed");
  EXPECT_DEATH(info.SetChildrenState(T::ZADAZAV_COPY_CHILDREN_NOT_KNOWN), "Assertion `state >= mChildrenState' failed");
  EXPECT_DEATH(info.SetDataConsistent(), "Assertion `mSelfInfo' failed");
  // This information has no properties. Setting a hash or consistent data therefore fails now on
  // the missing properties, where it failed before on the missing information.
  info.SetState(T::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SyncObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "f"));
  EXPECT_DEATH(info.SetState(T::ZADAZAV_COPY_STATE_EXISTS, "f", SyncObjectInfo::Ptr()),
               "Assertion `state >= mSelfState \\|\\| state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST' failed");
  EXPECT_DEATH(info.SetDataConsistent(), "Assertion `mSelfInfo->GetProperties\\(\\)' failed");
  EXPECT_DEATH(info.SetHash("h"), "Assertion `props' failed");
}

TEST(ItemTreeDeathTest, MasterDoesNotExistNeedsAKnownSlave) {
  ItemPtr n = Node("n");
  // Setting initial again changes nothing but shows that the failure below comes from
  // does_not_exist, not from a setter that refuses all calls.
  n->SetMasterInfo(T::ZADAZAV_COPY_STATE_INITIAL, SyncObjectInfo::Ptr(), "");
  // Master initial, slave initial: the master may not be set to does_not_exist.
  EXPECT_DEATH(n->SetMasterInfo(T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), ""),
               "Assertion `state != ZADAZAV_COPY_STATE_DOES_NOT_EXIST \\|\\| GetMasterState\\(\\) == ");
  // Once the slave state is known the same call on the master passes, although the master itself
  // is still initial.
  n->SetSlaveInfo(T::ZADAZAV_COPY_STATE_EXISTS, SyncObjectInfo::Ptr(), "");
  n->SetMasterInfo(T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), "");
  EXPECT_EQ(n->GetMasterState(), T::ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
}

TEST(ItemTreeDeathTest, KnownChildrenNeverBecomeNotKnown) {
  T::ItemCopyInfo info;
  info.SetChildrenState(T::ZADAZAV_COPY_CHILDREN_KNOWN);
  // not_known (2) is below known (4), so the forward rule already refuses it.
  EXPECT_DEATH(info.SetChildrenState(T::ZADAZAV_COPY_CHILDREN_NOT_KNOWN), "Assertion `state >= mChildrenState' failed");
}

}  // namespace
