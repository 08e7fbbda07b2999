// The texts of the WebDAV upload and download protocol: range texts,
// Content-Range parsing, the MODIFY envelope, and which names are never
// compressed.
#include "unit/zadazav/webdav/WebDavEndpointTestSupport.h"

using namespace davxfertest;

namespace {

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(WebDavBody, RangeTexts) {
  EXPECT_EQ("bytes 0-4095/10000", KWebDavOpSession::_Range(0, 4096, 10000));
  EXPECT_EQ("bytes 100-100/101", KWebDavOpSession::_Range(100, 1, 101));
  EXPECT_EQ("failed at bytes 100-100/101", KWebDavOpSession::_AppendRange("failed", 100, 1, 101));
}

TEST(WebDavBody, ContentRangeParsing) {
  struct Case {
    const char* value;
    bool ok;
    int64_t first, last;
  };
  const Case cases[] = {
      {"bytes 0-99/5000", true, 0, 99},
      {"bytes 100-100/*", true, 100, 100},
      {"bytes 9223372036854775806-9223372036854775807/9223372036854775807", true, 9223372036854775806LL,
       9223372036854775807LL},
      {"bytes 0-9223372036854775808/1", false, 0, 0},
      {"bytes 99999999999999999999-1/2", false, 0, 0},
      {"bytes 10-9/100", false, 0, 0},
      {"bytes -5/100", false, 0, 0},
      {"items 0-1/2", false, 0, 0},
      {"bytes 0-1", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t first = -1, last = -1;
    EXPECT_EQ(c.ok, KWebDavOpSession::_ParseContentRange(c.value, first, last)) << (c.value ? c.value : "null");
    if (c.ok) {
      EXPECT_EQ(c.first, first);
      EXPECT_EQ(c.last, last);
    }
  }
}

TEST(WebDavBody, MultiPartEnvelope) {
  const std::string a = "AAAA", c = "CC";
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pc = reinterpret_cast<const unsigned char*>(c.data());
  EXPECT_EQ(
      "--separator\r\nContent-Range: bytes 10-13/100\r\n\r\nAAAA"
      "\r\n--separator\r\nContent-Range: bytes 50-51/100\r\n\r\nCC"
      "\r\n--separator--\r\n",
      Text(KWebDavOpSession::_BuildMultiPartBody({KOpPutExtent(10, pa, 4), KOpPutExtent(50, pc, 2)}, 100)));
  EXPECT_EQ("--separator\r\nContent-Range: bytes 0-3/4\r\n\r\nAAAA\r\n--separator--\r\n",
            Text(KWebDavOpSession::_BuildMultiPartBody({KOpPutExtent(0, pa, 4)}, 4)));
  EXPECT_EQ("\r\n--separator--\r\n", Text(KWebDavOpSession::_BuildMultiPartBody({}, 0)));
}

TEST(WebDavBody, NoCompressionForPackedFormats) {
  struct Case {
    const char* path;
    bool skip;
  };
  const Case cases[] = {
      {"/dav/movie.mov", true}, {"/dav/movie.MoV", true}, {"/dav/a.tar.gz", true}, {"/dav/notes.txt", false},
      {"/dav/noext", false},    {"/dav.zip/noext", false}, {"/dav/x.7z", true},     {"/dav/x.zipx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.skip, KWebDavOpSession::_ShouldSkipFileForCompression(c.path)) << c.path;
}

}  // namespace
