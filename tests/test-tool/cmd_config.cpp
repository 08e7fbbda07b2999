// The configuration store: groups, node files and server messages.
//
//   config record DIR GROUP KEY=VALUE...   records the pairs into GROUP (DIR is
//                                          the private directory); KEY= erases
//   config recall DIR GROUP                recalls GROUP and prints its keys as
//                                          KEY=VALUE lines; exits with the
//                                          recall's result (0, 1 or 2)
//   config erase DIR GROUP KEY...          erases the keys from GROUP
//   config example-job DIR                 records a job J1 (ka=x) with a child
//                                          C1 of type t (kb=p,q; kc=z) as the
//                                          nodes of type "job" of group "Config"
//   config nodes DIR GROUP TYPE            recalls the nodes of TYPE and prints
//                                          them (see DumpNode)
//   config erase-node DIR GROUP TYPE ID    erases one node of TYPE
//   config net-parse                       reads a server answer on standard
//                                          input; prints "result true|false",
//                                          its pairs and its nodes
//   config net-echo                        reads an answer and writes its
//                                          payload back as a message
//   config encode KEY VALUE                prints the value as the store
//                                          keeps it for KEY (scrambled for a
//                                          sensitive key, else unchanged)
//   config writer-loop DIR GROUP KEYS      keeps recording the keys key0 ...
//                                          key(KEYS-1) of GROUP with new values
//                                          until killed; prints "ready" after
//                                          the first record
//   config kill-loop DIR GROUP KEYS ROUNDS SNAPDIR
//                                          ROUNDS times: forks a writer that
//                                          keeps recording the keys of GROUP,
//                                          kills it (SIGKILL) at a random
//                                          moment, copies the group file to
//                                          SNAPDIR/N.yaml and checks that it
//                                          reads as a mapping of KEYS keys
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>
#include <sstream>
#include <string>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "NodeDump.h"
#include "TestTool.h"
#include "platform/dirs/KDirectories.h"

