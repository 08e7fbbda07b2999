// The manifest record of an object: the fields written for each property,
// the round trip of every property, and what reading refuses.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "KManifest/manifest/KManifestPathLess.h"
#include "support/DesireRecorder.h"
#include "support/ScratchDir.h"
#include "zadazav/item/ObjectRecord.h"

namespace {

using KRecordStore::Record;
using Fields = std::map<std::string, std::string>;

// Returns the user fields as plain text in a sorted map, so two records can be compared with one
// check. A value that came from a line is unescaped by Get, and one that cannot be read fails the
// test here.
Fields UserFields(const Record& record) {
  Fields fields;
  const boost::shared_ptr<KRecordStore::KeyValueMap> values = record.GetUserValues();
  for (const auto& entry : *values) {
    std::string text;
    EXPECT_TRUE(entry.second->Get(&text).GetSuccess());
    fields[entry.first] = text;
  }
  return fields;
}

// Sets plain values without going through a line, so a text such as "&" or "=" stands for itself
// here and is not unescaped.
Record MakeRecord(const std::string& key, const Fields& fields) {
  Record record(key);
  for (const auto& field : fields) record.SetValue(field.first, field.second);
  return record;
}

// Starts from the status that default properties give, not from zeroes. A record leaves out fields
// at their defaults, so a test that changes some fields knows which ones will be written.
struct stat DefaultStat() {
  struct stat st;
  SyncObjectProperties().GetStructStat(&st);
  return st;
}

// A plain file's status as a slave listing gives it.
struct stat FileStat() {
  struct stat st = DefaultStat();
  st.st_size = 355;
  // Octal: a regular file, readable by all and writable by its owner. The record writes it in
  // octal digits without the leading zero.
  st.st_mode = 0100644;
  st.st_uid = 501;
  st.st_gid = 20;
  st.st_mtime = 1500000000;
  st.st_ino = 11076020;
  return st;
}

TEST(ObjectRecord, ExampleFileHoldsExactlyItsFields) {
  // Five status fields are changed from their defaults, so exactly these five and the type may
  // appear in the record.
  struct stat st = DefaultStat();
  st.st_size = 10;
  st.st_mode = 0100644;
  st.st_uid = 501;
  st.st_gid = 20;
  st.st_mtime = 1500000000;
  SyncObjectInfo info(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "docs/a.txt",
                      std::make_shared<SyncObjectProperties>(st, nullptr, ""));
  // The null and the empty text given to the properties stand for no metadata and no hash, and
  // neither leaves a field behind.
  boost::shared_ptr<Record> record = SyncObjectRecord::_Marshal(info, "");
  EXPECT_EQ(record->GetPrimaryKey(), "docs/a.txt") << "an empty key argument takes the object's path";
  EXPECT_EQ(UserFields(*record), (Fields{{"type", "file"},
                                         {"st_gid", "20"},
                                         {"st_mode", "100644"},
                                         {"st_mtime", "1500000000"},
                                         {"st_size", "10"},
                                         {"st_uid", "501"}}));
  // A key that is not empty replaces the object's path as the primary key.
  EXPECT_EQ(SyncObjectRecord::_Marshal(info, "other/key")->GetPrimaryKey(), "other/key");

  // A directory at its defaults has only its type.
  SyncObjectInfo::Ptr dir = SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY,
                                                                SyncObjectInfo::PATH_RELATIVE, "docs");
  // Nothing differs from the defaults, so the record comes down to its type.
  EXPECT_EQ(UserFields(*SyncObjectRecord::_Marshal(*dir, "")), (Fields{{"type", "directory"}}));
}

