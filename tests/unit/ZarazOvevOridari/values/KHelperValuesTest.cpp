// The check of helper values that become a path component or a query item:
// which characters, lengths and names pass for each kind.
#include <gtest/gtest.h>

#include <string>

#include "ZarazOvevOridari/values/KHelperValues.h"

namespace {

using khandler::IsPlainHelperValue;
using khandler::KHelperValue;

TEST(KHelperValues, Table) {
  struct Case {
    std::string value;
    bool pathComponent;
    bool queryValue;
  } cases[] = {
      {"4211a3bc-01_x.Y", true, true},
      {"{4211A3BC-0000}", true, false},
      {"AB:CD:EF", false, true},
      {"vm-7", true, true},
      {"", false, false},
      {".", false, true},
      {"..", false, true},
      {"...", true, true},
      {"../x", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"a b", false, false},
      {"a&b", false, false},
      {"a=b", false, false},
      {"a%2fb", false, false},
      {std::string("a\0b", 3), false, false},
      {"\xc3\xa9", false, false},
      {"a\nb", false, false},
      {std::string(255, 'a'), true, true},
      {std::string(256, 'a'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainHelperValue(c.value, KHelperValue::kPathComponent), c.pathComponent) << "[" << c.value << "]";
    EXPECT_EQ(IsPlainHelperValue(c.value, KHelperValue::kQueryValue), c.queryValue) << "[" << c.value << "]";
  }
}

}  // namespace
