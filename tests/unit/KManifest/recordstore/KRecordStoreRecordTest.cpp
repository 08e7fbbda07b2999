// Records: line encoding, hash form, the parser and its CRC modes, the key order handle.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KManifest/KRecordStore.h"

using KRecordStore::Record;
using KRecordStore::Value;

namespace {

// Passed to the parser and the encoder as the name of the field whose value is replaced by zeros
// in the hash form.
const std::string kZero = KRecordStore::_fileSha1HashKey;

// The checksum covers the line as it reads with eight zeros in place of the CRC digits, so those
// zeros are added for the calculation and the real digits are appended afterwards. The result can
// be parsed with CRC_INPUT_REQUIRED.
std::string WithCRC(const std::string& body) {
  // body ends with "_internal_record_crc="
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", Record::_CalculateCRC(body + "00000000"));
  return body + hex;
}

}  // namespace

// 0xcbf43926 is the published check value of CRC-32 for the digits 1 to 9. An empty text has
// checksum 0.
TEST(RecordStoreRecord, CRCIsZlibCRC32) {
  EXPECT_EQ(Record::_CalculateCRC("123456789"), 0xcbf43926u);
  EXPECT_EQ(Record::_CalculateCRC(""), 0u);
}

TEST(RecordStoreRecord, EncodesAndParsesBack) {
  // The length is given because the text contains a NUL, at which a plain C string would end. It
  // mixes the separators, the escape character and line ends with bytes that need no escape.
  const std::string awkward("k,=&\r\n\0\x80\xff\t", 10);
  Record record(awkward);
  record.SetValue("b", awkward);
  record.SetValue("a", int64_t(12));
  // An empty value is still written, as "Z=". Fields come out in byte order of their keys, which
  // puts Z before a.
  record.SetValue("Z", std::string());
  record.SetValue("_internal_record_crc", std::string("ignored"));
  record.SetValueBinary("bin", "\x01\x02", 2);
  const std::string line = record.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED);
  // A raw line feed would end the record, so the one in the key and in b must have been escaped.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Separators, '&', CR, LF and NUL turn into escapes, while 0x80, 0xff and the tab stay as they
  // are. The comparison stops at "b=", so the encoding of bin is checked only through the round
  // trip.
  const std::string start("=k&#44;&#61;&amp;&#13;&#10;&#0;\x80\xff\t,Z=,a=12,b=");
  EXPECT_EQ(line.substr(0, start.length()), start);
  EXPECT_EQ(line.find("ignored"), std::string::npos);  // a CRC field in the map is never written
  // The CRC field stands last: its name with '=' takes 21 characters and its digits 8, which makes
  // 29.
  EXPECT_EQ(line.find("_internal_record_crc="), line.length() - 29);

  for (auto mode : {Record::CRC_INPUT_REQUIRED, Record::CRC_INPUT_OPTIONAL, Record::CRC_INPUT_IGNORED}) {
    Record parsed;
    std::string hash;
    ASSERT_TRUE(parsed.Parse(line, mode, kZero, &hash).GetSuccess());
    EXPECT_TRUE(parsed.GetValid());
    EXPECT_EQ(parsed.GetPrimaryKey(), awkward);
    std::string b;
    ASSERT_TRUE(parsed.GetValue("b")->Get(&b).GetSuccess());
    EXPECT_EQ(b, awkward);
    int64_t a = 0;
    ASSERT_TRUE(parsed.GetValue("a")->Get(&a).GetSuccess());
    EXPECT_EQ(a, 12);
    EXPECT_FALSE(parsed.GetValue("_internal_record_crc"));
    // Parse hands back the hash form of the line it read, and this must equal what the encoder
    // makes from the source record. A digest over a file would otherwise differ between writing
    // and reading.
    EXPECT_EQ(hash, record.GetEncoded(Record::MODE_FILE_HASH, Record::CRC_OUTPUT_ENABLED, kZero));
    EXPECT_FALSE(parsed == record);  // the source still holds its CRC field
  }
}

// The hash form replaces the digest by as many zeros as it has characters, abc123 becoming 000000,
// and the CRC by eight zeros. The text is then the same whatever these two fields hold. With CRC
// output disabled the CRC field is left out, not zeroed.
TEST(RecordStoreRecord, HashFormZeroesDigestAndCRC) {
  Record trailer("trailer");
  trailer.SetValue(kZero, std::string("abc123"));
  trailer.SetValue("x", std::string("1"));
  EXPECT_EQ(trailer.GetEncoded(Record::MODE_FILE_HASH, Record::CRC_OUTPUT_ENABLED, kZero),
            "=trailer,_internal_file_sha1_hash=000000,x=1,_internal_record_crc=00000000");
  EXPECT_EQ(trailer.GetEncoded(Record::MODE_FILE_HASH, Record::CRC_OUTPUT_DISABLED, kZero),
            "=trailer,_internal_file_sha1_hash=000000,x=1");
  EXPECT_EQ(trailer.GetPrintable(), "=trailer,_internal_file_sha1_hash=abc123,x=1");
}

