// What kind of object an item is, the state of its data and metadata on one
// side, and the filter layer's verdict on its stored form.  Every value has a
// fixed lower-case text name: records, logs and notes carry those names.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

// The engine's internal text: a byte string holding UTF-8.
typedef std::string kstring;

enum SyncItemType : int32_t {
  SYNCITEM_TYPE_INVALID = 0,
  SYNCITEM_TYPE_NOT_YET_KNOWN = 1,
  SYNCITEM_TYPE_NOT_KNOWN = 2,
  SYNCITEM_TYPE_DIRECTORY = 3,
  SYNCITEM_TYPE_FILE = 4,
  SYNCITEM_TYPE_SYMLINK = 5,
  SYNCITEM_TYPE_REPARSE_POINT = 6,
  SYNCITEM_TYPE_ENCRYPTED = 7,
  SYNCITEM_TYPE_BLOCK_SPECIAL = 8,
  SYNCITEM_TYPE_CHAR_SPECIAL = 9,
  SYNCITEM_TYPE_FIFO = 10,
  SYNCITEM_TYPE_SOCKET = 11,
  SYNCITEM_TYPE_NOT_RECOGNIZED = 12,
  SYNCITEM_TYPE_ERROR = 13,
};

enum SyncItemState : int32_t {
  SYNCITEM_STATE_NONEXISTENT = 0,
  SYNCITEM_STATE_INVALID = 1,
  SYNCITEM_STATE_NORMAL = 2,
  SYNCITEM_STATE_INCONSISTENT = 3,
};

enum SyncFilterState : int32_t {
  SYNCFILTER_STATE_NONEXISTENT = 0,
  SYNCFILTER_STATE_INVALID = 1,
  SYNCFILTER_STATE_COMPATIBLE = 2,
  SYNCFILTER_STATE_INCOMPATIBLE = 3,
};

// Text names.  A value outside its table is a broken invariant.
kstring ToString(SyncItemType type);
kstring ToString(SyncItemState state);
kstring ToString(SyncFilterState state);

// Parsing never fails: an unknown text gives SYNCITEM_TYPE_NOT_RECOGNIZED,
// SYNCITEM_STATE_INVALID or SYNCFILTER_STATE_INVALID; the caller decides.
SyncItemType SyncItemTypeParse(const kstring& text);
SyncItemState SyncItemStateParse(const kstring& text);
SyncFilterState SyncFilterStateParse(const kstring& text);

// The item type given by the file-type bits (mask 0170000) of a POSIX mode.
SyncItemType SyncItemTypeFromMode(uint16_t mode);

// A named pipe, socket or device node: a kind no backup holds, which a
// removal by name (unlink) ends without opening it.
bool SyncItemTypeIsSpecial(SyncItemType type);

// Extraction reads one word; "invalid" (and, for the states, any unknown word)
// sets the fail bit and leaves the target as it was.
std::istream& operator>>(std::istream& in, SyncItemType& type);
std::istream& operator>>(std::istream& in, SyncItemState& state);
std::istream& operator>>(std::istream& in, SyncFilterState& state);
std::ostream& operator<<(std::ostream& out, SyncItemType type);
std::ostream& operator<<(std::ostream& out, SyncItemState state);
std::ostream& operator<<(std::ostream& out, SyncFilterState state);
