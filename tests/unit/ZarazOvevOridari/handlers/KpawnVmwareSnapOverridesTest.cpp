// The VMware snapshot handler at quiesce: the overrides for the disk sync
// and the staging task and the disk notices, as golden lists in delivery
// order (a machine with one disk and its configuration files; several
// disks; what a report without uuid, echo, staging or disks leaves out;
// "null" values; helper values that would name other folders or add query
// items), the notice of disks in several folders, and the debug lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "support/EventCapture.h"
#include "support/OverrideJob.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

// One override, as the job writes it down.
std::string Sync(const std::string& nameValue, int flag = 4, int value = 1, int quote = 1) {
  return "taskmod_id " + nameValue + " flag=" + std::to_string(flag) + " value=" + std::to_string(value) +
         " quote=" + std::to_string(quote);
}
std::string Staging(const std::string& bare) { return "taskmod_id_s1 =" + bare + " flag=3 value=1 quote=1"; }
// The three overrides of one disk.
Lines Triple(const std::string& query, const std::string& raw, const std::string& remote) {
  return {Sync("multi_master=" + query, 4, 2), Sync("multi_rawmaster=" + raw), Sync("multi_remotemaster=" + remote)};
}

const std::string kRemoveMaster = Sync("master=", 1);

// A disk notice as the recorder writes it.
std::string DiskNotice(const std::string& uuid, const std::string& name, const std::string& key,
                       const std::string& changeId) {
  return "vmw_disk_delivery change_id=" + changeId + " disk_key=" + key + " job_hashid=J node_id=vmdisk_" + uuid +
         "_" + key + " snap_name=Tovri_snapshot task_hashid=snap vm_name=" + name + " vm_uuid=" + uuid;
}

struct SnapRun {
  Lines overrides;
  Lines commands;
  Lines notices;  // "CODE field"
  Lines debug;
};

