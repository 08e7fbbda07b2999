// Engine utilities: zero detection, the small path and name tests, the time
// of day, the form of temporary names and the cut of a long name's
// replacement name, and names with their case folded.  The CRC-32, temporary names and the CA file reader (of
// the WebDAV back end) are compared with real tools in
// tests/shell/engine_utils.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zadazav/utils/KZadAzavUtils.h"

namespace {

TEST(KZadAzavUtils, BufferAllZeros) {
  std::vector<unsigned char> buffer(4096, 0);
  EXPECT_TRUE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), 0));
  EXPECT_TRUE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), -1));
  EXPECT_TRUE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), 4096));
  for (size_t at : {size_t(0), size_t(1), size_t(2047), size_t(4095)}) {
    buffer[at] = 1;
    EXPECT_FALSE(KZadAzavUtils::IsBufferAllZeros(buffer.data(), 4096)) << at;
    buffer[at] = 0;
  }
}

TEST(KZadAzavUtils, NamesAndPaths) {
  EXPECT_FALSE(KZadAzavUtils::_IsHashFile("a.hash"));
  EXPECT_TRUE(KZadAzavUtils::_IsHashFile("a.sha1.hash"));
  EXPECT_TRUE(KZadAzavUtils::_IsHashFile("x.hash.y.sha1"));
  EXPECT_FALSE(KZadAzavUtils::ValidateInternalPath("/a//b"));
  EXPECT_TRUE(KZadAzavUtils::ValidateInternalPath("/a/b/"));
  EXPECT_TRUE(KZadAzavUtils::ValidateInternalPath(""));
  EXPECT_EQ(KZadAzavUtils::_Crc32("hello"), 907060870u);
  EXPECT_EQ(KZadAzavUtils::_PathCrc32("a/b/c"), 399835465u);
  const unsigned char bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(KZadAzavUtils::_Base64Encode(bytes, 3), "YWJj");
  const int64_t now = KZadAzavUtils::GetCurrentTimeUSecs();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, 86400LL * 1000000);
}

// Names a file system that does not tell case apart takes for one fold to
// one text; any other difference stays, and bytes that are no UTF-8 pass.
TEST(KZadAzavUtils, FoldCase) {
  const struct {
    const char* a;
    const char* b;
    bool alike;
  } cases[] = {
      {"README", "readme", true},
      {"Makefile", "makefile", true},
      {"xt_CONNMARK.h", "xt_connmark.h", true},
      {"D", "d", true},
      {"\xC3\x84rger", "\xC3\xA4rger", true},        // Ärger, ärger
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86", true},  // Greek capitals, small letters
      {"\xD0\x9F", "\xD0\xBF", true},                // Cyrillic П, п
      {"\xE2\x84\xAA", "k", true},                    // the Kelvin sign folds with k
      {"readme", "readme.", false},
      {"a-b", "a_b", false},
      {"e\xCC\x81", "\xC3\xA9", false},              // decomposed and composed é: case alone
      {"\xFF\xFE", "\xFF\xFE", true},                // no UTF-8: the bytes themselves
      {"\xFF" "A", "\xFF" "a", true},
      {"\xC3", "\xC3", true},                          // a cut character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.alike, KZadAzavUtils::FoldCase(c.a) == KZadAzavUtils::FoldCase(c.b));
  }
  EXPECT_EQ("readme", KZadAzavUtils::FoldCase("ReadMe"));
  EXPECT_EQ("", KZadAzavUtils::FoldCase(""));
}

TEST(KZadAzavUtils, TemporaryNames) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  // what a name of the replacement names' form keeps of its file's name,
  // and whether the name is reserved (exactly its head's replacement name)
  struct Case {
    std::string name;
    std::string head;
    bool reserved;
  };
  const std::string tooLong = std::string(230, 'l');
  const std::vector<Case> cases = {
      {"f.krand.0." + hex, "f", false},  // the form, other digits: a user's name
      {"a b.c.krand.0." + hex, "a b.c", false},
      {KZadAzavUtils::GetReplacementName("x"), "x", true},
      {KZadAzavUtils::GetReplacementName("a b.c"), "a b.c", true},
      {KZadAzavUtils::GetReplacementName("x.krand.0." + hex), "x.krand.0." + hex, true},
      {KZadAzavUtils::GetReplacementName(KZadAzavUtils::GetReplacementName("x")),
       KZadAzavUtils::GetReplacementName("x"), true},
      // a long name's temporary: its head is cut, its digits are the whole name's
      {KZadAzavUtils::GetReplacementName(tooLong), tooLong.substr(0, 214), false},
      {KZadAzavUtils::GetReplacementName("x") + "y", "", false},
      {"y" + KZadAzavUtils::GetReplacementName("x"), "yx", false},
      {KZadAzavUtils::GetRandomName("x"), "", false},  // a random name is none
      {"a b.c.krand.86399." + hex, "", false},
      {".krand.0." + hex, "", false},                  // no name before it
      {"f.krand.." + hex, "", false},
      {"f.krand.0." + hex.substr(1), "", false},       // 31 digits
      {"f.krand.0.0123456789ABCDEF0123456789abcdef", "", false},
      {"f.krand.0." + hex + ".tmp", "", false},
      {"f.Krand.0." + hex, "", false},
      {"a/x.krand", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KZadAzavUtils::GetReplacementHead(c.name), c.head) << c.name;
    EXPECT_EQ(KZadAzavUtils::IsReservedName(c.name), c.reserved) << c.name;
  }

  // one name per file (the form earlier runs left on the slaves: the first
  // 32 digits of the SHA-1 of the name), and a long name's cut keeps whole
  // characters
  EXPECT_EQ(KZadAzavUtils::GetReplacementName("f"), "f.krand.0.4a0a19218e082a343a1b17e5333409af");
  EXPECT_EQ(KZadAzavUtils::GetReplacementName("f"), KZadAzavUtils::GetReplacementName("f"));
  EXPECT_NE(KZadAzavUtils::GetReplacementName("f"), KZadAzavUtils::GetReplacementName("g"));
  const std::string longName = std::string(213, 'a') + "\xc3\xa9" + std::string(30, 'b');  // 245 bytes
  const std::string cut = KZadAzavUtils::GetReplacementName(longName);
  EXPECT_EQ(cut.size(), 213u + 41u);
  EXPECT_EQ(cut.substr(0, 213), longName.substr(0, 213));
  EXPECT_EQ(cut.substr(213, 9), ".krand.0.");
  EXPECT_EQ(KZadAzavUtils::GetReplacementHead(cut), longName.substr(0, 213));
  // two long names alike at their start still differ
  EXPECT_NE(cut, KZadAzavUtils::GetReplacementName(longName + "c"));
}

}  // namespace
