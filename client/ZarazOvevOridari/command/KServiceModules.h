// The daemon's command modules, as data: the order in which the service set-up
// creates and registers them, which is also the order in which the modules of
// one command name receive it. Under the test framework the two test modules
// come first; the others always.
//
// Shared names, in the order their modules receive them:
//   "ConfigChanged"  job manager, configuration, web-service client, UI proxy,
//                    bucket manager
//   "KEvent"         job manager, log file, customer log, console, UI proxy
//   "UILoginResponse" scheduler module, configuration
//   "Startup"        configuration, UI proxy
//   "TaskState"      job manager, VMware information
//   "DEBUG_ReloadLogSettings" log file, customer log
//
// A new module gets a row at the place its dispatch order asks for.
//
// Also here: the user-interface command names that the daemon forwards to
// "tovri_client_queue" (no module of the table takes them by name).
//
// Threading: constant data. Secrets: none.
#pragma once
#include <list>
#include <string>
#include <vector>

class KCommandModule;

namespace kservice {

struct KServiceModuleRow {
  const char* name;
  bool testOnly;              // created only under the test framework
  KCommandModule* (*create)();  // a new module (the processor will own it)
};

const std::vector<KServiceModuleRow>& ServiceModuleTable();

// The 19 user-interface command names, in order.
const std::list<std::string>& UserInterfaceCommandNames();

}  // namespace kservice
