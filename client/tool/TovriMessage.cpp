#include "tool/TovriMessage.h"

#include <cstdio>
#include <exception>
#include <list>
#include <memory>
#include <sstream>
#include <vector>

#include <boost/program_options.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KDictionary.h"
#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "KCommandFramework/ipc/KipcQueue.h"
#include "KCommandFramework/ipc/KipcQueueReceiver.h"
#include "platform/TovriException.h"
#include "platform/dirs/KTovriHome.h"
#include "tool/ClientQueues.h"
#include "tool/ClientRequests.h"
#include "tool/ResponseModules.h"

namespace po = boost::program_options;

namespace tovrimessage {

namespace {

constexpr int kExitUsage = 2;
constexpr unsigned kLineLength = 80;
constexpr unsigned kDescriptionWidth = 40;

std::unique_ptr<KipcQueueReceiver> gReceiver;

// The option values bound by name.
struct Bound {
  std::string proxy, proxyAuth;
  std::string thUser, thPassword, thSystemName, thOrgId, thSystemId, thSystemKey;
  std::string vmJavaHome, vmLibraries, vmCerts, vmCertsPassword, vmHost, vmUser, vmPassword;
};

struct Descriptions {
  po::options_description visible{"Supported options", kLineLength, kDescriptionWidth};
  po::options_description hidden{"", kLineLength, kDescriptionWidth};
  po::options_description all{"", kLineLength, kDescriptionWidth};
  po::positional_options_description positional;
};

void Describe(Descriptions& d, Bound& b) {
  d.visible.add_options()
      ("help,h", "help")
      ("get,g", po::value<std::string>(), "get [s|r] (status or registration status)")
      ("syncnow,s", "sync now")
      ("configure,c", "server reload configuration")
      ("wait,w", po::value<int>(&gConfigParams.mWait), "wait for a response (seconds)")
      ("proxy,p", po::value<std::string>(&b.proxy), "set proxy URL")
      ("proxyauth,a", po::value<std::string>(&b.proxyAuth), "proxy auth scheme ('none' or 'any')")
      ("tovriregister,z",
       "register using separate parameters:\nthuser, thpassword, thsystemname, thorgid, or\nthsystemid, thsystemkey")
      ("quiet,q", "quiet")
      ("verbose,v", "verbose");
  po::options_description vmware("", kLineLength, kDescriptionWidth);
  vmware.add_options()
      ("vmwareregister,m",
       "VMware environment configuration using parameters\nvmjavahome, vmlibraries, vmcerts, vmcertspassword\nvmhost, vmuser, vmpassword");
  d.visible.add(vmware);

  d.hidden.add_options()
      ("register,r", po::value<std::string>(), "register (user,password,system_name[,organization])")
      ("execute,x", po::value<std::string>(), "")
      ("thuser", po::value<std::string>(&b.thUser), "")
      ("thpassword", po::value<std::string>(&b.thPassword), "")
      ("thsystemname", po::value<std::string>(&b.thSystemName), "")
      ("thorgid", po::value<std::string>(&b.thOrgId), "")
      ("thsystemid", po::value<std::string>(&b.thSystemId), "")
      ("thsystemkey", po::value<std::string>(&b.thSystemKey), "")
      ("positional", po::value<std::vector<std::string>>(), "");
  po::options_description vmHidden("", kLineLength, kDescriptionWidth);
  vmHidden.add_options()
      ("vmjavahome", po::value<std::string>(&b.vmJavaHome), "")
      ("vmlibraries", po::value<std::string>(&b.vmLibraries), "")
      ("vmcerts", po::value<std::string>(&b.vmCerts), "")
      ("vmcertspassword", po::value<std::string>(&b.vmCertsPassword), "")
      ("vmhost", po::value<std::string>(&b.vmHost), "")
      ("vmuser", po::value<std::string>(&b.vmUser), "")
      ("vmpassword", po::value<std::string>(&b.vmPassword), "");
  d.hidden.add(vmHidden);

  d.all.add(d.visible).add(d.hidden);
  d.positional.add("positional", -1);
}

std::string Rendering(const po::options_description& visible) {
  std::ostringstream out;
  out << visible;
  return out.str();
}

// A command line that cannot be carried out: the message and the usage on
// standard error.
int UsageError(const std::string& message, const po::options_description& visible) {
  PrintError(message);
  std::fprintf(stderr, "%s\n", Rendering(visible).c_str());
  return kExitUsage;
}

std::string Value(const po::variables_map& map, const char* name) {
  return map.count(name) ? map[name].as<std::string>() : std::string();
}

// Whether the separate registration parameters form one of the allowed sets.
bool SeparateParametersValid(const po::variables_map& map) {
  const bool user = !Value(map, "thuser").empty();
  const bool password = !Value(map, "thpassword").empty();
  const bool name = !Value(map, "thsystemname").empty();
  const bool id = !Value(map, "thsystemid").empty();
  const bool key = !Value(map, "thsystemkey").empty();
  const bool none = !user && !password && !name && !id && !key;
  return none || (user && password && name && !id && !key) || (id && key && !user && !password && !name);
}

// Keeps the worst outcome so far: a failure stays, the last one decides.
void Note(int& exitCode, int result) {
  if (result != 0) exitCode = result;
}

}  // namespace

std::string Usage() {
  Descriptions d;
  Bound b;
  Describe(d, b);
  return Rendering(d.visible);
}

void Initialize() {
  gServiceStatus = std::make_shared<TextResponseModule::Response>();
  gAssumptionStatus = std::make_shared<TextResponseModule::Response>();
  gRegistrationStatus = std::make_shared<TextResponseModule::Response>();
  gRegstatStatus = std::make_shared<TextResponseModule::Response>();
  gSettingsStatus = std::make_shared<TextResponseModule::Response>();
  gVmwareStatus = std::make_shared<TextResponseModule::Response>();
  gSyncStatus = std::make_shared<TextResponseModule::Response>();
  gReloadStatus = std::make_shared<TextResponseModule::Response>();

  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new StatusModule(gServiceStatus), true);
  KCommandProcessor::_RegisterCommandModule(new AssumptionModule(gAssumptionStatus), true);
  KCommandProcessor::_RegisterCommandModule(new RegisterModule(gRegistrationStatus), true);
  KCommandProcessor::_RegisterCommandModule(new RegstatModule(gRegstatStatus), true);
  KCommandProcessor::_RegisterCommandModule(new SettingsModule(gSettingsStatus), true);
  KCommandProcessor::_RegisterCommandModule(new VmwareCredentialsModule(gVmwareStatus), true);
  KCommandProcessor::_RegisterCommandModule(new RequestAnswerModule(gSyncStatus, "SyncNow"), true);
  KCommandProcessor::_RegisterCommandModule(new RequestAnswerModule(gReloadStatus, "DEBUG_ReloadReg"), true);
  KCommandProcessor::_RegisterCommandModule(
      new KipcModule_v1(KipcQueue::kServiceQueue,
                        {"DEBUG_ReloadReg", "SyncNow", "UIActive", "UIJobSummaryReq", "RegisterClient",
                         "Registration", "vmw_cred_deli", "UITaskDetailsReq", "UpdateSettings",
                         "UIClearRunAsUser", "ExeCommand"}),
      true);
  // As every program once its modules are registered. The client keeps no
  // log file of its own: its load failures stay on standard error and in the
  // filed messages.
  KDictionary::_StartLoggingLoadFailures();

