// The field-key order check of lines of the common shape: detail::KeyBefore
// must agree with byte order (bytes unsigned, a prefix first) for keys of
// every length around its one-word form, including NUL and high bytes, and
// a line whose field keys are out of order or repeated is not walked; and
// a walked line, of any length, shows what the general parser reads from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <random>

#include "KManifest/recordstore/KRecordStoreRecord.h"
#include "KManifest/recordstore/KRecordStoreRecordView.h"

namespace {

using KRecordStore::RecordView;

// Byte order of a and b with bytes unsigned, the order field keys are kept in.
bool ByteOrder(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// Copies each key into memory followed by filler bytes (KeyBefore may load
// eight bytes from a key's start), the filler chosen to tempt a wrong answer.
class Padded {
 public:
  std::string_view operator()(const std::string& key, char filler) {
    mStore.push_back(key + std::string(16, filler));
    return std::string_view(mStore.back().data(), key.size());
  }

 private:
  std::vector<std::string> mStore;
};

TEST(RecordStoreRecordView, KeyBeforeAgreesWithByteOrder) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a", "b"},           {"st_mode", "st_mtime"}, {"st_mtime", "st_size"}, {"hash", "st_mode"},
      {"a", "a"},           {"ab", "a"},             {"", "a"},               {"", ""},
      {std::string("a\0", 2), "a"}, {std::string("a\0", 2), std::string("a\0\0", 3)},
      {"abcdefgh", "abcdefgi"}, {"abcdefgh", "abcdefghi"}, {"abcdefghi", "abcdefgh"},
      {"abcdefghij", "abcdefghik"}, {"\x80", "a"}, {"z", "\xff"}, {"abc\x80", "abc\x7f"},
      {"1234567", "12345678"}, {"12345678", "12345678"},
  };
  Padded padded;
  for (const auto& pair : pairs)
    for (char fa : {'\0', '\xff', 'm'})
      for (char fb : {'\0', '\xff', 'm'}) {
        const std::string_view a = padded(pair.first, fa), b = padded(pair.second, fb);
        EXPECT_EQ(KRecordStore::detail::KeyBefore(a, b), ByteOrder(a, b))
            << '"' << pair.first << "\" vs \"" << pair.second << "\" fillers " << int(fa) << ',' << int(fb);
        EXPECT_EQ(KRecordStore::detail::KeyBefore(b, a), ByteOrder(b, a))
            << '"' << pair.second << "\" vs \"" << pair.first << "\" fillers " << int(fb) << ',' << int(fa);
      }
  // Random short keys over a small alphabet, so that long common prefixes occur.
  std::srand(17);
  for (int i = 0; i < 20000; ++i) {
    std::string x, y;
    for (int n = std::rand() % 11; n > 0; --n) x += "a\0\xfe"[std::rand() % 3];
    for (int n = std::rand() % 11; n > 0; --n) y += "a\0\xfe"[std::rand() % 3];
    const std::string_view a = padded(x, 'a'), b = padded(y, '\0');
    ASSERT_EQ(KRecordStore::detail::KeyBefore(a, b), ByteOrder(a, b)) << i;
  }
}

TEST(RecordStoreRecordView, WalksOnlyLinesWithFieldKeysInOrder) {
  const std::string crc = ",_internal_record_crc=00000000";
  struct Case {
    std::string line;  // before its CRC field
    bool walked;
  };
  const std::vector<Case> cases = {
      {"=k,hash=1,st_mode=2,st_mtime=3,st_size=4", true},
      {"=k,hash=1,st_mtime=3,st_mode=2,st_size=4", false},
      {"=k,st_mode=1,st_mode=2", false},
      {"=k,abcdefgh=1,abcdefghi=2", true},
      {"=k,abcdefghi=1,abcdefgh=2", false},
      {"=k,a=1,\xc3\xa9=2", true},
      {"=k,\xc3\xa9=1,a=2", false},
  };
  for (const Case& c : cases) {
    const std::string text = c.line + crc + std::string(16, '\0');
    std::string_view key;
    std::vector<std::string> fields;
    const bool walked = RecordView::_WalkSimpleLine(text.data(), c.line.size(), &key,
                                                    [&](std::string_view k, std::string_view) {
                                                      fields.emplace_back(k);
                                                      return true;
                                                    });
    EXPECT_EQ(walked, c.walked) << c.line;
    if (walked) {
      EXPECT_EQ(key, "k") << c.line;
    }
  }
}

// Random lines, short and spanning several blocks of the walk, made of the
// bytes that matter to it: whenever the walk takes a line, the general parser
// reads it to the same primary key and fields; every line of the common shape
// is taken.
TEST(RecordStoreRecordView, WalkAgreesWithTheParser) {
  const std::string crc = ",_internal_record_crc=00000000";
  std::mt19937 rng(1717);
  auto walk = [&](const std::string& line, std::string* key, std::vector<std::pair<std::string, std::string>>* fields) {
    const std::string text = line + crc + std::string(16, '\0');
    fields->clear();
    std::string_view shown;
    const bool walked = RecordView::_WalkSimpleLine(text.data(), line.size(), &shown, [&](std::string_view k, std::string_view v) {
      fields->emplace_back(k, v);
      return true;
    });
    *key = shown;
    return walked;
  };
  auto parsed = [&](const std::string& line, std::string* key, std::vector<std::pair<std::string, std::string>>* fields) {
    KRecordStore::Record record;
    if (!record.Parse(line + crc, KRecordStore::Record::CRC_INPUT_IGNORED).GetSuccess()) return false;
    *key = record.GetPrimaryKey();
    fields->clear();
    for (const auto& field : record.GetFields()) fields->emplace_back(field.first, field.second->GetEncoded());
    return true;
  };
  const std::string noises[] = {"ab_=,=,&\r\n", "ab_=,=,"};
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string line = "=";
    const int length = static_cast<int>(rng() % 200);
    const std::string& noise = noises[i % 2];
    for (int n = 0; n < length; ++n) line += noise[rng() % noise.size()];
    std::string key;
    std::vector<std::pair<std::string, std::string>> walked, parsedFields;
    if (!walk(line, &key, &walked)) continue;
    ++taken;
    std::string parsedKey;
    ASSERT_TRUE(parsed(line, &parsedKey, &parsedFields)) << line;
    EXPECT_EQ(key, parsedKey) << line;
    EXPECT_EQ(walked, parsedFields) << line;
  }
  EXPECT_GT(taken, 0);
  // Lines of the common shape, with fields and values of every length.
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::string> keys;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      std::string k(1 + rng() % 10, 'a');
      for (char& c : k) c = "abyz0"[rng() % 5];
      keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string line = "=" + std::string(rng() % 70, 'p');
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& k : keys) {
      expected.emplace_back(k, std::string(rng() % 70, 'v'));
      line += "," + k + "=" + expected.back().second;
    }
    std::string key;
    std::vector<std::pair<std::string, std::string>> walked;
    ASSERT_TRUE(walk(line, &key, &walked)) << line;
    EXPECT_EQ(key, line.substr(1, line.find(',') == std::string::npos ? std::string::npos : line.find(',') - 1));
    EXPECT_EQ(walked, expected) << line;
  }
}

}  // namespace
