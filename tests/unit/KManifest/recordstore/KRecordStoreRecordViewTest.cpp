// The field-key order check of lines of the common shape: detail::KeyBefore
// must agree with byte order (bytes unsigned, a prefix first) for keys of
// every length around its one-word form, including NUL and high bytes, and
// a line whose field keys are out of order or repeated is not walked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace
