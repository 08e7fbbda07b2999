// Small value types that events and the event dictionary share.
#pragma once

// The value type of an event's extra field (and of a task statistic), as the
// event dictionary names it: "count" 0, "timestamp" 1, "duration" 2, "bytes"
// 3, "bytes_per_second" 4, any other name 5 (plain text), "percentage" 6,
// "password" 7, "integer" 8, "boolean" 9.
enum KTaskStatType : int {
  kStatCount = 0,
  kStatTimestamp = 1,
  kStatDuration = 2,
  kStatBytes = 3,
  kStatBytesPerSecond = 4,
  kStatString = 5,
  kStatPercentage = 6,
  kStatPassword = 7,
  kStatInteger = 8,
  kStatBoolean = 9,
};

// The scope of an event's action ("event_scope" in the event dictionary).
// Events of local scope are not forwarded to another process.
enum KCommandScope : int {
  kScopeGlobal = 0,
  kScopeSystem = 1,
  kScopeLocal = 2,
};

// File-type tags carried by event fields; English texts and dictionary tags
// in KEventDictionary (_KTranslateToEnglish, _KTranslateFromTag).
enum KTranslate : int {
  REPORT_TYPE_BLOCK_SPECIAL = 0,
  REPORT_TYPE_CHAR_SPECIAL = 1,
  REPORT_TYPE_DIRECTORY = 2,
  REPORT_TYPE_ENCRYPTED = 3,
  REPORT_TYPE_FIFO = 4,
  REPORT_TYPE_FILE = 5,
  REPORT_TYPE_HARDLINK = 6,
  REPORT_TYPE_LINK = 7,
  REPORT_TYPE_OTHER = 8,
  REPORT_TYPE_REPARSE_POINT = 9,
  REPORT_TYPE_SOCKET = 10,
  REPORT_TYPE_UNINITIALIZED = 11,
  REPORT_TYPE_INVALID = 12,  // what a failed reverse translation gives
};