TEST(RecordStoreRecord, ParseCases) {
  const std::string good = WithCRC("=k,a=1,_internal_record_crc=");
  struct Case {
    std::string line;
    Record::CRCInputMode mode;
    std::string error;  // empty: parses
  };
  // Line ends before the record are skipped and the first one after it ends the record, so
  // "\nrubbish" is not looked at. The a=2 lines borrow the CRC digits of the a=1 line to force a
  // mismatch. CRC_INPUT_IGNORED accepts a wrong number but still refuses xyz, which is no number.
  // A missing CRC is reported before a missing key: the empty line gives "Record missing CRC" when
  // the CRC is required and "No primary key" when it is optional.
  const Case cases[] = {
      {good, Record::CRC_INPUT_REQUIRED, ""},
      {good + "\nrubbish", Record::CRC_INPUT_REQUIRED, ""},
      {"\r\n" + good, Record::CRC_INPUT_REQUIRED, ""},
      {good + "\r" + "more", Record::CRC_INPUT_REQUIRED, ""},
      // upper-case CRC digits, and the CRC field before the others
      {"=k,a=1,_internal_record_crc=" +
           [] {
             char hex[16];
             std::snprintf(hex, sizeof hex, "%08X",
                           Record::_CalculateCRC("=k,a=1,_internal_record_crc=00000000"));
             return std::string(hex);
           }(),
       Record::CRC_INPUT_REQUIRED, ""},
      {[] {
         // The zeros stand where the field stands, at the front, because the checksum runs over
         // the line in its own order and not in key order.
         const std::string zeroed = "_internal_record_crc=00000000,=k,a=1";
         char hex[16];
         std::snprintf(hex, sizeof hex, "%08x", Record::_CalculateCRC(zeroed));
         return "_internal_record_crc=" + std::string(hex) + ",=k,a=1";
       }(),
       Record::CRC_INPUT_REQUIRED, ""},
      {"=k,a=2,_internal_record_crc=" + good.substr(good.length() - 8), Record::CRC_INPUT_REQUIRED,
       "Record CRC mismatch"},
      {"=k,a=2,_internal_record_crc=" + good.substr(good.length() - 8), Record::CRC_INPUT_OPTIONAL,
       "Record CRC mismatch"},
      {"=k,a=2,_internal_record_crc=" + good.substr(good.length() - 8), Record::CRC_INPUT_IGNORED, ""},
      {"=k,a=1,_internal_record_crc=xyz", Record::CRC_INPUT_IGNORED, "Failed to parse xyz"},
      {"=k,a=1", Record::CRC_INPUT_REQUIRED, "Record missing CRC"},
      {"=k,a=1", Record::CRC_INPUT_OPTIONAL, ""},
      {"", Record::CRC_INPUT_REQUIRED, "Record missing CRC"},
      {"\r\n\n", Record::CRC_INPUT_REQUIRED, "Record missing CRC"},
      {"", Record::CRC_INPUT_OPTIONAL, "No primary key"},
      {"a=1", Record::CRC_INPUT_OPTIONAL, "No primary key"},
      {"=k,", Record::CRC_INPUT_OPTIONAL, "Field separator teriminates record"},
      {"=k,,a=1", Record::CRC_INPUT_OPTIONAL, "Found field separator with no key or value"},
      {",=k", Record::CRC_INPUT_OPTIONAL, "Found field separator with no key or value"},
      {"=k,abc", Record::CRC_INPUT_OPTIONAL, "No value separator for key \"abc\""},
      {"=k,a&#44;b\n", Record::CRC_INPUT_OPTIONAL, "No value separator for key \"a,b\""},
      {"=k,a=1=2", Record::CRC_INPUT_OPTIONAL,
       "Expected field separator not \"=\" for key \"a\" value \"1\""},
      {"=k&x", Record::CRC_INPUT_OPTIONAL, "Bad escape in \"k&x\""},
      {"=k,b&x=1", Record::CRC_INPUT_OPTIONAL, "Bad escape in \"b&x\""},
      {"=k,a=x&y", Record::CRC_INPUT_OPTIONAL, ""},  // a field value is unescaped only when read
      {"=,a=1", Record::CRC_INPUT_OPTIONAL, ""},     // empty primary key
      {"=", Record::CRC_INPUT_OPTIONAL, ""},
  };
  for (const Case& c : cases) {
    Record record;
    // The preset text shows whether Parse touched the output: a failed parse must leave it as it
    // was.
    std::string hash = "unchanged";
    KStatus status = record.Parse(c.line, c.mode, kZero, &hash);
    if (c.error.empty()) {
      EXPECT_TRUE(status.GetSuccess()) << c.line << ": " << status.GetDescription();
      EXPECT_TRUE(record.GetValid());
    } else {
      EXPECT_FALSE(status.GetSuccess()) << c.line;
      EXPECT_EQ(status.GetDescription(), c.error) << c.line;
      EXPECT_FALSE(record.GetValid());
      EXPECT_EQ(hash, "unchanged");
      // The start of the message selects the expected codes: an unreadable CRC number goes with
      // EIO, a bad escape with status value 2, and the remaining errors with 3 and EINVAL.
      if (c.error.compare(0, 6, "Failed") == 0) {
        EXPECT_EQ(status.GetStatusValue(), 3);
        EXPECT_EQ(status.GetErrno(), EIO);
      } else if (c.error.compare(0, 3, "Bad") == 0) {
        EXPECT_EQ(status.GetStatusValue(), 2);
        EXPECT_EQ(status.GetErrno(), EINVAL);
      } else {
        EXPECT_EQ(status.GetStatusValue(), 3);
        EXPECT_EQ(status.GetErrno(), EINVAL);
      }
    }
  }
}

