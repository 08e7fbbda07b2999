// The report record of a tree node: the precedence of its conditional
// setters, the texts and file-type tags of its enumerations, the mapping of
// node types, its one-line text form and that form inside the node's text.
#include <gtest/gtest.h>

#include <string>

#include "zadazav/item/KSyncReportItem.h"
#include "zadazav/item/KSyncSessionItem.h"

namespace {

typedef KSyncReportItem R;

// One row: a record that holds current is offered another action through the conditional setter
// and must end up with expected.
struct ActionCase {
  R::Action current;
  R::Action offered;
  R::Action expected;
};

// For several pairs the rules make the order of the offers irrelevant. Modifying followed by
// syncing metadata stays modifying, and syncing metadata followed by modifying becomes modifying,
// so code that reports both steps need not care which comes first.
TEST(ReportItemPrecedence, TrySetItemAction) {
  const ActionCase cases[] = {
      // an unset action takes anything
      {R::REPORT_ACTION_UNINITIALIZED, R::REPORT_ACTION_SKIPPING, R::REPORT_ACTION_SKIPPING},
      {R::REPORT_ACTION_UNINITIALIZED, R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_ACTION_SYNCING_METADATA},
      {R::REPORT_ACTION_UNINITIALIZED, R::REPORT_ACTION_DELETING, R::REPORT_ACTION_DELETING},
      // creating is never replaced
      {R::REPORT_ACTION_CREATING, R::REPORT_ACTION_DELETING, R::REPORT_ACTION_CREATING},
      {R::REPORT_ACTION_CREATING, R::REPORT_ACTION_MODIFYING, R::REPORT_ACTION_CREATING},
      {R::REPORT_ACTION_CREATING, R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_ACTION_CREATING},
      // skipping never replaces a set action
      {R::REPORT_ACTION_MODIFYING, R::REPORT_ACTION_SKIPPING, R::REPORT_ACTION_MODIFYING},
      {R::REPORT_ACTION_DELETING, R::REPORT_ACTION_SKIPPING, R::REPORT_ACTION_DELETING},
      // "syncing metadata of" replaces skipping only
      {R::REPORT_ACTION_SKIPPING, R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_ACTION_SYNCING_METADATA},
      {R::REPORT_ACTION_MODIFYING, R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_ACTION_MODIFYING},
      {R::REPORT_ACTION_DELETING, R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_ACTION_DELETING},
      // otherwise the new action wins
      {R::REPORT_ACTION_SKIPPING, R::REPORT_ACTION_DELETING, R::REPORT_ACTION_DELETING},
      {R::REPORT_ACTION_MODIFYING, R::REPORT_ACTION_DELETING, R::REPORT_ACTION_DELETING},
      {R::REPORT_ACTION_SYNCING_METADATA, R::REPORT_ACTION_MODIFYING, R::REPORT_ACTION_MODIFYING},
      {R::REPORT_ACTION_MODIFYING, R::REPORT_ACTION_CREATING, R::REPORT_ACTION_CREATING},
  };
  for (const ActionCase& c : cases) {
    R record;
    // The plain setter brings the record into the row's starting state, which can also be the
    // uninitialized one.
    record.SetItemAction(c.current);
    record.TrySetItemAction(c.offered);
    // On failure the message reads "held <- offered", which identifies the row.
    EXPECT_EQ(c.expected, record.GetItemAction()) << ToKString(c.current) << " <- " << ToKString(c.offered);
    // The plain setter ignores the rules.
    record.SetItemAction(c.offered);
    // For the row with creating and deleting, the conditional setter kept creating, but the plain
    // one now stores deleting. Callers that must respect the precedence have to use the
    // conditional setter.
    EXPECT_EQ(c.offered, record.GetItemAction());
  }
}

// Once the remote item is reported missing, a later and more specific finding such as differing
// hashes must not hide it. Results only climb, from uninitialized to not synced to synced.
TEST(ReportItemPrecedence, ReasonKeepsRemoteMissingResultOnlyRises) {
  R record;
  record.TrySetItemReason(R::REPORT_REASON_SIZES_DIFFER);
  EXPECT_EQ(R::REPORT_REASON_SIZES_DIFFER, record.GetItemReason());
  // Replaces a reason that is already set, so the protection belongs to this one reason and not to
  // whichever came first.
  record.TrySetItemReason(R::REPORT_REASON_REMOTE_MISSING);
  record.TrySetItemReason(R::REPORT_REASON_HASHES_DIFFER);
  EXPECT_EQ(R::REPORT_REASON_REMOTE_MISSING, record.GetItemReason());
  // The plain setter is the way to drop a protected reason.
  record.SetItemReason(R::REPORT_REASON_HASHES_DIFFER);
  EXPECT_EQ(R::REPORT_REASON_HASHES_DIFFER, record.GetItemReason());

  record.TrySetItemResult(R::REPORT_RESULT_SYNCED);
  record.TrySetItemResult(R::REPORT_RESULT_NOT_SYNCED);
  // Neither a lower result nor the uninitialized one undoes synced.
  record.TrySetItemResult(R::REPORT_RESULT_UNINITIALIZED);
  EXPECT_EQ(R::REPORT_RESULT_SYNCED, record.GetItemResult());
  // A new record is needed because the first one already stands at synced and would ignore this
  // offer.
  R fresh;
  fresh.TrySetItemResult(R::REPORT_RESULT_NOT_SYNCED);
  EXPECT_EQ(R::REPORT_RESULT_NOT_SYNCED, fresh.GetItemResult());
  // Lowering a result takes the plain setter.
  record.SetItemResult(R::REPORT_RESULT_NOT_SYNCED);
  EXPECT_EQ(R::REPORT_RESULT_NOT_SYNCED, record.GetItemResult());
}

// Stricter than offering the same action to TrySetItemAction, which would replace skipping. Here a
// skipped item stays skipped even after its metadata has been handled.
TEST(ReportItemPrecedence, SyncedMetadataOnlyOnAnUnsetAction) {
  R unset;
  unset.SetItemSyncedMetadata();
  EXPECT_EQ(R::REPORT_ACTION_SYNCING_METADATA, unset.GetItemAction());
  R skipping;
  skipping.SetItemAction(R::REPORT_ACTION_SKIPPING);
  skipping.SetItemSyncedMetadata();
  EXPECT_EQ(R::REPORT_ACTION_SKIPPING, skipping.GetItemAction());
}

// Some texts do not follow their constant: LINK reads "shortcut" and OTHER reads "unknown". The
// texts also appear in the record's one-line form, so changing one alters that form as well.
TEST(ReportItemTexts, EveryValueAndTheEdges) {
  EXPECT_EQ("uninitialized", ToKString(R::REPORT_TYPE_UNINITIALIZED));
  EXPECT_EQ("regular file", ToKString(R::REPORT_TYPE_FILE));
  EXPECT_EQ("shortcut", ToKString(R::REPORT_TYPE_LINK));
  EXPECT_EQ("encrypted file or directory", ToKString(R::REPORT_TYPE_ENCRYPTED));
  EXPECT_EQ("FIFO", ToKString(R::REPORT_TYPE_FIFO));
  EXPECT_EQ("unknown", ToKString(R::REPORT_TYPE_OTHER));
  EXPECT_EQ("appending to", ToKString(R::REPORT_ACTION_APPENDING));
  EXPECT_EQ("syncing metadata of", ToKString(R::REPORT_ACTION_SYNCING_METADATA));
  EXPECT_EQ("move to", ToKString(R::REPORT_ACTION_MOVE_TO));
  EXPECT_EQ("file type is unsupported", ToKString(R::REPORT_REASON_UNSUPPORTED));
  EXPECT_EQ("of an unclassified reason", ToKString(R::REPORT_REASON_UNCLASSIFIED));
  EXPECT_EQ("syncing in diff-only mode", ToKString(R::REPORT_REASON_DIFF_ONLY));
  EXPECT_EQ("parent moved", ToKString(R::REPORT_REASON_PARENT_MOVED));
  EXPECT_EQ("error writing item", ToKString(R::REPORT_REASON_WRITE_ERROR));
  EXPECT_EQ("not synced", ToKString(R::REPORT_RESULT_NOT_SYNCED));
  EXPECT_EQ("synced", ToKString(R::REPORT_RESULT_SYNCED));
  // Outside the tables: empty.
  EXPECT_EQ("", ToKString(static_cast<R::Type>(12)));
  // The lookup must check the lower bound too; a negative value used as an index would read in
  // front of the table.
  EXPECT_EQ("", ToKString(static_cast<R::Action>(-1)));
  // The numbers on these lines must lie past the end of their tables. Adding an enumeration value
  // means moving the matching number up, or the check will meet a real text.
  EXPECT_EQ("", ToKString(static_cast<R::Reason>(25)));
  EXPECT_EQ("", ToKString(static_cast<R::Result>(3)));
}

TEST(ReportItemTexts, FileTypeTagsFollowTheTagOrder) {
  // The tag numbers are alphabetical, not the record's: notice 241 sends them.
  const struct {
    R::Type type;
    int tag;
  } cases[] = {
      {R::REPORT_TYPE_UNINITIALIZED, 11}, {R::REPORT_TYPE_FILE, 5},          {R::REPORT_TYPE_DIRECTORY, 2},
      {R::REPORT_TYPE_LINK, 7},           {R::REPORT_TYPE_HARDLINK, 6},      {R::REPORT_TYPE_REPARSE_POINT, 9},
      {R::REPORT_TYPE_ENCRYPTED, 3},      {R::REPORT_TYPE_BLOCK_SPECIAL, 0}, {R::REPORT_TYPE_CHAR_SPECIAL, 1},
      {R::REPORT_TYPE_FIFO, 4},           {R::REPORT_TYPE_SOCKET, 10},       {R::REPORT_TYPE_OTHER, 8},
  };
  // The twelve types use each tag from 0 to 11 exactly once. A block device gets 0, a character
  // device 1 and a directory 2, so a plain cast of the record's type cannot replace the
  // translation.
  for (const auto& c : cases) EXPECT_EQ(c.tag, static_cast<int>(ToKTranslate(c.type))) << ToKString(c.type);
}

// Five node types, among them invalid and error, end up as "unknown", so the node's type cannot be
// recovered from the record. No row gives "uninitialized", which is left to records whose type was
// never set.
TEST(ReportItemTexts, NodeTypesMapToReportTypes) {
  const struct {
    SyncItemType node;
    const char* text;
  } cases[] = {
      {SYNCITEM_TYPE_INVALID, "unknown"},        {SYNCITEM_TYPE_NOT_YET_KNOWN, "unknown"},
      {SYNCITEM_TYPE_NOT_KNOWN, "unknown"},      {SYNCITEM_TYPE_DIRECTORY, "directory"},
      {SYNCITEM_TYPE_FILE, "regular file"},      {SYNCITEM_TYPE_SYMLINK, "shortcut"},
      {SYNCITEM_TYPE_REPARSE_POINT, "reparse point"}, {SYNCITEM_TYPE_ENCRYPTED, "encrypted file or directory"},
      {SYNCITEM_TYPE_BLOCK_SPECIAL, "block device"},  {SYNCITEM_TYPE_CHAR_SPECIAL, "character device"},
      {SYNCITEM_TYPE_FIFO, "FIFO"},              {SYNCITEM_TYPE_SOCKET, "socket"},
      {SYNCITEM_TYPE_NOT_RECOGNIZED, "unknown"}, {SYNCITEM_TYPE_ERROR, "unknown"},
  };
  for (const auto& c : cases) {
    R record;
    record.SetItemType(c.node);
    // The setter takes a node type but the getter returns the report's own enumeration, hence the
    // two different text functions on this line.
    EXPECT_EQ(c.text, ToKString(record.GetItemType())) << ToString(c.node);
  }
}

// The answer follows the current reason alone. One record is reused throughout, and it stops
// counting as excluded as soon as another reason is set.
TEST(ReportItemTexts, ExcludedReasons) {
  R record;
  // Age and size limits count as exclusions just like an explicit one.
  for (R::Reason reason : {R::REPORT_REASON_EXCLUDED, R::REPORT_REASON_TOO_NEW, R::REPORT_REASON_TOO_OLD,
                           R::REPORT_REASON_TOO_SMALL, R::REPORT_REASON_TOO_LARGE}) {
    record.SetItemReason(reason);
    EXPECT_TRUE(record.GetItemWasExcluded()) << ToKString(reason);
  }
  // These items may also be left alone, but not because a filter rule hit the item itself: a
  // skipped parent, for example, is not an exclusion of the child.
  for (R::Reason reason : {R::REPORT_REASON_DELETES_DISABLED, R::REPORT_REASON_UNCHANGED,
                           R::REPORT_REASON_UNINITIALIZED, R::REPORT_REASON_PARENT_SKIPPED}) {
    record.SetItemReason(reason);
    EXPECT_FALSE(record.GetItemWasExcluded()) << ToKString(reason);
  }
}

TEST(ReportItemTextForm, AttributesInKeyOrder) {
  R record;
  // With no attributes the braces enclose two spaces, one from the opening and one from the
  // closing part.
  EXPECT_EQ("{ type=uninitialized, action=uninitialized, reason=uninitialized, result=uninitialized, "
            "attributes={  } }",
            record.ToKString());
  record.SetItemType(SYNCITEM_TYPE_FILE);
  record.SetItemAction(R::REPORT_ACTION_APPENDING);
  record.SetItemReason(R::REPORT_REASON_VALUES_DIFFER);
  record.SetItemResult(R::REPORT_RESULT_SYNCED);
  // Set in reverse order on purpose, since the text must list a before b.
  record.Set("b", "2");
  record.Set("a", "0");
  record.Set("a", "1");  // replaces
  // Removing a key that was never set does nothing, so callers need not look it up first.
  record.Remove("absent");
  // The expected text is the same form as without arguments; neither argument leaves a trace in
  // it.
  EXPECT_EQ("{ type=regular file, action=appending to, reason=values were different, result=synced, "
            "attributes={ a=1, b=2 } }",
            record.ToKString("ignored", true));
  record.Remove("a");
  // Only b is left: setting a twice made one entry, and one removal took it away.
  EXPECT_EQ(1u, record.GetAttributes().size());
}

TEST(ReportItemTextForm, ShownInTheNodeText) {
  KSyncSessionTree::SyncItemPtr node =
      KSyncSessionTree::SyncItem::_Create("dir/f", KSyncSessionTree::ZADAZAV_NOTES_OFF);
  // The record reached through the node is the node's own and not a copy, so changes made here
  // show up in its text. A new node already has one.
  node->GetReportItem()->SetItemAction(R::REPORT_ACTION_DELETING);
  // The key contains a space and is printed without quotes, so the text form is meant for reading
  // and cannot be split reliably at spaces.
  node->GetReportItem()->Set("move to", "dir/g");
  const std::string text = node->ToKString();
  const std::string expected =
      "report_item={ type=uninitialized, action=deleting, reason=uninitialized, result=uninitialized, "
      "attributes={ move to=dir/g } } }";
  // Guards the subtraction below: sizes are unsigned, so a shorter text would wrap to a huge
  // position and substr would throw.
  ASSERT_GE(text.size(), expected.size());
  // Only the end of the text is compared, which leaves the node's other fields free to change. The
  // report item must stay last, and the final brace closes the node's own text.
  EXPECT_EQ(expected, text.substr(text.size() - expected.size()));
}

}  // namespace
