// The report record of one sync tree node: what kind of object the node is,
// what the engine did or decided to do with it, why, whether it ended up
// synced, and a few free-form text attributes (where a hash came from, move
// partners, transfer efficiency ...).
//
// The decision rules, the session, the per-item steps and the copy engine
// fill it while the node is processed; the item reporter turns it into one
// notice once the node's action step has ended.  Its one-line text form is
// part of the tree node's debug text ("report_item=").
//
// Contract: the conditional setters (TrySet*) obey fixed precedence rules so
// that later, weaker findings do not overwrite earlier, stronger ones; the
// plain setters overwrite.  The enumeration texts are part of the output
// (notices, logs) and read as sentence fragments.
//
// Threading: no lock of its own; the users of one node serialise access
// (the work lock, or the node's step having ended).  Holds no secrets.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "KCommandFramework/events/KEventTypes.h"
#include "zadazav/item/KSyncItemType.h"

class KSyncReportItem {
 public:
  enum Type : int32_t {
    REPORT_TYPE_UNINITIALIZED = 0,
    REPORT_TYPE_FILE = 1,
    REPORT_TYPE_DIRECTORY = 2,
    REPORT_TYPE_LINK = 3,
    REPORT_TYPE_HARDLINK = 4,
    REPORT_TYPE_REPARSE_POINT = 5,
    REPORT_TYPE_ENCRYPTED = 6,
    REPORT_TYPE_BLOCK_SPECIAL = 7,
    REPORT_TYPE_CHAR_SPECIAL = 8,
    REPORT_TYPE_FIFO = 9,
    REPORT_TYPE_SOCKET = 10,
    REPORT_TYPE_OTHER = 11,
  };

  enum Action : int32_t {
    REPORT_ACTION_UNINITIALIZED = 0,
    REPORT_ACTION_CREATING = 1,
    REPORT_ACTION_MODIFYING = 2,
    REPORT_ACTION_APPENDING = 3,
    REPORT_ACTION_SKIPPING = 4,
    REPORT_ACTION_DELETING = 5,
    REPORT_ACTION_SYNCING_METADATA = 6,
    REPORT_ACTION_MOVE_FROM = 7,
    REPORT_ACTION_MOVE_TO = 8,
  };

  enum Reason : int32_t {
    REPORT_REASON_UNINITIALIZED = 0,
    REPORT_REASON_UNSUPPORTED = 1,
    REPORT_REASON_TYPES_DIFFER = 2,
    REPORT_REASON_VALUES_DIFFER = 3,
    REPORT_REASON_REMOTE_MISSING = 4,
    REPORT_REASON_SIZES_DIFFER = 5,
    REPORT_REASON_HASHES_DIFFER = 6,
    REPORT_REASON_CHANGE_LIST_NOT_EMPTY = 7,
    REPORT_REASON_SLAVE_FILTER_INCOMPATIBLE = 8,
    REPORT_REASON_CHILDREN_DIFFER = 9,
    REPORT_REASON_UNCLASSIFIED = 10,
    REPORT_REASON_UNCHANGED = 11,
    REPORT_REASON_EXCLUDED = 12,
    REPORT_REASON_DELETES_DISABLED = 13,
    REPORT_REASON_TOO_NEW = 14,
    REPORT_REASON_TOO_OLD = 15,
    REPORT_REASON_TOO_SMALL = 16,
    REPORT_REASON_TOO_LARGE = 17,
    REPORT_REASON_READ_ERROR = 18,
    REPORT_REASON_ALREADY_SYNCED = 19,
    REPORT_REASON_PARENT_SKIPPED = 20,
    REPORT_REASON_ATTRIBUTES_UNKNOWN = 21,
    REPORT_REASON_DIFF_ONLY = 22,
    REPORT_REASON_PARENT_MOVED = 23,
    REPORT_REASON_WRITE_ERROR = 24,
  };

  enum Result : int32_t {
    REPORT_RESULT_UNINITIALIZED = 0,
    REPORT_RESULT_NOT_SYNCED = 1,
    REPORT_RESULT_SYNCED = 2,
  };

  // Attributes in byte-wise key order.
  typedef std::map<std::string, std::string> Attributes;

  KSyncReportItem() = default;
  // A record belongs to one node and is shared, never copied.
  KSyncReportItem(const KSyncReportItem&) = delete;
  KSyncReportItem& operator=(const KSyncReportItem&) = delete;

