// Daily log files and the log module:
//   log dir [--logdir D] SUBDIR            the directory a writer with SUBDIR uses
//   log write [--logdir D] [--days N] [--disabled] [--stamp] NAME LINE...
//                                          a writer appends the lines; prints the file's path
//   log module [--logdir D] [--set KEY=VALUE]... [--before N] EVENT [-- EVENT]...
//                                          a process with the console-less log module:
//                                          settings go into the configuration store, the
//                                          first N events are fired before Init, the rest
//                                          after; prints the log file's path.
//                                          EVENT: CODE [FIELD...]
// --logdir D sets D as the product's private directory, so that the files go
// to D/SUBDIR (also for the superuser).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "TestTool.h"
#include "platform/dirs/KDirectories.h"

namespace {

const char kUsage[] =
    "log dir [--logdir D] SUBDIR | write [--logdir D] [--days N] [--disabled] [--stamp] NAME LINE... | "
    "module [--logdir D] [--set KEY=VALUE]... [--before N] CODE [FIELD...] [-- CODE [FIELD...]]...";

short gEventId = KEventPublisher::_FindOrCreateComponent("test-tool/log");

struct Options {
  int days = 7;
  bool enabled = true;
  bool stamp = false;
  int before = 0;
};

bool ParseOptions(const testtool::Args& args, size_t& next, Options& options) {
  while (next < args.size() && args[next].compare(0, 2, "--") == 0 && args[next] != "--") {
    const std::string& option = args[next];
    const bool hasValue = next + 1 < args.size();
    if (option == "--disabled") {
      options.enabled = false;
    } else if (option == "--stamp") {
      options.stamp = true;
    } else if (option == "--logdir" && hasValue) {
      KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, args[++next]);
    } else if (option == "--days" && hasValue) {
      options.days = std::atoi(args[++next].c_str());
    } else if (option == "--before" && hasValue) {
      options.before = std::atoi(args[++next].c_str());
    } else if (option == "--set" && hasValue) {
      const std::string& pair = args[++next];
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) return false;
      KConfigManager::_Set(pair.substr(0, equals), pair.substr(equals + 1));
    } else {
      return false;
    }
    ++next;
  }
  return true;
}

void FireEvent(const std::vector<std::string>& words) {
  KEvent event;
  event.Init(std::atoll(words[0].c_str()), gEventId, KSessionManager::_GetActiveSessionId(), false,
             "cmd_log.cpp", 77);
  for (size_t i = 1; i < words.size(); ++i) event.mFields.push_back(KEvent::Field(words[i]));
  event.Fire();
}

int Module(const testtool::Args& args) {
  size_t next = 0;
  Options options;
  if (!ParseOptions(args, next, options)) return testtool::Usage(kUsage);
  std::vector<std::vector<std::string>> events(1);
  for (; next < args.size(); ++next) {
    if (args[next] == "--") {
      events.emplace_back();
    } else {
      events.back().push_back(args[next]);
    }
  }
  KEventPublisher::_SetProcessName("test-tool");
  KCommandProcessor::_Init(false);
  KLoggerModule* module = new KLoggerModule;
  KCommandProcessor::_RegisterCommandModule(module, false);
  int fired = 0;
  for (const std::vector<std::string>& words : events) {
    if (fired++ == options.before) module->Init();
    if (!words.empty()) FireEvent(words);
  }
  if (fired <= options.before) module->Init();
  std::printf("%s\n", module->GetLogger()->GetPath().c_str());
  KCommandProcessor::_Destroy();
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(log, "log SUBCOMMAND ... (dir, write, module)") {
  if (args.empty()) return testtool::Usage(kUsage);
  const std::string sub = args[0];
  const testtool::Args rest(args.begin() + 1, args.end());
  size_t next = 0;
  Options options;
  if (sub == "dir") {
    if (!ParseOptions(rest, next, options) || next + 1 != rest.size()) return testtool::Usage(kUsage);
    std::string dir;
    KSimpleLogger::_ChooseDirectory(rest[next], dir);
    std::printf("%s\n", dir.c_str());
    return 0;
  }
  if (sub == "write") {
    if (!ParseOptions(rest, next, options) || next >= rest.size()) return testtool::Usage(kUsage);
    KSimpleLogger logger("Logs", rest[next], options.days, options.enabled);
    for (size_t i = next + 1; i < rest.size(); ++i) logger.Log(rest[i], options.stamp);
    std::printf("%s\n", logger.GetPath().c_str());
    return 0;
  }
  if (sub == "module") return Module(rest);
  return testtool::Usage(kUsage);
}