  try {
    gReceiver.reset(new KipcQueueReceiver(ReplyQueueName()));
    gReceiver->Start(1);
  } catch (Tovri::LoggableException& e) {
    PrintError(std::string("IPC Receiver failed to initialise: ") + e.what());
  } catch (const std::exception& e) {
    PrintError(std::string("IPC Receiver failed to initialise: ") + e.what());
  } catch (...) {
    PrintError("IPC Receiver failed to initialise");
  }
}

void Teardown() {
  if (gReceiver) gReceiver->Stop();
  KCommandProcessor::_Destroy();
  gReceiver.reset();
}

int Run(int argc, char** argv) {
  KUtilities::AdoptTovriHome();
  Descriptions d;
  Bound bound;
  Describe(d, bound);

  po::variables_map map;
  try {
    po::store(po::command_line_parser(argc, argv).options(d.all).positional(d.positional).run(), map);
  } catch (const std::exception& e) {
    return UsageError(std::string("Error parsing command line: ") + e.what(), d.visible);
  } catch (...) {
    return UsageError("Error parsing command line", d.visible);
  }
  if (map.count("help")) {
    std::printf("%s\n", Rendering(d.visible).c_str());
    return 0;
  }
  if (map.count("tovriregister") && !SeparateParametersValid(map))
    return UsageError(
        "--tovriregister takes --thuser, --thpassword and --thsystemname (and --thorgid), "
        "or --thsystemid and --thsystemkey",
        d.visible);
  if (map.count("positional") && !map.count("execute"))
    return UsageError("unexpected argument \"" + map["positional"].as<std::vector<std::string>>().front() +
                          "\" (arguments follow --execute only)",
                      d.visible);
  const std::string get = Value(map, "get");
  const bool getStatus = get.find('s') != std::string::npos;
  const bool getRegistration = get.find('r') != std::string::npos;
  if (map.count("get") && !getStatus && !getRegistration)
    return UsageError("--get takes s (status), r (registration status) or both", d.visible);
  static const char* const kActions[] = {"execute", "proxy", "proxyauth", "vmwareregister", "tovriregister",
                                         "register", "configure", "syncnow", "get"};
  bool action = false;
  for (const char* name : kActions) action = action || map.count(name) != 0;
  if (!action) return UsageError("nothing to do", d.visible);
  po::notify(map);

  gConfigParams.mQuiet = map.count("quiet") != 0;
  gConfigParams.mVerbose = map.count("verbose") ? 1 : 0;
  if (!map.count("wait") && (map.count("register") || map.count("tovriregister") || map.count("get")))
    gConfigParams.mWait = 15;

  HandleStopSignals();
  RemoveOrphanedReplyQueues();
  int exitCode = 0;
  Initialize();
  try {
    if (map.count("execute")) {
      std::list<std::string> arguments;
      if (map.count("positional"))
        for (const std::string& word : map["positional"].as<std::vector<std::string>>()) arguments.push_back(word);
      Note(exitCode, SendExecuteCommand(Value(map, "execute"), arguments));
    }
    if (map.count("proxy") || map.count("proxyauth"))
      Note(exitCode, SendProxy(map.count("proxy") != 0, bound.proxy, map.count("proxyauth") != 0, bound.proxyAuth));
    if (map.count("vmwareregister"))
      Note(exitCode, SendVmwareEnvironment(bound.vmJavaHome, bound.vmLibraries, bound.vmCerts,
                                           bound.vmCertsPassword, bound.vmHost, bound.vmUser, bound.vmPassword));
    if (map.count("tovriregister")) {
      if (!bound.thUser.empty() || !bound.thPassword.empty() || !bound.thSystemName.empty()) {
        Note(exitCode, SendRegistration(bound.thUser, bound.thPassword, bound.thSystemName, bound.thOrgId));
      } else if (!bound.thSystemId.empty() || !bound.thSystemKey.empty()) {
        Note(exitCode, AssumeSystemIdentity(bound.thSystemId, bound.thSystemKey));
      } else {
        PrintError("System registration requires parameters.");
        Note(exitCode, 1);
      }
    }
    if (map.count("register")) Note(exitCode, SendRegistration(Value(map, "register")));
    if (map.count("configure")) Note(exitCode, SendReloadConfiguration());
    if (map.count("syncnow")) Note(exitCode, SendSyncNow());
    if (getStatus) Note(exitCode, GetStatus());
    if (getRegistration) Note(exitCode, GetRegistrationStatus());
  } catch (const NotSent& e) {
    PrintError(e.what());
    exitCode = 1;
  }
  Teardown();
  return exitCode;
}

}  // namespace tovrimessage
