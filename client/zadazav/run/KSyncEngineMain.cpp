#include "zadazav/run/KSyncEngineMain.h"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/events/KDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KStdioModule.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/crypto/KRandomness.h"
#include "platform/dirs/KTovriHome.h"
#include "platform/kassert_cpp.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/manifest/KSyzygy.h"
#include "zadazav/report/KEngineLogModules.h"
#include "zadazav/report/KSyncAssertReport.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/report/KSyncStatusReporter.h"
#include "zadazav/run/KSyncRunDriver.h"
#include "zadazav/run/KSyncRunEvents.h"
#include "zadazav/run/KSyncRunInterrupt.h"
#include "zadazav/run/KetupIpc.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"
#include "zadazav/utils/KZadAzavUtils.h"

void _usage(const char* program, const std::string& usage) {
  // The usage text opens with its own caption line ("Usage:").
  std::cout << "usage: " << program << "\n" << usage << "\n" << KSyncConfig::_VersionLine() << "\n";
  std::cout.flush();
}

namespace {

// Aborted runs must not leave cores that hold passwords.
void DisableCoreDumps() {
  struct rlimit limit = {0, 0};
  setrlimit(RLIMIT_CORE, &limit);
}

void ReportConfigurationError(const KConfigResult& result, KSyncStatusReporter& reporter) {
  KNotice::_FireVariant(ksyncrun::kOptionNoticeBase, KTranslationNone, ksyncrun::kOptionNoticeNumber,
                        ksyncrun::Origin(__LINE__), {result.GetArgument(), result.GetReason()});
  KNotice::_FireVariant(ksyncrun::kStartupNoticeBase, KTranslationNone, ksyncrun::kStartupNoticeNumber,
                        ksyncrun::Origin(__LINE__), {std::string("startup")});
  KSyncError::_PushError("process init", "failed to parse command line", -1, "zadazav", "startup", true);
  KSyncError::_ReportLastError();
  KSyncStats::GetInstance()->UpdateErrorStats(KSyncError::_GetLastErrorLevel(), 1, 0, 0, 0);
  ksyncrun::Debug(0, "Error parsing config.  Exiting...", __LINE__);
  reporter.ReportProgress(true);
}

// What is wrong, as the user can mend it: the option at fault and why.  A
// problem that no one option names (the parser's own, the checks of the
// whole command line) is said by its reason alone, which names the options;
// a missing master or slave is named.
std::string ConfigurationErrorLine(const KConfigResult& result, const KSyncConfig& config) {
  const std::string argument = result.GetArgument();
  const std::string line = "Configuration error: ";
  if (argument == KConfigResult::kEndpointsArgument) {
    const bool noMaster = config.GetMasterURL().empty() && config.GetMultiMasters().empty();
    const bool noSlave = config.GetSlaveURL().empty();
    const char* missing = noMaster && noSlave ? "neither --master nor --slave is given"
                          : noMaster          ? "no --master is given"
                                              : "no --slave is given";
    return line + result.GetReason() + " (" + missing + ")";
  }
  if (argument == KConfigResult::kParserArgument || argument == KConfigResult::kHashesArgument)
    return line + result.GetReason();
  return line + argument + ": " + result.GetReason();
}

}  // namespace

int KSyncRunCacheMaintenance(KSyzygy& request, KSyncConfig& config) {
  config.GetSyzygy(request);
  if (request.ValidSyzygy()) {
    request();
    return request.Result();
  }
  // the sub-file cache goes when the run rewrites it...
  const int32_t subfileMode = config.GetSubfileMode();
  if (subfileMode == 4 || subfileMode == 2) {
    request.ConfigureMove(false);
    request.ConfigureDelete(true);
    request.ConfigureMigrateSubPath(false);
    request.ConfigureSubfileExplicitly(true);
    request.ConfigureManifestExplicitly(false);
    if (request.ValidSyzygy()) request();
  }
  // ...and the manifests take the source's new name
  if (config.GetRawMasterURL() != config.GetRawMasterObsoleteURL()) {
    request.ConfigureMove(false);
    request.ConfigureDelete(false);
    request.ConfigureMigrateSubPath(true);
    request.ConfigureSubfileExplicitly(false);
    request.ConfigureManifestExplicitly(true);
    if (request.ValidSyzygy()) request();
  }
  // ...and the temporary signature folders of runs that ended go (a run
  // that was killed, say, could not remove its own)
  const std::string& path = request.GetPath();
  const std::string& volume = request.GetVolume();
  if (!path.empty()) KSyzygy::RemoveEndedRunsTemporaryCaches(volume.empty() ? path : path + "/" + volume);
  return -1;
}

