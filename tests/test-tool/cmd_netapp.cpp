// The NetApp configuration file, as the NetApp task set reads it:
//
//   netapp parse [--time] FILE [TASKNODE]
//
// TASKNODE is a file holding the job's NetApp task node as one node map of
// the node-file form ("node_id", "node_type", values, "child"); without it
// the task node is an empty node. Prints the server nodes read as a YAML
// sequence of node maps (the children in child-name order, each with its
// exclusion child), every value of a key holding "pass" shown as XXX, and
// exits 0; or prints the reader's text and exits 1. --time adds
// "parse_ms=" with the time of the read alone, on standard error.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <yaml-cpp/emitter.h>

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/config/KYamlDetail.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "TestTool.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

namespace {

const char kUsage[] = "netapp parse [--time] FILE [TASKNODE]";

bool LoadTaskNode(const std::string& path, KNode& node) {
  try {
    const KYamlNode map = KYamlReader::LoadFile(path);
    const KYamlNode* id = map.IsMap() ? map.Find("node_id") : nullptr;
    if (!id || !id->Read(node.mId)) {
      std::fprintf(stderr, "netapp: %s: not a node map with \"node_id\"\n", path.c_str());
      return false;
    }
    KYaml::_Recall(node, map, false);
    return true;
  } catch (const KYamlException& e) {
    std::fprintf(stderr, "netapp: %s: %s\n", path.c_str(), e.what());
    return false;
  }
}

}  // namespace

TESTTOOL_COMMAND(netapp, kUsage) {
  std::vector<std::string> words;
  bool timed = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && args[i] == "--time")
      timed = true;
    else
      words.push_back(args[i]);
  }
  if (words.size() < 2 || words.size() > 3 || words[0] != "parse") return testtool::Usage(kUsage);
  KNode taskNode;
  if (words.size() == 3 && !LoadTaskNode(words[2], taskNode)) return 1;

  std::vector<KNode> servers;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = KTaskDefinition::LoadAndParseNetAppConfig(words[1], servers, taskNode);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (timed) std::fprintf(stderr, "parse_ms=%.3f\n", std::chrono::duration<double, std::milli>(elapsed).count());
  if (!error.empty()) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  YAML::Emitter out;
  out << YAML::BeginSeq;
  for (const KNode& server : servers) kyaml_detail::EmitNodeMap(out, server, kyaml_detail::ValueMode::Mask);
  out << YAML::EndSeq;
  std::printf("%s\n", out.c_str());
  return 0;
}
