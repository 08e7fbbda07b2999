// Values: escaping, unescaping, typed and binary access (of values and of
// the stored texts a record view shows).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "KManifest/KRecordStore.h"

using KRecordStore::RecordView;
using KRecordStore::Value;

TEST(RecordStoreValue, EscapesExactlySixBytes) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string escaped;
  Value::_Escape(all, &escaped);
  std::string expected;
  for (int c = 0; c < 256; ++c) {
    switch (c) {
      case 0: expected += "&#0;"; break;
      case 10: expected += "&#10;"; break;
      case 13: expected += "&#13;"; break;
      case '&': expected += "&amp;"; break;
      case ',': expected += "&#44;"; break;
      case '=': expected += "&#61;"; break;
      default: expected.push_back(static_cast<char>(c));
    }
  }
  EXPECT_EQ(escaped, expected);
  std::string back;
  ASSERT_TRUE(Value::_Unescape(escaped, &back).GetSuccess());
  EXPECT_EQ(back, all);
}

TEST(RecordStoreValue, UnescapeCases) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"a&amp;b", true, "a&b"},
      {"&#44;&#61;&#10;&#13;", true, ",=\n\r"},
      {"&#300;", true, ","},           // 300 modulo 256
      {"&#65;&#097;", true, "Aa"},     // any decimal escape is accepted
      {"&#;x", true, std::string("\0x", 2)},
      {"&#;", false, ""},              // no digits at the very end
      {"&#123456;", false, ""},        // a sixth digit
      {"&#12", false, ""},             // missing ';'
      {"&#1a;", false, ""},            // non-digit
      {"&amp", false, ""},
      {"&lt;", false, ""},
      {"x&", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "pre:";
    KStatus status = Value::_Unescape(c.in, &out);
    EXPECT_EQ(status.GetSuccess(), c.ok) << c.in;
    // A view's plain text of the same stored text: the same, or the same failure.
    std::string scratch = "old";
    std::string_view text;
    const KStatus viewStatus = RecordView::GetText(c.in, &scratch, &text);
    EXPECT_EQ(viewStatus.GetDescription(), status.GetDescription()) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, "pre:" + c.out) << c.in;  // appends
      EXPECT_EQ(text, c.out) << c.in;
    } else {
      EXPECT_EQ(status.GetStatusValue(), 2);
      EXPECT_EQ(status.GetErrno(), EINVAL);
      EXPECT_EQ(status.GetDescription(), "Bad escape in \"" + c.in + "\"");
    }
  }
}

TEST(RecordStoreValue, TextAndEncodedKinds) {
  Value text(std::string("a,b=c"));
  EXPECT_EQ(text.GetKind(), Value::KIND_TEXT);
  EXPECT_EQ(text.GetEncoded(), "a&#44;b&#61;c");
  std::string out;
  ASSERT_TRUE(text.Get(&out).GetSuccess());
  EXPECT_EQ(out, "a,b=c");

  Value encoded(Value::KIND_ENCODED, "a&#44;b&#61;c");
  ASSERT_TRUE(encoded.Get(&out).GetSuccess());
  EXPECT_EQ(out, "a,b=c");
  EXPECT_TRUE(encoded == text);  // stored texts compare, kinds do not

  Value bad(Value::KIND_ENCODED, "x&y");
  for (int i = 0; i < 2; ++i) {
    out = "untouched";
    KStatus status = bad.Get(&out);
    EXPECT_FALSE(status.GetSuccess());
    EXPECT_EQ(status.GetDescription(), "Bad escape in \"x&y\"");
    EXPECT_EQ(out, "untouched");
  }

  Value copy(encoded);
  ASSERT_TRUE(copy.Get(&out).GetSuccess());
  EXPECT_EQ(out, "a,b=c");
}

