// A command module of test-tool that prints every event with a code above 2
// as it is fired: "event CODE[ eng]: FIELD | FIELD" (debug lines are left
// out).  Register it with KCommandProcessor::_RegisterCommandModule.
#pragma once
#include <list>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"

namespace testtool {

class EventPrinter : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override {}
  void Destroy() override {}
};

}  // namespace testtool
