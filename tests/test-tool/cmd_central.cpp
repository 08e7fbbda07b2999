// The central modules, fed commands from a file:
//   central [--threads N] FILE
// registers the central modules (Init called) with a command processor and
// processes FILE's commands, one a line: "NAME<TAB>KEY=VALUE<TAB>..." (a
// value runs to the next tab; empty lines are skipped): server listing
// pieces, disk deliveries, "TaskState" notices. With N threads (1 by
// default) the lines are dealt out and processed at the same time: the
// lines of one job (same "job_hashid") all go to one thread, in file order
// (the jobs in turn to the next thread), a line without "job_hashid" to the
// next thread in turn.
// Prints what HandlerOutput.h says: "COMMAND ..." per delivery, "BUCKET ..."
// per published record, "EVENT ..." per event; then "DONE". The test home
// (TOVRI_HOME) holds the configuration store the modules read and write.
// Exit status 0, 2 on a usage error, 1 when FILE cannot be read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

// The lines of each of `threads` threads.
std::vector<std::vector<KCommandObject>> Deal(const std::vector<KCommandObject>& commands, size_t threads) {
  std::vector<std::vector<KCommandObject>> dealt(threads);
  std::map<std::string, size_t> jobThread;
  size_t next = 0;
  for (const KCommandObject& command : commands) {
    const auto job = command.mData.find("job_hashid");
    size_t thread = next;
    if (job == command.mData.end()) {
      next = (next + 1) % threads;
    } else {
      const auto known = jobThread.emplace(job->second, next);
      if (known.second) next = (next + 1) % threads;
      thread = known.first->second;
    }
    dealt[thread].push_back(command);
  }
  return dealt;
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
  const auto dealt = Deal(commands, static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (const auto& lines : dealt)
    workers.emplace_back([&lines] {
      for (const KCommandObject& command : lines) KCommandProcessor::_Process(command);
    });
  for (std::thread& worker : workers) worker.join();
  testtool::UninstallBucketPrinter();
  KCommandProcessor::_Destroy();
  testtool::PrintLine("DONE");
  return 0;
}
