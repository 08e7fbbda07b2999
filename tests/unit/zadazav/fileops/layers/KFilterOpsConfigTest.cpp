// The filter configuration: the table of filter texts (modes, lengths fitted
// contents, numbers that are not numbers, keys with blanks, repeated keys),
// the block size kept across parses, and the six lines of Print.
#include <gtest/gtest.h>

#include <sstream>

#include "zadazav/fileops/layers/KFilterOpsConfig.h"

namespace {

// Parses filter texts into a configuration and reads the outcome back through its getters, so the
// tests fix what a text leaves behind as well as whether it was accepted. The table uses a new
// object for each row, the next test carries one object through several parses, and the last
// compares the printed form with the object's state afterwards.
typedef KFilterOpsConfig C;

TEST(FilterOpsConfig, FilterTextTable) {
  struct Case {
    const char* spec;
    bool valid;
    C::FilterOpMode mode;
    // These can differ from the padding: mode=nop,header_length=5 gives length 0 while the padding
    // still reads HHHHH.
    uint64_t header, footer;
    // Given contents are lowered and cut to the length, so AbCdEf at length 4 becomes abcd.
    // Without contents the padding is a run of H or F of that length.
    const char* headerContents;
    const char* footerContents;
    // Stays at 0x2000000 when the text gives no usable number: abc does not, nor does 4294967296,
    // one more than 32 bits can hold.
    uint64_t blockSize;
  } cases[] = {
      {"", false, C::MODE_INVALID, 0, 0, "", "", 0x2000000},
      {"MODE=VHDX,VHDX_BLOCK_SIZE=1048576", true, C::MODE_VHDX, 0, 0, "", "", 1048576},
      {"mode=vhd", true, C::MODE_VHD, 0, 512, "", "", 0x2000000},
      {"mode=pad_footer", false, C::MODE_INVALID, 0, 0, "", "", 0x2000000},
      {"mode=pad_footer,footer_length=4,footer_contents=AbCdEf", true, C::MODE_PAD_FOOTER, 0, 4, "", "abcd",
       0x2000000},
      {"mode=hnf,header_length=3,footer_length=2", true, C::MODE_HNF, 3, 2, "HHH", "FF", 0x2000000},
      {"mode=nop,header_length=5", true, C::MODE_NOP, 0, 0, "HHHHH", "", 0x2000000},
      {"mode=pad_header,header_length=x", false, C::MODE_INVALID, 0, 0, "", "", 0x2000000},
      {"mode=vhdx,vhdx_block_size=abc", true, C::MODE_VHDX, 0, 0, "", "", 0x2000000},
      {"mode=vhdx,vhdx_block_size=4294967296", true, C::MODE_VHDX, 0, 0, "", "", 0x2000000},
      {"mode = vhd", false, C::MODE_INVALID, 0, 0, "", "", 0x2000000},
      {"mode=vhd,mode=nop", true, C::MODE_NOP, 0, 0, "", "", 0x2000000},
      {"mode=pad_footer,footer_length=8,header_length=2", true, C::MODE_PAD_FOOTER, 2, 8, "HH", "FFFFFFFF",
       0x2000000},
      {",,mode=hnf,,header_length=1,footer_length=1,noequals,other=1,", true, C::MODE_HNF, 1, 1, "H", "F",
       0x2000000},
      {"mode=pad_header,header_length=2,header_contents=a=b", true, C::MODE_PAD_HEADER, 2, 0, "a=", "",
       0x2000000},
      // A negative length is no number: 0, so the mode has no footer.
      {"mode=pad_footer,footer_length=-5", false, C::MODE_INVALID, 0, 0, "", "", 0x2000000},
      {"mode=pad_footer,footer_length= 5", false, C::MODE_INVALID, 0, 0, "", "", 0x2000000},
      {"mode=pad_footer,footer_length=99999999999999999999", false, C::MODE_INVALID, 0, 0, "", "", 0x2000000},
      {"mode=zip,header_length=1", false, C::MODE_INVALID, 1, 0, "H", "", 0x2000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    // A shared object would carry the 1048576 of one row into the next, because the block size
    // outlives a parse.
    C config;
    EXPECT_EQ(config.Parse(c.spec), c.valid);
    EXPECT_EQ(config.IsValid(), c.valid);
    EXPECT_EQ(config.GetFilterOpMode(), c.mode);
    EXPECT_EQ(config.GetHeaderLength(), c.header);
    EXPECT_EQ(config.GetFooterLength(), c.footer);
    EXPECT_EQ(config.GetHeaderPadding(), c.headerContents);
    EXPECT_EQ(config.GetFooterPadding(), c.footerContents);
    EXPECT_EQ(config.GetVhdxBlockSize(), c.blockSize);
  }
}

TEST(FilterOpsConfig, EachParseStartsAfreshButKeepsTheBlockSize) {
  C config;
  ASSERT_TRUE(config.Parse("mode=vhdx,vhdx_block_size=2097152"));
  ASSERT_TRUE(config.Parse("mode=nop"));
  EXPECT_EQ(config.GetFilterOpMode(), C::MODE_NOP);
  EXPECT_EQ(config.GetVhdxBlockSize(), 2097152u);
  // Sets a header so that the next parse, which names none, has something to clear.
  ASSERT_TRUE(config.Parse("mode=hnf,header_length=2,footer_length=1,header_contents=xy"));
  ASSERT_TRUE(config.Parse("mode=pad_footer,footer_length=1"));
  EXPECT_EQ(config.GetHeaderPadding(), "");
  EXPECT_EQ(config.GetHeaderLength(), 0u);
  config.Reset();
  EXPECT_FALSE(config.IsValid());
  EXPECT_EQ(config.GetVhdxBlockSize(), 2097152u);
  EXPECT_EQ(C().GetVhdxBlockSize(), 0x2000000u);
  EXPECT_EQ(C(C::MODE_VHD).GetFilterOpMode(), C::MODE_VHD);
}

TEST(FilterOpsConfig, PrintShowsSixLinesAndValidates) {
  C config;
  // Only the footer gets contents, so the output shows one given padding (ab) and one filled in
  // (HHH).
  config.Parse("mode=hnf,header_length=3,footer_length=2,footer_contents=ab");
  std::ostringstream out;
  config.Print(out);
  EXPECT_EQ(out.str(),
            "FilterOpMode = 3\nHeader Length = 3\nFooter Length = 2\nFooter Padding = ab, size = 2\n"
            "Header Padding = HHH, size = 3\nValidate() returns 1\n");
  // Print's Validate completes a mode set by hand.
  C vhd(C::MODE_VHD);
  std::ostringstream vhdOut;
  vhd.Print(vhdOut);
  // The lengths are printed before validation runs: the text still says 0 while the object holds
  // 512 afterwards, so printing changes the object.
  EXPECT_EQ(vhd.GetFooterLength(), 512u);
  EXPECT_NE(vhdOut.str().find("Footer Length = 0\n"), std::string::npos);
  EXPECT_NE(vhdOut.str().find("Validate() returns 1\n"), std::string::npos);
}

}  // namespace
