// STAND-IN command modules of the daemon: each is registered by the service
// set-up under the command names of the module that replaces it, so that the
// dispatch order of the service's module table holds from the start, and
// answers every command with true without acting on it.
//
// Replaced, each by its own work, which deletes its class and alias here and
// names the real class in the module table (KServiceModules.cpp):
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

class KUIProxyModule : public NameOnlyModule {
 public:
  KUIProxyModule();
};

}  // namespace service_standin

using KUIProxyModule = service_standin::KUIProxyModule;
