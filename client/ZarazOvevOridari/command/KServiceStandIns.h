// STAND-IN command modules of the daemon: each is registered by the service
// set-up under the command names of the module that replaces it, so that the
// dispatch order of the service's module table holds from the start, and
// answers every command with true without acting on it (the configuration
// module's stand-in also brings the stored jobs into use at "Startup").
//
// Replaced, each by its own work, which deletes its class and alias here and
// names the real class in the module table (KServiceModules.cpp):
//   KConfigCommand_v1      configuration, registration and system information
//   KUIProxyModule         the UI proxy
//
// Threading: any thread that processes a command; no state. Secrets: none
// kept or logged.
#pragma once
#include <list>
#include <string>
#include <utility>

#include "KCommandFramework/command/KCommandModule.h"

namespace service_standin {

// Takes its names and ignores what it gets.
class NameOnlyModule : public KCommandModule {
 public:
  explicit NameOnlyModule(std::list<std::string> names) : mNames(std::move(names)) {}
  bool Process(const KCommandObject&) override { return true; }
  std::list<std::string> GetCommandTypes() override { return mNames; }
  void Init() override {}
  void Destroy() override {}

 private:
  std::list<std::string> mNames;
};

// At "Startup" it does what the real module does when Tev cannot deliver a
// configuration: recalls the group "Config" with its "job" and "src_exclude"
// nodes and processes "ConfigReady", so the jobs come from the group files.
class KConfigCommand_v1 : public NameOnlyModule {
 public:
  static constexpr const char* kStartup = "Startup";
  static constexpr const char* kConfigReady = "ConfigReady";
  KConfigCommand_v1();
  bool Process(const KCommandObject& command) override;
};

class KUIProxyModule : public NameOnlyModule {
 public:
  KUIProxyModule();
};

}  // namespace service_standin

using KConfigCommand_v1 = service_standin::KConfigCommand_v1;
using KUIProxyModule = service_standin::KUIProxyModule;
