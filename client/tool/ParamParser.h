// Splits the client's one-text registration argument ("user,password,system
// name[,organisation id]") into its fields.
//
// Fields are separated by commas or by blanks; blanks around commas do not
// count. A field is unquoted (no blank or comma, not starting with an
// apostrophe; tabs, apostrophes and backslashes after the first byte belong
// to it) or quoted in apostrophes (any byte, an apostrophe written \' and a
// backslash \\). A field is never empty: an empty quote, two commas in a row,
// a trailing comma or a quote left open ends the parse, and what is left over
// is reported.
//
// Bytes, no multi-byte decoding. White space in front of a field (and after a
// quoted one) is any of 0x09-0x0D, 0x20, 0xA0; the parse itself starts and
// ends by skipping blanks (0x20) only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ParamParser {

struct RegVal {
  std::vector<std::string> mValues;  // the fields, quotes removed, escapes resolved
  std::string mRemainder;            // the input not consumed, from its first byte
};

// Fills `result` (cleared first); false only when the parse threw.
bool ParseRegistration(const std::string& input, RegVal& result);

// Copies the first four fields into user, password, system name and
// organisation id (outputs without a field keep their value) and returns 0
// when the parse failed, 5 when input was left over, else the number of
// fields (0 for an empty or blank input). The caller accepts 3 and 4 only.
int32_t ParseRegistrationInfo(const std::string& input, std::string& user, std::string& password,
                              std::string& systemName, std::string& orgId);

}  // namespace ParamParser
