/*
 * Keeps the report record of one item consistent while several steps write to it, and turns it
 * into text and event tags. The conditional setters compare a new finding with the stored one and
 * drop it when the stored one takes precedence, so for them the order of calls matters. The texts
 * and tags come from tables indexed by enumeration value, whose lengths are checked at compile
 * time. Out of range, a text lookup gives an empty string, while a tag lookup asserts.
 */
#include "zadazav/item/KSyncReportItem.h"

#include <iterator>

#include "platform/kassert.h"

namespace {

// Texts indexed by value; each table is as long as its enumeration.
const char* const kTypeTexts[] = {
    "uninitialized", "regular file",  "directory",    "shortcut",         "hardlink", "reparse point",
    "encrypted file or directory",    "block device", "character device", "FIFO",     "socket",
    "unknown",
};

// "syncing metadata of" and "appending to" end in a preposition because the item's name is meant
// to follow.
const char* const kActionTexts[] = {
    "uninitialized", "creating", "modifying",           "appending to", "skipping",
    "deleting",      "syncing metadata of", "move from", "move to",
};

const char* const kReasonTexts[] = {
    "uninitialized",
    "file type is unsupported",
    "item types differ",
    "values were different",
    "remote item did not exist",
    "sizes differ",
    "hashes differ",
    "change list not empty",
    "incompatible with slave filter",
    "directory children differ",
    "of an unclassified reason",
    "item is unchanged",
    "item excluded",
    "deletes disabled",
    "item too new",
    "item too old",
    "item too small",
    "item too large",
    "error reading item",
    "item already synced",
    "parent was skipped",
    "item attributes unknown",
    "syncing in diff-only mode",
    "parent moved",
    "error writing item",
};

const char* const kResultTexts[] = {"uninitialized", "not synced", "synced"};

// The file-type tag of each report type, indexed by report type.
const KTranslate kTranslateTags[] = {
    ::REPORT_TYPE_UNINITIALIZED, ::REPORT_TYPE_FILE,          ::REPORT_TYPE_DIRECTORY,
    ::REPORT_TYPE_LINK,          ::REPORT_TYPE_HARDLINK,      ::REPORT_TYPE_REPARSE_POINT,
    ::REPORT_TYPE_ENCRYPTED,     ::REPORT_TYPE_BLOCK_SPECIAL, ::REPORT_TYPE_CHAR_SPECIAL,
    ::REPORT_TYPE_FIFO,          ::REPORT_TYPE_SOCKET,        ::REPORT_TYPE_OTHER,
};

// Each enumeration counts up from 0, so its last value plus one is the table's length. Only the
// length is checked, not the order of the entries. A value appended after the last one needs a
// table entry and its name in the assertion here.
static_assert(std::size(kTypeTexts) == KSyncReportItem::REPORT_TYPE_OTHER + 1, "one text per type");
static_assert(std::size(kActionTexts) == KSyncReportItem::REPORT_ACTION_MOVE_TO + 1, "one text per action");
static_assert(std::size(kReasonTexts) == KSyncReportItem::REPORT_REASON_WRITE_ERROR + 1, "one text per reason");
static_assert(std::size(kResultTexts) == KSyncReportItem::REPORT_RESULT_SYNCED + 1, "one text per result");
static_assert(std::size(kTranslateTags) == std::size(kTypeTexts), "one tag per type");

// N is deduced from the table passed in, so each table brings its own bound. The sign is tested
// before the cast to size_t. For kResultTexts N is 3: value 2 gives "synced", value 3 the empty
// text.
template <size_t N>
std::string Lookup(const char* const (&texts)[N], int32_t value) {
  return value >= 0 && static_cast<size_t>(value) < N ? texts[value] : std::string();
}

}  // namespace

