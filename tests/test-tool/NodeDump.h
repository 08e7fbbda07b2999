// How test-tool prints configuration nodes: "node ID type TYPE", then its
// values ("  KEY=VALUE") and its children, each level indented two blanks.
#pragma once
#include <ostream>

class KNode;

namespace testtool {

void DumpNode(const KNode& node, int depth, std::ostream& out);

}  // namespace testtool