// The parser finds separators a block of bytes at a time: lines whose
// separators fall at every offset within and across blocks parse back as
// written, and a stray separator is met wherever it stands.
TEST(RecordStoreRecord, SeparatorsAtEveryOffset) {
  // Each step makes a's value one byte longer and so moves the separators behind it. The
  // remainders by 7 and 5 vary the key and b as well, so the distances between separators change
  // too.
  for (size_t length = 0; length < 140; ++length) {
    Record record("k" + std::string(length % 7, 'p'));
    record.SetValue("a", std::string(length, 'x'));
    // The tail adds three characters that must be escaped, so escapes also fall at changing
    // offsets.
    record.SetValue("b", std::string(length % 5, 'y') + "&,=");
    record.SetValue("c", int64_t(length));
    const std::string line = record.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED);
    Record parsed;
    std::string hash;
    ASSERT_TRUE(parsed.Parse(line, Record::CRC_INPUT_REQUIRED, kZero, &hash).GetSuccess()) << line;
    EXPECT_EQ(parsed, record) << line;
    EXPECT_EQ(hash, record.GetEncoded(Record::MODE_FILE_HASH, Record::CRC_OUTPUT_ENABLED, kZero));

    // The field separator after a's value turned into '='.
    std::string bad = line;
    // Commas inside values are escaped, so the first ",b=" is the real separator. With length 2
    // the text ",a=xx,b=" becomes ",a=xx=b=", and the parser must object to the second '='.
    bad[bad.find(",b=")] = '=';
    // The changed byte also spoils the checksum, so the CRC is ignored here to let the separator
    // error be the one reported.
    const KStatus status = parsed.Parse(bad, Record::CRC_INPUT_IGNORED);
    EXPECT_EQ(status.GetDescription(),
              "Expected field separator not \"=\" for key \"a\" value \"" + std::string(length, 'x') + "\"");
  }
}

TEST(RecordStoreRecord, ParsedDetails) {
  Record record;
  // The value x&y does not stop the parse, because values are unescaped when read: the error
  // appears at Get below.
  ASSERT_TRUE(record.Parse("=k,a=1,a=2,b=x&y", Record::CRC_INPUT_OPTIONAL).GetSuccess());
  std::string a;
  ASSERT_TRUE(record.GetValue("a")->Get(&a).GetSuccess());
  EXPECT_EQ(a, "2");  // the later field wins
  std::string b;
  EXPECT_EQ(record.GetValue("b")->Get(&b).GetDescription(), "Bad escape in \"x&y\"");

  // The same record is parsed into again. Its encoding below holds x alone, which shows that a and
  // b from the first line are gone.
  ASSERT_TRUE(record.Parse("=,x=1", Record::CRC_INPUT_OPTIONAL).GetSuccess());
  EXPECT_EQ(record.GetPrimaryKey(), "");
  EXPECT_EQ(record.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_DISABLED), "=,x=1");
}

