// The engine's option table: declaration of the 185 options into one option
// description (see KSyncConfigOptionTable.cpp for the repetition rules).
#pragma once
#include <string>
#include <vector>

namespace boost {
namespace program_options {
class options_description;
}
}  // namespace boost

struct KSyncConfigOptionTable {
  // Registers every option, in usage order, into `desc`.
  static void _Declare(boost::program_options::options_description& desc);
  // The long names in declaration order.
  static std::vector<std::string> _Names();
  // A help text: the fixed prefix, followed for the composed ones by the usage
  // text of the operation that parses the value.
  static std::string _ComposedHelp(int helpKind, const char* prefix);
};