// Sets each property to a value other than its default and goes through the encoded line, so that
// a property lost in writing, escaping or reading shows up. Several values lie at the edge of
// their range or differ from an unset value just by being set.
TEST(ObjectRecord, EveryPropertyRoundTrips) {
  struct stat st = DefaultStat();
  // Negative sizes and times must keep their sign, so they cannot be read as unsigned numbers.
  st.st_size = -5;
  st.st_mode = 0120777;
  st.st_uid = 0;
  // One below the largest 32-bit value, which would come back negative if it passed through a
  // signed 32-bit type.
  st.st_gid = 4294967294u;
  st.st_mtime = -1;
  st.st_atime = 1700000000;
  st.st_nlink = 3;
  // The largest unsigned 64-bit value, which does not fit a signed 64-bit number.
  st.st_ino = 18446744073709551615ull;
  SyncObjectProperties::Ptr props = std::make_shared<SyncObjectProperties>(st, nullptr, "da39a3ee");
  // The target contains a comma, an equals sign, an ampersand and a line feed. All four have a
  // meaning in the line form, so they have to be escaped there and restored on reading.
  props->SetLinkTarget("../t,a=r&get\n");
  props->SetDataState(SYNCITEM_STATE_INCONSISTENT);
  props->SetMetaState(SYNCITEM_STATE_NONEXISTENT);
  props->SetFilterState(SYNCFILTER_STATE_INCOMPATIBLE);
  props->SetWinEncryptedSize(0);
  props->SetChildren(12);
  props->SetUsed(4096);
  props->SetBytesChanged(7);
  props->SetCurrentChange(std::string("c1"));
  // An empty marker that is set is not the same as no marker, so it must be written and come back
  // as set.
  props->SetNextChange(std::string(""));
  // The block size comes before the used size in this constructor, while the text form names the
  // used size first: 4096 and 8192 become "used/8192 block_size/4096".
  props->SetClientUsed(KClientUsed(KClientUsed::VERSION_FIRST, 4096, 8192));
  (*props->GetMetaData())[MetaDataName("v2", "x")] = "value, with = signs";
  (*props->GetMetaData())[MetaDataName("", "plain")] = "";
  SyncObjectInfo info(SYNCITEM_TYPE_SYMLINK, SyncObjectInfo::PATH_RELATIVE, "a/link", props);

  boost::shared_ptr<Record> record = SyncObjectRecord::_Marshal(info, "");
  Fields fields = UserFields(*record);
  EXPECT_EQ(fields["st_mode"], "120777");
  EXPECT_EQ(fields["st_nlink"], "3");
  EXPECT_EQ(fields["data_state"], "inconsistent");
  EXPECT_EQ(fields["filter_state"], "incompatible");
  EXPECT_EQ(fields["next_change"], "") << "a set marker is written even when empty";
  EXPECT_EQ(fields["client_used"], "used/8192 block_size/4096");
  // A metadata name with a namespace is stored as the namespace, a zero byte and the name. The
  // length 4 has to be given, since a string built from the literal alone would end at the zero
  // byte.
  EXPECT_EQ(fields[std::string("v2\0x", 4)], "value, with = signs");
  // With an empty namespace the field has the bare name, without a zero byte in front.
  EXPECT_EQ(fields.count("plain"), 1u);

  // Through the record's line form, as a file holds it.
  Record parsed;
  // The line is written with its CRC and the parser demands one, so the check also covers the sum
  // over the escaped text.
  ASSERT_TRUE(parsed.Parse(record->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED),
                           Record::CRC_INPUT_REQUIRED)
                  .GetSuccess());
  SyncObjectInfo::Ptr back;
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(parsed, &back).GetSuccess());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetType(), SYNCITEM_TYPE_SYMLINK);
  EXPECT_EQ(back->GetPathType(), SyncObjectInfo::PATH_RELATIVE);
  EXPECT_EQ(back->GetPath(), "a/link");
  // The cast picks the const overload, which gives a pointer to read-only properties.
  SyncObjectProperties::ConstPtr got = static_cast<const SyncObjectInfo&>(*back).GetProperties();
  struct stat gotSt;
  got->GetStructStat(&gotSt);
  EXPECT_EQ(gotSt.st_size, st.st_size);
  EXPECT_EQ(gotSt.st_mode, st.st_mode);
  EXPECT_EQ(gotSt.st_uid, st.st_uid);
  EXPECT_EQ(gotSt.st_gid, st.st_gid);
  EXPECT_EQ(gotSt.st_mtime, st.st_mtime);
  EXPECT_EQ(gotSt.st_atime, st.st_atime);
  EXPECT_EQ(gotSt.st_nlink, st.st_nlink);
  EXPECT_EQ(gotSt.st_ino, st.st_ino);
  EXPECT_EQ(got->GetHash(), "da39a3ee");
  EXPECT_EQ(got->GetLinkTarget(), "../t,a=r&get\n");
  EXPECT_EQ(got->GetDataState(), SYNCITEM_STATE_INCONSISTENT);
  EXPECT_EQ(got->GetMetaState(), SYNCITEM_STATE_NONEXISTENT);
  EXPECT_EQ(got->GetFilterState(), SYNCFILTER_STATE_INCOMPATIBLE);
  EXPECT_EQ(got->GetWinEncryptedSize(), 0);
  EXPECT_EQ(got->GetChildren(), 12) << "children survive reading";
  EXPECT_EQ(got->GetUsed(), 4096) << "used survives reading";
  EXPECT_EQ(got->GetBytesChanged(), 7);
  EXPECT_EQ(got->GetCurrentChange(), SyncObjectProperties::Change(std::string("c1")));
  EXPECT_EQ(got->GetNextChange(), SyncObjectProperties::Change(std::string("")));
  EXPECT_EQ(got->GetClientUsed(), KClientUsed(KClientUsed::VERSION_FIRST, 4096, 8192));
  // The maps are compared by content, so names with and without a namespace must both have been
  // split correctly.
  EXPECT_EQ(*got->GetMetaData(), *props->GetMetaData());

  // And the record written again from what was read is the same record.
  EXPECT_EQ(UserFields(*SyncObjectRecord::_Marshal(*back, "")), fields);
}

