// CRCs of many lines checked with one zlib pass: which lines a batch vouches
// for, that one damaged line spoils the whole batch, and the reader built on
// it, over files of several read buffers, giving the same results as a
// line-by-line check; and records the reader refills in place.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "KManifest/recordstore/KRecordStoreCRCBatch.h"
#include "KManifest/recordstore/KRecordStoreDigest.h"
#include "unit/KManifest/RecordStoreTestUtil.h"

using KRecordStore::LineCRCBatch;
using KRecordStore::ReadSequential;
using KRecordStore::Record;
using KRecordStore::WriteSequential;

namespace {

const std::string kCRCField = "_internal_record_crc=";

// `body` with a CRC field holding the CRC of the line with that field's value as '0's.
std::string WithCRC(const std::string& body, bool upperCase = false, const std::string& after = "") {
  const std::string zeroed = body + "," + kCRCField + "00000000" + after;
  const uint32_t crc = static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(zeroed.data()), static_cast<uInt>(zeroed.size())));
  char hex[9];
  std::snprintf(hex, sizeof hex, upperCase ? "%08X" : "%08x", crc);
  return body + "," + kCRCField + hex + after;
}

std::vector<bool> Checked(const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& line : lines) data += line + "\n";
  LineCRCBatch batch;
  batch.Check(data.data(), data.size());
  std::vector<bool> checked;
  while (!batch.UsedUp()) checked.push_back(batch.NextChecked());
  return checked;
}

}  // namespace

TEST(RecordStoreCRCBatch, ResetWordHasCRCZero) {
  const uint32_t w = LineCRCBatch::kCRCResetWord;
  const unsigned char bytes[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                  static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
  EXPECT_EQ(::crc32(0, bytes, 4), 0u);
}

// The eight CRC digits: every byte value in every place, against the C
// library's reading of hexadecimal.
TEST(RecordStoreCRCBatch, HexDigitsInEveryPlace) {
  const std::string base = "09afAF5c";
  for (size_t place = 0; place < 8; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string digits = base;
      digits[place] = static_cast<char>(byte);
      const bool hex = std::isxdigit(byte) != 0;
      uint32_t value = 0;
      ASSERT_EQ(LineCRCBatch::_HexValue(digits.data(), &value), hex) << place << " " << byte;
      if (hex) {
        ASSERT_EQ(value, static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16))) << digits;
      }
    }
  }
}

