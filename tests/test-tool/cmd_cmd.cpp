// Command objects and their text form.
//   cmd serialize NAME [KEY=VALUE ...]   prints the exact bytes of the text form
//   cmd parse                            reads a text form from standard input and
//                                        prints the name and the pairs, escaped
//   cmd name                             the name line of the text on standard input
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "KCommandFramework/command/KCommandObject.h"
#include "TestTool.h"

namespace {

const char kUsage[] = "cmd serialize NAME [KEY=VALUE ...] | cmd parse | cmd name";

std::string ReadStdin() {
  std::cin >> std::noskipws;
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Backslash escapes for the bytes that would blur a line-per-item listing.
std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

TESTTOOL_COMMAND(cmd, "cmd serialize NAME [KEY=VALUE ...] | cmd parse | cmd name") {
  if (args.empty()) return testtool::Usage(kUsage);
  if (args[0] == "serialize") {
    if (args.size() < 2) return testtool::Usage(kUsage);
    KCommandObject command(args[1]);
    for (size_t i = 2; i < args.size(); ++i) {
      const size_t equals = args[i].find('=');
      if (equals == std::string::npos) return testtool::Usage(kUsage);
      command.mData.insert({args[i].substr(0, equals), args[i].substr(equals + 1)});
    }
    std::string text;
    command.Serialize(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (args[0] == "parse") {
    // A name no text form can produce tells a rejected text from an empty name.
    KCommandObject command("\n");
    command.FillFromString(ReadStdin());
    if (command.mCommandName == "\n") {
      std::fprintf(stderr, "not a command text\n");
      return 1;
    }
    std::printf("name %s\n", Escape(command.mCommandName).c_str());
    for (const auto& pair : command.mData)
      std::printf("%s=%s\n", Escape(pair.first).c_str(), Escape(pair.second).c_str());
    return 0;
  }
  if (args[0] == "name") {
    std::string name;
    KCommandObject::CommandNameFromString(ReadStdin(), name);
    std::printf("%s\n", Escape(name).c_str());
    return 0;
  }
  return testtool::Usage(kUsage);
}