// Each case builds a record from plain fields and reads it. Failures share one status value and
// differ in errno and description; unknown type names are not failures.
TEST(ObjectRecord, ReadingCases) {
  struct Case {
    const char* what;
    std::string key;
    Fields fields;
    const char* error;  // null: success
    // 0 means that reading succeeds. A null error text next to a nonzero errno, as for the empty
    // client_used, means that just the status value and the errno are compared.
    int err;
  } cases[] = {
      {"type alone", "d", {{"type", "directory"}}, nullptr, 0},
      {"unknown type", "d", {{"type", "wormhole"}}, nullptr, 0},
      {"octal mode", "d", {{"type", "file"}, {"st_mode", "100644"}}, nullptr, 0},
      {"filter state", "d", {{"type", "file"}, {"filter_state", "incompatible"}}, nullptr, 0},
      {"client used", "d", {{"type", "file"}, {"client_used", "used/4096 block_size/4096"}}, nullptr, 0},
      {"non-canonical key", "a//b/", {{"type", "file"}}, nullptr, 0},
      {"no type", "d", {{"st_size", "1"}}, "No type key", EIO},
      {"invalid type", "d", {{"type", "invalid"}}, "Cannot parse item type invalid", EIO},
      {"not yet known type", "d", {{"type", "not_yet_known"}}, "Cannot read properties of item type not_yet_known",
       EIO},
      {"absolute key", "/etc/passwd", {{"type", "file"}}, "Path not relative /etc/passwd", EIO},
      {"mode not octal", "d", {{"type", "file"}, {"st_mode", "8"}}, "Failed to parse 8", EIO},
      {"filter state number", "d", {{"type", "file"}, {"filter_state", "3"}}, "Failed to parse 3", EIO},
      {"invalid data state", "d", {{"type", "file"}, {"data_state", "invalid"}}, "Failed to parse invalid", EIO},
      {"size not a number", "d", {{"type", "file"}, {"st_size", "ten"}}, "Failed to parse ten", EIO},
      {"uid out of range", "d", {{"type", "file"}, {"st_uid", "4294967296"}}, "Failed to parse 4294967296", EIO},
      {"link count out of range", "d", {{"type", "file"}, {"st_nlink", "65536"}}, "Failed to parse 65536", EIO},
      {"empty client used", "d", {{"type", "file"}, {"client_used", ""}}, nullptr, EINVAL},
      {"empty metadata name", "d", {{"type", "file"}, {std::string(1, '\0'), "v"}}, "Empty metadata name", EIO},
  };
  // The non-canonical key makes a desire fail. The recorder collects it, and the end of the test
  // looks at that one alone.
  testsupport::DesireRecorder desires;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An object that none of the cases would produce, so it is plain afterwards whether the
    // pointer was replaced.
    SyncObjectInfo::Ptr sentinel = SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FIFO,
                                                                       SyncObjectInfo::PATH_RELATIVE, "sentinel");
    SyncObjectInfo::Ptr out = sentinel;
    KStatus status = SyncObjectRecord::_Unmarshal(MakeRecord(c.key, c.fields), &out);
    if (c.err == 0) {
      ASSERT_TRUE(status.GetSuccess()) << status.GetDescription();
      ASSERT_NE(out, sentinel);
      ASSERT_TRUE(out->GetProperties());
    } else {
      // All refused records are malformed, whether the fault lies in the key, the type or a field.
      EXPECT_EQ(status.GetStatusValue(), KStatus::kMalformed);
      EXPECT_EQ(status.GetErrno(), c.err);
      if (c.error) {
        EXPECT_EQ(status.GetDescription(), c.error);
      }
      EXPECT_EQ(out, sentinel) << "a failed read leaves the pointer unchanged";
    }
  }

  // What the successful cases read.
  SyncObjectInfo::Ptr out;
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(MakeRecord("d", {{"type", "directory"}}), &out).GetSuccess());
  EXPECT_EQ(out->GetType(), SYNCITEM_TYPE_DIRECTORY);
  // A record with nothing but a type gives properties that differ from the defaults in no field,
  // and that print the same as well.
  EXPECT_EQ(out->GetProperties()->GetDifferenceMap(SyncObjectProperties::_GetDefault()), 0);
  EXPECT_EQ(out->GetProperties()->ToKString(), SyncObjectProperties().ToKString());
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(MakeRecord("d", {{"type", "wormhole"}}), &out).GetSuccess());
  // A type name that is not known is read as not recognized instead of being refused. The texts
  // "invalid" and "not_yet_known" do name types, but no object can be read with them.
  EXPECT_EQ(out->GetType(), SYNCITEM_TYPE_NOT_RECOGNIZED);
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(MakeRecord("d", {{"type", "file"}, {"st_mode", "100644"}}), &out)
                  .GetSuccess());
  // The digits are read in base 8, which is why "100644" equals 0100644 here and why "8" is
  // refused in the table.
  EXPECT_EQ(out->GetProperties()->GetMode(), 0100644);
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(
                  MakeRecord("d", {{"type", "file"}, {"client_used", "used/4096 block_size/4096"}}), &out)
                  .GetSuccess());
  EXPECT_TRUE(out->GetProperties()->GetClientUsed().GetValid());
  EXPECT_EQ(out->GetProperties()->GetClientUsed().GetVersion(), KClientUsed::VERSION_FIRST);

  // A non-canonical key is stored canonical, with a failed desire.
  desires.mExpressions.clear();
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(MakeRecord("a//b/", {{"type", "file"}}), &out).GetSuccess());
  EXPECT_EQ(out->GetPath(), "a/b");
  EXPECT_EQ(desires.mExpressions, std::vector<std::string>{"canonical"});
}