TEST(RecordStoreCRCBatch, VouchesOnlyForLinesOfTheCommonShape) {
  struct Case {
    const char* what;
    std::string line;
    bool checked;
  } cases[] = {
      {"plain line", WithCRC("=a/b,st_size=12"), true},
      {"upper-case digits", WithCRC("=a/b,st_size=12", true), true},
      {"empty primary key", WithCRC("="), true},
      {"leading carriage return", "\r" + WithCRC("=a"), false},
      {"carriage return inside", WithCRC("=a,x=1\r2"), false},
      {"no CRC field", "=a,st_size=12", false},
      {"CRC field not last", WithCRC("=a", false, ",z=1"), false},
      {"digits not hexadecimal", "=a," + kCRCField + "0000000g", false},
      {"short CRC value", "=a," + kCRCField + "1234567", false},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  const std::vector<bool> checked = Checked(lines);
  ASSERT_EQ(checked.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(checked[i], cases[i].checked) << cases[i].what;
}

TEST(RecordStoreCRCBatch, OneDamagedLineSpoilsTheBatch) {
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) lines.push_back(WithCRC("=k" + std::to_string(i) + ",v=" + std::to_string(i * i)));
  for (size_t damaged : {size_t(0), size_t(25), size_t(49)}) {
    std::vector<std::string> copy = lines;
    copy[damaged][3] ^= 1;  // a byte of the key
    EXPECT_EQ(Checked(copy), std::vector<bool>(lines.size(), false)) << damaged;
    copy = lines;
    copy[damaged].back() = copy[damaged].back() == '0' ? '1' : '0';  // a digit of the CRC
    EXPECT_EQ(Checked(copy), std::vector<bool>(lines.size(), false)) << damaged;
  }
  EXPECT_EQ(Checked(lines), std::vector<bool>(lines.size(), true));
}

// Files of several read buffers: a damaged line anywhere stops the reader
// right there with the parser's failure, in every CRC mode, as a line-by-line
// check would, reading records or views.
TEST(RecordStoreCRCBatch, ReaderOverManyBuffers) {
  rstest::TempDir dir;
  const std::string path = dir.File("long.txt");
  const int kCount = 4000;  // about 280 KiB
  {
    WriteSequential writer(rstest::ByteLess(), Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
    for (int i = 0; i < kCount; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "k%06d", i);
      boost::shared_ptr<Record> record = boost::make_shared<Record>(key);
      record->SetValue("hash", std::string(40 + i % 7, 'a' + i % 26));
      record->SetValue("st_size", int64_t(i) * 1000003);
      ASSERT_TRUE(writer.Write(record).GetSuccess());
    }
    ASSERT_TRUE(writer.Close().GetSuccess());
  }
  const std::string good = rstest::ReadFile(path);

  struct Outcome {
    int records;
    std::string failure;
  };
  // Records and views must agree, record by record.
  auto readAll = [&](Record::CRCInputMode mode) {
    std::vector<Record> records, views;
    const KStatus status = rstest::ReadAll(path, rstest::ByteLess(), mode, false, &records);
    const KStatus viewStatus = rstest::ReadAll(path, rstest::ByteLess(), mode, true, &views);
    EXPECT_EQ(viewStatus.GetDescription(), status.GetDescription());
    EXPECT_TRUE(records == views);
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string number = std::to_string(i);
      EXPECT_EQ(records[i].GetPrimaryKey(), "k" + std::string(6 - number.size(), '0') + number);
    }
    return Outcome{static_cast<int>(records.size()), status.GetSuccess() ? "" : status.GetDescription()};
  };

  for (Record::CRCInputMode mode : {Record::CRC_INPUT_REQUIRED, Record::CRC_INPUT_OPTIONAL}) {
    Outcome outcome = readAll(mode);
    EXPECT_EQ(outcome.records, kCount);
    EXPECT_EQ(outcome.failure, "");
  }
  // Payload line i is line i + 1 of the file.
  for (int damaged : {0, 937, 1870, kCount - 1}) {
    std::string content = good;
    size_t begin = 0;
    for (int i = 0; i < damaged + 1; ++i) begin = content.find('\n', begin) + 1;
    content[begin + content.find("hash=", begin) - begin + 5] ^= 2;
    rstest::WriteFile(path, content);
    for (Record::CRCInputMode mode : {Record::CRC_INPUT_REQUIRED, Record::CRC_INPUT_OPTIONAL}) {
      Outcome outcome = readAll(mode);
      EXPECT_EQ(outcome.records, damaged) << damaged;
      EXPECT_EQ(outcome.failure, "Record CRC mismatch") << damaged;
    }
    // Ignored CRCs: the line is handed out and the file digest fails at the trailer.
    Outcome outcome = readAll(Record::CRC_INPUT_IGNORED);
    EXPECT_EQ(outcome.records, kCount) << damaged;
    EXPECT_NE(outcome.failure.find("had sha1 mismatch"), std::string::npos) << damaged;
  }
}

// A record the caller still holds, or a value taken from it, is never
// changed by later reads, whether or not the reader refills records in place.
TEST(RecordStoreCRCBatch, RecordsHandedOutStayAsTheyWere) {
  rstest::TempDir dir;
  const std::string path = dir.File("reuse.txt");
  {
    WriteSequential writer(rstest::ByteLess(), Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(writer.Write(rstest::MakeRecord("k" + std::to_string(i), "v", std::string(30, 'a' + i))).GetSuccess());
    ASSERT_TRUE(writer.Close().GetSuccess());
  }
  ReadSequential reader(rstest::ByteLess(), Record::CRC_INPUT_REQUIRED);
  ASSERT_TRUE(reader.Open(path, nullptr).GetSuccess());
  boost::shared_ptr<const Record> record, kept;
  boost::shared_ptr<KRecordStore::Value> keptValue;
  std::string text;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(reader.Read(&record).GetSuccess());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->GetPrimaryKey(), "k" + std::to_string(i));
    ASSERT_TRUE(record->GetValue("v")->Get(&text).GetSuccess());
    EXPECT_EQ(text, std::string(30, 'a' + i));
    if (i == 1) kept = record;                        // the record itself held
    if (i == 3) keptValue = record->GetValue("v");   // only one of its values held
  }
  EXPECT_EQ(kept->GetPrimaryKey(), "k1");
  ASSERT_TRUE(kept->GetValue("v")->Get(&text).GetSuccess());
  EXPECT_EQ(text, std::string(30, 'b'));
  ASSERT_TRUE(keptValue->Get(&text).GetSuccess());
  EXPECT_EQ(text, std::string(30, 'd'));
  reader.Close();
}

