// The output handler of a VMware restore's preparation task (the helper tool
// with "listvm", "listcertfinger" and an "echo" of the restore target),
// registered under the name "vmrestinfo". From the tool's standard output it
// collects the target machine's managed-object reference, its configuration
// path, the server certificate's SHA-1 fingerprint and the echoed target
// datastore and file name; when it is quiesced it tells the later tasks of
// the group which disk to write, as an override of their "slave" parameter:
//
//   "?vm=moref=<ref>&thumb=<fingerprint>&diskPath=<escaped disk path>"
//
// appended as a path element (flag dispensation 4, value dispensation 2,
// quoted) to the "slave" of the tasks the preparation task names under
// "taskmod_id" (Kcheduler::_HandleParameterOverride with the handler's job
// and task hash ids and an empty key). The disk path is the configuration
// path with the echoed datastore put between its brackets and the echoed
// file name in place of its last component, ".img" turned into ".vmdk".
//
// Line protocol (prefixes case-sensitive; the first rule that holds):
// "Virtual Machine " opens the machine section, "Configuration:" the
// configuration section, "Echo:" the echo section, "Certificate
// fingerprints" (or "Cert alias" inside it) the fingerprint section; any
// other line that does not begin with two blanks closes the section; an
// indented line is an attribute: "  MORef=", "  Config path=",
// "  storename=", "  filename=", "  SHA1 fingerprint=" in their sections,
// taken only with a value (a later one replaces an earlier one).
//
// No configuration path: no override. The reference and the fingerprint go
// into the query as they are, so one holding anything but letters, digits,
// "-", "_", ".", ":" is left out (KVmdkQuery.h), with a debug line; a
// missing value only leaves its item out.
//
// Debug lines (component "VMwareRestInfoHandler", level v): every line,
// "VMwareInfo stdout (...)" or "VMwareInfo stderr (...)", and "Prepare
// restore to VM file <query>".
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks run on its reader thread, so the override
// has reached the scheduler before the registry's quiescing returns.
// Secrets: logged lines are masked (KHandlerText.h).
#pragma once
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandler.h"

class KpawnVmwareRestoreInfo : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "vmrestinfo";

  // sections of the tool's output
  enum Section { kNoSection = 0, kEcho = 1, kVirtualMachine = 2, kConfiguration = 3, kFingerprints = 4 };

  KpawnVmwareRestoreInfo();
  KpawnVmwareRestoreInfo(const KpawnVmwareRestoreInfo& other) = default;
  ~KpawnVmwareRestoreInfo() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void Activated() override;
  void Quiesced() override;
  void HandleLineData(bool isStderr, const std::string& line) override;

  void Clear();
  // The datastore path of the disk to write: `configPath` with the first
  // bracketed region replaced by `datastore` and everything after its last
  // "/" by `fileName`.
  void BuildNewSourcePath(const std::string& configPath, const std::string& datastore, const std::string& fileName,
                          std::string& path) const;
  // A name ending ".img" ends ".vmdk" instead; others stay.
  void MungeVmdkExtension(std::string& name) const;
  // The query naming the disk for the restore task (see above).
  void BuildZadazavVmdkPath(const std::string& diskPath, std::string& query) const;

 private:
  int mSection = kNoSection;
  std::string mMoref;
  std::string mConfigPath;
  std::string mDatastore;
  std::string mFileName;
  std::string mFingerprint;
};