// Values as a manifest line brings them (escaped text, read on use) give the
// same object, or the same failure, as the same texts set as plain values.
TEST(ObjectRecord, ValuesFromALineReadAsPlainValues) {
  // The pairs give one value twice: "&#49;2" in the line and "12" as plain text, since 49 is the
  // code of the digit 1. Some are good values and some, like "12abc", are not; the test asks just
  // that both ways agree.
  const struct {
    const char* key;
    const char* text;  // as it stands in the line
    // Null where the line alone is tested and must fail: an escape that does not exist, or a
    // number too large for 64 bits.
    const char* plain;  // its unescaped text
  } cases[] = {
      {"st_size", "12", "12"},       {"st_size", "12abc", "12abc"},   {"st_size", "-5", "-5"},
      {"st_size", "+5", "+5"},       {"st_size", "", ""},             {"st_size", "99999999999999999999", nullptr},
      {"st_size", "&#49;2", "12"},   {"st_size", "12&amp;", "12&"},   {"st_size", "12&bogus;", nullptr},
      {"st_mode", "0644", "0644"},   {"st_mode", "8", "8"},           {"st_nlink", "65536", "65536"},
      {"st_ino", "18446744073709551615", "18446744073709551615"},     {"used", "-1", "-1"},
      {"children", "7", "7"},        {"hash", "ab&#44;cd", "ab,cd"},  {"hash", "ab&bogus;", nullptr},
      {"link_target", "x&#61;y", "x=y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    Record parsed;
    // A line starts with an empty name that carries the primary key, as in
    // "=d,st_size=12,type=file". It has no CRC here, so the parser is told to ignore that.
    ASSERT_TRUE(parsed.Parse(std::string("=d,") + c.key + "=" + c.text + ",type=file", Record::CRC_INPUT_IGNORED)
                    .GetSuccess());
    SyncObjectInfo::Ptr fromLine;
    const KStatus lineStatus = SyncObjectRecord::_Unmarshal(parsed, &fromLine);
    if (!c.plain) {
      // Parsing above has succeeded, because values are unescaped when they are used. The failure
      // therefore has to come from reading the object.
      EXPECT_FALSE(lineStatus.GetSuccess()) << "a text that cannot be read fails the record";
      continue;
    }
    SyncObjectInfo::Ptr fromPlain;
    const KStatus plainStatus = SyncObjectRecord::_Unmarshal(MakeRecord("d", {{"type", "file"}, {c.key, c.plain}}),
                                                             &fromPlain);
    // Success is compared, not demanded, because some pairs are bad both ways. The descriptions
    // must then agree too, so the error has to quote the unescaped text.
    EXPECT_EQ(lineStatus.GetSuccess(), plainStatus.GetSuccess());
    EXPECT_EQ(lineStatus.GetDescription(), plainStatus.GetDescription());
    if (lineStatus.GetSuccess() && plainStatus.GetSuccess()) {
      EXPECT_EQ(fromLine->GetProperties()->ToKString(), fromPlain->GetProperties()->ToKString());
    }
  }
}

// A missing target is reported once when the record is written and once when it is read, and
// neither stops the work.
TEST(ObjectRecord, SymbolicLinkWithoutTargetIsADesireNotAFailure) {
  testsupport::DesireRecorder desires;
  SyncObjectInfo::Ptr link = SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_SYMLINK,
                                                                 SyncObjectInfo::PATH_RELATIVE, "l");
  boost::shared_ptr<Record> record = SyncObjectRecord::_Marshal(*link, "");
  EXPECT_EQ(UserFields(*record), (Fields{{"type", "symlink"}}));
  SyncObjectInfo::Ptr out;
  EXPECT_TRUE(SyncObjectRecord::_Unmarshal(*record, &out).GetSuccess());
  // The first expression comes from writing and the second from reading, in the order of the two
  // calls above.
  EXPECT_EQ(desires.mExpressions,
            (std::vector<std::string>{"!mProps->GetLinkTarget().empty()", "!properties->GetLinkTarget().empty()"}));
}

TEST(ObjectRecord, MetadataNeverOverwritesTheObjectsOwnFields) {
  SyncObjectInfo::Ptr info = SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE,
                                                                 SyncObjectInfo::PATH_RELATIVE, "f");
  SyncObjectProperties::Ptr props = info->GetProperties();
  props->SetHash("abc");
  MetaDataMap& meta = *props->GetMetaData();
  // Metadata names with an empty namespace become bare field names, so these three would fall on
  // the type, the hash and the record's own CRC field.
  meta[MetaDataName("", "type")] = "directory";
  meta[MetaDataName("", "hash")] = "forged";
  meta[MetaDataName("", "_internal_record_crc")] = "00000000";
  meta[MetaDataName("", "x")] = "kept";

  boost::shared_ptr<Record> record = SyncObjectRecord::_Marshal(*info, "");
  // The object's own values win and the clashing metadata is dropped; "x" clashes with nothing and
  // stays.
  EXPECT_EQ(UserFields(*record), (Fields{{"type", "file"}, {"hash", "abc"}, {"x", "kept"}}));
  SyncObjectInfo::Ptr back;
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(*record, &back).GetSuccess());
  EXPECT_EQ(back->GetType(), SYNCITEM_TYPE_FILE);
  EXPECT_EQ(back->GetProperties()->GetHash(), "abc");
  // What was dropped in writing does not come back: just "x" is left in the metadata.
  EXPECT_EQ(*back->GetProperties()->GetMetaData(), (MetaDataMap{{MetaDataName("", "x"), "kept"}}));

  // A bare name and the same name behind an empty namespace are one entry.
  ASSERT_TRUE(SyncObjectRecord::_Unmarshal(
                  MakeRecord("f", {{"type", "file"}, {"y", "bare"}, {std::string("\0y", 2), "empty ns"}}), &back)
                  .GetSuccess());
  // Both fields name the metadata "y" with an empty namespace, so one of the two has to give way.
  // The bare one is kept.
  EXPECT_EQ(*back->GetProperties()->GetMetaData(), (MetaDataMap{{MetaDataName("", "y"), "bare"}}));
}

