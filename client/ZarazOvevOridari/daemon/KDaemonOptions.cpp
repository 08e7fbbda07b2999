/*
 * Turns the command line into a KDaemonOptions and then applies it. ParseDaemonOptions only
 * records what was asked; ProcessOptions decides between printing a text and stopping, or applying
 * the core limit, the environment and the test switches in turn. The later code depends on the
 * "given" marks in the options, since defaults alone must change nothing.
 */
#include "ZarazOvevOridari/daemon/KDaemonOptions.h"

#include <getopt.h>
#include <sys/resource.h>

#include <cstdio>
#include <list>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/text/KTextUtilities.h"

namespace kdaemon {

namespace {

// The colon after e makes its argument mandatory; the other letters take none.
const char kShortOptions[] = "cde:hvVt";
constexpr uint64_t kMegabyte = 1048576;

// Options without a short letter start at 1000, above any character value, so they cannot collide
// with a letter in the switch.
enum LongOnly { kOptCore = 1000, kOptTestLog, kOptTestComponents };

const struct option longOptions[] = {
    {"closestd", no_argument, nullptr, 'c'},
    {"core", optional_argument, nullptr, kOptCore},
    {"debug", no_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"test", no_argument, nullptr, 't'},
    {"testlog", no_argument, nullptr, kOptTestLog},
    {"testcomponents", required_argument, nullptr, kOptTestComponents},
    {nullptr, 0, nullptr, 0},
};

// Together with the "Usage:" line these make the seven lines of the usage. The -e option and the
// test options are accepted without being listed.
const char* const kUsageLines[] = {
    " -c | --closestd explicitly closes std pipes",
    " -d | --debug runs TovriHarbor in the foreground",
    " -v | --verbose dumps extra debug messages",
    " -V | --version print version and exit",
    "      --core[=size limit,MB] dump core on crash",
    " -h | --help prints this",
};

}  // namespace

void ParseDaemonOptions(int argc, char** argv, KDaemonOptions& options) {
  optind = 0;  // a full restart of the platform parser
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, longOptions, nullptr)) != -1) {
    switch (c) {
      case 'c':
        options.closeStdIo = true;
        break;
      case 'd':
        options.foreground = true;
        break;
      case 'e':
        options.environment = optarg;
        options.environmentGiven = true;
        break;
      case 'h':
        options.usage = true;
        break;
      case 'v':
        break;
      case 'V':
        options.version = true;
        break;
      case 't':
        options.test = true;
        break;
      case kOptCore:
        if (optarg == nullptr) {
          options.coreMode = KDaemonOptions::kCoreHardMaximum;
        } else {
          const int megabytes = KUtilities::KStringToInt(optarg);
          // A negative size stands above every hard limit: the hard maximum.
          options.coreMode = megabytes < 0 ? KDaemonOptions::kCoreHardMaximum : KDaemonOptions::kCoreSize;
          // Widened before multiplying, because 4096 MB is 4294967296 bytes and would overflow an
          // int. A size of 64 gives 67108864.
          options.coreLimit = megabytes < 0 ? 0 : static_cast<uint64_t>(megabytes) * kMegabyte;
        }
        break;
      case kOptTestLog:
        options.test = true;
        options.testLog = true;
        break;
      case kOptTestComponents:
        options.test = true;
        options.components = optarg;
        break;
      // getopt_long returns '?' for an unknown option or a missing argument.
      default:
        options.usage = true;
        break;
    }
  }
  // getopt_long moves operands behind the options, so anything left from optind on is an operand.
  if (optind < argc) options.usage = true;
}

bool ProcessOptions(int argc, char** argv, KDaemonOptions& options) {
  ParseDaemonOptions(argc, argv, options);
  if (options.foreground) KEventPublisher::_SetStdoutLog(true);
  // Usage and version return before any limit or configuration key is touched.
  if (options.usage) {
    PrintUsage(argc > 0 ? argv[0] : "TovriHarbor");
    return false;
  }
  if (options.version) {
    PrintVersion();
    return false;
  }
  ApplyCoreLimit(options);
  ApplyEnvironment(options);
  ApplyTestSwitches(options);
  return true;
}

void PrintUsage(const std::string& program) {
  std::printf("Usage: %s [options]\n", program.c_str());
  for (const char* line : kUsageLines) std::printf("%s\n", line);
  std::fflush(stdout);
}

void PrintVersion() {
  std::printf("TovriHarbor version %s\n", KConfigManager::kClientVersion);
  std::fflush(stdout);
}

void ApplyCoreLimit(const KDaemonOptions& options) {
  if (options.coreMode == KDaemonOptions::kCoreNone) return;
  struct rlimit limits;
  if (getrlimit(RLIMIT_CORE, &limits) != 0) return;
  rlim_t wanted = static_cast<rlim_t>(options.coreLimit);
  // A soft limit above the hard one would make setrlimit fail, so the wish is lowered: 64 MB under
  // a hard limit of 10 MB gives 10 MB. The hard limit itself is passed back unchanged, which needs
  // no privilege.
  if (options.coreMode == KDaemonOptions::kCoreHardMaximum || limits.rlim_max < wanted)
    wanted = limits.rlim_max;
  limits.rlim_cur = wanted;
  setrlimit(RLIMIT_CORE, &limits);
}

void ApplyEnvironment(const KDaemonOptions& options) {
  // The default environment is "prod" as well, so without this test each start lacking -e would
  // erase a recorded server.
  if (!options.environmentGiven) return;
  // Names are compared exactly; an unknown one matches no branch and leaves the recorded server as
  // it was.
  if (options.environment == "prod")
    KConfigManager::_Erase(kServerKey, kDebugGroup);
  else if (options.environment == "stage")
    KConfigManager::_Record(kServerKey, std::string(kStagingServer), kDebugGroup);
  else if (options.environment == "test")
    KConfigManager::_Record(kServerKey, std::string(kTestServer), kDebugGroup);
}

void ApplyTestSwitches(const KDaemonOptions& options) {
  if (!options.test) return;
  KConfigManager::_Set("test_framework", std::string("true"));
  if (options.testLog) KConfigManager::_Set("test_log", std::string("true"));
  if (options.components.empty()) return;
  KConfigManager::StringList components;
  size_t start = 0;
  // Splits at commas and drops empty parts: "A,,B" gives "A" and "B". After the last part, start
  // becomes the length plus one, which ends the loop.
  while (start <= options.components.size()) {
    size_t comma = options.components.find(',', start);
    if (comma == std::string::npos) comma = options.components.size();
    if (comma > start) components.push_back(options.components.substr(start, comma - start));
    start = comma + 1;
  }
  KConfigManager::_Get("test_enable_components", components);
  KConfigManager::_Set("test_enable_components", components);
}

}  // namespace kdaemon
