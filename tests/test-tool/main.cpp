#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "TestTool.h"
#include "platform/dirs/KTovriHome.h"

namespace testtool {
namespace {
struct Entry {
  const char* usage;
  Handler handler;
};
std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}
}  // namespace

Register::Register(const char* name, const char* usage, Handler handler) {
  Commands()[name] = Entry{usage, handler};
}

int Usage(const char* usage) {
  std::fprintf(stderr, "usage: test-tool %s\n", usage);
  return 2;
}

bool SplitPair(const std::string& text, std::string& key, std::string& value) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  key = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}
}  // namespace testtool

int main(int argc, char** argv) {
  auto& commands = testtool::Commands();
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !commands.count(argv[1])) {
    std::fprintf(stderr, "usage: test-tool COMMAND ARGS...\ncommands:\n");
    for (auto& c : commands) std::fprintf(stderr, "  %s\n", c.second.usage);
    return 2;
  }
  // A test home in the environment keeps every file of the run under it.
  KUtilities::AdoptTovriHome();
  testtool::Args args(argv + 2, argv + argc);
  return commands[argv[1]].handler(args);
}
