// The output dictionary, the console module and the display formatting:
//   output dict-load                       load the process's output dictionary, describe it
//   output dict-file YAML CACHE            load from explicit files, describe
//   output reload                          Reload() the process's dictionary, describe it
//   output render [EVENT OPTIONS] FORMAT CODE [FIELD...]
//                                          print the format chosen and the rendered line
//   output console [--stdout-log] [--verbose] [--repeat N] [EVENT OPTIONS] CODE [FIELD...]
//                                          fire the event N times (default 1) with only
//                                          the console module registered
//   output pretty TYPE VALUE...            display text of each value of a statistic type
// EVENT OPTIONS: --time T, --session S, --eo (engineering-only), --severity S,
// --scope N. Events come from the source "cmd_output.cpp", line 120.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KStdioModule.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/output/KPrettyPrinter.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "TestTool.h"

namespace {

const char kUsage[] =
    "output dict-load | dict-file YAML CACHE | reload | render [--time T] [--session S] [--eo] "
    "[--severity S] [--scope N] FORMAT CODE [FIELD...] | console [--stdout-log] [--verbose] "
    "[--repeat N] [event options] CODE [FIELD...] | pretty TYPE VALUE...";

short gEventId = KEventPublisher::_FindOrCreateComponent("test-tool/output");

void Describe(KOutputDictionary& dictionary) {
  std::printf("definitions %zu schema %d version %s\n", dictionary.GetDefinitionCount(),
              dictionary.GetSchemaVersion(), dictionary.GetDictionaryVersion().c_str());
}

struct EventOptions {
  long long time = -2;
  long long session = -1;
  bool engineeringOnly = false;
  std::string severity;
  int scope = -1;
  bool stdoutLog = false;
  bool verbose = false;
  int repeat = 1;
};

// Consumes the leading options; false on a malformed one.
bool ParseOptions(const testtool::Args& args, size_t& next, EventOptions& options) {
  while (next < args.size() && args[next].compare(0, 2, "--") == 0) {
    const std::string& option = args[next];
    const bool hasValue = next + 1 < args.size();
    if (option == "--eo") {
      options.engineeringOnly = true;
    } else if (option == "--stdout-log") {
      options.stdoutLog = true;
    } else if (option == "--verbose") {
      options.verbose = true;
    } else if (option == "--time" && hasValue) {
      options.time = std::atoll(args[++next].c_str());
    } else if (option == "--session" && hasValue) {
      options.session = std::atoll(args[++next].c_str());
    } else if (option == "--severity" && hasValue) {
      options.severity = args[++next];
    } else if (option == "--scope" && hasValue) {
      options.scope = std::atoi(args[++next].c_str());
    } else if (option == "--repeat" && hasValue) {
      options.repeat = std::atoi(args[++next].c_str());
    } else {
      return false;
    }
    ++next;
  }
  return true;
}

KEvent MakeEvent(const testtool::Args& args, size_t first, const EventOptions& options) {
  KEvent event;
  event.Init(std::atoll(args[first].c_str()), gEventId, KSessionManager::_GetActiveSessionId(),
             options.engineeringOnly, "cmd_output.cpp", 120);
  if (options.time != -2) event.mTimestamp = options.time;
  if (options.session != -1) event.mSessionId = static_cast<unsigned long long>(options.session);
  if (!options.severity.empty()) event.mSeverity = options.severity;
  if (options.scope >= 0) event.mCommandScope = static_cast<KCommandScope>(options.scope);
  for (size_t i = first + 1; i < args.size(); ++i) event.mFields.push_back(KEvent::Field(args[i]));
  return event;
}

int Render(const testtool::Args& args) {
  size_t next = 0;
  EventOptions options;
  if (!ParseOptions(args, next, options) || next + 2 > args.size()) return testtool::Usage(kUsage);
  KEventPublisher::_SetProcessName("test-tool");
  const std::string format = args[next];
  const KEvent event = MakeEvent(args, next + 1, options);
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  std::string name = format, chosen;
  if (!dictionary->GetFormatString(event.mEventCode, name, chosen)) {
    std::printf("no format\n");
    return 1;
  }
  std::string line;
  dictionary->GetOutputString(event, format, line);
  std::printf("%s\n%s\n", name.c_str(), line.c_str());
  return 0;
}

int Console(const testtool::Args& args) {
  size_t next = 0;
  EventOptions options;
  if (!ParseOptions(args, next, options) || next >= args.size()) return testtool::Usage(kUsage);
  KEventPublisher::_SetProcessName("test-tool");
  KEventPublisher::_SetStdoutLog(options.stdoutLog);
  KEventPublisher::_SetVerbose(options.verbose);
  // A root session, as the programs have, so that firings are recorded.
  KSessionManager::_SetRootContext({{"program", "test-tool"}}, KSessionManager::ROOT_SESSIONID);
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new KStdioModule, true);
  KEvent event = MakeEvent(args, next, options);
  for (int i = 0; i < options.repeat; ++i) event.Fire();
  KCommandProcessor::_Destroy();
  return 0;
}

int Pretty(const testtool::Args& args) {
  if (args.size() < 2) return testtool::Usage(kUsage);
  const KTaskStatType type = static_cast<KTaskStatType>(std::atoi(args[0].c_str()));
  for (size_t i = 1; i < args.size(); ++i) {
    std::string out;
    KPrettyPrinter::_Beautify(type, args[i], out);
    std::printf("%s\n", out.c_str());
  }
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(output, "output SUBCOMMAND ... (dict-load, dict-file, reload, render, console, pretty)") {
  if (args.empty()) return testtool::Usage(kUsage);
  const std::string sub = args[0];
  const testtool::Args rest(args.begin() + 1, args.end());
  if (sub == "dict-load" && rest.empty()) {
    Describe(*KOutputDictionary::_GetInstance());
    return 0;
  }
  if (sub == "dict-file" && rest.size() == 2) {
    KOutputDictionary dictionary(rest[0], rest[1]);
    Describe(dictionary);
    return 0;
  }
  if (sub == "reload" && rest.empty()) {
    KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
    dictionary->Reload();
    Describe(*dictionary);
    return 0;
  }
  if (sub == "render") return Render(rest);
  if (sub == "console") return Console(rest);
  if (sub == "pretty") return Pretty(rest);
  return testtool::Usage(kUsage);
}
