#include "NodeDump.h"

#include <string>

#include "KCommandFramework/config/KNode.h"

namespace testtool {

void DumpNode(const KNode& node, int depth, std::ostream& out) {
  const std::string indent(2 * depth, ' ');
  out << indent << "node " << node.mId << " type " << node.mType << "\n";
  for (const auto& value : node.mScalarValues) out << indent << "  " << value.first << "=" << value.second << "\n";
  for (const auto& child : node.mChildren)
    if (child.second) DumpNode(*child.second, depth + 1, out);
}

}  // namespace testtool
