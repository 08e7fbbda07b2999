// The output handler of the VMware helper tool's server listing ("hello",
// "listvms", "liststores" of the hidden task "VMware Server Info"),
// registered under the name "vmserver". It reads the tool's standard output
// in three sections and hands what it found, in batches, to the VMware
// central module as the in-process command "vmw_sinfo_delivery".
//
// Standard output, by section (prefixes case-sensitive, a key line counts
// only with a value after its key):
//
//   "Server Properties:"  "  API version=V"
//   "Virtual Machines:"   "uuid=U" starts a machine; then "  name=",
//                         "  config.firmware=", "  centername=",
//                         "  hostname=", "  poolname=", "  storename=" set
//                         the newest machine's fields, and the whole line
//                         "  recognize=self" marks it as the daemon's own
//   "Datastores:"         "  name=N" adds a datastore name
//
// A line no row of the current section takes is tested as a header; the
// section never returns to "none" during a run.
//
// Batches: after every standard-output line, a command goes out once more
// than 10 machines or more than 9 datastore names are held: the machines but
// the newest (its attributes may still follow), indexed "0".."9" per command
// ("vmuuid0", "vmname0", "vmfirm0", "vmcent0", "vmhost0", "vmpool0",
// "vmstor0", and for the daemon's own machine "sysuuid", "syscent",
// "sysstor", "syshost" when not empty), every datastore name ("storename0"
// ...), and "apiversion" once. Quiesced sends the rest with "vspherehost"
// (the host name of the first "VMwareCredentials" configuration node, or
// empty) and "complete", even after an empty run. Standard-error lines are
// only logged.
//
// Debug lines (component "VMwareServerInfoHandler", level v): every line,
// "VMwareServerInfo stdout (...)" or "VMwareServerInfo stderr (...)".
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks, and the processing of its commands, run on
// its reader thread. Secrets: logged lines are masked (KHandlerText.h).
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/kpawn/KpawnHandler.h"

class KpawnVmwareServerInfo : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "vmserver";
  static constexpr const char* kDeliveryCommand = "vmw_sinfo_delivery";

  // One virtual machine as the tool named it.
  struct VmDescriptor {
    explicit VmDescriptor(const std::string& uuid) : mUuid(uuid) {}
    bool mRecognizedAsSelf = false;
    std::string mUuid;
    std::string mName;
    std::string mFirmware;
    std::string mDatacenter;
    std::string mDatastore;
    std::string mHost;
    std::string mResourcePool;
  };

  // sections of the listing
  enum Section { kNoSection = 0, kServerProperties = 1, kVirtualMachines = 2, kDatastores = 3 };

  KpawnVmwareServerInfo();
  KpawnVmwareServerInfo(const KpawnVmwareServerInfo& other) = default;
  ~KpawnVmwareServerInfo() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void Activated() override;
  void Quiesced() override;
  void HandleLineData(bool isStderr, const std::string& line) override;
  // Sends a batch when one is due, or everything with `complete`.
  void SendResults(bool complete);

 private:
  void ParseLine(const std::string& line);

  int mSection = kNoSection;
  std::string mApiVersion;
  std::deque<VmDescriptor> mVms;
  std::vector<std::string> mStoreNames;
};
