// The reversible scramble of stored values: round trips and what it hides.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/KScramble.h"

namespace {

TEST(Scramble, RoundTripsEveryText) {
  std::string everyByte;
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  for (const std::string& text : {std::string(), std::string("p"), std::string("correct horse battery staple"),
                                  everyByte, std::string(5000, '~')}) {
    std::string scrambled, back;
    KUtilities::Obfuscate(text, scrambled);
    EXPECT_EQ(scrambled.size(), text.size());
    KUtilities::Clarify(scrambled, back);
    EXPECT_EQ(back, text);
    std::string again;
    KUtilities::Obfuscate(text, again);
    EXPECT_EQ(again, scrambled);
  }
}

TEST(Scramble, HidesPrintableTextAndKeepsOtherBytes) {
  std::string scrambled;
  KUtilities::Obfuscate("hunter2 \xc3\xa9\n", scrambled);
  EXPECT_EQ(scrambled.find("hunter"), std::string::npos);
  EXPECT_EQ(scrambled.substr(7), " \xc3\xa9\n");
  for (char c : scrambled.substr(0, 7)) EXPECT_TRUE(c >= '!' && c <= '~');
  // Stored values depend on the exact scramble.
  KUtilities::Obfuscate("secret", scrambled);
  EXPECT_EQ(scrambled, ",Nhl1'");
}

}  // namespace
