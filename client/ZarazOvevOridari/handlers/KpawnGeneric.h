// The output handler of script tasks: a job's pre- and post-job scripts and
// the configuration steps of the VMware task set. Registered under the name
// "generic"; a job script's task names it "generic:<script file name>", and
// the label (KpawnHandlerBase::Label) becomes the source file of its notices.
//
// Every non-empty line the script writes becomes a notice of the component
// "GenericTaskHandler", source line 0, not engineering-only, with one field,
// the line: 257 for standard output, 224001 (family 224000, offset 1) for
// standard error. A notice the event dictionary does not declare is dropped
// without a trace. Empty lines raise nothing; a blank is not empty.
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks run on its reader thread with the task's
// session active, so the notices carry it. No state between lines.
// Secrets: scripts echo command lines; each line is masked (URL passwords,
// secret options, KHandlerText.h) before it is shown.
#pragma once
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandler.h"

class KpawnGeneric : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "generic";

  KpawnGeneric();
  KpawnGeneric(const KpawnGeneric& other) = default;
  ~KpawnGeneric() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void Activated() override {}
  void HandleLineData(bool isStderr, const std::string& line) override;
  // The standard-error path: notice 224001.
  void HandleErrorLine(const std::string& line);
};
