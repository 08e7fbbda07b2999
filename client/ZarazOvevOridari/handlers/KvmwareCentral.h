// The VMware central module: what the VMware helper tasks' output handlers
// learn, for the management server and for the next backup.
//
// Server listings ("vmw_sinfo_delivery", sent in pieces by the "vmserver"
// handler, KpawnVmwareServerInfo.h): pieces gather until the one holding
// "complete" arrives, then the whole listing goes as one record of the
// bucket type "vmware_detail_v1" (PublishBucketRecord, KBucketHandOver.h):
//
//   "vm_uuid", "vm_name", "vm_firmware", "vm_datacenter", "vm_host_system",
//   "vm_resource_pool", "vm_datastore"
//                one entry per machine, in the order taken;
//   "store_name" one entry per datastore name;
//   "apiversion", "vspherehost", "system_uuid", "system_host_system",
//   "system_datacenter", "system_datastore"
//                one entry each, only when known.
//
// A piece names a machine by "vmuuid<c>" (c one character); it is taken
// only when its six companions "vmname<c>", "vmfirm<c>", "vmcent<c>",
// "vmhost<c>", "vmpool<c>", "vmstor<c>" are all there. "storename..." keys
// add datastore names; "apiversion", "vspherehost", "sysuuid", "syshost",
// "syscent", "sysstor" replace what was kept. A listing without any of it
// publishes nothing. One listing gathers at a time: pieces of two listings
// read at once fold into one (the job manager runs one listing job at a
// time).
//
// Disk change tracking (KvmwareCentralDisks.cpp): each "vmw_disk_delivery"
// of a snapshot task ("vmsnap", KpawnVmwareSnap.h) is a pending record of
// one disk's change id. It follows the job's "TaskState" notices:
//
//   snapshot task COMPLETED with "task_targetid" T   handed on to T
//   snapshot task COMPLETED without a target         dropped
//   its task (snapshot or T) SKIPPED, CANCELLED,
//   FAILED or DROPPED                                dropped
//   T COMPLETED with "error" 0                       confirmed (a later
//                                                    COMPLETED notice of T
//                                                    with errors withdraws it)
//   the job COMPLETED or CANCELLED                   confirmed records are
//                                                    saved, the others dropped
//
// so a change id is only kept when the data of its snapshot was copied:
// the next incremental backup reads only the blocks changed since that id.
// Each drop is a level-v line "Dropping disk state <node id> over
// incomplete task" (or "... over missing target task"). Saved records
// become "VMwareDisk" nodes of the group "VMwareDisks"
// (vmdisks/KVmwareDiskStore.h), one per disk, the newest replacing the one
// stored before; none is ever removed here. A delivery missing any of its
// eight values raises 253001 "Incomplete VMware disk change tracking
// notification received"; a save the store refuses raises 253001 "Failed
// to save VMware disk status for <n> disk(s)". Pending records live in
// memory only.
//
// The service set-up creates one, right after the Hyper-V central module,
// and registers it asking for Init: the module acts only between Init and
// Destroy (both drop the listing being gathered, neither the pending disk
// records); earlier or later commands are taken (Process says true) and
// ignored.
//
// Events: component "KvmwareCentral", source "kvmwarecentral"; debug lines
// at level v.
//
// Threading: Process runs on the thread that processes the command (an
// output handler's reader thread, a job runner's thread). One mutex (not
// recursive) guards all state; events fire under it, so no receiver of
// "KEvent" may call back into the module. Bucket records are published and
// disk records saved after it is released. Secrets: none.
#pragma once
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"

class KvmwareCentral : public KCommandModule {
 public:
  static constexpr const char* kServerInfoCommand = "vmw_sinfo_delivery";
  static constexpr const char* kDiskInfoCommand = "vmw_disk_delivery";
  static constexpr const char* kTaskStateCommand = "TaskState";
  static constexpr const char* kBucketType = "vmware_detail_v1";

  // One machine of a listing.
  struct VmDescriptor {
    VmDescriptor(const std::string& uuid, const std::string& name, const std::string& firmware,
                 const std::string& datacenter, const std::string& hostSystem, const std::string& resourcePool,
                 const std::string& datastore)
        : mUuid(uuid), mName(name), mFirmware(firmware), mDatacenter(datacenter), mHostSystem(hostSystem),
          mResourcePool(resourcePool), mDatastore(datastore) {}
    std::string mUuid;
    std::string mName;
    std::string mFirmware;
    std::string mDatacenter;
    std::string mHostSystem;
    std::string mResourcePool;
    std::string mDatastore;
  };

  // One pending disk record.
  struct DiskDescriptor {
    DiskDescriptor(const std::string& jobHashId, const std::string& taskHashId, const std::string& nodeId,
                   const std::string& vmUuid, const std::string& vmName, const std::string& snapName,
                   const std::string& diskKey, const std::string& changeId)
        : mJobHashId(jobHashId), mTaskHashId(taskHashId), mNodeId(nodeId), mVmUuid(vmUuid), mVmName(vmName),
          mSnapName(snapName), mDiskKey(diskKey), mChangeId(changeId) {}
    bool mHandedOn = false;   // mTaskHashId names the target task
    bool mConfirmed = false;  // the target task completed without errors
    std::string mJobHashId;
    std::string mTaskHashId;  // the snapshot task, then the target task
    std::string mNodeId;
    std::string mVmUuid;
    std::string mVmName;
    std::string mSnapName;
    std::string mDiskKey;
    std::string mChangeId;
  };

  KvmwareCentral();
  ~KvmwareCentral() override;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override;
  void Destroy() override;

  void HandleServerInfoDelivery(const KCommandObject& command);
  void HandleDiskInfoDelivery(const KCommandObject& command);
  void HandleTaskState(const KCommandObject& command);

  // The pending disk records, for inspection.
  std::vector<DiskDescriptor> PendingDisks();

 private:
  // Empties the listing being gathered; the caller holds the mutex.
  void ClearListingLocked();
  // The module's events (source "kvmwarecentral"): a level-v debug line,
  // and notice 253001 with the text.
  static void DebugLine(const std::string& text, int line);
  static void ErrorNotice(const std::string& text, int line);

  std::mutex mMutex;
  bool mActive = false;
  // the listing being gathered
  std::string mApiVersion;
  std::string mVsphereHost;
  std::string mSystemUuid;
  std::string mSystemHostSystem;
  std::string mSystemDatacenter;
  std::string mSystemDatastore;
  std::vector<VmDescriptor> mVms;
  std::vector<std::string> mStoreNames;
  // pending disk records, in arrival order
  std::list<DiskDescriptor> mDisks;
};