namespace {

const char kUsage[] =
    "config record DIR GROUP KEY=VALUE... | config recall DIR GROUP | config erase DIR GROUP KEY... | "
    "config example-job DIR | config nodes DIR GROUP TYPE | config erase-node DIR GROUP TYPE ID | "
    "config net-parse | config net-echo | config encode KEY VALUE | config writer-loop DIR GROUP KEYS | "
    "config kill-loop DIR GROUP KEYS ROUNDS SNAPDIR";

using testtool::DumpNode;

std::string Absolute(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  char* cwd = KUtilities::GetCWD();
  std::string absolute = cwd ? std::string(cwd) + "/" + dir : dir;
  delete[] cwd;
  return absolute;
}

int Record(const testtool::Args& args) {
  if (args.size() < 4) return testtool::Usage(kUsage);
  KConfigManager::Pairs pairs;
  for (size_t i = 3; i < args.size(); ++i) {
    const size_t equals = args[i].find('=');
    if (equals == std::string::npos) return testtool::Usage(kUsage);
    pairs.emplace(args[i].substr(0, equals), args[i].substr(equals + 1));
  }
  return KConfigManager::_Record(pairs, args[2]) ? 0 : 1;
}

int Recall(const testtool::Args& args) {
  if (args.size() != 3) return testtool::Usage(kUsage);
  // Which keys the group holds; the values printed are the store's.
  KYaml::Pairs inFile;
  KYaml::_Recall(inFile, args[2]);
  const int result = KConfigManager::_Recall(args[2]);
  for (auto it = inFile.begin(); it != inFile.end(); it = inFile.upper_bound(it->first)) {
    KConfigManager::StringList values;
    KConfigManager::_Get(it->first, values);
    for (const std::string& value : values) std::cout << it->first << "=" << value << "\n";
  }
  return result;
}

int Erase(const testtool::Args& args) {
  if (args.size() < 4) return testtool::Usage(kUsage);
  for (size_t i = 3; i < args.size(); ++i) KConfigManager::_Erase(args[i], args[2]);
  return 0;
}

int ExampleJob(const testtool::Args& args) {
  if (args.size() != 2) return testtool::Usage(kUsage);
  KNode* job = new KNode("J1");
  job->mType = "job";
  job->mScalarValues.emplace("ka", "x");
  KNode* child = new KNode("C1");
  child->mType = "t";
  child->mScalarValues.emplace("kc", "z");
  child->mScalarValues.emplace("kb", "p");
  child->mScalarValues.emplace("kb", "q");
  job->AddChild("C1", child);
  KConfigManager::NodesByType nodes;
  nodes.emplace("job", job);
  KConfigManager::_AddNodes(nodes);
  return KConfigManager::_RecordAllNodesOfType("job", "Config") ? 0 : 1;
}

int Nodes(const testtool::Args& args) {
  if (args.size() != 4) return testtool::Usage(kUsage);
  const bool ok = KConfigManager::_RecallAllNodesOfType(args[3], args[2]);
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes(args[3], ids);
  for (const std::string& id : ids) {
    KNode* copy = KConfigManager::_GetNodeCopy({id});
    if (!copy) continue;
    DumpNode(*copy, 0, std::cout);
    delete copy;
  }
  return ok ? 0 : 1;
}

int EraseNode(const testtool::Args& args) {
  if (args.size() != 5) return testtool::Usage(kUsage);
  KConfigManager::_RecallAllNodesOfType(args[3], args[2]);
  KConfigManager::_Recall(args[2]);
  KConfigManager::_EraseNodeOfType(args[4], args[3], args[2]);
  return 0;
}

std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int NetParse() {
  KYaml::Pairs values;
  KYaml::NodesByType nodes;
  const bool result = KYaml::_NetworkParse(ReadStdin(), values, nodes);
  std::cout << "result " << (result ? "true" : "false") << "\n";
  for (const auto& value : values) std::cout << value.first << "=" << value.second << "\n";
  for (const auto& node : nodes) {
    std::cout << "under " << node.first << "\n";
    DumpNode(*node.second, 1, std::cout);
    delete node.second;
  }
  return 0;
}

int NetEcho() {
  KYaml::Pairs values;
  KYaml::NodesByType nodes;
  if (!KYaml::_NetworkParse(ReadStdin(), values, nodes)) return 1;
  KCommandObject command("echo");
  for (const auto& value : values)
    if (value.first != "status" && value.first != "ping") command.mData.insert(value);
  command.mNodes = nodes;
  std::string text;
  const bool ok = KYaml::_NetworkStream(command, text);
  for (const auto& node : nodes) delete node.second;
  if (!ok) return 1;
  std::cout << text << "\n";
  return 0;
}

int Encode(const testtool::Args& args) {
  if (args.size() != 3) return testtool::Usage(kUsage);
  std::string stored;
  KConfigManager::_Encode(args[1], args[2], stored);
  std::cout << stored << "\n";
  return 0;
}

int WriterLoop(const testtool::Args& args) {
  if (args.size() != 4) return testtool::Usage(kUsage);
  const int keys = std::stoi(args[3]);
  if (keys <= 0) return testtool::Usage(kUsage);
  for (unsigned long round = 1;; ++round) {
    const int k = static_cast<int>(round % keys);
    if (!KConfigManager::_Record("key" + std::to_string(k),
                                 "value-" + std::to_string(round) + "-" + std::to_string(k), args[2]))
      return 1;
    if (round == 1) std::cout << "ready" << std::endl;
  }
}

// The writer of kill-loop: tells `ready` after its first record, then
// records until it is killed.
[[noreturn]] void KilledWriter(const std::string& group, int keys, int ready) {
  for (unsigned long round = 1;; ++round) {
    const int k = static_cast<int>(round % keys);
    if (!KConfigManager::_Record("key" + std::to_string(k),
                                 "value-" + std::to_string(round) + "-" + std::to_string(k), group))
      ::_exit(1);
    if (round == 1) {
      const char byte = 'r';
      if (::write(ready, &byte, 1) != 1) ::_exit(1);
    }
  }
}

int KillLoop(const testtool::Args& args) {
  if (args.size() != 6) return testtool::Usage(kUsage);
  const std::string& group = args[2];
  const int keys = std::stoi(args[3]);
  const int rounds = std::stoi(args[4]);
  const std::string snapshots = Absolute(args[5]);
  std::string path;
  KYaml::_GetPath(path, group, std::string());
  std::mt19937 random(4);
  std::uniform_int_distribution<int> delayUs(0, 20000);
  for (int round = 0; round < rounds; ++round) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      ::close(pipeFds[0]);
      KilledWriter(group, keys, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    char byte = 0;
    const bool started = ::read(pipeFds[0], &byte, 1) == 1;
    ::close(pipeFds[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!started) {
      std::cerr << "round " << round << ": the writer did not start\n";
      return 1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(snapshots + "/" + std::to_string(round) + ".yaml", std::ios::binary) << text;
    size_t found = 0;
    try {
      const KYamlNode document = KYamlReader::LoadString(text);
      found = document.IsMap() ? document.size() : 0;
    } catch (const KYamlException& e) {
      std::cerr << "round " << round << ": " << e.what() << "\n";
    }
    if (found != static_cast<size_t>(keys)) {
      std::cerr << "round " << round << ": " << found << " keys in\n" << text.substr(0, 300) << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(config, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  const std::string& what = args[0];
  if (what == "net-parse") return NetParse();
  if (what == "net-echo") return NetEcho();
  if (what == "encode") return Encode(args);
  if (args.size() < 2) return testtool::Usage(kUsage);
  KUtilities::SetPrivateDirectory(std::string(), Absolute(args[1]));
  if (what == "record") return Record(args);
  if (what == "recall") return Recall(args);
  if (what == "erase") return Erase(args);
  if (what == "example-job") return ExampleJob(args);
  if (what == "nodes") return Nodes(args);
  if (what == "erase-node") return EraseNode(args);
  if (what == "writer-loop") return WriterLoop(args);
  if (what == "kill-loop") return KillLoop(args);
  return testtool::Usage(kUsage);
}