int KSyncEngineMain(int argc, char** argv, const KSyncEnginePrepare& prepare) {
  kassert_scoped_handler assertHandler(std::bind(&KSyncAssertReport::LogAssert, std::placeholders::_1, std::string()), 2);
  DisableCoreDumps();
  KUtilities::AdoptTovriHome();
  KEventPublisher::_SetStdoutLog(true);
  KEventPublisher::_SetProcessName("zadazav");
  KYaml::_YamlNeedsHelpInitializingInThreadedEnvironments();
  KConfigManager::_Recall("Debug");
  KUtilities::Randomness::Seed(static_cast<int>(std::time(nullptr)));

  KSyncConfig* config = KSyncConfig::GetInstance();
  const KConfigResult configured = config->Initialize(argc, argv);
  KCommandProcessor::_Init(false);
  // Each symbolic link is a line of the symbolic-link log; the console says
  // once where that log is (notice 216001), not every link.
  KCommandProcessor::_RegisterCommandModule(new KStdioModule({KSymlinkLogger::kListedNotice}), true);
  KRawSyncLogger* rawLogger = new KRawSyncLogger;
  KCommandProcessor::_RegisterCommandModule(rawLogger, false);
  int exitCode = ksyncrun::kExitClean;
  {
    KetupIpc ipc;
    OpenSSL_add_all_digests();
    KShutdownFnList shutdown;
    rawLogger->Init();
    // The engine's logs are there: dictionary load failures and what settling
    // the configuration files found go into them from now on.
    KDictionary::_StartLoggingLoadFailures();
    KYaml::_StartReportingSettled();
    KSyncStats* stats = KSyncStats::GetInstance();
    KSyncSession::KSyncSessionInfo session(*config, *stats, shutdown);
    session.InstallItemSteps();
    if (prepare) prepare(session);
    KSyncStatusReporter reporter(*config, session, *stats);
    std::unique_ptr<KSyzygy> request;

    switch (configured.GetResultValue()) {
      case KConfigResult::kAnswer:
        std::cout << configured.GetReason() << "\n";
        std::cout.flush();
        // The answer is all the console shows: the line that says the
        // program ends goes to the logs alone.
        KEventPublisher::_SetStdoutLog(false);
        ksyncrun::Debug(0, "Exiting...", __LINE__);
        return ksyncrun::kExitClean;
      case KConfigResult::kError: {
        // A mistyped option is the likely cause of what follows: named first.
        for (const std::string& option : config->GetUnrecognizedOptions()) {
          const std::string nearest = KSyncConfig::_NearestOption(option);
          std::cout << "Unrecognized option: " << option
                    << (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)") << "\n";
        }
        std::cout.flush();
        ReportConfigurationError(configured, reporter);
        // What is wrong, on one line, before the usage text.
        std::cout << ConfigurationErrorLine(configured, *config) << "\n";
        std::string usage;
        config->GetUsage(usage);
        _usage(argv[0], usage);
        return ksyncrun::kExitConfiguration;
      }
      case KConfigResult::kRecovered:
        ksyncrun::Debug(0, "Problem parsing command line argument " + configured.GetArgument() + ": " +
                               configured.GetReason(), __LINE__);
        ksyncrun::Debug(0, "Recovering from above problem", __LINE__);
        break;
      default:
        break;
    }

    long long rootId = KUtilities::KStringToLL(config->GetSessionId());
    if (rootId == 0) rootId = KSessionManager::ROOT_SESSIONID;
    KSessionManager::_SetRootContext(KSessionManager::Context(), rootId);
    stats->LogInit(config->GetMasterURL(), config->GetSlaveURL());
    for (const std::string& option : config->GetUnrecognizedOptions())
      KNotice::_Fire(ksyncrun::kUnknownOptionNotice, ksyncrun::Origin(__LINE__), {option});
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(KZadAzavUtils::_FromUTF8(argv[i]));
    KUtilities::SuppressPasswordsInArguments(arguments);
    for (size_t i = 0; i < arguments.size(); ++i)
      ksyncrun::Debug(2, "Argv " + std::to_string(i) + " -- (" + arguments[i] + ")", __LINE__);

    request.reset(new KSyzygy);
    exitCode = KSyncRunCacheMaintenance(*request, *config);
    if (exitCode < 0) {
      // A stop signal or the end of the daemon cuts the run short with a word.
      KSyncRunInterrupt interrupt(ipc, KSyncRunInterrupt::_WhyCutCopiesStartOver(*config));
      exitCode = _ActualSyncOperation(*config, session, reporter);
    }
  }
  return exitCode;
}
