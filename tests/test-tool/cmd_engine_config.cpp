// The engine configuration from the command line, as the engine will run it:
//
//   engine-config ARGS...               Initialize with ARGS; prints every setting
//                                       (name=value), or the help answer, or the
//                                       configuration error and the usage (exit 26)
//   engine-config-secrets FILE ARGS...  the same, and writes the URLs that carry
//                                       passwords to FILE (mode 600), never to stdout
//   engine-password KEYSOURCE PASSWORD  the option value the daemon passes for a
//                                       password of the URL KEYSOURCE
//   engine-periodic SPEC RUN PATH...    periodic schedule matches and path hashes
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestTool.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/run/KSyncEngineMain.h"

namespace {

int Run(const testtool::Args& args, const std::string& secretsFile) {
  KSyncConfig* config = KSyncConfig::GetInstance();
  KConfigResult result = testsupport::ConfigureEngine(*config, args);

  switch (result.GetResultValue()) {
    case KConfigResult::kAnswer:
      std::printf("%s\n", result.GetReason().c_str());
      return 0;
    case KConfigResult::kError: {
      // What the engine reports before its usage text, then its usage.
      std::printf("Configuration error: %s: %s\n", result.GetArgument().c_str(), result.GetReason().c_str());
      std::string usage;
      config->GetUsage(usage);
      std::fflush(stdout);
      _usage(testsupport::kEngineProgram, usage);
      return 26;
    }
    default:
      break;
  }
  for (const auto& setting : config->Describe()) std::printf("%s=%s\n", setting.first.c_str(), setting.second.c_str());

  if (!secretsFile.empty()) {
    int fd = open(secretsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror("engine-config-secrets");
      return 1;
    }
    std::string text = "MasterURL=" + config->GetMasterURL() + "\nSlaveURL=" + config->GetSlaveURL() +
                       "\nDumpURL=" + config->GetDumpURL() + "\n";
    for (const auto& m : config->GetMultiMasters()) text += "MultiMaster=" + m.mMaster + "\n";
    for (const auto& s : config->GetSlaveObsoletes()) text += "SlaveObsolete=" + s.mURL + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) return 1;
  }
  return 0;
}

}  // namespace

TESTTOOL_NAMED_COMMAND(engine_config, "engine-config", "engine-config ENGINE-ARGS...") { return Run(args, ""); }

TESTTOOL_NAMED_COMMAND(engine_config_secrets, "engine-config-secrets", "engine-config-secrets FILE ENGINE-ARGS...") {
  if (args.empty()) return testtool::Usage("engine-config-secrets FILE ENGINE-ARGS...");
  return Run(testtool::Args(args.begin() + 1, args.end()), args[0]);
}

TESTTOOL_NAMED_COMMAND(engine_password, "engine-password", "engine-password KEYSOURCE PASSWORD") {
  if (args.size() != 2) return testtool::Usage("engine-password KEYSOURCE PASSWORD");
  std::printf("%s\n", EncryptUriPassword(args[0], args[1]).c_str());
  return 0;
}

// engine-periodic SPEC RUN PATH...: whether each path gets the periodic
// treatment on that run, with the path's hash ("PATH<TAB>0|1<TAB>HASH").
TESTTOOL_NAMED_COMMAND(engine_periodic, "engine-periodic", "engine-periodic SPEC RUN PATH...") {
  if (args.size() < 2) return testtool::Usage("engine-periodic SPEC RUN PATH...");
  KSyncPeriodic periodic;
  if (!periodic.Parse(args[0])) {
    std::printf("invalid\n");
    return 1;
  }
  const unsigned run = static_cast<unsigned>(std::stoul(args[1]));
  for (size_t i = 2; i < args.size(); ++i)
    std::printf("%s\t%d\t%u\n", args[i].c_str(), periodic.GetMatches(run, args[i]) ? 1 : 0,
                KSyncPeriodic::_Hash(args[i]));
  return 0;
}