// One builder reused record after record writes each line exactly as a fresh
// record does, whether it hands out a record or the line itself: fields
// dropped, added and changed between records, escapes, metadata, and a
// record still held elsewhere when the next one is built.
TEST(ObjectRecord, ReusedBuilderWritesTheSameLinesAsFreshRecords) {
  struct stat st = FileStat();
  st.st_uid = 0;
  st.st_gid = 0;
  st.st_atime = 1500000001;
  SyncObjectProperties::Ptr file = std::make_shared<SyncObjectProperties>(st, nullptr, "73cd68d2");
  file->SetUsed(4096);
  // Starts from a copy of `file`, so both share the same base fields and differ in the ones added
  // below. Its metadata named "hash" clashes with a real hash, so the builder has to drop it as a
  // fresh record would.
  SyncObjectProperties::Ptr rich = std::make_shared<SyncObjectProperties>(*file);
  rich->SetLinkTarget("../t,a=r&get\n");
  rich->SetDataState(SYNCITEM_STATE_INCONSISTENT);
  rich->SetFilterState(SYNCFILTER_STATE_INCOMPATIBLE);
  rich->SetNextChange(std::string(""));
  rich->SetClientUsed(KClientUsed(KClientUsed::VERSION_FIRST, 4096, 8192));
  (*rich->GetMetaData())[MetaDataName("v2", "x")] = "value, with = signs";
  (*rich->GetMetaData())[MetaDataName("", "hash")] = "forged";
  struct stat big = st;
  // A link count above 16 bits and a negative size, both of which the reused builder has to treat
  // exactly as a fresh record does.
  big.st_nlink = 70000;
  big.st_size = -5;
  SyncObjectProperties::Ptr other = std::make_shared<SyncObjectProperties>(big, nullptr, "");

  // The order matters: the second object adds fields to those of the first, the third drops most
  // of them, the directory has just its type, and the last uses the properties of the first again.
  // A field left over from the record before would show in the comparison.
  const std::vector<SyncObjectInfo> infos = {
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/a", file},
      {SYNCITEM_TYPE_SYMLINK, SyncObjectInfo::PATH_RELATIVE, "d/b", rich},
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/c", other},
      *SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "d"),
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "e", file},
  };
  SyncObjectRecord::Builder builder;
  boost::shared_ptr<Record> held;
  for (size_t i = 0; i < infos.size(); ++i) {
    SCOPED_TRACE(infos[i].GetPath());
    // A fresh record for each object is the reference that both outputs of the reused builder are
    // held against.
    const std::string expected =
        SyncObjectRecord::_Marshal(infos[i], "")->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED);
    const boost::shared_ptr<Record> built = builder.Build(infos[i], "");
    EXPECT_EQ(built->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED), expected);
    // Called right after Build for the same object, so the two ways of using one builder are also
    // mixed.
    EXPECT_EQ(builder.BuildLine(infos[i], ""), expected);
    // True in one round, the third: the record kept from the second is still alive, so the builder
    // must hand out a different one. It is let go after the check.
    if (held) {
      EXPECT_NE(held.get(), built.get()) << "a record still held is never refilled";
      held.reset();
    }
    // Keeps one record beyond its round. In the other rounds `built` goes away at the end, which
    // leaves the builder free to fill its record again.
    if (i == 1) held = built;
  }
  EXPECT_EQ(builder.Build(infos[0], "key")->GetPrimaryKey(), "key");
  // The comma and the equals sign in the key need escaping, so the line builder has to treat the
  // key like any other text.
  EXPECT_EQ(builder.BuildLine(infos[0], "k,e=y"),
            SyncObjectRecord::_Marshal(infos[0], "k,e=y")->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED));
}

