/*
 * Converts the item type, the item state and the filter state to and from their names, with one
 * table per enumeration: ToString indexes the table and the parsers scan it for the matching
 * index. The stream operators are built on these two directions, so a printed name can be read
 * back, except "invalid", which extraction refuses. Apart from the names, a POSIX mode is turned
 * into an item type.
 */
#include "zadazav/item/KSyncItemType.h"

#include <cstdlib>
#include <istream>
#include <ostream>

#include "platform/kassert.h"

namespace {

// Assertion reports name the item model's source file as it always has.
const char kSourceFile[] = "KSyncItem.cpp";

// The position is the value: SYNCITEM_TYPE_FIFO is 10 and "fifo" stands at index 10, so a name
// added in the middle shifts all later ones. Names hold no blanks because extraction reads a
// single word.
const char* const kItemTypeNames[] = {
    "invalid", "not_yet_known", "not_known",    "directory",    "file",     "symlink",        "reparse_point",
    "encrypted", "block_special", "char_special", "fifo", "socket", "not_recognized", "error",
};
const int kItemTypeCount = sizeof kItemTypeNames / sizeof kItemTypeNames[0];

// Zero is "nonexistent" here and "invalid" is 1, unlike the type table, where zero is "invalid".
const char* const kItemStateNames[] = {"nonexistent", "invalid", "normal", "inconsistent"};
const char* const kFilterStateNames[] = {"nonexistent", "invalid", "compatible", "incompatible"};

}  // namespace

kstring ToString(SyncItemType type) {
  if (type < 0 || type >= kItemTypeCount) abort();
  return kItemTypeNames[type];
}

kstring ToString(SyncItemState state) {
  if (state < 0 || state > SYNCITEM_STATE_INCONSISTENT) kassert_fail("0", kSourceFile, __LINE__, __func__, 0);
  return kItemStateNames[state];
}

kstring ToString(SyncFilterState state) {
  if (state < 0 || state > SYNCFILTER_STATE_INCOMPATIBLE) abort();
  return kFilterStateNames[state];
}

SyncItemType SyncItemTypeParse(const kstring& text) {
  for (int i = 0; i < kItemTypeCount; ++i)
    if (text == kItemTypeNames[i]) return static_cast<SyncItemType>(i);
  // "invalid" has matched index 0 by now, so callers can tell that name from an unknown one.
  return SYNCITEM_TYPE_NOT_RECOGNIZED;
}

SyncItemState SyncItemStateParse(const kstring& text) {
  for (int i = 0; i <= SYNCITEM_STATE_INCONSISTENT; ++i)
    if (text == kItemStateNames[i]) return static_cast<SyncItemState>(i);
  return SYNCITEM_STATE_INVALID;
}

SyncFilterState SyncFilterStateParse(const kstring& text) {
  for (int i = 0; i <= SYNCFILTER_STATE_INCOMPATIBLE; ++i)
    if (text == kFilterStateNames[i]) return static_cast<SyncFilterState>(i);
  return SYNCFILTER_STATE_INVALID;
}

bool SyncItemTypeIsSpecial(SyncItemType type) {
  return type == SYNCITEM_TYPE_FIFO || type == SYNCITEM_TYPE_SOCKET || type == SYNCITEM_TYPE_BLOCK_SPECIAL ||
         type == SYNCITEM_TYPE_CHAR_SPECIAL;
}

SyncItemType SyncItemTypeFromMode(uint16_t mode) {
  // The kinds share bits (0140000 for a socket contains 0100000 and 0040000), so the masked field
  // is compared whole, not bit by bit. Mode 0100644 masks to 0100000, a file.
  switch (mode & 0170000) {
    case 0040000: return SYNCITEM_TYPE_DIRECTORY;
    case 0100000: return SYNCITEM_TYPE_FILE;
    case 0120000: return SYNCITEM_TYPE_SYMLINK;
    case 0060000: return SYNCITEM_TYPE_BLOCK_SPECIAL;
    case 0020000: return SYNCITEM_TYPE_CHAR_SPECIAL;
    case 0010000: return SYNCITEM_TYPE_FIFO;
    case 0140000: return SYNCITEM_TYPE_SOCKET;
    default: return SYNCITEM_TYPE_NOT_RECOGNIZED;
  }
}

namespace {

template <class T, T (*Parse)(const kstring&)>
std::istream& Extract(std::istream& in, T& target, T refused) {
  kstring word;
  // At the end of input the stream has set its own fail bit, and the target keeps its value.
  if (!(in >> word)) return in;
  T value = Parse(word);
  // The refused word has been consumed; later reads fail until the caller clears the stream.
  if (value == refused)
    in.setstate(std::ios_base::failbit);
  else
    target = value;
  return in;
}

}  // namespace

// Only "invalid" is refused: an unknown word is stored as SYNCITEM_TYPE_NOT_RECOGNIZED and the
// stream stays good.
std::istream& operator>>(std::istream& in, SyncItemType& type) {
  return Extract<SyncItemType, SyncItemTypeParse>(in, type, SYNCITEM_TYPE_INVALID);
}
std::istream& operator>>(std::istream& in, SyncItemState& state) {
  return Extract<SyncItemState, SyncItemStateParse>(in, state, SYNCITEM_STATE_INVALID);
}
std::istream& operator>>(std::istream& in, SyncFilterState& state) {
  return Extract<SyncFilterState, SyncFilterStateParse>(in, state, SYNCFILTER_STATE_INVALID);
}
std::ostream& operator<<(std::ostream& out, SyncItemType type) { return out << ToString(type); }
std::ostream& operator<<(std::ostream& out, SyncItemState state) { return out << ToString(state); }
std::ostream& operator<<(std::ostream& out, SyncFilterState state) { return out << ToString(state); }
