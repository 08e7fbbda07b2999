// Number, byte-count, time, encoding, replacement and field-list helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/text/KTextUtilities.h"
#include "support/ScratchDir.h"
#include "support/TimeZoneScope.h"

namespace {

TEST(TextNumbers, DecimalRoundTrip) {
  EXPECT_EQ(KUtilities::KLLToString(LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(KUtilities::KLLToString(0), "0");
  EXPECT_EQ(KUtilities::KIntToString(-42), "-42");
  EXPECT_EQ(KUtilities::IntToString(INT_MAX), "2147483647");
  EXPECT_EQ(KUtilities::KStringToLL("9223372036854775807"), LLONG_MAX);
}

TEST(TextNumbers, ParseLikeTheCLibrary) {
  struct Case { const char* text; int expected; } cases[] = {
      {" 42abc", 42}, {"abc", 0}, {"", 0}, {"-17", -17}, {"+5x", 5},
      {"\t\n 8", 8}, {"NULL", 0}, {"3.9", 3}, {"- 4", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KUtilities::KStringToInt(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(KUtilities::StringToInt(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(KUtilities::KStringToLL(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(TextBytes, BytesToKStringTable) {
  const long long P = 1024LL * 1024 * 1024 * 1024 * 1024;
  struct Case { long long bytes; const char* expected; } cases[] = {
      {0, "0.00 B"},          {100, "100.00 B"},        {1023, "1023.00 B"},
      {1024, "1.00 KB"},      {1536, "1.50 KB"},        {1048576, "1.00 MB"},
      {3LL << 30, "3.00 GB"}, {5LL << 40, "5.00 TB"},   {P, "1.00 PB"},
      {P * 1024, "1024.00 PB"}, {-5, "-5.00 B"},        {-4096, "-4096.00 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(KUtilities::BytesToKString(c.bytes), c.expected) << c.bytes;
}

TEST(TextBytes, KStringToBytesTable) {
  const long long K = 1024;
  struct Case { const char* text; long long expected; } cases[] = {
      {"1.5 kb", 1536},          {"2 GB", 2 * K * K * K},     {"10GB", 10 * K * K * K},
      {"512", 512},              {"1.5 TB", 3 * K * K * K * K / 2},
      {"1 PB", K * K * K * K * K}, {"7 mB", 7 * K * K},        {"3 XB", 3},
      {"3 KiB", 3},              {"3 K", 3},                  {"3", 3},
      {"3 B", 3},                {"no number", 0},            {"", 0},
      {"-1 KB", -1024},          {"2.9", 2},                  {"-2.9", -2},
      {"1e3 KB", 1024000},       {"1e30 PB", LLONG_MAX},      {"-1e30", LLONG_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(KUtilities::KStringToBytes(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextTime, LocalTimeStringIsZeroPaddedAndResetsTheStream) {
  testsupport::TimeZoneScope tz("UTC0");
  std::ostringstream out;
  // 2017-03-07 09:05:01 UTC
  KUtilities::_GetLocalTimeStr(1488877501, out);
  EXPECT_EQ(out.str(), "03/07/2017 09:05:01");
  EXPECT_EQ(out.fill(), ' ');
  EXPECT_EQ(out.width(), 0);
  out << 7;  // no padding leaks into what the caller writes next
  EXPECT_EQ(out.str(), "03/07/2017 09:05:017");

  std::ostringstream now;
  KUtilities::_GetLocalTimeStr(now);
  EXPECT_EQ(now.str().size(), 19u);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

TEST(TextTime, FormatTimeToKstringTable) {
  testsupport::TimeZoneScope tz("EST5");
  const time_t t = 1488877501;  // 2017-03-07 09:05:01 UTC, 04:05:01 EST
  const std::string longFormat(100, 'x');
  const std::string manyDates = "%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c";
  struct Case { std::string format; bool local; std::string expected; } cases[] = {
      {"%Y-%m-%d %H:%M:%S", false, "2017-03-07 09:05:01"},
      {"%Y-%m-%d %H:%M:%S", true, "2017-03-07 04:05:01"},
      {"", true, ""},                        // an empty format returns itself
      {"%p", false, "AM"},
      {longFormat, false, longFormat},
      // 20 dates expand to far more than 40 + 79 characters: the format comes back.
      {manyDates, false, manyDates},
      // Each "%Y" grows by 2 and "%j" by 1: growth 79 still fits, 80 does not.
      {Repeat("%Y", 39) + "%j", false, Repeat("2017", 39) + "066"},
      {Repeat("%Y", 40), false, Repeat("%Y", 40)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KUtilities::FormatTimeToKstring(c.format, t, c.local), c.expected) << c.format;
}

TEST(TextTime, CurrentTimeInMilliseconds) {
  // Bracketed by the precise wall clock: time() reads a coarse clock that
  // may still show the second before the one the precise clock is in.
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long before = now();
  const long long ms = KUtilities::GetCurrentTimeInMS();
  const long long after = now();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

TEST(TextEncodings, BufferToHexString) {
  const unsigned char digest[] = {0x00, 0x0f, 0xa0, 0xff, 0x7e};
  std::string out = "old";
  KUtilities::BufferToHexString(digest, 0, out);
  EXPECT_EQ(out, "old");
  KUtilities::BufferToHexString(digest, sizeof(digest), out);
  EXPECT_EQ(out, "000fa0ff7e");
  KUtilities::BufferToHexString("\x01", 1, out);  // replaces, never appends
  EXPECT_EQ(out, "01");
}

TEST(TextEncodings, EscapeStringForPrintingTable) {
  struct Case { std::string in; std::string expected; } cases[] = {
      {"plain text ~!", "plain text ~!"},
      {"a\tb", "a\\x9b"},
      {"\x1b[0m", "\\x1b[0m"},
      {std::string("\0z", 2), "\\x0z"},
      {"\x7f", "\\x7f"},
      {"\xc3\xa9", "\\xffffffc3\\xffffffa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KUtilities::EscapeStringForPrinting(c.in), c.expected);
}

TEST(TextEncodings, Base64Table) {
  struct Case { std::string in; std::string expected; } cases[] = {
      {"", ""},           {"a", "YQ=="},      {"ab", "YWI="},    {"abc", "YWJj"},
      {"abcd", "YWJjZA=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
      {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    KUtilities::Base64_Encode(c.in, out);
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  KUtilities::Base64_Encode(std::string(200, 'x'), out);  // no line breaks in long output
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.size(), 268u);
}

TEST(TextReplace, Table) {
  using Map = std::map<std::string, std::string>;
  struct Case { std::string text; Map map; std::string expected; } cases[] = {
      {"abc", {}, "abc"},
      {"abc", {{"a", "1"}, {"ab", "2"}}, "1bc"},
      {"aaa", {{"a", "aa"}}, "aaaaaa"},               // never rescanned
      {"$HOME/$USER", {{"$HOME", "/h"}, {"$USER", "u"}}, "/h/u"},
      {"xyx", {{"x", "y"}, {"y", "x"}}, "yxy"},        // simultaneous, not chained
      {"", {{"a", "b"}}, ""},
      {"abab", {{"ba", "-"}}, "a-b"},
      {"abc", {{"", "!"}, {"b", "B"}}, "aBc"},         // an empty key is never matched
  };
  for (const auto& c : cases) EXPECT_EQ(KUtilities::Replace(c.text, c.map), c.expected) << c.text;
}

TEST(TextFields, StringFromFieldsEscapesValuesOnly) {
  std::map<std::string, std::string> fields = {{"b", "x;y\\z"}, {"a", "1=2"}, {"c", ""}};
  std::string out = "stale";
  KUtilities::StringFromFields(fields, ';', out);
  EXPECT_EQ(out, "a=1=2;b=x\\;y\\\\z;c=");
  KUtilities::StringFromFields({}, ';', out);
  EXPECT_EQ(out, "");
}

TEST(TextFields, RoundTrip) {
  std::map<std::string, std::string> samples[] = {
      {},
      {{"k", ""}},
      {{"a", "1"}, {"b", "2"}},
      {{"path", "/x/y;z"}, {"eq", "a=b=c"}, {"bs", "\\\\x\\"}, {"sep", ";;;"}},
      {{"tab", "\t"}, {"key with blank", "v a l"}},
  };
  for (char sep : {';', '\t', ','}) {
    for (const auto& fields : samples) {
      std::string line;
      KUtilities::StringFromFields(fields, sep, line);
      std::map<std::string, std::string> back = {{"stale", "x"}};
      KUtilities::FieldsFromString(line, sep, back);
      EXPECT_EQ(back, fields) << line;
    }
  }
}

TEST(TextFields, FieldsFromStringTable) {
  using Map = std::map<std::string, std::string>;
  struct Case { std::string text; Map expected; } cases[] = {
      {"", {}},
      {"a=1;b", {{"a", "1"}}},                       // trailing key without "=" dropped
      {"a=1;a=2", {{"a", "1"}}},                     // first of equal keys wins
      {"=1;b=2", {{"b", "2"}}},                      // empty key dropped
      {"a;b=2", {{"a;b", "2"}}},                     // separator inside a key belongs to it
      {"a\\=b=c", {{"a=b", "c"}}},                   // escaped "=" in a key
      {"a=x\\;y;b=", {{"a", "x;y"}, {"b", ""}}},
      {"a=1;", {{"a", "1"}}},
      {"a=", {{"a", ""}}},
      {"a=1\\", {{"a", "1"}}},                       // dangling backslash ignored
  };
  for (const auto& c : cases) {
    Map out;
    KUtilities::FieldsFromString(c.text, ';', out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(TextFiles, GetKeyValuePairFromFile) {
  std::istringstream in(
      "# comment: not a key\n"
      "no separator here\n"
      "  user : alice  \r\n"
      ": empty key\n"
      "1st: digit key\n"
      "url:https://host:443/x\n"
      "tail: last\n"
      "  #x: y\n");
  std::string key = "stale", value = "stale";
  ASSERT_TRUE(KUtilities::GetKeyValuePairFromFile(in, key, value, ':'));
  EXPECT_EQ(key, "user");
  EXPECT_EQ(value, "alice");
  ASSERT_TRUE(KUtilities::GetKeyValuePairFromFile(in, key, value, ':'));
  EXPECT_EQ(key, "url");
  EXPECT_EQ(value, "https://host:443/x");
  ASSERT_TRUE(KUtilities::GetKeyValuePairFromFile(in, key, value, ':'));
  EXPECT_EQ(key, "tail");
  EXPECT_FALSE(KUtilities::GetKeyValuePairFromFile(in, key, value, ':'));
  // At the end, key and value hold what the last line with a separator gave.
  EXPECT_EQ(key, "#x");
  EXPECT_EQ(value, "y");
}

TEST(TextSystem, OSInfoFromOsRelease) {
  testsupport::ScratchDir dir("osinfo");
  std::string file = dir.File("os-release");
  {
    std::ofstream out(file);
    out << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
           "NAME=\"Debian GNU/Linux\"\n"
           "VERSION_ID=\"12\"\n"
           "ID=debian\n";
  }
  std::string full = "x", family = "x", product = "x", version = "x", machine = "x";
  KUtilities::GetOSInfoFrom(file, full, family, product, version, machine);
  EXPECT_EQ(full, "Debian GNU/Linux\n12\n");
  EXPECT_EQ(family, "Mac");
  EXPECT_EQ(product, "GNU/Linux");
  EXPECT_EQ(version, "12");
  EXPECT_FALSE(machine.empty());

  {
    std::ofstream out(file);
    out << "NAME=Plain\n";  // no version, unquoted name without a blank
  }
  KUtilities::GetOSInfoFrom(file, full, family, product, version, machine);
  EXPECT_EQ(full, "Plain\n");
  EXPECT_EQ(product, "Plain");
  EXPECT_EQ(version, "");

  KUtilities::GetOSInfoFrom(dir.File("missing"), full, family, product, version, machine);
  EXPECT_EQ(full, "");
  EXPECT_EQ(product, "");
  EXPECT_EQ(version, "");
}

TEST(TextSystem, IdentitiesAndNoOps) {
  const std::string s = "na\xc3\xafve/\\:*";
  std::string out = "stale";
  KUtilities::NativeToTovri(s, out, true);
  EXPECT_EQ(out, s);
  KUtilities::KstringToUtf8(s, out);
  EXPECT_EQ(out, s);
  EXPECT_EQ(KUtilities::StringToKString(s), s);
  std::string path = s;
  KUtilities::EncodeInvalidPathCharacters(path);
  KUtilities::StripInvalidPathCharacters(path);
  EXPECT_EQ(path, s);
  std::string a = "a", b = "b";
  KUtilities::FetchInterestingApplicationStatus(a, b);
  EXPECT_TRUE(a.empty() && b.empty());
  std::list<std::string> macs = {"00:11"};
  KUtilities::GetMacAddresses(macs);
  EXPECT_TRUE(macs.empty());
}

}  // namespace
