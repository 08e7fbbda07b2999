// The Tev web-service client.
//
//   tev decode FILE
//     decodes the file as an answer body and prints its pairs ("KEY=VALUE")
//     and nodes ("under TYPE", then the nodes) as "config net-parse" does.
//   tev call NAME [KEY=VALUE]... [--set KEY=VALUE]... [--for SECONDS]
//     recalls the groups "Debug", "System" and "Config" of the test home,
//     sets each --set key in memory (system_key as the store keeps it: see
//     "config encode"), registers the web-service module (with Init) and
//     processes "ConfigChanged" (the transport takes its preferences), then
//     the command NAME with the pairs. Every command processed after it is
//     printed as "published NAME +SECONDS" (since NAME was processed), its
//     pairs and its nodes, secrets as "XXX" (a proxy without its user
//     information); every event as EventPrinter
//     prints it. With --for, the command timers run for SECONDS after NAME
//     was processed, so commands they re-issue (a retry) are processed and
//     printed too. Ends when the module's workers have ended (exit 0), or
//     60 s later (exit 1); a retry of NAME still pending then is printed as
//     "pending NAME".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "EventPrinter.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "NodeDump.h"
#include "TestTool.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "support/CommandTimers.h"

namespace {

const char kUsage[] = "tev decode FILE | tev call NAME [KEY=VALUE]... [--set KEY=VALUE]... [--for SECONDS]";
constexpr std::chrono::seconds kWorkersLimit(60);

std::string Shown(const std::string& key, const std::string& value) {
  if (KNetworkCommand_v1::_IsSecretKey(key)) return "XXX";
  return key == "proxy_server" ? KNetworkCommand_v1::_ProxyWithoutUserInfo(value) : value;
}

void MaskSecrets(KNode& node) {
  for (auto& value : node.mScalarValues)
    value.second = Shown(value.first, value.second);
  for (auto& child : node.mChildren)
    if (child.second) MaskSecrets(*child.second);
}

// Pairs, then nodes, as "config net-parse" prints them.
void PrintAnswer(const KCommandObject& answer, bool mask, std::ostream& out) {
  for (const auto& pair : answer.mData)
    out << pair.first << "=" << (mask ? Shown(pair.first, pair.second) : pair.second) << "\n";
  for (const auto& node : answer.mNodes) {
    if (!node.second) continue;
    out << "under " << node.first << "\n";
    KNode shown(*node.second);
    if (mask) MaskSecrets(shown);
    testtool::DumpNode(shown, 1, out);
  }
}

// Prints every command but events and the request itself.
class PublishedPrinter : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    if (command.mCommandName == KEvent::kCommandName || &command == mRequest) return true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    std::ostringstream text;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, " +%.2f", seconds);
    text << "published " << command.mCommandName << stamp << "\n";
    PrintAnswer(command, true, text);
    std::lock_guard<std::mutex> lock(mMutex);
    std::cout << text.str() << std::flush;
    // The configuration module keeps the nodes of what it loads: here this
    // printer stands for it, and their owner.
    if (command.mCommandName == "ConfigLoaded" || command.mCommandName == "UpgradeConfigLoaded")
      for (const auto& node : command.mNodes) delete node.second;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"*"}; }
  void Init() override {}
  void Destroy() override {}
  bool ReadsEventPairs() const override { return false; }

  void Arm(const KCommandObject* request) {
    mRequest = request;
    mStart = std::chrono::steady_clock::now();
  }

 private:
  std::mutex mMutex;
  const KCommandObject* mRequest = nullptr;
  std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

int Decode(const testtool::Args& args) {
  if (args.size() != 2) return testtool::Usage(kUsage);
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    std::cerr << "tev decode: cannot read " << args[1] << "\n";
    return 1;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  KCommandObject answer;
  KNetworkCommand_v1::Parse(body.data(), static_cast<int32_t>(body.size()), answer);
  PrintAnswer(answer, false, std::cout);
  for (auto& node : answer.mNodes) delete node.second;
  return 0;
}

int Call(const testtool::Args& args) {
  if (args.size() < 2) return testtool::Usage(kUsage);
  KCommandObject request(args[1]);
  KConfigManager::Pairs settings;
  int runFor = -1;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--for") {
      char* end = nullptr;
      if (++i >= args.size()) return testtool::Usage(kUsage);
      const long seconds = std::strtol(args[i].c_str(), &end, 10);
      if (args[i].empty() || *end != '\0' || seconds < 0 || seconds > 86400) return testtool::Usage(kUsage);
      runFor = static_cast<int>(seconds);
      continue;
    }
    std::string key, value;
    const bool setting = args[i] == "--set";
    if (setting && ++i >= args.size()) return testtool::Usage(kUsage);
    if (!testtool::SplitPair(args[i], key, value)) return testtool::Usage(kUsage);
    (setting ? settings : request.mData).emplace(key, value);
  }
  for (const char* group : {"Debug", "System", "Config"}) KConfigManager::_Recall(group);
  for (const auto& setting : settings) KConfigManager::_Set(setting.first, setting.second);

  KCommandProcessor::_Init(runFor >= 0);
  auto* printer = new PublishedPrinter();
  auto* module = new KNetworkCommand_v1();
  KCommandProcessor::_RegisterCommandModule(new testtool::EventPrinter(), false);
  KCommandProcessor::_RegisterCommandModule(printer, false);
  KCommandProcessor::_RegisterCommandModule(module, true);
  const KCommandObject changed("ConfigChanged");
  printer->Arm(&changed);
  KCommandProcessor::_Process(changed);
  printer->Arm(&request);
  KCommandProcessor::_Process(request);
  if (runFor > 0) std::this_thread::sleep_for(std::chrono::seconds(runFor));
  const bool ended = module->WaitForWorkers(kWorkersLimit);
  if (!ended) std::cerr << "tev call: the workers did not end within " << kWorkersLimit.count() << " s\n";
  if (testsupport::CommandTimerPending(request.mCommandName)) std::cout << "pending " << request.mCommandName << "\n";
  KCommandProcessor::_Destroy();
  return ended ? 0 : 1;
}

}  // namespace

TESTTOOL_COMMAND(tev, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  if (args[0] == "decode") return Decode(args);
  if (args[0] == "call") return Call(args);
  return testtool::Usage(kUsage);
}
