// test-tool: each facility that a shell test must reach registers one subcommand.
//   TESTTOOL_COMMAND(sha1, "sha1 FILE") { ... return exit status; }
// The handler gets the words after the subcommand's name in `args`.
#pragma once
#include <string>
#include <vector>

namespace testtool {

using Args = std::vector<std::string>;
using Handler = int (*)(const Args& args);

struct Register {
  Register(const char* name, const char* usage, Handler handler);
};

// Prints "usage: test-tool USAGE" to standard error and returns 2.
int Usage(const char* usage);

// "KEY=VALUE" split at the first "="; false without one or without a key.
bool SplitPair(const std::string& text, std::string& key, std::string& value);

}  // namespace testtool

#define TESTTOOL_COMMAND(ident, usage)                                        \
  static int testtool_##ident(const testtool::Args& args);                    \
  static testtool::Register testtool_reg_##ident(#ident, usage, testtool_##ident); \
  static int testtool_##ident(const testtool::Args& args)

// For names that are not identifiers (e.g. "engine-config").
#define TESTTOOL_NAMED_COMMAND(ident, name, usage)                            \
  static int testtool_##ident(const testtool::Args& args);                    \
  static testtool::Register testtool_reg_##ident(name, usage, testtool_##ident); \
  static int testtool_##ident(const testtool::Args& args)
