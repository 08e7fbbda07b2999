// The output handler of a Hyper-V snapshot task (the helper script
// "HyperVtool.ps1" with "createsnapmount"), registered under the name
// "hvsnap". It reads the script's report of what it snapshotted and mounted
// and, when it is quiesced after the script has ended, redirects the
// machine's later tasks to the snapshot through parameter overrides.
//
// Report (standard output; headers and keys case-sensitive, only the blank
// counts as a blank):
//
//   Echo:                      "  diskmode=snapshottree" (the whole line)
//                              switches from volume mode to snapshot-tree mode
//   VM:                        "  uuid=", "  name=", "  configfile=" (each
//                              only with a value)
//   Snapshot:                  its lines are ignored
//   Disk:                      one description per block that has an
//                              attribute line: "  path=P" (starts the disk's
//                              paths anew), then lines indented by three or
//                              more blanks add further paths, each in front
//                              of the earlier ones; "  drivenumber=N" (the
//                              physical drive "\\.\PhysicalDriveN");
//                              "  volume=" then "    drivepath=D" (the
//                              mounted volume's drive path)
//
// A header may follow anything; any other line that does not begin with two
// blanks leaves every block. Standard-error lines are notices: one beginning
// "Warning: " raises 263001 with the rest of the line, any other 262001
// with the whole line (families 263000 and 262000, offset 1).
//
// The overrides (KpawnHypervSnapOverrides.cpp), all quoted, all for the
// tasks the snapshot task names under "taskmod_id" except "host" (under
// "taskmod_id_s1", the machine's mount task), in this order: "master"
// removed; per disk (volume mode: its drive path or else its physical drive)
// or per disk file (snapshot-tree mode, the path printed last first)
// "multi_master", "multi_rawmaster", "multi_remotemaster" (in volume mode
// with ".vhd", ".vhdx", ".avhdx" as ".img") and, when a configuration file
// is known, "include_paths"; with the configuration file's directory
// "master" ("file:///" + directory), "exclude_paths" (directory + "/*"),
// "include_paths" (the file) and, for a network path, "host" (its share);
// in volume mode "volumewise"; "rawmaster" and "slave" extended by the
// machine's uuid; "webdav_prop" giving the machine's name as display name.
// Without uuid or name nothing is delivered (notice 262001 "Missing VM Name
// or ID"); a uuid that is no plain path component (KHelperValues.h) counts
// as missing, since it becomes a path element of the storage location.
//
// Debug lines (component "HypervSnapHandler", level v): each standard-output
// line, "HypervSnap stdout (...)", and one line per disk prepared.
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks run on its reader thread with the snapshot
// task's session active; its overrides are with the scheduler before the
// registry's quiescing returns. Secrets: lines are masked (KHandlerText.h)
// before they are logged or raised.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "ZarazOvevOridari/schedule/KParameterOverride.h"

class KpawnHypervSnap : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "hvsnap";

  // One disk of the report.
  struct DiskDescription {
    // The disk's file paths in the order printed; the overrides take them
    // from the last printed (the disk's newest file) to the first.
    std::vector<std::string> mPaths;
    std::string mPhysicalDrive;  // "\\.\PhysicalDrive" + number, or empty
    std::string mDrivePath;      // the mounted volume's drive path, or empty
  };

  // blocks of the report (a disk block's first attribute line moves it from
  // kDiskOpened to kDisk; kDiskPaths after a path line, kDiskVolume after a
  // volume line)
  enum ParseState {
    kOutside = 0,
    kEcho = 1,
    kVm = 2,
    kSnapshot = 3,
    kDiskOpened = 4,
    kDisk = 5,
    kDiskPaths = 6,
    kDiskVolume = 7,
  };

  KpawnHypervSnap();
  KpawnHypervSnap(const KpawnHypervSnap& other) = default;
  ~KpawnHypervSnap() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void Activated() override;
  void Quiesced() override;
  void HandleLineData(bool isStderr, const std::string& line) override;
  void Clear();

  // The name a disk file is known by in the sync: the text after the last
  // occurrence of whichever of "/" and "\" comes first in `path` (the path
  // itself without one, or when that occurrence is its first character).
  // Both results are equal.
  void BuildRawSourcePaths(const std::string& path, std::string& raw, std::string& remote) const;
  // ".avhdx", ".vhdx", ".vhd" (any case) at the end become ".img".
  void MungeVhdExtension(std::string& name) const;

  // what was read, for inspection
  bool VolumeMode() const { return mVolumeMode; }
  int State() const { return mParseState; }
  const std::string& VmUuid() const { return mVmUuid; }
  const std::string& VmName() const { return mVmName; }
  const std::string& VmConfigFile() const { return mVmConfigFile; }
  const std::deque<DiskDescription>& Disks() const { return mDisks; }

 private:
  void ParseLine(const std::string& line);
  void ParseDiskLine(const std::string& line);
  void HandleErrorLine(const std::string& line);
  // One override for the tasks named under "taskmod_id" (or `attributeKey`).
  void Deliver(const std::string& name, const std::string& value, KFlagDispensation flag = kFlagReplace,
               KValueDispensation valueDispensation = kValueAsIs, const char* attributeKey = nullptr) const;

  bool mVolumeMode = true;
  int mParseState = kOutside;
  std::string mVmUuid;
  std::string mVmName;
  std::string mVmConfigFile;
  std::deque<DiskDescription> mDisks;
};