TEST(RecordStoreValue, TypedValues) {
  EXPECT_EQ(Value(int64_t(-42)).GetEncoded(), "-42");
  EXPECT_EQ(Value(uint16_t(0100644), std::ios_base::oct).GetEncoded(), "100644");
  EXPECT_EQ(Value(uint32_t(255), std::ios_base::hex).GetEncoded(), "ff");

  uint16_t mode = 0;
  Value octal(Value::KIND_ENCODED, "100644");
  ASSERT_TRUE(octal.Get(&mode, std::ios_base::oct).GetSuccess());
  EXPECT_EQ(mode, 0100644);

  uint32_t u = 0;
  ASSERT_TRUE(Value(Value::KIND_ENCODED, "12abc").Get(&u).GetSuccess());
  EXPECT_EQ(u, 12u);  // text after the number is not looked at
  ASSERT_TRUE(Value(Value::KIND_ENCODED, " 12").Get(&u).GetSuccess());
  EXPECT_EQ(u, 12u);
  ASSERT_TRUE(Value(Value::KIND_ENCODED, "DEADbeef").Get(&u, std::ios_base::hex).GetSuccess());
  EXPECT_EQ(u, 0xdeadbeefu);

  for (const char* text : {"", "abc", "4294967296"}) {
    KStatus status = Value(Value::KIND_ENCODED, text).Get(&u);
    EXPECT_FALSE(status.GetSuccess()) << text;
    EXPECT_EQ(status.GetStatusValue(), 3);
    EXPECT_EQ(status.GetErrno(), EIO);
    EXPECT_EQ(status.GetDescription(), std::string("Failed to parse ") + text);
  }
  bool flag = false;
  EXPECT_FALSE(Value(Value::KIND_ENCODED, "true").Get(&flag).GetSuccess());
  ASSERT_TRUE(Value(Value::KIND_ENCODED, "1").Get(&flag).GetSuccess());
  EXPECT_TRUE(flag);
}

// Numbers are written exactly as a stream with the same flags writes them,
// whichever way the value takes: negative numbers in octal and hexadecimal
// (the two's-complement digits), the extremes of each width, flags with a
// prefix or upper-case digits.
template <class T>
std::string Streamed(T value, std::ios_base::fmtflags flags) {
  std::ostringstream os;
  os.setf(flags, Value::_GetMask(flags));
  os << value;
  return os.str();
}

template <class T>
void ExpectWrittenAsStreamed(const std::vector<T>& values) {
  const std::ios_base::fmtflags none = std::ios_base::fmtflags();
  for (std::ios_base::fmtflags flags :
       {none, std::ios_base::dec, std::ios_base::oct, std::ios_base::hex, std::ios_base::hex | std::ios_base::uppercase,
        std::ios_base::oct | std::ios_base::showbase, std::ios_base::showpos}) {
    for (T value : values)
      EXPECT_EQ(Streamed(value, flags), Value(value, flags).GetEncoded()) << +value << " flags " << flags;
  }
}

TEST(RecordStoreValue, NumbersAreWrittenAsAStreamWritesThem) {
  ExpectWrittenAsStreamed<int16_t>({0, 1, -1, 0x7fff, -0x8000});
  ExpectWrittenAsStreamed<uint16_t>({0, 0100644, 0xffff});
  ExpectWrittenAsStreamed<int32_t>({0, 7, -42, INT32_MAX, INT32_MIN});
  ExpectWrittenAsStreamed<uint32_t>({0, 255, UINT32_MAX});
  ExpectWrittenAsStreamed<int64_t>({0, 1700000000, -1, INT64_MAX, INT64_MIN});
  ExpectWrittenAsStreamed<uint64_t>({0, 8, UINT64_MAX});
}