// A record refilled in place from a line of the same keys as the line
// before, and one rebuilt for a line of other keys, both come out as written,
// whatever the order of the shapes: same keys, keys added and dropped,
// escapes in keys, values and primary keys, keys of the store's own, empty
// values and values across the parser's 64-byte blocks.
TEST(RecordStoreCRCBatch, RefilledRecordsEqualThoseWritten) {
  rstest::TempDir dir;
  const std::string path = dir.File("shapes.txt");
  std::vector<boost::shared_ptr<Record>> written;
  auto add = [&](const std::string& key, const std::vector<std::pair<std::string, std::string>>& fields) {
    boost::shared_ptr<Record> record = boost::make_shared<Record>(key);
    for (const auto& field : fields) record->SetValue(field.first, field.second);
    written.push_back(record);
  };
  for (int round = 0; round < 3; ++round) {
    const std::string r = std::to_string(round);
    add(r + "a", {{"hash", "0123"}, {"size", "1"}});
    add(r + "b", {{"hash", "4567"}, {"size", "22"}});
    add(r + "c", {{"hash", ""}, {"size", std::string(150, 'x')}});
    add(r + "d", {{"hash", "89"}, {"mode", "644"}, {"size", "3"}});  // a key added
    add(r + "e", {{"hash", "ab"}, {"size", "4"}});                   // and dropped again
    add(r + "f", {{"hash", "c,d=e&f"}, {"size", "5"}});              // escapes in a value
    add(r + "g", {{"hash", "gh"}, {"size", "6"}});
    add(r + "h&i", {{"hash", "ij"}, {"size", "7"}});                 // in the primary key
    add(r + "j", {{"ha,sh", "kl"}, {"size", "8"}});                  // in a key
    add(r + "k", {{"hash", "mn"}, {"size", "9"}});
    add(r + "l", {{"_own", "op"}, {"hash", "qr"}, {"size", "10"}});  // a key beginning with '_'
    add(r + "m", {{"hash", "st"}, {"size", "11"}});
    add(r + "n", {{"hash", "uv"}});                                  // fewer keys
    add(r + "o", {{"hash", "wx"}, {"size", "12"}});
    add(r + "p", {{"hash", std::string(70, 'y')}, {"size", std::string(70, 'z')}});
  }
  {
    WriteSequential writer(rstest::ByteLess(), Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
    for (const auto& record : written) ASSERT_TRUE(writer.Write(record).GetSuccess());
    ASSERT_TRUE(writer.Close().GetSuccess());
  }
  ReadSequential reader(rstest::ByteLess(), Record::CRC_INPUT_REQUIRED);
  ASSERT_TRUE(reader.Open(path, nullptr).GetSuccess());
  boost::shared_ptr<const Record> record;
  for (const auto& expected : written) {
    ASSERT_TRUE(reader.Read(&record).GetSuccess());
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, *expected) << expected->GetPrintable() << " read as " << record->GetPrintable();
    std::string text;
    for (const auto& field : expected->GetFields()) {
      ASSERT_TRUE(record->GetValue(field.first)->Get(&text).GetSuccess());
      std::string want;
      ASSERT_TRUE(field.second->Get(&want).GetSuccess());
      EXPECT_EQ(text, want) << field.first;
    }
  }
  ASSERT_TRUE(reader.Read(&record).GetSuccess());
  EXPECT_FALSE(record);
  reader.Close();
}

namespace {

// A whole file around `payload` lines (each without its line feed): a header,
// the lines, and a trailer whose digest covers the hash forms the general
// parser gives for the lines.
std::string FileAround(const std::vector<std::string>& payload) {
  KRecordStore::FileDigest digest;
  std::string content;
  auto add = [&](const std::string& line) {
    Record parsed;
    std::string hash;
    parsed.Parse(line, Record::CRC_INPUT_IGNORED, KRecordStore::_fileSha1HashKey, &hash);
    digest.Update(hash);
    content += line + "\n";
  };
  Record header("header");
  header.SetValue("_internal_type", std::string("header"));
  header.SetValue("_internal_version", std::string("1"));
  add(header.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED));
  for (const std::string& line : payload) add(line);
  Record trailer("trailer");
  trailer.SetValue("_internal_type", std::string("trailer"));
  trailer.SetValue(KRecordStore::_fileSha1HashKey, KRecordStore::_sha1HashZeroes);
  digest.Update(trailer.GetEncoded(Record::MODE_FILE_HASH, Record::CRC_OUTPUT_ENABLED, KRecordStore::_fileSha1HashKey));
  trailer.SetValue(KRecordStore::_fileSha1HashKey, digest.FinalHex());
  return content + trailer.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED) + "\n";
}

}  // namespace

