// The central modules, fed commands from a file:
//   central [--threads N] FILE
// registers the central modules (Init called) with a command processor and
// processes FILE's commands, one a line: "NAME<TAB>KEY=VALUE<TAB>..." (a
// value runs to the next tab; empty lines are skipped). With N threads (1 by
// default) each thread processes the whole file, all at the same time.
// Prints what HandlerOutput.h says: "COMMAND ..." per command, "BUCKET ..."
// per published record, "EVENT ..." per event; then "DONE". The test home
// (TOVRI_HOME) holds the configuration store the modules read.
// Exit status 0, 2 on a usage error, 1 when FILE cannot be read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HandlerOutput.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "TestTool.h"

namespace {

const char kUsage[] = "central [--threads N] FILE";

bool ReadCommands(const std::string& path, std::vector<KCommandObject>& commands) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    KCommandObject command(line.substr(0, tab));
    while (tab != std::string::npos) {
      const size_t start = tab + 1;
      tab = line.find('\t', start);
      const std::string pair = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      const size_t equals = pair.find('=');
      command.mData.emplace(pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1));
    }
    commands.push_back(command);
  }
  return true;
}

}  // namespace

TESTTOOL_COMMAND(central, kUsage) {
  int threads = 1;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads" && i + 1 < args.size())
      threads = std::atoi(args[++i].c_str());
    else if (file.empty())
      file = args[i];
    else
      return testtool::Usage(kUsage);
  }
  if (file.empty() || threads < 1) return testtool::Usage(kUsage);
  std::vector<KCommandObject> commands;
  if (!ReadCommands(file, commands)) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }

  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new testtool::HandlerOutputPrinter, false);
  testtool::RegisterCentralModules();
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&commands] {
      for (const KCommandObject& command : commands) KCommandProcessor::_Process(command);
    });
  for (std::thread& worker : workers) worker.join();
  testtool::UninstallBucketPrinter();
  KCommandProcessor::_Destroy();
  testtool::PrintLine("DONE");
  return 0;
}
