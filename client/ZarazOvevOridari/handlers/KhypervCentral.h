// The Hyper-V central module: gathers the batches of a Hyper-V server
// listing ("hv_sinfo_delivery", sent by the "hvserver" output handler,
// KpawnHypervServerInfo.h) until the batch holding "complete" arrives, then
// publishes the whole listing as one record of the bucket type
// "hyperv_detail_v1" (PublishBucketRecord, KBucketHandOver.h):
//
//   "vm_uuid", "vm_name", "vm_generation", "vm_firstdrive", "vm_os"
//                one entry per machine, in the order received;
//   "host_os"    the host's operating system, when one was delivered.
//
// A batch names a machine by "vmuuid<d>"; its "vmname<d>" must be there too
// (a machine without it is dropped), "vmgene<d>", "vmdriv<d>", "vmosnm<d>"
// default to empty; "osname" replaces the host's system. A "complete" batch
// with nothing pending publishes nothing. One listing is pending at a time:
// batches of two listings read at once fold into the same one (the job
// manager runs one listing job at a time), and a listing whose "complete"
// never came goes with the next.
//
// The service set-up creates one and registers it asking for Init: the
// module takes deliveries only between Init and Destroy; earlier or later
// ones are taken (Process says true) and ignored.
//
// Threading: Process runs on the thread that processes the command (an
// "hvserver" handler's reader thread). One mutex guards the pending listing;
// the record is built under it and published after it is released.
// Secrets: none.
#pragma once
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"

class KhypervCentral : public KCommandModule {
 public:
  static constexpr const char* kDeliveryCommand = "hv_sinfo_delivery";
  static constexpr const char* kBucketType = "hyperv_detail_v1";

  struct VmDescriptor {
    std::string mUuid;
    std::string mName;
    std::string mGeneration;
    std::string mFirstDrive;
    std::string mOsName;
  };

  KhypervCentral();
  ~KhypervCentral() override;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override;
  void Destroy() override;

  void HandleServerInfoDelivery(const KCommandObject& command);

 private:
  std::mutex mMutex;
  bool mActive = false;
  std::string mHostOs;
  std::vector<VmDescriptor> mVms;
};
