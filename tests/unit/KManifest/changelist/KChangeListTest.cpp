// Change lists: decoding, the look-ahead reader with its final flag, the
// checks of values from files made elsewhere, splitting and encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>

#include "KManifest/KChangeList.h"
#include "KManifest/KRecordStore.h"
#include "unit/KManifest/RecordStoreTestUtil.h"

using KChangeList::Change;
using KChangeList::Reader;
using KRecordStore::Record;

namespace {

// A change-list file from record texts such as "10,length=5" (the primary key first).
void WriteChangeList(const std::string& path, const std::vector<std::string>& bodies,
                     const KRecordStore::KeyValueMap* header = nullptr,
                     Record::CRCOutputMode crc = Record::CRC_OUTPUT_ENABLED) {
  KRecordStore::WriteSequential writer(rstest::AnyOrder(), crc);
  ASSERT_TRUE(writer.Open(path, header).GetSuccess());
  for (const std::string& body : bodies) {
    boost::shared_ptr<Record> record = boost::make_shared<Record>();
    ASSERT_TRUE(record->Parse("=" + body, Record::CRC_INPUT_OPTIONAL).GetSuccess()) << body;
    ASSERT_TRUE(writer.Write(record).GetSuccess());
  }
  ASSERT_TRUE(writer.Close().GetSuccess());
}

std::string Show(const Change& c) {
  if (!c.GetValid()) return "invalid";
  std::string s = std::to_string(c.GetOffset()) + "/" + std::to_string(c.GetLength());
  if (c.GetDumpOffset()) s += "@" + std::to_string(*c.GetDumpOffset());
  return s + (c.GetFinal() == KChangeList::FINAL_YES ? " final" : "");
}

}  // namespace

TEST(ChangeList, ReaderCases) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<std::string> changes;  // handed out before the end or the failure
    std::string error;                 // empty: ends with "Reader in invalid state" after the last
    int value;
    bool openFails;
  };
  const std::vector<Case> cases = {
      {"one change", {"0,length=10"}, {"0/10 final"}, "", 0, false},
      {"three changes", {"0,length=10", "10,length=5,dump_offset=100", "20,length=1,change_sha1=ab"},
       {"0/10", "10/5@100", "20/1 final"}, "", 0, false},
      {"signs and zeros", {"+7,length=1", "0010,length=1"}, {"7/1", "10/1 final"}, "", 0, false},
      {"second without length", {"0,length=10", "20,dump_offset=3"}, {}, "Missing length", 7, false},
      {"numeric order", {"10,length=1", "9,length=1"}, {}, "@ had 10 before 9", 3, false},
      {"key with letters", {"12a,length=1"}, {}, "primary key invalid: \"12a\" is not a number", 2, true},
      {"key with blank", {" 12,length=1"}, {}, "primary key invalid: \" 12\" is not a number", 2, true},
      {"key with trailing blank", {"12 ,length=1"}, {}, "primary key invalid: \"12 \" is not a number", 2, true},
      {"empty key", {",length=1"}, {}, "primary key invalid: \"\" is not a number", 2, true},
      {"key overflows", {"9223372036854775808,length=1"}, {},
       "primary key invalid: \"9223372036854775808\" is not a number", 2, true},
      {"length 12abc", {"0,length=12abc"}, {}, "Failed to parse 12abc", 3, true},
      {"length with blank", {"0,length= 12"}, {}, "Failed to parse  12", 3, true},
      {"dump offset 7x", {"0,length=1,dump_offset=7x"}, {}, "Failed to parse 7x", 3, true},
      {"length overflows", {"0,length=99999999999999999999"}, {}, "Failed to parse 99999999999999999999", 3, true},
      {"negative length", {"0,length=-5"}, {}, "Invalid length -5 at offset 0", 3, true},
      {"zero length", {"0,length=0"}, {}, "Invalid length 0 at offset 0", 3, true},
      {"negative offset", {"-1,length=5"}, {}, "Negative offset -1", 3, true},
      {"negative dump offset", {"0,length=5,dump_offset=-3"}, {}, "Negative dump offset -3 at offset 0", 3, true},
      {"extent overflows", {"9223372036854775800,length=100"}, {},
       "Extent at offset 9223372036854775800 with length 100 overflows", 3, true},
      {"dump extent overflows", {"0,length=100,dump_offset=9223372036854775800"}, {},
       "Dump extent at 9223372036854775800 with length 100 overflows", 3, true},
      {"overlapping extents", {"0,length=10", "5,length=10"}, {},
       "Change at offset 5 overlaps the change before it, which ends at 10", 3, false},
      {"equal offsets", {"0,length=10", "20,length=1", "20,length=1"}, {"0/10"},
       "Change at offset 20 overlaps the change before it, which ends at 21", 3, false},
      {"adjacent extents", {"0,length=10", "10,length=10"}, {"0/10", "10/10 final"}, "", 0, false},
  };
  rstest::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("changes.txt");
    WriteChangeList(path, c.records);
    Reader reader(path);
    EXPECT_EQ(reader.GetEmpty(), -1);
    KStatus status = reader.Open();
    EXPECT_EQ(status.GetSuccess(), !c.openFails) << c.name << ": " << status.GetDescription();
    std::vector<std::string> got;
    while (status.GetSuccess()) {
      Change change(1, 1, boost::none, boost::none, KChangeList::FINAL_NO);
      status = reader.Read(&change);
      if (!status.GetSuccess()) {
        EXPECT_FALSE(change.GetValid()) << c.name;
        EXPECT_TRUE(change == Change()) << c.name;
        break;
      }
      got.push_back(Show(change));
      if (change.GetFinal() == KChangeList::FINAL_YES) {
        EXPECT_TRUE(reader.GetEOF());
      }
    }
    EXPECT_EQ(got, c.changes) << c.name;
    std::string expected = c.error.empty() ? "Reader in invalid state" : c.error;
    if (expected[0] == '@') expected.replace(0, 1, path);
    EXPECT_EQ(status.GetDescription(), expected) << c.name;
    EXPECT_EQ(status.GetStatusValue(), c.error.empty() ? 1 : c.value) << c.name;
    // The first failure stays.
    Change after;
    EXPECT_EQ(reader.Read(&after).GetDescription(), expected) << c.name;
    EXPECT_FALSE(after.GetValid());
    reader.Close();
  }
}