// A record read back from a manifest is written again from the line read
// exactly when the information still encodes to those bytes: every object
// below comes back through a real manifest file, its read line is found equal
// to the built line and handed out as it is; a changed object, or a line that
// reads back to the same object but is spelt otherwise, is built afresh.
TEST(ObjectRecord, ReadLineIsReusedOnlyWhenItIsTheBuiltLine) {
  // The objects are written to a file, read back with their lines kept, and built again from what
  // was read. After that the first object's line is changed in small ways that must each prevent
  // its reuse.
  const struct stat st = FileStat();
  SyncObjectProperties::Ptr file = std::make_shared<SyncObjectProperties>(st, nullptr, "73cd68d2");
  struct stat hard = st;
  hard.st_nlink = 2;
  SyncObjectProperties::Ptr linked = std::make_shared<SyncObjectProperties>(hard, nullptr, "");
  struct stat big = st;
  // A link count above 16 bits must not spoil the round trip: the record has to read back and
  // build to the same line again.
  big.st_nlink = 70000;
  big.st_size = -5;
  SyncObjectProperties::Ptr odd = std::make_shared<SyncObjectProperties>(big, nullptr, "");
  odd->SetDataState(SYNCITEM_STATE_INCONSISTENT);
  odd->SetUsed(4096);
  odd->SetClientUsed(KClientUsed(KClientUsed::VERSION_FIRST, 4096, 8192));
  SyncObjectProperties::Ptr link = std::make_shared<SyncObjectProperties>(st, nullptr, "");
  // The line feed and the carriage return both have to be escaped, since the file holds one record
  // on each line.
  link->SetLinkTarget("../t,a=r&get\n\r");
  SyncObjectProperties::Ptr meta = std::make_shared<SyncObjectProperties>(st, nullptr, "");
  (*meta->GetMetaData())[MetaDataName("v2", "x")] = "value, with = signs";

  // in manifest path order
  const std::vector<SyncObjectInfo> infos = {
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "a,b=c&d", file},
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/hard", linked},
      {SYNCITEM_TYPE_SYMLINK, SyncObjectInfo::PATH_RELATIVE, "d/link", link},
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/meta", meta},
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/new\nline", odd},
      *SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "d"),
      *SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, ""),
  };
  testsupport::ScratchDir dir("objectrecord");
  const std::string path = dir / "manifest.txt";
  // The writer and the reader take the same order, and the objects are listed in it: the contents
  // of "d" first, then "d", and the root with its empty key last.
  const KManifest::PathLess less;
  SyncObjectRecord::Builder builder;
  {
    // The writer lives in its own block and is closed before the file is opened for reading.
    KRecordStore::WriteSequential writer(less, Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
    for (const SyncObjectInfo& info : infos)
      ASSERT_TRUE(writer.WriteEncoded(info.GetPath(), builder.BuildLine(info, "")).GetSuccess());
    ASSERT_TRUE(writer.Close().GetSuccess());
  }

  KRecordStore::ReadSequential reader(less, Record::CRC_INPUT_OPTIONAL);
  ASSERT_TRUE(reader.Open(path, nullptr).GetSuccess());
  std::vector<SyncObjectInfo::Ptr> back;
  boost::shared_ptr<const Record> record;
  // The end of the file is a success with a null record, while an error ends the loop through its
  // status. The count check after the loop catches a reading that stopped too early.
  while (reader.Read(&record).GetSuccess() && record) {
    SyncObjectInfo::Ptr info;
    ASSERT_TRUE(SyncObjectRecord::_Unmarshal(*record, &info).GetSuccess());
    // This is a view and not a copy, so it has to be used before the next Read. SetRecordLine gets
    // a string of its own for that reason.
    const std::string_view line = reader._GetLastLine();
    EXPECT_EQ(std::string(line), builder.BuildLine(*info, "")) << "the line's bytes, without its line feed";
    info->SetRecordLine(std::make_unique<const std::string>(line));
    back.push_back(info);
  }
  EXPECT_TRUE(reader._GetLastLine().empty()) << "nothing handed out at the end";
  // Also guards back[0] further down, which needs at least one object.
  ASSERT_EQ(back.size(), infos.size());

  for (const SyncObjectInfo::Ptr& info : back) {
    SCOPED_TRACE(info->GetPath());
    // The reference points into the string that the object owns, so its address can be compared
    // with that of the line handed out.
    const std::string& kept = *info->GetRecordLine();
    // Copied into a string because the builder is used again below, and LineFor may hand out a
    // view of its own text.
    const std::string built = builder.BuildLine(*info, "");
    const bool hasMeta = info->GetPath() == "d/meta";
    EXPECT_EQ(SyncObjectRecord::_LineMatches(*info, "", kept), !hasMeta) << "metadata lines are always built";
    const std::string_view written = builder.LineFor(*info, "", &kept);
    EXPECT_EQ(written, built);
    // Comparing addresses tells reuse from an equal line built anew: without metadata the view
    // must point at the kept text itself, and with metadata it must not.
    EXPECT_EQ(written.data() == kept.data(), !hasMeta);
    // The key is part of the line, so the same object under a different key must not match.
    EXPECT_FALSE(SyncObjectRecord::_LineMatches(*info, "elsewhere", kept));
  }

  // The same object with a changed property, and lines that read back to
  // the same object but are not the ones the builder writes.
  const SyncObjectInfo& plain = *back[0];
  // The line begins with "=a&#44;b", since this object's path has a comma in it. The changes below
  // depend on that and on its mode and size.
  const std::string line = builder.BuildLine(plain, "");
  // Gives the line with one occurrence of `from` replaced. A text that is not found fails the
  // test, so a case cannot silently check an unchanged line.
  const auto replaced = [&line](const std::string& from, const std::string& to) {
    std::string text = line;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // The CRC stands at the end of the line as eight hexadecimal digits.
  const std::string crc = line.substr(line.size() - 8);
  std::string upper = crc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each of these differs from the built line in at least one byte. A CRC made of digits alone
  // would not change in upper case, so that case then puts a different CRC in its place.
  const std::vector<std::pair<const char*, std::string>> spelt = {
      {"leading zero", replaced("st_mode=100644", "st_mode=0100644")},
      {"default written out", replaced(",st_size=", ",st_nlink=1,st_size=")},
      {"escape not needed", replaced("=a&#44;b", "=&#97;&#44;b")},
      {"upper-case CRC", line.substr(0, line.size() - 8) + (upper == crc ? "ABCDEF01" : upper)},
      {"no CRC field", line.substr(0, line.rfind(','))},
      {"fields after the CRC", line + ",x=1"},
      {"truncated", line.substr(0, line.find(",st_uid"))},
  };
  for (const auto& c : spelt) {
    SCOPED_TRACE(c.first);
    // The comparison is by bytes, not by meaning. A mode with an extra leading zero is the same
    // mode, but the line is not the one the builder writes.
    EXPECT_FALSE(SyncObjectRecord::_LineMatches(plain, "", c.second));
    EXPECT_EQ(builder.LineFor(plain, "", &c.second), line);
  }
  // The copy has its own properties: the last check of this test shows that `plain` still gives
  // its old line after the copy's hash was changed.
  SyncObjectInfo changed(plain);
  changed.GetProperties()->SetHash("0000");
  EXPECT_FALSE(SyncObjectRecord::_LineMatches(changed, "", line));
  EXPECT_EQ(builder.LineFor(changed, "", &line), builder.BuildLine(changed, ""));
  // Without a kept line there is nothing to compare, and the line is built.
  EXPECT_EQ(builder.LineFor(plain, "", nullptr), line);
}

// A record shown in place by the sequential reader reads to the same object,
// or the same failure, as the record Read hands out for the same line; the
// line the reader keeps for the view is a sound line, and for a line the
// builder wrote it is that line byte for byte.
TEST(ObjectRecord, RecordViewReadsAsTheRecord) {
  // Two readers go through one file side by side, one with Read and one with ReadView, and their
  // results are compared record by record. The lines come partly from the builder and partly by
  // hand, to cover other spellings and bad objects.
  const struct stat st = FileStat();
  struct stat hard = st;
  hard.st_nlink = 2;
  SyncObjectProperties::Ptr odd = std::make_shared<SyncObjectProperties>(st, nullptr, "73cd68d2");
  odd->SetDataState(SYNCITEM_STATE_INCONSISTENT);
  odd->SetFilterState(SYNCFILTER_STATE_INCOMPATIBLE);
  odd->SetUsed(4096);
  odd->SetChildren(3);
  odd->SetClientUsed(KClientUsed(KClientUsed::VERSION_FIRST, 4096, 8192));
  SyncObjectProperties::Ptr link = std::make_shared<SyncObjectProperties>(st, nullptr, "");
  link->SetLinkTarget("../t,a=r&get\n\r");
  SyncObjectProperties::Ptr meta = std::make_shared<SyncObjectProperties>(st, nullptr, "");
  (*meta->GetMetaData())[MetaDataName("v2", "x")] = "value, with = signs";

  SyncObjectRecord::Builder builder;
  // The plain key is kept beside the line because sorting and the writer both need it, and in the
  // line it may be escaped.
  std::vector<std::pair<std::string, std::string>> lines;  // key, line
  const std::vector<SyncObjectInfo> built = {
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "a,b=c&d", odd},
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/hard",
       std::make_shared<SyncObjectProperties>(hard, nullptr, "")},
      {SYNCITEM_TYPE_SYMLINK, SyncObjectInfo::PATH_RELATIVE, "d/li=nk", link},
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/meta", meta},
      {SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "d/new\nline", odd},
      *SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "d"),
      *SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, ""),
  };
  // These lines come out of the builder, so they are also the ones that are expected back byte for
  // byte. Their keys start with "a" or "d" or are empty.
  for (const SyncObjectInfo& info : built) lines.emplace_back(info.GetPath(), builder.BuildLine(info, ""));
  // Lines spelt otherwise than the builder spells them, and lines that do
  // not describe an object: fields as they stand in the line, CRC added.
  const struct {
    // The key is given unescaped, while `fields` has it as it stands in the line: "&#101;/a" is
    // "e/a", because 101 is the code of the letter e.
    const char* key;
    const char* fields;
  } spelt[] = {
      {"e/a", "=&#101;/a,st_mode=0100644,type=file"},
      {"e/b", "=e/b,st_nlink=1,st_size=&#49;2,type=file"},
      {"e/c", "=e/c,hash=ab&#44;cd,link_target=x&#61;y,type=symlink"},
      {"e/d", "=e/d,st_size=ten,type=file"},
      {"e/e", "=e/e,st_mode=8,type=file"},
      {"e/f", "=e/f,st_size=1"},
      {"e/g", "=e/g,type=not_yet_known"},
      {"e/h", "=e/h,data_state=invalid,type=file"},
      {"e/i", "=e/i,hash=ab&bogus;,type=file"},
      {"e/j", "=e/j,client_used=,type=file"},
      {"e/k", "=e/k,st_uid=4294967296,type=file"},
      {"e/l", "=e/l,type=wormhole,zz=&#49;"},
  };
  for (const auto& c : spelt) {
    // The CRC is computed over the line with zeroes in the CRC field, so the field has to be in
    // place, at its full width, before the sum is taken.
    std::string line = std::string(c.fields) + "," + KRecordStore::_recordCRCKey + "=" + KRecordStore::_crcZeroes;
    uint32_t crc = Record::_CalculateCRC(line);
    // Writes the digits from the end of the line backwards, the lowest four bits first. A sum of
    // 0x1a would put "a" last and "1" before it, and zeroes in the other six places.
    for (size_t i = 0; i < 8; ++i, crc >>= 4) line[line.size() - 1 - i] = "0123456789abcdef"[crc & 0xf];
    lines.emplace_back(c.key, line);
  }
  const KManifest::PathLess less;
  // The hand-made lines were added after the built ones, which leaves the root's empty key in the
  // middle. Sorting puts the whole list in manifest path order for the writer.
  std::sort(lines.begin(), lines.end(), [&less](const auto& a, const auto& b) { return less(a.first, b.first); });

  testsupport::ScratchDir dir("objectrecord");
  const std::string path = dir / "manifest.txt";
  {
    KRecordStore::WriteSequential writer(less, Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
    // WriteEncoded takes the finished line, so the odd spellings reach the file unchanged.
    for (const auto& line : lines) ASSERT_TRUE(writer.WriteEncoded(line.first, line.second).GetSuccess());
    ASSERT_TRUE(writer.Close().GetSuccess());
  }

  KRecordStore::ReadSequential records(less, Record::CRC_INPUT_OPTIONAL);
  KRecordStore::ReadSequential views(less, Record::CRC_INPUT_OPTIONAL);
  ASSERT_TRUE(records.Open(path, nullptr).GetSuccess());
  ASSERT_TRUE(views.Open(path, nullptr).GetSuccess());
  testsupport::DesireRecorder desires;
  // Counts the records and finds the line each one came from. At the end it shows that none of the
  // lines was skipped.
  size_t at = 0;
  for (;; ++at) {
    boost::shared_ptr<const Record> record;
    KRecordStore::RecordView view;
    ASSERT_TRUE(records.Read(&record).GetSuccess());
    ASSERT_TRUE(views.ReadView(&view).GetSuccess());
    // Both readers must reach the end in the same round: a null record has to go with a view that
    // is not valid.
    ASSERT_EQ(static_cast<bool>(record), view.GetValid());
    EXPECT_EQ(views._GetLastLine(), records._GetLastLine()) << "either call keeps the line it read";
    if (!record) break;
    // Checked before `lines` is indexed, so that an unexpected extra record ends the test instead
    // of reading past the vector.
    ASSERT_LT(at, lines.size());
    SCOPED_TRACE(lines[at].second);
    EXPECT_EQ(views._GetLastLine(), lines[at].second);
    const SyncObjectInfo::Ptr sentinel = SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FIFO,
                                                                             SyncObjectInfo::PATH_RELATIVE, "s");
    // Both start at the same object, so a failed read can be seen to have left the pointer alone.
    SyncObjectInfo::Ptr fromRecord = sentinel, fromView = sentinel;
    const KStatus recordStatus = SyncObjectRecord::_Unmarshal(*record, &fromRecord);
    // Status value, errno and description are all compared, so a caller can change from records to
    // views without seeing different errors.
    const KStatus viewStatus = SyncObjectRecord::_Unmarshal(view, &fromView);
    ASSERT_EQ(viewStatus.GetSuccess(), recordStatus.GetSuccess());
    EXPECT_EQ(viewStatus.GetDescription(), recordStatus.GetDescription());
    EXPECT_EQ(viewStatus.GetStatusValue(), recordStatus.GetStatusValue());
    EXPECT_EQ(viewStatus.GetErrno(), recordStatus.GetErrno());
    if (!viewStatus.GetSuccess()) {
      EXPECT_EQ(fromView, sentinel) << "a failed read leaves the pointer unchanged";
      // For an object that cannot be read there are no properties to compare, so the rest of the
      // round is left out.
      continue;
    }
    EXPECT_EQ(fromView->GetType(), fromRecord->GetType());
    EXPECT_EQ(fromView->GetPath(), fromRecord->GetPath());
    EXPECT_EQ(fromView->GetProperties()->ToKString(), fromRecord->GetProperties()->ToKString());
    EXPECT_EQ(*fromView->GetProperties()->GetMetaData(), *fromRecord->GetProperties()->GetMetaData());

    // Copied, since the text is parsed and compared below and the reader's view is tied to its
    // last line.
    const std::string again(views._GetLastLine());
    Record parsed;
    // Requiring the CRC shows that the line kept for a view carries a valid one and could be
    // written out again as it is.
    ASSERT_TRUE(parsed.Parse(again, Record::CRC_INPUT_REQUIRED).GetSuccess()) << again;
    EXPECT_EQ(parsed.GetPrimaryKey(), record->GetPrimaryKey());
    EXPECT_EQ(UserFields(parsed), UserFields(*record));
    // Keys starting with "e" belong to the lines written by hand. The root's key is empty, and
    // index 0 of an empty std::string is a zero character, so the test on it is well defined.
    if (lines[at].first[0] != 'e') {
      EXPECT_EQ(again, lines[at].second) << "a line the builder wrote is made again byte for byte";
    }
    // What the writer writes for the object is its line either way.
    EXPECT_EQ(builder.LineFor(*fromView, "", &again), builder.BuildLine(*fromView, ""));
  }
  EXPECT_EQ(at, lines.size());
}

}  // namespace
