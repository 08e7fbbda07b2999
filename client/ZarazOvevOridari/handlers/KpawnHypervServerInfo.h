// The output handler of the Hyper-V server-information task (the helper
// script "HyperVtool.ps1" with "listvms"), registered under the name
// "hvserver". It reads the listing on standard output and hands the server's
// operating system and its machines, in batches of at most ten, to the
// Hyper-V central module (KhypervCentral.h) as the in-process command
// "hv_sinfo_delivery".
//
// Listing (prefixes case-sensitive, a key line counts only with a value):
//
//   "Server Properties:"  "  OS Name=N"
//   "Virtual Machines:"   "uuid=U" starts a machine; "  name=",
//                         "  generation=", "  firstdrive=", "  OSName=" set
//                         the newest machine's fields
//
// A line no row of the current section takes is tested as a header.
//
// Commands: after every standard-output line, while more than 10 machines
// are held, the 10 oldest go out ("vmuuid0", "vmname0", "vmgene0",
// "vmdriv0", "vmosnm0" ... digit "9"); the newest stays, its attributes may
// still follow. Quiesced sends the rest in commands of up to 10, the last
// with "complete" (empty value). The host's name rides once, as "osname", in
// the first command after its line. A listing with neither machines nor the
// host's name sends nothing. Standard-error lines are only logged.
//
// Debug lines (component "HypervServerInfoHandler", level v): every line,
// "HypervServerInfo stdout (...)" or "HypervServerInfo stderr (...)".
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks, and the central module's handling of its
// commands, run on its reader thread. Secrets: logged lines are masked
// (KHandlerText.h).
#pragma once
#include <deque>
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandler.h"

class KpawnHypervServerInfo : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "hvserver";
  static constexpr const char* kDeliveryCommand = "hv_sinfo_delivery";

  // One virtual machine of the listing.
  struct VmDescriptor {
    explicit VmDescriptor(const std::string& uuid) : mUuid(uuid) {}
    std::string mUuid;
    std::string mName;
    std::string mGeneration;
    std::string mFirstDrive;
    std::string mOsName;
  };

  // sections of the listing
  enum Section { kNoSection = 0, kServerProperties = 1, kVirtualMachines = 2 };

  KpawnHypervServerInfo();
  // Copies the section and the machines; the host's name starts empty.
  KpawnHypervServerInfo(const KpawnHypervServerInfo& other);
  ~KpawnHypervServerInfo() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void Activated() override;
  void Quiesced() override;
  void HandleLineData(bool isStderr, const std::string& line) override;
  // Sends what is ready (see above); `final` once, from Quiesced.
  void SendResults(bool final);

 private:
  void ParseLine(const std::string& line);

  int mSection = kNoSection;
  std::string mHostOsName;
  std::deque<VmDescriptor> mVms;
};
