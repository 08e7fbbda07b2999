// The debug gate and its verbosity settings.
//
//   debug serve DIR   recalls the group "Debug" from DIR (the private
//                     directory), asks the gate once (which applies the
//                     settings and routes SIGUSR1), prints "ready", then runs
//                     commands read from standard input, one per line:
//                       recall GROUP      recall a group into the store (the
//                                         gate's switches stay until a reload)
//                       set KEY VALUE...  set a key in memory (no VALUE: remove)
//                       load              apply the settings now (_LoadConfig)
//                       levels NAME       print "levels NAME V VV VVV" (0 or 1),
//                                         registering NAME as a source file would
//                       quit
//                     SIGUSR1 applies the settings the store holds at that
//                     moment.
#include <iostream>
#include <sstream>
#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "TestTool.h"
#include "platform/dirs/KDirectories.h"

namespace {

const char kUsage[] = "debug serve DIR";

void PrintLevels(const std::string& name) {
  const short id = KEventPublisher::_FindOrCreateComponent(name.c_str());
  std::cout << "levels " << name;
  for (int level = 0; level < KDebugLevelCount; ++level)
    std::cout << " " << (KEventPublisher::_ShouldLog(level, id) ? 1 : 0);
  std::cout << std::endl;
}

}  // namespace

TESTTOOL_COMMAND(debug, kUsage) {
  if (args.size() != 2 || args[0] != "serve") return testtool::Usage(kUsage);
  KUtilities::SetPrivateDirectory(std::string(), args[1]);
  KConfigManager::_Recall("Debug");
  static const short id = KEventPublisher::_FindOrCreateComponent("test-tool/debug");
  KEventPublisher::_ShouldLog(KDEBUG_V_Level, id);
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "recall") {
      std::string group;
      words >> group;
      std::cout << "recall " << KConfigManager::_Recall(group) << std::endl;
    } else if (command == "set") {
      std::string key, value;
      words >> key;
      KConfigManager::StringList values;
      while (words >> value) values.push_back(value);
      KConfigManager::_Set(key, values);
      std::cout << "set " << key << std::endl;
    } else if (command == "load") {
      KEventPublisher::_LoadConfig();
      std::cout << "loaded" << std::endl;
    } else if (command == "levels") {
      std::string name;
      words >> name;
      PrintLevels(name);
    } else if (!command.empty()) {
      std::cout << "unknown " << command << std::endl;
    }
  }
  return 0;
}
