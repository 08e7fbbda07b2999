/*
 * Fills a view with ranges of memory it does not own and decodes fields on demand. Both fill
 * methods leave the view invalid until the caller marks it with _SetValid.
 */
#include "KManifest/recordstore/KRecordStoreRecordView.h"

#include <cstring>

namespace KRecordStore {

const RecordView::Field* RecordView::Find(std::string_view key) const {
  for (const Field& field : mFields)
    if (field.key == key) return &field;
  return nullptr;
}

KStatus RecordView::GetText(std::string_view encoded, std::string* scratch, std::string_view* out) {
  if (std::memchr(encoded.data(), '&', encoded.length()) == nullptr) {
    *out = encoded;
    return KStatus::_Success();
  }
  scratch->clear();
  KStatus status = Value::_Unescape(std::string(encoded), scratch);
  // *out now points into *scratch, so it lasts only until scratch changes; on failure it stays
  // untouched.
  if (status.GetSuccess()) *out = *scratch;
  return status;
}

// The ranges point into the record's strings, so the record must outlive the view unchanged.
void RecordView::_ShowRecord(const Record& record) {
  mValid = false;
  mPrimaryKey = record.GetPrimaryKey();
  mFields.clear();
  for (const auto& field : record.GetFields()) mFields.push_back(Field{field.first, field.second->GetEncoded()});
}

bool RecordView::_ShowSimpleLine(const char* const data, const size_t tail) {
  mValid = false;
  mFields.clear();
  return _WalkSimpleLine(data, tail, &mPrimaryKey, [this](std::string_view key, std::string_view value) {
    mFields.emplace_back();
    mFields.back().key = key;
    mFields.back().encoded = value;
    return true;
  });
}

}  // namespace KRecordStore
