// The WebDAV value codecs: mode and link forms, the length wrapping of
// metadata values with its failure messages, URI and XML escaping, and the
// encode/decode pair of every metadata encoding, which must give back every
// value it wrote.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zadazav/webdav/KWebDavUtils.h"

namespace {

TEST(WebDavCodecs, ModeForms) {
  struct Case {
    unsigned short mode;
    const char* text;
  };
  const Case written[] = {
      {0, "0000"}, {0xFFFF, "7777"}, {S_IFREG | 0755, "0755"}, {S_IFDIR | 01777, "1777"}, {04711, "4711"},
      {02070, "2070"}};
  for (const Case& c : written) {
    std::string text = "junk";
    KWebDavUtils::GetModeString(c.mode, text);
    EXPECT_EQ(text, c.text) << c.mode;
  }

  struct Parse {
    const char* text;
    int ok;
    unsigned short mode;
  };
  const Parse parsed[] = {
      {"0755", 1, 0755}, {"7777", 1, 07777}, {"8755", 1, 0755},  {"9755", 1, 01755}, {":755", 1, 02755},
      {"?755", 1, 07755}, {"755", 0, 0},     {"00755", 0, 0},    {"0855", 0, 0},     {"/755", 0, 0},
      {"", 0, 0},         {"07a5", 0, 0700},  // digits before the bad one stay
  };
  for (const Parse& c : parsed) {
    unsigned short mode = 0xAAAA;
    EXPECT_EQ(KWebDavUtils::ParseModeString(c.text, mode), c.ok) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
}

TEST(WebDavCodecs, NumberAndLinkForms) {
  std::string text = "old";
  KWebDavUtils::GetUIDString(4294967294u, text);
  EXPECT_EQ(text, "4294967294");
  KWebDavUtils::GetGIDString(20, text);
  EXPECT_EQ(text, "20");
  KWebDavUtils::GetFileTimeString(-86400, text);
  EXPECT_EQ(text, "-86400");
  KWebDavUtils::GetChildrenString(-1, text);
  EXPECT_EQ(text, "-1");
  KWebDavUtils::GetLinkString(false, "../lib/x", text);
  EXPECT_EQ(text, "soft; ../lib/x");
  KWebDavUtils::GetLinkString(true, "/a", text);
  EXPECT_EQ(text, "hard; /a");

  struct Parse {
    const char* text;
    int ok;
    const char* target;
  };
  const Parse links[] = {
      {"soft; /a/b", 1, "/a/b"}, {"soft;   x ", 1, "x "},  {"soft;/a", 1, "/a"}, {"soft; a;b", 1, "a;b"},
      {"soft;", 0, ""},          {"soft;   ", 0, ""},      {"hard; /a", 0, ""},  {"Soft; /a", 0, ""},
      {"soft /a", 0, ""},        {"softer; /a", 0, ""},    {"", 0, ""},
  };
  for (const Parse& c : links) {
    std::string target;
    EXPECT_EQ(KWebDavUtils::ParseLinkString(c.text, target), c.ok) << c.text;
    EXPECT_EQ(target, c.target) << c.text;
  }
}

TEST(WebDavCodecs, WrapAndUnwrap) {
  std::string value;
  KWebDavUtils::_WrapMetaDataValue(&value);
  EXPECT_EQ(value, "0:");
  value = "abcde";
  KWebDavUtils::_WrapMetaDataValue(&value);
  EXPECT_EQ(value, "5:abcde");

  struct Case {
    const char* in;
    bool ok;
    const char* out;  // the value after the call (unchanged on failure)
    const char* message;
  };
  const Case cases[] = {
      {"0:", true, "", ""},
      {"", true, "", ""},
      {"3:a:b", true, "a:b", ""},
      {" 2:ab", true, "ab", ""},
      {"2x:ab", true, "ab", ""},  // characters after the digits are ignored
      {"3:abcd", false, "3:abcd", "Length prefix 3 not 4 in \"3:abcd\""},
      {"x:abc", false, "x:abc", "Error parsing length in \"x:abc\""},
      {"abc", false, "abc", "No ':' in \"abc\""},
  };
  for (const Case& c : cases) {
    std::string v = c.in;
    const KStatus status = KWebDavUtils::_UnwrapMetaDataValue(&v);
    EXPECT_EQ(status.GetSuccess(), c.ok) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
    if (!c.ok) {
      EXPECT_EQ(status.GetStatusValue(), KStatus::kMalformed);
      EXPECT_EQ(status.GetErrno(), EINVAL);
      EXPECT_EQ(status.GetDescription(), c.message);
    }
  }
}

TEST(WebDavCodecs, Escaping) {
  std::string out = "stale";
  KStatus status = KWebDavUtils::_URIDecode("a%zzb", &out);
  EXPECT_FALSE(status.GetSuccess());
  EXPECT_EQ(status.GetStatusValue(), KStatus::kMalformed);
  EXPECT_EQ(status.GetDescription(), "Can't parse \"a%zzb\"");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(KWebDavUtils::_URIDecode("100%", &out).GetSuccess());

  ASSERT_TRUE(KWebDavUtils::_XMLEscape("a<b&c", &out).GetSuccess());
  EXPECT_EQ(out, "a&lt;b&amp;c");
  KWebDavUtils::_XMLEscape("\"x'>", &out);
  EXPECT_EQ(out, "&quot;x&apos;&gt;");
  KWebDavUtils::_XMLEscape("plain text", &out);
  EXPECT_EQ(out, "plain text");

  EXPECT_EQ(KWebDavUtils::ErrnoToString(ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(KWebDavUtils::ErrnoToString(123456), "<Unknown>");
}

// Every value the writer produces reads back unchanged, whatever its bytes.
TEST(WebDavCodecs, EncodingsRoundTrip) {
  const MetaDataNamespace::Ptr namespaces[] = {MetaDataNamespace::_Windows, MetaDataNamespace::_Meta,
                                               MetaDataNamespace::_Xattr, MetaDataNamespace::_VMDK};
  using namespace std::string_literals;
  const std::string values[] = {"",       "plain",  "two  blanks ", "100%",   "%41",       "a:b:c",
                                "5:abcde", "caf\xc3\xa9", "\xff\xfe", "line\nend", "tab\there", "<&>\"'",
                                // NUL bytes anywhere, and beside what escapes to look like them
                                "A\0BC"s, "\0"s, "\0\0x\0"s, "%00\0%"s, "\x01\0\xff"s};
  for (const MetaDataNamespace::Ptr& ns : namespaces) {
    for (const std::string& value : values) {
      std::string encoded, decoded = "stale";
      ASSERT_TRUE(KWebDavUtils::_PropEncode(*ns, value, &encoded).GetSuccess());
      // The XML-escaped form is resolved by the XML parser before it is decoded.
      if (ns->GetEncoding() == MetaDataNamespace::ENCODING_XML) encoded = value;
      const KStatus status = KWebDavUtils::_PropDecode(*ns, encoded, &decoded);
      EXPECT_TRUE(status.GetSuccess()) << ns->GetInternal() << " [" << value << "] " << status.GetDescription();
      EXPECT_EQ(decoded, value) << ns->GetInternal();
    }
  }
}

// The stored forms: what servers already hold reads as before, and a value
// without NUL is written in the form it always had.
TEST(WebDavCodecs, EncodedForms) {
  using namespace std::string_literals;
  struct Case {
    MetaDataNamespace::Ptr ns;
    std::string value;
    std::string encoded;
  };
  const Case cases[] = {
      {MetaDataNamespace::_Windows, "a b", "a%20b"},
      {MetaDataNamespace::_Meta, "", "0:"},
      {MetaDataNamespace::_Meta, "a b%\xc3\xa9", "14:a%20b%25%c3%a9"},  // the prefix counts the escaped text
      {MetaDataNamespace::_Xattr, "hello world", "13:hello%20world"},
      {MetaDataNamespace::_Xattr, "A", "1:A"},
      {MetaDataNamespace::_VMDK, "a<b&c", "a&lt;b&amp;c"},
      // a NUL is escaped, not the end of the value
      {MetaDataNamespace::_Xattr, "A\0BC"s, "6:A%00BC"},
      {MetaDataNamespace::_Xattr, "\0"s, "3:%00"},
      {MetaDataNamespace::_Windows, "x\0\0"s, "x%00%00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    std::string out;
    ASSERT_TRUE(KWebDavUtils::_PropEncode(*c.ns, c.value, &out).GetSuccess());
    EXPECT_EQ(out, c.encoded);
    if (c.ns->GetEncoding() == MetaDataNamespace::ENCODING_XML) continue;  // resolved by the XML parser
    std::string decoded;
    ASSERT_TRUE(KWebDavUtils::_PropDecode(*c.ns, c.encoded, &decoded).GetSuccess());
    EXPECT_EQ(decoded, c.value);
  }
  // Escaped text that only looks like a NUL, and broken escapes around one.
  std::string decoded;
  ASSERT_TRUE(KWebDavUtils::_URIDecode("%2500%00", &decoded).GetSuccess());
  EXPECT_EQ(decoded, "%00\0"s);
  for (const char* broken : {"%%00", "%0%00", "%00%", "%00%zz"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(KWebDavUtils::_URIDecode(broken, &decoded).GetSuccess());
    EXPECT_EQ(decoded, "");
  }
  // A wrapped value whose prefix counts the unescaped bytes is refused.
  std::string out;
  EXPECT_FALSE(KWebDavUtils::_PropDecode(*MetaDataNamespace::_Meta, "3:a%20b", &out).GetSuccess());

  const MetaDataNamespace odd("odd", "urn:odd", MetaDataNamespace::IN_METADATA_YES,
                              static_cast<MetaDataNamespace::Encoding>(7), {});
  out = "untouched";
  KStatus status = KWebDavUtils::_PropEncode(odd, "x", &out);
  EXPECT_EQ(status.GetStatusValue(), KStatus::kInvalid);
  EXPECT_EQ(status.GetDescription(), "bad encoding");
  EXPECT_EQ(status.GetErrno(), EINVAL);
  EXPECT_EQ(out, "untouched");
  status = KWebDavUtils::_PropDecode(odd, "x", &out);
  EXPECT_EQ(status.GetStatusValue(), KStatus::kInvalid);
}

}  // namespace
