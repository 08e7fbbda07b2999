// The registration argument's grammar: one table of inputs with the result
// code, the fields and the left-over input each must give, and the copy of the
// first four fields into the outputs (kept where there is no field).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/ParamParser.h"

namespace {

// Each row goes through the parser twice: ParseRegistration gives the values and the left-over
// input, and ParseRegistrationInfo gives the result code and the copied outputs. In the table the
// code is the number of values when nothing is left over, and 5 whenever something is. A 5 alone
// therefore does not tell five good fields from an error; the remainder does.
struct Case {
  const char* name;
  std::string input;
  int32_t result;
  std::vector<std::string> values;
  std::string remainder;
};

// Has to stay above kCases, whose initialiser reads it: within a file, such objects are set up in
// order of definition.
const std::string kTab = "\t";

// After an error the remainder starts at the comma before the bad field: "a, ,b" gives "a" and
// leaves ", ,b". In the no-break space row the literal is split because "a" would otherwise be
// read as another hex digit.
const std::vector<Case> kCases = {
    {"three fields by commas", "alice,secret,box1", 3, {"alice", "secret", "box1"}, ""},
    {"four fields", "alice,secret,box1,org7", 4, {"alice", "secret", "box1", "org7"}, ""},
    {"blanks around commas", "  alice , secret ,box1  ", 3, {"alice", "secret", "box1"}, ""},
    {"blanks alone separate", "alice secret box1", 3, {"alice", "secret", "box1"}, ""},
    {"quoted comma and blank", "'a, b'", 1, {"a, b"}, ""},
    {"escaped apostrophe", "'it\\'s'", 1, {"it's"}, ""},
    {"escaped backslash", "'c\\\\d'", 1, {"c\\d"}, ""},
    {"quoted among unquoted", "u,'p w',s", 3, {"u", "p w", "s"}, ""},
    {"two commas in a row", "a,,x", 5, {"a"}, ",,x"},
    {"trailing comma", "a,b,", 5, {"a", "b"}, ","},
    {"leading comma", ",a", 5, {}, ",a"},
    {"quote left open", "'ab", 5, {}, "'ab"},
    {"empty quotes", "''", 5, {}, "''"},
    {"bad escape in quotes", "'a\\xb'", 5, {}, "'a\\xb'"},
    {"apostrophe inside unquoted", "ab'c", 1, {"ab'c"}, ""},
    {"tab after unquoted stays", "a" + kTab + ",b", 2, {"a" + kTab, "b"}, ""},
    {"tab before a value skipped", kTab + "a,b", 2, {"a", "b"}, ""},
    {"no-break space before a value", "\xA0" "a", 1, {"a"}, ""},
    {"white space after a quoted value", "'a'" + kTab + ",b", 2, {"a", "b"}, ""},
    {"empty input", "", 0, {}, ""},
    {"only spaces", "   ", 0, {}, ""},
    {"only a tab", kTab, 5, {}, kTab},
    {"five fields", "a,b,c,d,e", 5, {"a", "b", "c", "d", "e"}, ""},
    {"six fields", "a,b,c,d,e,f", 6, {"a", "b", "c", "d", "e", "f"}, ""},
    {"blank then comma error", "a, ,b", 5, {"a"}, ", ,b"},
    {"quote after fields ends them", "a,b,'c", 5, {"a", "b"}, ",'c"},
};

TEST(ParamParserTest, GrammarTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ParamParser::RegVal result;
    // Stale contents show that the parser replaces both members, even for empty input.
    result.mValues = {"stale"};
    result.mRemainder = "stale";
    // True for malformed rows as well, so the return value does not report a syntax error.
    ASSERT_TRUE(ParamParser::ParseRegistration(c.input, result));
    EXPECT_EQ(result.mValues, c.values);
    EXPECT_EQ(result.mRemainder, c.remainder);

    std::string outputs[4] = {"u0", "p0", "s0", "o0"};
    EXPECT_EQ(ParamParser::ParseRegistrationInfo(c.input, outputs[0], outputs[1], outputs[2], outputs[3]),
              c.result);
    const std::string before[4] = {"u0", "p0", "s0", "o0"};
    // For "a,,x" the outputs become a, p0, s0, o0; with six fields the last two reach no output.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(outputs[i], i < c.values.size() ? c.values[i] : before[i]) << "output " << i;
  }
}

}  // namespace