SnapRun Quiesce(const Lines& report) {
  testsupport::SetDebugLevels("VMwareSnapHandler", true);
  testsupport::EventCapture events;
  handlertest::CommandRecorder recorder({KpawnVmwareSnap::kDeliveryCommand});
  testsupport::OverrideJob job(handlertest::kJobHash);
  EXPECT_TRUE(job.Started());
  KpawnVmwareSnap handler;
  handler.HashIds(handlertest::kJobHash, "snap");
  Lines lines;
  for (const std::string& line : report) lines.push_back(line.compare(0, 2, "E:") == 0 ? line : "O:" + line);
  handlertest::Feed(handler, lines);
  // The handler's events, before the job's end logs its own.
  const auto fired = events.Take();
  SnapRun run;
  run.overrides = job.Take();
  run.commands = recorder.Take();
  for (const testsupport::Fired& event : testsupport::EventCapture::Notices(fired))
    run.notices.push_back(std::to_string(event.code) + " " + event.fields.at(0));
  for (const std::string& line : testsupport::EventCapture::DebugLines(fired))
    if (line.compare(0, 11, "VMwareSnap ") != 0) run.debug.push_back(line);  // not the per-line ones
  testsupport::SetDebugLevels("VMwareSnapHandler", false);
  return run;
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The machine of the worked example, without its disks.
const Lines kMachine = {"Echo:",
                        "  Vcenter host=vcsrv",
                        "  Config staging=/stage/job7",
                        "VM:",
                        "  Uuid=vm-uuid-1",
                        "  Name=web 01",
                        "  MORef=vm-42",
                        "  Datastore=ds1",
                        "  Datacenter=dc east",
                        "  Config path=[ds1] web01/web01.vmx",
                        "  Nvram path=[ds1] web01/web01.nvram"};
const Lines kDisk = {"Disk:",
                     "  path=[ds1] web01/web01-000001.vmdk",
                     "  parent=[ds1] web01/web01.vmdk",
                     "  change id=52 aa/7",
                     "  device key=2000",
                     "  capacity bytes=1024"};
const std::string kQuery = "?vm=moref=vm-42&diskPath=%5bds1%5d%20web01/web01-000001.vmdk";
const Lines kConfigFiles = {Staging("folder/web01/web01.vmx?dcPath=dc%20east&dsName=ds1"), Staging("web01.vmx"),
                            Staging("folder/web01/web01.nvram?dcPath=dc%20east&dsName=ds1"), Staging("web01.nvram")};
Lines StagingTriple(const std::string& remote) {
  return {Sync("multi_master=/stage/job7"), Sync("multi_rawmaster=/stage/job7"), Sync("multi_remotemaster=" + remote),
          Sync("exclude_files=th_safety", 3, 1, 0)};
}
const std::string kDisplayName = Sync("webdav_prop=path=vcsrv/vm-uuid-1,ns=DAV:,prop=displayname,value=web%2001");

TEST(KpawnVmwareSnapOverrides, TheWorkedExample) {
  const SnapRun run = Quiesce(Join({kMachine, kDisk}));
  EXPECT_EQ(run.overrides,
            Join({{kRemoveMaster},
                  Triple(kQuery, "vcsrv/vm-uuid-1/ds1/web01.vmdk", "vcsrv/vm-uuid-1/ds1/web01.img"),
                  kConfigFiles, StagingTriple("vcsrv/vm-uuid-1"), {kDisplayName}}));
  EXPECT_EQ(run.commands, Lines{DiskNotice("vm-uuid-1", "web 01", "2000", "52 aa/7")});
  EXPECT_TRUE(run.notices.empty());
  EXPECT_EQ(run.debug, Lines{"Prepare sync of VM disk [ds1] web01/web01-000001.vmdk "
                             "(vcsrv/vm-uuid-1(/)ds1/web01.vmdk) key 2000"});
}

TEST(KpawnVmwareSnapOverrides, GoldenLists) {
  const std::string fingerprintQuery = "?vm=moref=vm-42&thumb=AB:CD&diskPath=%5bds1%5d%20web01/web01-000001.vmdk";
  struct Case {
    const char* what;
    Lines report;
    Lines overrides;
    Lines commands;
    Lines notices;
  } cases[] = {
      {"no report at all", {}, {kRemoveMaster}, {}, {}},
      {"no disks: the staging folder follows no disk",
       kMachine,
       Join({{kRemoveMaster}, kConfigFiles, StagingTriple("")}),
       {},
       {}},
      {"a fingerprint stands between the reference and the path; parent null strips the suffix",
       Join({kMachine, {"Disk:", "  path=[ds1] web01/web01-000001.vmdk", "  parent=null", "  change id=null",
                        "  device key=2000", "Certificate fingerprints", "  SHA1 fingerprint=AB:CD"}}),
       Join({{kRemoveMaster},
             Triple(fingerprintQuery, "vcsrv/vm-uuid-1/ds1/web01.vmdk", "vcsrv/vm-uuid-1/ds1/web01.img"),
             kConfigFiles, StagingTriple("vcsrv/vm-uuid-1"), {kDisplayName}}),
       {},
       {}},
      {"two disks in two folders map to one folder named after the uuid",
       Join({kMachine, kDisk, {"Disk:", "  path=[ds1] other/d2.vmdk", "  change id=9", "  device key=2001"}}),
       Join({{kRemoveMaster},
             Triple(kQuery, "vcsrv/vm-uuid-1/ds1/web01.vmdk", "vcsrv/vm-uuid-1/ds1/web01.img"),
             Triple("?vm=moref=vm-42&diskPath=%5bds1%5d%20other/d2.vmdk", "vcsrv/vm-uuid-1/ds1/d2.vmdk",
                          "vcsrv/vm-uuid-1/ds1/d2.img"),
             kConfigFiles, StagingTriple("vcsrv/vm-uuid-1"), {kDisplayName}}),
       {DiskNotice("vm-uuid-1", "web 01", "2000", "52 aa/7"), DiskNotice("vm-uuid-1", "web 01", "2001", "9")},
       {}},
      {"a disk without a folder differs from the folder named after the uuid",
       Join({kMachine, kDisk, {"Disk:", "  path=[ds1] top.vmdk"}}),
       Join({{kRemoveMaster},
             Triple(kQuery, "vcsrv/vm-uuid-1/ds1/web01.vmdk", "vcsrv/vm-uuid-1/ds1/web01.img"),
             Triple("?vm=moref=vm-42&diskPath=%5bds1%5d%20top.vmdk", "vcsrv/ds1/top.vmdk", "vcsrv/ds1/top.img"),
             kConfigFiles, StagingTriple("vcsrv/vm-uuid-1"), {kDisplayName}}),
       {DiskNotice("vm-uuid-1", "web 01", "2000", "52 aa/7")},
       {"253001 VM has multiple apparent container directories (vcsrv/vm-uuid-1) and (vcsrv)"}},
      {"without a uuid: folders keep their names, no notice, no display name",
       {"Echo:", "  Vcenter host=vcsrv", "VM:", "  Name=web 01", "Disk:", "  path=[ds1] a/d1.vmdk",
        "  change id=1", "  device key=1", "Disk:", "  path=[ds1] b/d2.vmdk", "  change id=2", "  device key=2"},
       Join({{kRemoveMaster}, Triple("?diskPath=%5bds1%5d%20a/d1.vmdk", "vcsrv/a/ds1/d1.vmdk", "vcsrv/a/ds1/d1.img"),
             Triple("?diskPath=%5bds1%5d%20b/d2.vmdk", "vcsrv/b/ds1/d2.vmdk", "vcsrv/b/ds1/d2.img")}),
       {},
       {"253001 VM has multiple apparent container directories (vcsrv/a) and (vcsrv/b)"}},
      {"a uuid that would leave its folder counts as none",
       {"Echo:", "  Vcenter host=vcsrv", "VM:", "  Uuid=../vm", "  Name=web 01", "Disk:",
        "  path=[ds1] web01/web01.vmdk", "  change id=1", "  device key=2000"},
       Join({{kRemoveMaster},
             Triple("?diskPath=%5bds1%5d%20web01/web01.vmdk", "vcsrv/web01/ds1/web01.vmdk",
                          "vcsrv/web01/ds1/web01.img")}),
       {},
       {}},
      {"a uuid without a name names no folder; its notice lacks the name",
       {"Echo:", "  Vcenter host=vcsrv", "VM:", "  Uuid=u1", "Disk:", "  path=[ds1] web01/web01.vmdk",
        "  change id=1", "  device key=2000"},
       Join({{kRemoveMaster},
             Triple("?diskPath=%5bds1%5d%20web01/web01.vmdk", "vcsrv/web01/ds1/web01.vmdk",
                          "vcsrv/web01/ds1/web01.img")}),
       {"vmw_disk_delivery change_id=1 disk_key=2000 job_hashid=J node_id=vmdisk_u1_2000 snap_name=Tovri_snapshot "
        "task_hashid=snap vm_name= vm_uuid=u1"},
       {}},
      {"no echo section: the datastore folder alone, not renamed",
       {"VM:", "  Uuid=u1", "  Name=n", "Disk:", "  path=[ds1] web01/web01.vmdk"},
       Join({{kRemoveMaster}, Triple("?diskPath=%5bds1%5d%20web01/web01.vmdk", "web01/ds1/web01.vmdk",
                                           "web01/ds1/web01.img")}),
       {},
       {}},
      {"a disk without a path is skipped",
       {"VM:", "  Uuid=u1", "Disk:", "  change id=1", "  device key=2000"},
       {kRemoveMaster},
       {},
       {}},
      {"a reference that would add a query item is left out",
       {"VM:", "  MORef=vm-7&diskPath=x", "Disk:", "  path=[ds1] d.vmdk"},
       Join({{kRemoveMaster}, Triple("?diskPath=%5bds1%5d%20d.vmdk", "/ds1/d.vmdk", "/ds1/d.img")}),
       {},
       {}},
      {"configuration files without usable names are not staged",
       {"Echo:", "  Config staging=/stage/job7", "VM:", "  Datastore=ds1", "  Config path=[ds1] web01/..",
        "  Exconfig path=web01/web01.vmxf", "  Nvram path=[ds1] web01/."},
       {kRemoveMaster},
       {},
       {}},
      {"without a datastore the files are staged but not synced",
       {"Echo:", "  Config staging=/stage/job7", "VM:", "  Config path=[ds1] web01/web01.vmx"},
       {kRemoveMaster, Staging("folder/web01/web01.vmx?dcPath=&dsName="), Staging("web01.vmx")},
       {},
       {}},
      {"standard error lines are notices and change nothing",
       {"E:Warning: x", "VM:", "E:Warning:x", "  Uuid=u1"},
       {kRemoveMaster},
       {},
       {"254001 x", "253001 Warning:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SnapRun run = Quiesce(c.report);
    EXPECT_EQ(run.overrides, c.overrides);
    EXPECT_EQ(run.commands, c.commands);
    EXPECT_EQ(run.notices, c.notices);
  }
}

TEST(KpawnVmwareSnapOverrides, DebugLinesSayWhatWasLeftOut) {
  const SnapRun run = Quiesce({"Echo:", "  Config staging=/stage/job7", "VM:", "  Uuid=../vm", "  MORef=a b",
                               "  Config path=[ds1] web01/..", "Disk:", "  device key=7", "  capacity bytes=9"});
  EXPECT_EQ(run.debug, (Lines{"VM uuid ignored: not a plain path component",
                              "Incomplete disk descriptor (key 7, capacity 9)",
                              "Configuration file not staged, it has no file name: [ds1] web01/.."}));
  const SnapRun staged = Quiesce({"Echo:", "  Config staging=/stage/job7", "VM:", "  Config path=[ds1] a/a.vmx"});
  EXPECT_EQ(staged.debug, Lines{"Configuration will not be synced; staging (/stage/job7), datastore ()"});
  for (const std::string& line : run.overrides) EXPECT_EQ(line.find("../vm"), std::string::npos) << line;
}

}  // namespace