  void SetItemType(Type type) { mType = type; }
  // From the node's type: directory, file, symlink and the special kinds map
  // to their own report type, every unknown or invalid kind to "other".  No
  // node type gives a hard link; the file step sets that one directly.
  void SetItemType(SyncItemType type);
  // That mapping alone.
  static Type _TypeOf(SyncItemType type);
  void SetItemAction(Action action) { mAction = action; }
  void SetItemReason(Reason reason) { mReason = reason; }
  void SetItemResult(Result result) { mResult = result; }

  // Creating is never replaced; an unset action takes anything; "syncing
  // metadata of" replaces only skipping; skipping never replaces a set
  // action; otherwise the new action wins.
  void TrySetItemAction(Action action);
  // Every reason but "remote item did not exist" may be replaced.
  void TrySetItemReason(Reason reason);
  // The result only rises: uninitialized, not synced, synced.
  void TrySetItemResult(Result result);
  // Marks a metadata-only sync unless an action is already set.
  void SetItemSyncedMetadata();
  // The item's step changed the slave (made, copied or linked it, or set its
  // attributes): the item counts as synced once it is complete, right after
  // it counts as processed, so that the run's counts, read at any moment
  // (an interrupted run's closing line), never show more synced than
  // processed. Set once or more; the item counts once.
  void SetCountsAsSynced() { mCountsAsSynced = true; }
  bool GetCountsAsSynced() const { return mCountsAsSynced; }
  // A folder its step made on the slave before its contents: it stands there
  // while they are done (an interrupted run's closing line counts it).
  void SetMadeBeforeContents() { mMadeBeforeContents = true; }
  bool GetMadeBeforeContents() const { return mMadeBeforeContents; }

  // A slave object of another kind that the item's step replaced (a folder
  // where the master now holds a file, a file or link where it holds a
  // folder): its line says so; uninitialized when none.
  void SetReplacedType(Type type) { mReplacedType = type; }
  Type GetReplacedType() const { return mReplacedType; }
  // The path the item's line names instead of its own: for an object the
  // run moved aside (a folder replaced by a file) and those below it, the
  // path it had under the user's name, never the engine's name for it.
  // Empty for the item's own path.
  void SetShownPath(const std::string& path) { mShownPath = path; }
  const std::string& GetShownPath() const { return mShownPath; }
  // The item's account is part of another item's: a folder moved aside
  // (the line of the item that took its name tells of it), the objects kept
  // below it, and those below its old name that the manifest knew (the same
  // objects under their old paths).  It gives no line unless it fails, and
  // counts as no item processed; a deletion counts as such.
  void SetFolded() { mFolded = true; }
  bool GetFolded() const { return mFolded; }

  Type GetItemType() const { return mType; }
  Action GetItemAction() const { return mAction; }
  Reason GetItemReason() const { return mReason; }
  Result GetItemResult() const { return mResult; }
  // Held back by an include/exclude, age or size rule ("deletes disabled" is not one).
  bool GetItemWasExcluded() const;

  // Sets or replaces one attribute; Remove of an absent key does nothing.
  void Set(const std::string& key, const std::string& value) { mAttributes[key] = value; }
  void Remove(const std::string& key) { mAttributes.erase(key); }
  const Attributes& GetAttributes() const { return mAttributes; }

  // "{ type=T, action=A, reason=R, result=S, attributes={ k=v, k=v } }"; the
  // arguments are those of every node text and change nothing.
  std::string ToKString(const std::string& prefix = std::string(), bool flag = false) const;

 private:
  Type mType = REPORT_TYPE_UNINITIALIZED;
  Action mAction = REPORT_ACTION_UNINITIALIZED;
  Reason mReason = REPORT_REASON_UNINITIALIZED;
  Result mResult = REPORT_RESULT_UNINITIALIZED;
  bool mCountsAsSynced = false;
  bool mMadeBeforeContents = false;
  bool mFolded = false;
  Type mReplacedType = REPORT_TYPE_UNINITIALIZED;
  std::string mShownPath;
  Attributes mAttributes;
};

// Texts of the values ("regular file", "appending to", "sizes differ",
// "synced" ...); the empty text for a value outside its enumeration.
std::string ToKString(KSyncReportItem::Type type);
std::string ToKString(KSyncReportItem::Action action);
std::string ToKString(KSyncReportItem::Reason reason);
std::string ToKString(KSyncReportItem::Result result);

// The event fields' file-type tag of a report type (its numbering differs
// from the record's).  A value outside the enumeration is a broken invariant.
KTranslate ToKTranslate(KSyncReportItem::Type type);