TEST(RecordStoreRecord, UserValuesAndEquality) {
  Record record("k");
  record.SetValue("_internal_type", std::string("header"));
  // One letter short of "_internal", this key counts as the user's own, while "_internal_type" is
  // left out of the user values.
  record.SetValue("_interna", std::string("short"));
  record.SetValue("user", std::string("u"));
  boost::shared_ptr<KRecordStore::KeyValueMap> user = record.GetUserValues();
  ASSERT_EQ(user->size(), 2u);
  EXPECT_TRUE(user->count("_interna"));
  EXPECT_TRUE(user->count("user"));

  Record other("k");
  other.MergeUserValues(*user);
  // Compares pointers, while the next check compares contents.
  EXPECT_NE(other.GetValue("user"), record.GetValue("user"));  // deep copies
  EXPECT_TRUE(*other.GetValue("user") == *record.GetValue("user"));

  Record parsed;
  ASSERT_TRUE(parsed.Parse("=k,_interna=short,user=u", Record::CRC_INPUT_OPTIONAL).GetSuccess());
  EXPECT_TRUE(parsed == other);  // text and encoded values with one stored text are equal
  Record broken;
  // The trailing comma fails the parse only after the key and both fields have been stored, which
  // is why the invalid record still equals the good one below.
  EXPECT_FALSE(broken.Parse("=k,_interna=short,user=u,", Record::CRC_INPUT_OPTIONAL).GetSuccess());
  EXPECT_TRUE(broken == other);  // validity is not compared
}

// A record refilled in place, with and without a pool of spare fields,
// equals one built afresh from the same texts; a value someone still holds
// keeps its text.
TEST(RecordStoreRecord, RefillEqualsAFreshRecord) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Going from first to second keeps a and d, drops c and adds b and e; third drops everything,
  // and first then starts from an empty record. The rounds thus cover changing, removing and
  // adding fields.
  const Fields first = {{"a", "1"}, {"c", "3"}, {"d", "4"}};
  const Fields second = {{"a", "x&y,z"}, {"b", "2"}, {"d", "4"}, {"e", ""}};
  const Fields third = {};
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "not pooled");
    // Lives outside the loop so that fields dropped in one refill can serve a later one.
    std::vector<KRecordStore::KeyValueMap::node_type> spare;
    Record record;
    boost::shared_ptr<KRecordStore::Value> held;
    for (const Fields* fields : {&first, &second, &third, &first, &second}) {
      // For the empty list data() may be null, so the count of 0 must be enough for the call. The
      // key changes with the count, from "k/3" to "k/4" to "k/0", so it is refilled as well.
      record._Refill("k/" + std::to_string(fields->size()), fields->data(), fields->size(),
                     pooled ? &spare : nullptr);
      Record fresh("k/" + std::to_string(fields->size()));
      for (const auto& field : *fields) fresh.SetValue(field.first, field.second);
      EXPECT_TRUE(record.GetValid());
      EXPECT_EQ(record.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED),
                fresh.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED));
      EXPECT_TRUE(record == fresh);
      // Taken in the first round, when a is "1". The next refill sets a to "x&y,z", and it must do
      // so without writing into the object held here.
      if (!held) held = record.GetValue("a");
    }
    std::string text;
    ASSERT_TRUE(held->Get(&text).GetSuccess());
    EXPECT_EQ(text, "1") << "a value held elsewhere is never refilled";
  }
}

TEST(RecordStoreRecord, KeyOrderHandleClones) {
  struct Counting : KRecordStore::PrimaryKeyLess::Impl {
    bool operator()(const std::string& a, const std::string& b) const override { return a < b; }
    // Returns a separate object, so cloning does not add an owner to impl.
    boost::shared_ptr<Impl> Clone() const override { return boost::make_shared<Counting>(); }
  };
  boost::shared_ptr<Counting> impl = boost::make_shared<Counting>();
  KRecordStore::PrimaryKeyLess shared1(impl), shared2(impl);
  // The three owners are impl itself and the two handles: a handle built from the pointer shares
  // the object, whereas copying a handle, as below, clones it.
  EXPECT_EQ(impl.use_count(), 3);
  KRecordStore::PrimaryKeyLess copy(shared1);
  EXPECT_EQ(impl.use_count(), 3);  // the copy holds its own clone
  EXPECT_TRUE(copy("a", "b"));
  EXPECT_TRUE(copy(Record("a"), Record("b")));
  EXPECT_FALSE(copy(Record("b"), Record("a")));
  // Counting does not override any validation, so this is the default, which accepts the record.
  EXPECT_TRUE(copy.ValidateRecord(Record("x")).GetSuccess());
}