// Numbers are read exactly as a stream with the same flags reads them from
// the plain text, whichever way the value takes: leading zeros, signs, text
// after the digits, digits octal does not know, overflow of each width, and
// a value whose text needs unescaping first.
template <class T>
void ExpectReadAsStreamed(const std::vector<std::string>& texts) {
  const std::ios_base::fmtflags none = std::ios_base::fmtflags();
  for (std::ios_base::fmtflags flags : {none, std::ios_base::dec, std::ios_base::oct, std::ios_base::hex}) {
    for (const std::string& text : texts) {
      std::istringstream in(text);
      in.setf(flags, Value::_GetMask(flags));
      T expected{};
      in >> expected;
      std::string stored;
      Value::_Escape(text, &stored);
      for (const Value& value : {Value(Value::KIND_ENCODED, text), Value(Value::KIND_ENCODED, stored)}) {
        // The value's own reader, and a view's reader of the same stored text.
        for (bool view : {false, true}) {
          T got{};
          const bool read = (view ? RecordView::Get(value.GetEncoded(), &got, flags) : value.Get(&got, flags)).GetSuccess();
          EXPECT_EQ(read, !in.fail()) << "[" << text << "] flags " << flags << " view " << view;
          if (read && !in.fail()) {
            EXPECT_EQ(+got, +expected) << "[" << text << "] flags " << flags << " view " << view;
          }
        }
      }
    }
  }
}

TEST(RecordStoreValue, NumbersAreReadAsAStreamReadsThem) {
  const std::vector<std::string> texts = {"0",  "100644", "0100644", "177777", "200000", "8",    "19",
                                          "9x", "12abc",  "-1",      "-0",     "+5",     " 7",   "",
                                          "-",  "65535",  "65536",   "-32768", "-32769", "0x1f", "1e3",
                                          "7,", "18446744073709551615", "18446744073709551616",
                                          "-9223372036854775808", "-9223372036854775809"};
  ExpectReadAsStreamed<uint16_t>(texts);
  ExpectReadAsStreamed<int16_t>(texts);
  ExpectReadAsStreamed<uint32_t>(texts);
  ExpectReadAsStreamed<int64_t>(texts);
  ExpectReadAsStreamed<uint64_t>(texts);
}

TEST(RecordStoreValue, BinaryValues) {
  struct Case {
    std::string bytes;
    std::string base64;
  };
  const Case cases[] = {
      {"", ""}, {"a", "YQ"}, {"ab", "YWI"}, {"abc", "YWJj"}, {std::string("\xff\x00\x10", 3), "/wAQ"},
      {"\xfb\xff", "+/8"},
  };
  for (const Case& c : cases) {
    Value binary(Value::KIND_BINARY, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(binary.GetEncoded(), c.base64);
    Value parsed(Value::KIND_ENCODED, binary.GetEncoded());
    boost::shared_array<const uint8_t> bytes;
    int32_t length = -1;
    ASSERT_TRUE(parsed.GetBinary(&bytes, &length).GetSuccess());
    ASSERT_EQ(length, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), length), c.bytes);
    std::string text;
    EXPECT_EQ(binary.Get(&text).GetDescription(), "Binary requested from text value");
  }

  boost::shared_array<const uint8_t> bytes;
  int32_t length = 0;
  KStatus status = Value(std::string("text")).GetBinary(&bytes, &length);
  EXPECT_EQ(status.GetStatusValue(), 2);
  EXPECT_EQ(status.GetDescription(), "Text requested from binary value");

  for (const char* bad : {"YQ==", "Y Q", "a*b", "&#61;"}) {
    status = Value(Value::KIND_ENCODED, bad).GetBinary(&bytes, &length);
    EXPECT_EQ(status.GetStatusValue(), 3) << bad;
    EXPECT_EQ(status.GetDescription(), std::string("Could not parse alleged base64 \"") + bad + "\"");
  }
  // One character carries fewer bits than a byte: nothing is decoded, nothing read past it.
  ASSERT_TRUE(Value(Value::KIND_ENCODED, "Y").GetBinary(&bytes, &length).GetSuccess());
  EXPECT_EQ(length, 0);
}
