#include "EventPrinter.h"

#include <cstdio>
#include <cstdlib>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"

namespace testtool {

namespace {

std::string Value(const KCommandObject& command, const std::string& key) {
  auto found = command.mData.find(key);
  return found == command.mData.end() ? "" : found->second;
}

}  // namespace

bool EventPrinter::Process(const KCommandObject& command) {
  const std::string code = Value(command, KEvent::kEventCode);
  const long long value = std::atoll(code.c_str());
  if (value >= 0 && value <= 2) return true;
  std::string line = "event " + code + (Value(command, KEvent::kEngineeringOnly) == "true" ? " eng" : "") + ":";
  for (int i = 1; command.mData.count(std::to_string(i)); ++i)
    line += (i == 1 ? " " : " | ") + Value(command, std::to_string(i));
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return true;
}

std::list<std::string> EventPrinter::GetCommandTypes() { return {KEvent::kCommandName}; }

}  // namespace testtool
