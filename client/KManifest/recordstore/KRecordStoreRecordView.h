// One payload record as the sequential reader found it, without copies: its
// primary key and each field's key and stored value as ranges of memory the
// reader owns. For readers that take what they need out of each record and
// let it go (a manifest read front to back); a caller that keeps records
// reads them as Record.
//
// Contract: a view is filled only by ReadSequential::ReadView and stays valid
// until the next call on that reader (any Read, ReadView or Close) or until
// the reader is destroyed. The record it shows passed every check a record
// read with Read passes (CRC, key validity and order, file digest), and holds
// exactly the key and fields that Read would hand out for the same line.
// Keys are plain text; values are as stored in the line (escaped, the form
// Value::GetEncoded gives): GetText and Get turn them into plain text and
// typed values as Value::Get does. Not thread-safe; a view belongs to one
// caller.
#pragma once

#include <ios>
#include <string>
#include <string_view>
#include <vector>

#include "KManifest/recordstore/KRecordStoreRecord.h"
#include "platform/KStatus.h"

namespace KRecordStore {

class RecordView {
 public:
  struct Field {
    std::string_view key;      // plain
    std::string_view encoded;  // as stored, escaped
  };

  // True when the view shows a record (false at the end of a file).
  bool GetValid() const { return mValid; }
  std::string_view GetPrimaryKey() const { return mPrimaryKey; }
  // The fields in byte order of their keys, as Record::GetFields holds them.
  const std::vector<Field>& GetFields() const { return mFields; }
  // The field under `key`, or null.
  const Field* Find(std::string_view key) const;

  // The plain text of a stored value: the stored text itself when it holds
  // no escape, else the decoded text, kept in *scratch.
  static KStatus GetText(std::string_view encoded, std::string* scratch, std::string_view* out);
  // A stored value read as type T, as Value::Get<T> reads it.
  template <class T>
  static KStatus Get(std::string_view encoded, T* out, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    std::string scratch;
    std::string_view text;
    KStatus status = GetText(encoded, &scratch, &text);
    if (!status.GetSuccess()) return status;
    return detail::ReadText(text, out, flags);
  }

  void Clear() {
    mValid = false;
    mPrimaryKey = std::string_view();
    mFields.clear();
  }

  // Shows a line of the common shape without copying it, when it is one:
  // "=" primary key, then ",key=value" per field, the keys not empty, none
  // beginning with '_' and each after the one before in byte order, no '&'
  // anywhere, and then from data[tail] on the CRC field that the caller has
  // checked (LineCRCBatch). Such a line is one the general parser reads to
  // exactly these fields, with nothing to complain about. False for any
  // other line (the view then holds nothing of use). Reads no further than
  // data[tail + 16).
  bool _ShowSimpleLine(const char* data, size_t tail);
  // Shows a record the general parser made.
  void _ShowRecord(const Record& record);
  // Marks the view, filled by one of the two above, as showing a record.
  void _SetValid() { mValid = true; }
  // Shows the primary key from other memory holding the same text.
  void _ShowPrimaryKey(std::string_view primaryKey) { mPrimaryKey = primaryKey; }

 private:
  bool mValid = false;
  std::string_view mPrimaryKey;
  std::vector<Field> mFields;
};

}  // namespace KRecordStore