// Lines of unusual shapes among lines of one shape (so that the reader is
// refilling a record in place when it meets them): the reader hands out
// exactly what the general parser makes of each line, as records and as
// views, and fails on the same line with the same words, in each CRC mode.
TEST(RecordStoreCRCBatch, UnusualLinesReadAsTheParserReadsThem) {
  const std::vector<std::string> unusual = {
      WithCRC("=k5,a=1=2,b=2"),                       // '=' inside a value
      WithCRC("=k5,a=1\r2,b=2"),                      // carriage return inside a value
      WithCRC("=k5,a=1,b=2,_internal_record_crc=00000000"),  // a second CRC field
      WithCRC("=k5,=k6,b=2"),                         // a second primary key
      WithCRC("=k5,_internal_type=other,a=1,b=2"),   // a record of the store's own
      WithCRC("=k5,a=x&#44;y,b=2"),                   // an escape in a value
      WithCRC("=k5&amp;,a=1,b=2"),                    // and in the primary key
      WithCRC("=k5,a&#61;=1,b=2"),                    // and in a key
      WithCRC("=k5,a=1,b=2,c=3"),                     // a key more
      WithCRC("=k5,b=2"),                             // a key less
      WithCRC("=k5,b=2,a=1"),                         // keys in another order
      WithCRC("=k5,a=1,a=2,b=2"),                     // a key twice
      WithCRC("=k5,a=,b="),                           // empty values
      WithCRC("=k5,a=1,b=2", true),                   // upper-case CRC digits
      WithCRC("=k5,a=1,b=2") + "\r",                  // a carriage return at the end
      "=k5,a=1,b=2,_internal_record_crc=0000000g",    // CRC digits that are not hexadecimal
      "=k5,a=1,b=2",                                  // no CRC field
      "=k5,a=1,b=3" + WithCRC("=k5,a=1,b=2").substr(11),  // a wrong CRC
      WithCRC("=k5,a=1,b=" + std::string(100, 'v')),  // a value across blocks
  };
  rstest::TempDir dir;
  const std::string path = dir.File("unusual.txt");
  for (const std::string& odd : unusual) {
    std::vector<std::string> payload;
    for (int i = 0; i < 5; ++i) payload.push_back(WithCRC("=k" + std::to_string(i) + ",a=1" + std::to_string(i) + ",b=2"));
    payload.push_back(odd);
    for (int i = 7; i < 9; ++i) payload.push_back(WithCRC("=k" + std::to_string(i) + ",a=1,b=2"));
    rstest::WriteFile(path, FileAround(payload));
    for (Record::CRCInputMode mode : {Record::CRC_INPUT_REQUIRED, Record::CRC_INPUT_OPTIONAL, Record::CRC_INPUT_IGNORED}) {
      // What the general parser makes of each line, one fresh record per line.
      std::vector<Record> expected;
      std::string failure;
      for (const std::string& line : payload) {
        Record parsed;
        const KStatus status = parsed.Parse(line, mode);
        if (!status.GetSuccess()) {
          failure = status.GetDescription();
          break;
        }
        if (!parsed.GetValue("_internal_type")) expected.push_back(parsed);
      }
      // Records and views alike.
      for (bool views : {false, true}) {
        std::vector<Record> got;
        const KStatus status = rstest::ReadAll(path, rstest::ByteLess(), mode, views, &got);
        EXPECT_EQ(got.size(), expected.size()) << odd << " mode " << mode << " views " << views;
        for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
          EXPECT_EQ(got[i], expected[i]) << odd << " mode " << mode << " views " << views << " record " << i;
        if (failure.empty())
          EXPECT_TRUE(status.GetSuccess()) << odd << " mode " << mode << ": " << status.GetDescription();
        else
          EXPECT_EQ(status.GetDescription(), failure) << odd << " mode " << mode << " views " << views;
      }
    }
  }
}
