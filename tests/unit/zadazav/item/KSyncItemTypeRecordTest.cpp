// Typed record values as the object records and the manifest header use
// them: the text each type leaves in a record line, and what reading accepts.
#include <cerrno>
#include <ios>
#include <string>

#include <gtest/gtest.h>

#include "KManifest/KRecordStore.h"
#include "zadazav/item/KSyncItemType.h"

namespace {

using KRecordStore::KeyValueMap;
using KRecordStore::Record;
using KRecordStore::Value;

// The checksum is left out, so the expected lines hold nothing but the key and the fields.
std::string Line(const Record& record) {
  return record.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_DISABLED);
}

// Fields come out sorted by key and not in the order they were set: data_state is set sixth but is
// printed first.
TEST(RecordValue, TextInTheRecordLine) {
  Record record("k");
  // The literal is octal, 33188 in decimal. Passing the octal base is what makes the line read
  // 100644, the usual notation for modes.
  record.SetValue("st_mode", uint16_t(0100644), std::ios_base::oct);
  record.SetValue("st_uid", uint32_t(501));
  // The largest unsigned 64-bit number; going through a signed type would print it as -1.
  record.SetValue("st_ino", uint64_t(18446744073709551615ull));
  record.SetValue("st_mtime", int64_t(-1));
  record.SetValue("type", SYNCITEM_TYPE_CHAR_SPECIAL);
  record.SetValue("data_state", SYNCITEM_STATE_INCONSISTENT);
  record.SetValue("filter_state", SYNCFILTER_STATE_INCOMPATIBLE);
  // A comma separates fields in the line, so one inside a value has to be written as &#44; to keep
  // the value in one piece.
  record.SetValue("hash", std::string("a,b"));
  EXPECT_EQ(Line(record),
            "=k,data_state=inconsistent,filter_state=incompatible,hash=a&#44;b,st_ino=18446744073709551615,"
            "st_mode=100644,st_mtime=-1,st_uid=501,type=char_special");

  // Setting a key again keeps only the second value, in a record and in a map.
  record.SetValue("st_uid", uint32_t(20));
  // The surrounding commas make sure that the whole value is 20 and not merely a number that
  // starts with it.
  EXPECT_NE(Line(record).find(",st_uid=20,"), std::string::npos) << Line(record);
  EXPECT_EQ(Line(record).find("501"), std::string::npos);
  KeyValueMap map;
  map.SetValue("header_check_hash", true);
  map.SetValue("header_check_hash", false);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second->GetEncoded(), "0");
  map.SetValue("header_resume", true);
  // Booleans are stored as "1" and "0", the only two texts that the boolean read at the end of
  // this file accepts.
  EXPECT_EQ(map["header_resume"]->GetEncoded(), "1");
}

TEST(RecordValue, OctalOnlyWhenReadAsOctal) {
  // The value keeps its digits but not the base they were written in. The reader has to pass octal
  // again, or it gets a different number without an error.
  const Value mode(uint16_t(0100644), std::ios_base::oct);
  uint16_t asOctal = 0;
  ASSERT_TRUE(mode.Get(&asOctal, std::ios_base::oct).GetSuccess());
  EXPECT_EQ(asOctal, 0100644);
  uint32_t asDecimal = 0;
  ASSERT_TRUE(mode.Get(&asDecimal).GetSuccess());
  EXPECT_EQ(asDecimal, 100644u);
  // Read as decimal, 100644 exceeds 65535, the most a uint16_t can hold. The read fails and does
  // not cut the number down.
  uint16_t narrow = 0;
  EXPECT_FALSE(mode.Get(&narrow).GetSuccess()) << "100644 does not fit 16 bits as a decimal number";
}

TEST(RecordValue, StatesReadByName) {
  struct Case {
    const char* text;
    bool ok;
    SyncItemState state;
  } cases[] = {
      {"nonexistent", true, SYNCITEM_STATE_NONEXISTENT},
      {"normal", true, SYNCITEM_STATE_NORMAL},
      {"inconsistent trailing", true, SYNCITEM_STATE_INCONSISTENT},  // one word is read
      {"invalid", false, SYNCITEM_STATE_NORMAL},
      {"Normal", false, SYNCITEM_STATE_NORMAL},
      {"2", false, SYNCITEM_STATE_NORMAL},
      {"", false, SYNCITEM_STATE_NORMAL},
  };
  for (const Case& c : cases) {
    SyncItemState state = SYNCITEM_STATE_NORMAL;
    // States are matched by exact name: a capital letter or a number is refused. "invalid" is
    // refused too, although it is the name of a state.
    KStatus status = Value(Value::KIND_ENCODED, c.text).Get(&state);
    EXPECT_EQ(status.GetSuccess(), c.ok) << c.text;
    // The state is compared only after success; for a failed read this test makes no promise about
    // the target.
    if (c.ok) {
      EXPECT_EQ(state, c.state) << c.text;
    } else {
      EXPECT_EQ(status.GetStatusValue(), KStatus::kMalformed) << c.text;
      EXPECT_EQ(status.GetErrno(), EIO) << c.text;
      // The description repeats the rejected text, so an empty value leaves the message ending in
      // a space.
      EXPECT_EQ(status.GetDescription(), std::string("Failed to parse ") + c.text);
    }
  }
  // Starts at the other state, so the check below can pass only if the read really stored
  // something.
  SyncFilterState filter = SYNCFILTER_STATE_COMPATIBLE;
  ASSERT_TRUE(Value(SYNCFILTER_STATE_INCOMPATIBLE).Get(&filter).GetSuccess());
  EXPECT_EQ(filter, SYNCFILTER_STATE_INCOMPATIBLE);
  EXPECT_FALSE(Value(Value::KIND_ENCODED, "invalid").Get(&filter).GetSuccess());
  EXPECT_FALSE(Value(Value::KIND_ENCODED, "3").Get(&filter).GetSuccess());

  // Booleans: "1" and "0" only.
  bool flag = true;
  ASSERT_TRUE(Value(Value::KIND_ENCODED, "0").Get(&flag).GetSuccess());
  EXPECT_FALSE(flag);
  for (const char* text : {"true", "false", "2", "-1", ""})
    EXPECT_FALSE(Value(Value::KIND_ENCODED, text).Get(&flag).GetSuccess()) << text;
}

}  // namespace
