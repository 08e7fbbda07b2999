// The daemon's command line: parsing, the usage and version texts, and the
// three settings applied before anything else runs (core-file size, Tev
// environment, test-framework switches).
//
//   -c | --closestd        standard streams to /dev/null (foreground only)
//   -d | --debug           foreground; events also on standard output
//   -e NAME                Tev environment: prod | stage | test (exact)
//   -h | --help            usage
//   -v | --verbose         accepted, no effect
//   -V | --version         version line
//   -t | --test            test framework on
//   --core[=MB]            core-file soft limit: the hard limit, or MB megabytes
//   --testlog              test framework on, commands into the "ktest" log
//   --testcomponents=A,B   test framework on, these components enabled
// A bad option, a missing argument or an operand asks for the usage; the
// usage wins over the version, and either ends the process with status 1.
//
// Threading: main thread, before any other thread exists. Secrets: none.
#pragma once
#include <cstdint>
#include <string>

struct KDaemonOptions {
  enum CoreMode { kCoreNone = 0, kCoreSize = 1, kCoreHardMaximum = 2 };

  bool foreground = false;        // -d
  bool closeStdIo = false;        // -c
  std::string environment = "prod";
  bool environmentGiven = false;  // -e
  std::string components;         // --testcomponents
  CoreMode coreMode = kCoreNone;
  uint64_t coreLimit = 0;         // bytes
  bool usage = false;
  bool version = false;
  bool test = false;
  bool testLog = false;
};

namespace kdaemon {

// Tev command-server addresses that -e stage and -e test record as the key
// "cmd_server" of the group "Debug" (-e prod erases it, so the web-service
// client falls back to its production address).
constexpr const char* kStagingServer = "stage.tovriharbor.example/tev/cmd";
constexpr const char* kTestServer = "test.tovriharbor.example/tev/cmd";
constexpr const char* kServerKey = "cmd_server";
constexpr const char* kDebugGroup = "Debug";

// Reads the command line into `options` (getopt's own diagnostics go to
// standard error). Nothing else changes.
void ParseDaemonOptions(int argc, char** argv, KDaemonOptions& options);

// Parses, then: usage wanted → writes the usage, false; version wanted →
// writes the version line, false; otherwise applies the core limit, the
// environment and the test switches (and, with -d, turns on events on
// standard output) and returns true.
bool ProcessOptions(int argc, char** argv, KDaemonOptions& options);

// The 7-line usage with `program` (argv[0]) on standard output.
void PrintUsage(const std::string& program);
// "TovriHarbor version 6.0.1610" on standard output.
void PrintVersion();

// Each does nothing when its option was not given.
void ApplyCoreLimit(const KDaemonOptions& options);
void ApplyEnvironment(const KDaemonOptions& options);
void ApplyTestSwitches(const KDaemonOptions& options);

}  // namespace kdaemon
