// The output handler of a VMware snapshot task (the VMware helper tool
// snapshotting one machine), registered under the name "vmsnap". It reads
// the tool's report of the machine and the disks of its snapshot and, when
// it is quiesced after the tool has ended, sets up the machine's later
// tasks: the disk sync reads every disk from the vCenter server, the
// staging task fetches the configuration files, and each disk's change id
// goes to the VMware central module (KvmwareCentral.h).
//
// Report (standard output; headers and keys case-sensitive, blanks
// included; a key line counts only with a value after its "="):
//
//   Echo:                      "  Vcenter host=", "  Config staging="
//   VM:                        "  Uuid=", "  Name=", "  MORef=",
//                              "  Datastore=", "  Datacenter=",
//                              "  Config path=", "  Exconfig path=",
//                              "  Nvram path=" (a second "VM:" overwrites
//                              key by key)
//   Disk:                      one description per section that has an
//                              indented line: "  path=", "  parent=" (not
//                              "  parent=null"), "  change id=" (not the
//                              value "null"), "  device key=",
//                              "  capacity bytes="
//   Certificate fingerprints   then any "Cert alias..." lines:
//                              "  SHA1 fingerprint=" (the last one wins)
//
// Text after a header is ignored; any other line that does not begin with
// two blanks closes the section. Values are kept exactly as printed (a
// datastore path reads "[ds1] web01/web01-000001.vmdk"). Standard-error
// lines are notices: one beginning "Warning: " raises 254001 with the rest
// of the line, any other 253001 with the whole line (families 254000 and
// 253000, offset 1); they change nothing else.
//
// Quiesced (KpawnVmwareSnapOverrides.cpp) hands, in this order, to the
// tasks the snapshot task names under "taskmod_id" (the disk sync) unless
// marked: "master" removed; per disk with a path "multi_master" (the disk's
// query, joined to the sync's "vmdk://" base), "multi_rawmaster" and
// "multi_remotemaster" (the raw path, ".vmdk" as ".img"), then the disk's
// "vmw_disk_delivery" (needs uuid, device key and change id); per
// configuration file two bare values for "taskmod_id_s1" (the staging
// task): its address on the vCenter server and its file name; with staging
// folder and datastore known the staging triple and "exclude_files"
// "th_safety" (not quoted); one "webdav_prop" per folder named after the
// machine's uuid, giving the machine's name as display name. All but
// "exclude_files" are quoted; the triples and "webdav_prop" replace.
//
// Helper values that name things: the uuid becomes a storage folder and
// node ids, so one that is no plain path component (KHelperValues.h) counts
// as no uuid (no folder renamed, no "webdav_prop", no disk notice); a
// reference or fingerprint that is no plain query value is left out of the
// query (KVmdkQuery.h); a configuration file whose name is empty, "." or
// ".." is not handed to the staging task.
//
// Debug lines (component "VMwareSnapHandler", level v): each
// standard-output line "VMwareSnap stdout (...)", one line per disk
// prepared or skipped, and what was left out.
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks run on its reader thread with the snapshot
// task's session active; its overrides are with the scheduler, and its disk
// notices processed, before the registry's quiescing returns. Secrets:
// lines are masked (KHandlerText.h) before they are logged or raised.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "ZarazOvevOridari/schedule/KParameterOverride.h"

