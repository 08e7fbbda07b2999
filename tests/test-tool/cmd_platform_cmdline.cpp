// Command-line scanning and password masking.
#include <cstdio>

#include "TestTool.h"
#include "platform/cmdline/KCommandLine.h"

// The words joined by blanks form one command line; prints it masked.
TESTTOOL_COMMAND(mask, "mask WORD...") {
  std::string line;
  for (const std::string& word : args) line += (line.empty() ? "" : " ") + word;
  KUtilities::SuppressPasswordInCommand(line);
  std::printf("%s\n", line.c_str());
  return 0;
}

// Prints one "name=value" line per option of TEXT (prefixes "-" and "--").
TESTTOOL_COMMAND(parsecmdline, "parsecmdline [--leading] TEXT") {
  const bool leading = args.size() == 2 && args[0] == "--leading";
  if (args.size() != 1 && !leading) return testtool::Usage("parsecmdline [--leading] TEXT");
  KUtilities::CommandLinePairs pairs;
  KUtilities::ParseCommandLine("-", "--", args.back(), leading, pairs);
  for (const auto& p : pairs) std::printf("%s=%s\n", p.first.c_str(), p.second.c_str());
  return 0;
}
