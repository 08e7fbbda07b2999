// The output handler of a VMware restore's "Create disk" task (the helper
// tool's "createdisk"), registered under the name "vmdisk". It turns what
// the tool says on standard error into notices 255001 (family 255000, offset
// 1; component "VMwareCreateDiskHandler", not engineering-only, one field,
// the line): every line until the tool reports a Java exception; the
// exception line itself only when nothing was reported before it; nothing
// after it. The line "Exception processing operation" never counts. A Java
// exception line begins with "java.lang." and holds "Exception:".
// The count of lines that qualified goes up also when the dictionary lacks
// the family (and nothing is raised).
//
// Debug lines (level v): every line, "VMwareCreateDisk stdout (...)" or
// "VMwareCreateDisk stderr (...)". The task's outcome is its exit code.
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks run on its reader thread with the task's
// session active. Secrets: lines are masked (KHandlerText.h) before they
// are logged or raised.
#pragma once
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandler.h"

class KpawnVmwareCreateDisk : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "vmdisk";

  KpawnVmwareCreateDisk();
  KpawnVmwareCreateDisk(const KpawnVmwareCreateDisk& other) = default;
  ~KpawnVmwareCreateDisk() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void Activated() override;
  void HandleLineData(bool isStderr, const std::string& line) override;
  void Clear();

 private:
  int mExceptionState = 0;  // 1 once a Java exception line was seen
  int mReportedCount = 0;   // standard-error lines that qualified
};