class KpawnVmwareSnap : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "vmsnap";
  static constexpr const char* kDeliveryCommand = "vmw_disk_delivery";
  static constexpr const char* kSnapshotName = "Tovri_snapshot";

  // One virtual disk of the snapshot, as printed.
  struct DiskDescription {
    std::string mPath;           // datastore path of the disk the snapshot presents
    std::string mParent;         // datastore path of its base disk, or empty
    std::string mChangeId;       // change-tracking id at the snapshot
    std::string mDeviceKey;      // the disk's device key in the machine
    std::string mCapacityBytes;  // as text
  };

  // sections of the report (kDiskHeader until the section's first indented
  // line starts a disk description)
  enum ParseState { kNone = 0, kEcho = 1, kVm = 2, kDiskHeader = 3, kDisk = 4, kCertificates = 5 };

  // Display names: remote folder -> machine name, in folder order.
  using DisplayNames = std::map<std::string, std::string>;

  KpawnVmwareSnap();
  KpawnVmwareSnap(const KpawnVmwareSnap& other) = default;
  ~KpawnVmwareSnap() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void Activated() override;
  void Quiesced() override;
  void HandleLineData(bool isStderr, const std::string& line) override;
  void Clear();

  // path builders (KpawnVmwareSnapPaths.cpp)
  // A path ending ".vmdk" ends ".img" instead; others stay.
  void MungeVmdkExtension(std::string& path) const;
  // "[ds] a/b/c.vmx" -> relative "a/b/c.vmx", name "c.vmx"; both empty
  // without brackets.
  void ExtractSourcePath(const std::string& datastorePath, std::string& relative, std::string& name) const;
  // The remote folder and file of a disk: the host and the first folder of
  // the path inside the datastore; the datastore name and the rest (with
  // `strip`, a snapshot suffix "-NNNNNN" before the extension removed).
  void BuildRawSourcePath(const std::string& host, const std::string& datastorePath, bool strip,
                          std::string& directory, std::string& file) const;
  // Names the folder's last component after the machine's uuid and records
  // the machine's name for it; nothing without uuid (a plain one) and name,
  // or for a folder without a "/" after its first character.
  void SubstituteUuidForName(std::string& directory, DisplayNames& names) const;
  // The disk's query: "?vm=moref=R", "&thumb=F", "&diskPath=<escaped path>",
  // each item only when it has a value; empty when none has.
  void BuildZadazavVmdkPath(const std::string& datastorePath, std::string& query) const;
  // path -> "folder/<escaped path>?dcPath=<escaped dc>&dsName=<escaped ds>".
  void ConvertVcenterPath(std::string& path, const std::string& datacenter, const std::string& datastore) const;

  // what was read, for inspection
  int State() const { return mState; }
  const std::string& VcenterHost() const { return mVcenterHost; }
  const std::string& Uuid() const { return mUuid; }
  const std::string& Name() const { return mName; }
  const std::string& MoRef() const { return mMoRef; }
  const std::string& Datastore() const { return mDatastore; }
  const std::string& Datacenter() const { return mDatacenter; }
  const std::string& ConfigStaging() const { return mConfigStaging; }
  const std::string& ConfigPath() const { return mConfigPath; }
  const std::string& ExconfigPath() const { return mExconfigPath; }
  const std::string& NvramPath() const { return mNvramPath; }
  const std::string& Sha1Fingerprint() const { return mSha1Fingerprint; }
  const std::deque<DiskDescription>& Disks() const { return mDisks; }

 private:
  void ParseLine(const std::string& line);
  void HandleErrorLine(const std::string& line);
  // The uuid when it is a plain path component, else empty.
  const std::string& PlainUuid() const;
  // One quoted override for the tasks named under `attributeKey`.
  void Deliver(const char* attributeKey, const std::string& name, const std::string& value, KFlagDispensation flag,
               KValueDispensation valueDispensation = kValueAsIs, bool quote = true) const;
  void DeliverDiskState(const DiskDescription& disk, const std::string& uuid) const;
  // The configuration files' bare values; how many were handed on.
  int DeliverConfigurationFiles() const;

  int mState = kNone;
  std::string mVcenterHost;
  std::string mUuid;
  std::string mName;
  std::string mMoRef;
  std::string mDatastore;
  std::string mDatacenter;
  std::string mConfigStaging;
  std::string mConfigPath;
  std::string mExconfigPath;
  std::string mNvramPath;
  std::deque<DiskDescription> mDisks;
  std::string mSha1Fingerprint;
};