// The two enumerations are numbered differently (a directory is 3 as an item type and 2 as a
// report type), so a cast would give wrong kinds and each one is mapped by name.
KSyncReportItem::Type KSyncReportItem::_TypeOf(SyncItemType type) {
  switch (type) {
    case SYNCITEM_TYPE_DIRECTORY:
      return REPORT_TYPE_DIRECTORY;
    case SYNCITEM_TYPE_FILE:
      return REPORT_TYPE_FILE;
    case SYNCITEM_TYPE_SYMLINK:
      return REPORT_TYPE_LINK;
    case SYNCITEM_TYPE_REPARSE_POINT:
      return REPORT_TYPE_REPARSE_POINT;
    case SYNCITEM_TYPE_ENCRYPTED:
      return REPORT_TYPE_ENCRYPTED;
    case SYNCITEM_TYPE_BLOCK_SPECIAL:
      return REPORT_TYPE_BLOCK_SPECIAL;
    case SYNCITEM_TYPE_CHAR_SPECIAL:
      return REPORT_TYPE_CHAR_SPECIAL;
    case SYNCITEM_TYPE_FIFO:
      return REPORT_TYPE_FIFO;
    case SYNCITEM_TYPE_SOCKET:
      return REPORT_TYPE_SOCKET;
    default:  // invalid, not yet known, not known, not recognized, error
      return REPORT_TYPE_OTHER;
  }
}

void KSyncReportItem::SetItemType(SyncItemType type) { mType = _TypeOf(type); }

// The order of the tests carries the precedence. Skipping, then syncing metadata, then deleting
// ends as deleting; modifying followed by syncing metadata or skipping stays modifying.
void KSyncReportItem::TrySetItemAction(Action action) {
  if (mAction == REPORT_ACTION_CREATING) return;
  if (mAction == REPORT_ACTION_UNINITIALIZED) {
    mAction = action;
  } else if (action == REPORT_ACTION_SYNCING_METADATA) {
    if (mAction == REPORT_ACTION_SKIPPING) mAction = action;
  } else if (action != REPORT_ACTION_SKIPPING) {
    mAction = action;
  }
}

// Among the other reasons the latest call wins. Once the remote item is recorded as missing, only
// SetItemReason can change the reason.
void KSyncReportItem::TrySetItemReason(Reason reason) {
  if (mReason != REPORT_REASON_REMOTE_MISSING) mReason = reason;
}

void KSyncReportItem::TrySetItemResult(Result result) {
  // This relies on the numeric order of Result: after synced (2), a late not synced (1) is
  // ignored. A new result value has to be placed by its strength.
  if (result > mResult) mResult = result;
}

void KSyncReportItem::SetItemSyncedMetadata() {
  // Stricter than TrySetItemAction with the same action: a skipping already recorded stays here,
  // where that method would replace it.
  if (mAction == REPORT_ACTION_UNINITIALIZED) mAction = REPORT_ACTION_SYNCING_METADATA;
}

// The answer follows the reason stored at the time of the call, so a later reason can change it.
bool KSyncReportItem::GetItemWasExcluded() const {
  switch (mReason) {
    case REPORT_REASON_EXCLUDED:
    case REPORT_REASON_TOO_NEW:
    case REPORT_REASON_TOO_OLD:
    case REPORT_REASON_TOO_SMALL:
    case REPORT_REASON_TOO_LARGE:
      return true;
    default:
      return false;
  }
}

std::string KSyncReportItem::ToKString(const std::string&, bool) const {
  // The leading :: is needed because the member ToKString hides the free functions of that name.
  // Only the four enumerated fields and the attributes are printed, not the flags, the replaced
  // type or the shown path.
  std::string out = "{ type=" + ::ToKString(mType) + ", action=" + ::ToKString(mAction) +
                    ", reason=" + ::ToKString(mReason) + ", result=" + ::ToKString(mResult) + ", attributes={ ";
  for (Attributes::const_iterator it = mAttributes.begin(); it != mAttributes.end(); ++it) {
    // The separator goes before every entry but the first; with no attributes the braces enclose
    // just two blanks.
    if (it != mAttributes.begin()) out += ", ";
    out += it->first + "=" + it->second;
  }
  out += " } }";
  return out;
}

std::string ToKString(KSyncReportItem::Type type) { return Lookup(kTypeTexts, type); }
std::string ToKString(KSyncReportItem::Action action) { return Lookup(kActionTexts, action); }
std::string ToKString(KSyncReportItem::Reason reason) { return Lookup(kReasonTexts, reason); }
std::string ToKString(KSyncReportItem::Result result) { return Lookup(kResultTexts, result); }

KTranslate ToKTranslate(KSyncReportItem::Type type) {
  const bool known = type >= 0 && static_cast<size_t>(type) < std::size(kTranslateTags);
  kassert(known);
  // The range is tested again here so that the table is not indexed out of bounds even if kassert
  // returns.
  return known ? kTranslateTags[type] : ::REPORT_TYPE_OTHER;
}
