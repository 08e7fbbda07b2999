// What the output handlers produce, printed by test-tool (kpawn, central,
// jobrun), one line each, as it happens:
//   "EVENT CODE FIELD ..."                 every event of code 100 and above
//   "COMMAND NAME KEY=VALUE ..."           every in-process delivery command
//                                          ("hv_sinfo_delivery",
//                                          "vmw_sinfo_delivery",
//                                          "vmw_disk_delivery"), keys in order
//   "OVERRIDE KEY NAME=VALUE flag=F value=V quote=Q"
//                                          a parameter override handed to the
//                                          scheduler (KEY "-" when empty;
//                                          support/OverrideJob.h writes them)
//   "BUCKET TYPE JSON"                     a published bucket record: one JSON
//                                          object, field -> array of texts
// Lines of several threads never mix. Standard output is flushed when the
// program exits, not per line (a child of the job runner never writes to it,
// and one that fails to start leaves with _exit).
#pragma once
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "KCommandFramework/command/KCommandModule.h"

namespace testtool {

void PrintLine(const std::string& line);

// Prints the events and the delivery commands it receives. Register it
// before the modules that take the deliveries, so each command is printed
// before it is handled. `beforeLine`, when given, runs before each line is
// printed (test-tool kpawn waits there for the overrides handed over
// before, so that the lines come in the order things happened).
class HandlerOutputPrinter : public KCommandModule {
 public:
  explicit HandlerOutputPrinter(std::function<void()> beforeLine = std::function<void()>())
      : mBeforeLine(std::move(beforeLine)) {}
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override {}
  void Destroy() override {}

 private:
  std::function<void()> mBeforeLine;
};

// Registers the central modules (Hyper-V, VMware) with the running command
// processor (their Init called) and installs the bucket publisher that
// prints "BUCKET" lines.
void RegisterCentralModules();
// Puts the bucket hand-over back.
void UninstallBucketPrinter();

}  // namespace testtool
