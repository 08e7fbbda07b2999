// Percent-escaping and URI splitting.
#include <cstdio>

#include "TestTool.h"
#include "platform/uri/KUriEscaping.h"

namespace {
const char* const kEscapeUsage = "escape path|component|filename|unescape TEXT";
}

TESTTOOL_COMMAND(escape, "escape path|component|filename|unescape TEXT") {
  if (args.size() != 2) return testtool::Usage(kEscapeUsage);
  const std::string& kind = args[0];
  std::string out;
  if (kind == "path") {
    KUtilities::PathEscape(args[1], out);
  } else if (kind == "component") {
    KUtilities::PathComponentEscape(args[1], out);
  } else if (kind == "filename") {
    KUtilities::FileNameEscape(args[1], out);
  } else if (kind == "unescape") {
    if (KUtilities::PathUnescape(args[1], out) != 0) {
      std::fprintf(stderr, "escape: malformed escape in the text\n");
      return 1;
    }
  } else {
    return testtool::Usage(kEscapeUsage);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// Prints the five parts, one per line: scheme, user, password, host, path.
TESTTOOL_COMMAND(decomposeuri, "decomposeuri URI [unescape]") {
  if (args.empty() || args.size() > 2) return testtool::Usage("decomposeuri URI [unescape]");
  std::string scheme, user, password, host, path;
  KUtilities::DecomposeURI(args[0], scheme, user, password, host, path, args.size() == 2);
  std::printf("%s\n%s\n%s\n%s\n%s\n", scheme.c_str(), user.c_str(), password.c_str(), host.c_str(), path.c_str());
  return 0;
}