TEST(ChangeList, EmptyListAndHeader) {
  rstest::TempDir dir;
  const std::string path = dir.File("empty.txt");
  KChangeList::Header markers;
  KRecordStore::KeyValueMap values;
  values.SetValue("previous_change", std::string("gen,1"));
  values.SetValue("current_change", std::string("gen=2"));
  values.SetValue("other", std::string("ignored"));
  WriteChangeList(path, {}, &values, Record::CRC_OUTPUT_DISABLED);  // checksums are optional

  Reader reader(path);
  ASSERT_TRUE(reader.Open().GetSuccess());
  EXPECT_EQ(reader.GetEmpty(), 1);
  EXPECT_TRUE(reader.GetEOF());
  EXPECT_EQ(reader.GetHeader().GetPreviousChange(), boost::optional<std::string>("gen,1"));
  EXPECT_EQ(reader.GetHeader().GetCurrentChange(), boost::optional<std::string>("gen=2"));
  Change change;
  KStatus status = reader.Read(&change);
  EXPECT_EQ(status.GetDescription(), "Reader in invalid state");
  EXPECT_EQ(status.GetErrno(), EIO);
  EXPECT_TRUE(reader.Close().GetDescription() == status.GetDescription());

  // Without markers both stay absent; a marker that is not text fails.
  KChangeList::Header header;
  ASSERT_TRUE(KChangeList::Header::_Unmarshal(KRecordStore::KeyValueMap(), &header).GetSuccess());
  EXPECT_FALSE(header.GetPreviousChange());
  EXPECT_FALSE(header.GetCurrentChange());
  KRecordStore::KeyValueMap binary;
  binary.SetValue("current_change", boost::make_shared<KRecordStore::Value>(KRecordStore::Value::KIND_BINARY, "x", 1));
  EXPECT_EQ(KChangeList::Header::_Unmarshal(binary, &header).GetDescription(), "Binary requested from text value");
  EXPECT_FALSE(header.GetCurrentChange());

  // Marshal writes exactly the markers present.
  boost::shared_ptr<KRecordStore::KeyValueMap> marshalled = reader.GetHeader().Marshal();
  EXPECT_EQ(marshalled->size(), 2u);
  ASSERT_TRUE(KChangeList::Header::_Unmarshal(*marshalled, &header).GetSuccess());
  EXPECT_EQ(header.GetCurrentChange(), boost::optional<std::string>("gen=2"));

  Reader missing(dir.File("none.txt"));
  EXPECT_EQ(missing.Open().GetStatusValue(), 5);
  EXPECT_EQ(missing.GetEmpty(), -1);
}

TEST(ChangeList, SplitAndMarshal) {
  const Change change(100, 50, int64_t(1000), std::string("digest"), KChangeList::FINAL_YES);
  Change head, tail;
  change.Split(&head, &tail, 20);
  EXPECT_TRUE(head == Change(100, 20, int64_t(1000), boost::none, KChangeList::FINAL_NO));
  EXPECT_TRUE(tail == Change(120, 30, int64_t(1020), boost::none, KChangeList::FINAL_YES));
  Change(100, 50, boost::none, boost::none, KChangeList::FINAL_NO).Split(&head, &tail, 49);
  EXPECT_FALSE(head.GetDumpOffset());
  EXPECT_FALSE(tail.GetDumpOffset());
  EXPECT_EQ(tail.GetOffset(), 149);
  EXPECT_EQ(tail.GetLength(), 1);

  boost::shared_ptr<Record> record = change.Marshal();
  EXPECT_EQ(record->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_DISABLED),
            "=100,change_sha1=digest,dump_offset=1000,length=50");
  Record parsed;
  ASSERT_TRUE(parsed.Parse(record->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED),
                           Record::CRC_INPUT_REQUIRED)
                  .GetSuccess());
  Change decoded;
  ASSERT_TRUE(Change::_Unmarshal(parsed, &decoded).GetSuccess());
  EXPECT_EQ(decoded.GetFinal(), KChangeList::FINAL_UNKNOWN);  // counts as final
  decoded.SetFinal(KChangeList::FINAL_YES);
  EXPECT_TRUE(decoded == change);

  KChangeList::OffsetLess less;
  EXPECT_TRUE(less("9", "10"));
  EXPECT_FALSE(less("+7", "007"));
  EXPECT_FALSE(less("007", "+7"));
  EXPECT_TRUE(less("-3", "0"));
}
