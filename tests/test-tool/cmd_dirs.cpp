// Application directories and filed messages.
//
// test-tool acts as the program "TovriHarbor" for every directory question
// that uses the process's own application name; TESTTOOL_APPNAME=NAME makes it
// act as NAME instead.
//
//   dirs [--name NAME] [--override NAME=DIR]... WHAT
//     WHAT: exe-dir | exe-name | config | scripts | private | cache [BASE] |
//           logging (prints DIR, a tab, "system" or "user") | certs | cwd | pid
//   dirs mkdir PATH MASK(octal) [parent]   exit 0 when MakeDirectory is true
//   dirs migrate FROM TO                   prints the error number (0 = done)
//   dirs append PATH COMPONENT SEPARATOR   prints the joined path
//   dirs strip|leaf|terminate|collapse|native PATH
//   filed [--plain] TEXT...                files each text as one message
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestTool.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filed/KFiledMessages.h"

namespace {

const char kDirsUsage[] =
    "dirs [--name NAME] [--override NAME=DIR]... "
    "exe-dir|exe-name|config|scripts|private|cache [BASE]|logging|certs|cwd|pid | "
    "dirs mkdir PATH MASK [parent] | dirs migrate FROM TO | dirs append PATH COMPONENT SEP | "
    "dirs strip|leaf|terminate|collapse|native PATH";

struct ActAsTovriHarbor {
  ActAsTovriHarbor() {
    const char* name = std::getenv("TESTTOOL_APPNAME");
    KUtilities::SetApplicationName(name && *name ? name : "TovriHarbor");
  }
} gActAsTovriHarbor;

int Print(const std::string& text) {
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(dirs, kDirsUsage) {
  std::string name;
  size_t i = 0;
  for (; i + 1 < args.size(); i += 2) {
    if (args[i] == "--name") {
      name = args[i + 1];
    } else if (args[i] == "--override") {
      const size_t equals = args[i + 1].find('=');
      if (equals == std::string::npos) return testtool::Usage(kDirsUsage);
      KUtilities::SetPrivateDirectory(args[i + 1].substr(0, equals), args[i + 1].substr(equals + 1));
    } else {
      break;
    }
  }
  if (i >= args.size()) return testtool::Usage(kDirsUsage);
  const std::string what = args[i];
  const size_t rest = args.size() - i - 1;
  auto arg = [&](size_t n) { return args[i + 1 + n]; };
  std::string out;
  if (what == "exe-dir" && !rest) return KUtilities::GetExecutableDirectory(out), Print(out);
  if (what == "exe-name" && !rest) return KUtilities::GetExecutableName(out), Print(out);
  if (what == "config" && !rest) return KUtilities::GetConfigDirectory(out), Print(out);
  if (what == "scripts" && !rest) return KUtilities::GetScriptsDirectory(out), Print(out);
  if (what == "private" && !rest) return KUtilities::GetPrivateDirectory(name, out), Print(out);
  if (what == "certs" && !rest) return KUtilities::GetCertsDirectory(name, out), Print(out);
  if (what == "cache" && rest <= 1)
    return KUtilities::GetCacheDirectory(name, rest ? arg(0) : std::string(), out), Print(out);
  if (what == "logging" && !rest) {
    bool system = true;
    KUtilities::GetLoggingDirectory(name, out, &system);
    return Print(out + "\t" + (system ? "system" : "user"));
  }
  if (what == "cwd" && !rest) {
    char* cwd = KUtilities::GetCWD();
    if (!cwd) return 1;
    out = cwd;
    delete[] cwd;
    return Print(out);
  }
  if (what == "pid" && !rest) return Print(std::to_string(KUtilities::ProcessId()));
  if (what == "mkdir" && (rest == 2 || (rest == 3 && arg(2) == "parent"))) {
    const auto mask = static_cast<uint16_t>(std::strtoul(arg(1).c_str(), nullptr, 8));
    return KUtilities::MakeDirectory(arg(0), mask, rest == 3) ? 0 : 1;
  }
  if (what == "migrate" && rest == 2)
    return Print(std::to_string(KUtilities::MigratePath(arg(0), arg(1))));
  if (what == "append" && rest == 3 && arg(2).size() == 1) {
    out = arg(0);
    KUtilities::AppendDirectory(out, arg(1), arg(2)[0]);
    return Print(out);
  }
  if (rest == 1) {
    out = arg(0);
    if (what == "strip") return KUtilities::StripTrailingPathChars(out), Print(out);
    if (what == "leaf") return KUtilities::StripLeafFromPath(out), Print(out);
    if (what == "terminate") return KUtilities::TerminateWithPathChar(out), Print(out);
    if (what == "collapse") return KUtilities::CollapseDuplicateNativePathDelimiters(out), Print(out);
    if (what == "native") return KUtilities::NativePathDelimiters(out), Print(out);
  }
  return testtool::Usage(kDirsUsage);
}

TESTTOOL_COMMAND(filed, "filed [--plain] TEXT...") {
  bool stamped = true;
  size_t first = 0;
  if (!args.empty() && args[0] == "--plain") stamped = false, first = 1;
  if (first >= args.size()) return testtool::Usage("filed [--plain] TEXT...");
  for (size_t i = first; i < args.size(); ++i) KUtilities::FiledMessages::_Message(args[i], stamped);
  return 0;
}
