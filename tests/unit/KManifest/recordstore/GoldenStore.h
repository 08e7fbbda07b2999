// The input of the golden store (tests/data/KManifest/varied_store.txt): a
// store that exercises every part of the line encoding and the digest, so
// that a change in how the writer works cannot change a byte it writes.
// Header and trailer values on both sides of the reserved keys, keys and
// values holding every escaped byte and bytes 128 to 255, numbers in
// decimal, octal and hexadecimal, binary values of lengths 0 to 5, equal
// primary keys one after the other, and enough lines for the digest to run
// over many blocks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "KManifest/KRecordStore.h"

namespace rstest {

inline KRecordStore::KeyValueMap GoldenHeaderValues() {
  KRecordStore::KeyValueMap values;
  values.SetValue("Before", std::string("upper-case keys stand before the reserved ones"));
  values.SetValue("after", std::string("a,b=c&d\r\n"));
  return values;
}

inline KRecordStore::KeyValueMap GoldenTrailerValues() {
  KRecordStore::KeyValueMap values;
  values.SetValue("count", static_cast<int64_t>(300));
  values.SetValue("Zone", std::string("\xc3\xa9t\xc3\xa9"));
  return values;
}

// In byte order of their primary keys (the order of rstest::ByteLess).
inline std::vector<boost::shared_ptr<const KRecordStore::Record>> GoldenRecords() {
  std::vector<boost::shared_ptr<const KRecordStore::Record>> records;
  const std::string odd("&,=\r\n\0;#\x80\xff", 10);
  for (int i = 0; i < 300; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "dir%02d/file%03d", i / 25, i);
    std::string primary(key);
    if (i % 7 == 0) primary += odd.substr(0, static_cast<size_t>(i % 10) + 1);
    boost::shared_ptr<KRecordStore::Record> record = boost::make_shared<KRecordStore::Record>(primary);
    record->SetValue("st_size", static_cast<int64_t>(i) * 4099 - 5000);
    record->SetValue("st_mode", static_cast<uint16_t>(0100000 | (i % 0777)), std::ios_base::oct);
    record->SetValue("flags", static_cast<uint32_t>(i) * 0x10001u, std::ios_base::hex);
    record->SetValue("st_mtime", static_cast<int64_t>(1500000000) + i);
    if (i % 3 == 0) record->SetValue("text", odd.substr(static_cast<size_t>(i % 10)) + std::to_string(i));
    if (i % 5 == 0) {
      const std::string bytes(odd.data(), static_cast<size_t>(i % 6));
      record->SetValueBinary("blob", bytes.data(), bytes.size());
    }
    if (i % 11 == 0) record->SetValue(odd.substr(0, 3) + "key", std::string("escaped key"));
    records.push_back(record);
    // The same primary key again, with other fields.
    if (i % 50 == 0) {
      boost::shared_ptr<KRecordStore::Record> again = boost::make_shared<KRecordStore::Record>(primary);
      again->SetValue("again", std::string(static_cast<size_t>(i) + 1, 'x'));
      records.push_back(again);
    }
  }
  return records;
}

}  // namespace rstest
