// The YAML reading layer.
//   yaml dump FILE      the first document as the reader sees it: maps in the
//                       sorted first-wins view, `k: ` empty plain, `k: ~`,
//                       quoted scalars in '…'; "-" reads standard input
//   yaml order FILE     the same with maps in document order, duplicates included
//   yaml get FILE KEY…  the scalar at a path of map keys (sequence indexes as
//                       numbers); exit 1 when missing
// A syntax error prints the reader's message and exits 1.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "KCommandFramework/yaml/KYamlNode.h"
#include "TestTool.h"

namespace {

const char kUsage[] = "yaml dump FILE | yaml order FILE | yaml get FILE KEY...";

std::string DescribeInOrder(const KYamlNode& node) {
  if (node.IsSequence()) {
    std::string out = "[";
    for (size_t i = 0; i < node.Elements().size(); ++i)
      out += (i ? ", " : "") + DescribeInOrder(node.Elements()[i]);
    return out + "]";
  }
  if (node.IsMap()) {
    std::string out = "{";
    bool first = true;
    for (const KYamlNode::Entry& e : node.EntriesInOrder()) {
      out += (first ? "" : ", ") + DescribeInOrder(e.first) + ": " + DescribeInOrder(e.second);
      first = false;
    }
    return out + "}";
  }
  return node.Describe();
}

KYamlNode Load(const std::string& path) {
  if (path == "-") {
    std::cin >> std::noskipws;
    return KYamlReader::LoadString(
        std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
  }
  return KYamlReader::LoadFile(path);
}

}  // namespace

TESTTOOL_COMMAND(yaml, "yaml dump FILE | yaml order FILE | yaml get FILE KEY...") {
  if (args.size() < 2) return testtool::Usage(kUsage);
  try {
    const KYamlNode root = Load(args[1]);
    if (args[0] == "dump" && args.size() == 2) {
      std::printf("%s\n", root.Describe().c_str());
      return 0;
    }
    if (args[0] == "order" && args.size() == 2) {
      std::printf("%s\n", DescribeInOrder(root).c_str());
      return 0;
    }
    if (args[0] == "get") {
      const KYamlNode* node = &root;
      for (size_t i = 2; i < args.size() && node; ++i) {
        if (node->IsSequence()) {
          const size_t index = std::strtoul(args[i].c_str(), nullptr, 10);
          node = index < node->size() ? &node->Elements()[index] : nullptr;
        } else {
          node = node->Find(args[i]);
        }
      }
      if (!node || !node->IsScalar()) return 1;
      std::printf("%s\n", node->Scalar().c_str());
      return 0;
    }
  } catch (const KYamlException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return testtool::Usage(kUsage);
}
