// The Hyper-V snapshot handler's overrides at quiesce, as golden lists in
// delivery order: volume mode and snapshot-tree mode disks, the
// configuration file's directory, share and filters, the failures that
// deliver nothing or skip a disk (notices 262001), a uuid that is no plain
// path component; and the raw names, ".img" names and share parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarazOvevOridari/handlers/KpawnHypervSnap.h"
#include "support/EventCapture.h"
#include "support/OverrideJob.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

const std::string kTail = " flag=4 value=1 quote=1";

// One override for the sync task, as the job writes it down.
std::string Sync(const std::string& nameValue) { return "taskmod_id " + nameValue + kTail; }

// The overrides every run that names its machine ends with.
Lines Ending(bool volumeMode, const std::string& uuid, const std::string& escapedName) {
  Lines lines;
  if (volumeMode) lines.push_back(Sync("volumewise=format=img,partitions=volume+disk,zerovolume"));
  lines.push_back("taskmod_id rawmaster=" + uuid + " flag=4 value=2 quote=1");
  lines.push_back("taskmod_id slave=" + uuid + " flag=4 value=2 quote=1");
  lines.push_back(Sync("webdav_prop=path=,ns=DAV:,prop=displayname,value=" + escapedName));
  return lines;
}

Lines Join(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const std::string kRemoveMaster = "taskmod_id master= flag=1 value=1 quote=1";

struct SnapRun {
  Lines overrides;
  Lines notices;  // "CODE field"
};

SnapRun Quiesce(const Lines& report) {
  testsupport::EventCapture events;
  testsupport::OverrideJob job(handlertest::kJobHash);
  EXPECT_TRUE(job.Started());
  KpawnHypervSnap handler;
  handler.HashIds(handlertest::kJobHash, "snap");
  Lines lines;
  for (const std::string& line : report) lines.push_back(line.compare(0, 2, "E:") == 0 ? line : "O:" + line);
  handlertest::Feed(handler, lines);
  SnapRun run;
  run.overrides = job.Take();
  for (const testsupport::Fired& event : testsupport::EventCapture::Notices(events.Take()))
    run.notices.push_back(std::to_string(event.code) + " " + event.fields.at(0));
  return run;
}

TEST(KpawnHypervSnapOverrides, GoldenLists) {
  struct Case {
    const char* what;
    Lines report;
    Lines overrides;
    Lines notices;
  } cases[] = {
      {"volume mode, one disk on a mounted volume",
       {"VM:", "  uuid=U1", "  name=vm one", "Disk:", "  path=C:\\VMs\\vm1\\disk1.vhdx", "  volume=\\\\?\\Volume{1}",
        "    drivepath=F:\\"},
       Join({kRemoveMaster, Sync("multi_master=F:\\"), Sync("multi_rawmaster=disk1.vhdx"),
             Sync("multi_remotemaster=disk1.img")},
            Ending(true, "U1", "vm%20one")),
       {}},
      {"volume mode, drive path preferred to the physical drive",
       {"VM:", "  uuid=U1", "  name=v", "Disk:", "  path=C:\\d.VHD", "  drivenumber=2", "  volume=",
        "    drivepath=G:\\"},
       Join({kRemoveMaster, Sync("multi_master=G:\\"), Sync("multi_rawmaster=d.VHD"), Sync("multi_remotemaster=d.img")},
            Ending(true, "U1", "v")),
       {}},
      {"volume mode, only the physical drive",
       {"VM:", "  uuid=U1", "  name=v", "Disk:", "  path=C:\\d.vhd", "  drivenumber=2"},
       Join({kRemoveMaster, Sync("multi_master=\\\\.\\PhysicalDrive2"), Sync("multi_rawmaster=d.vhd"),
             Sync("multi_remotemaster=d.img")},
            Ending(true, "U1", "v")),
       {}},
      {"snapshot-tree mode, an avhdx chain",
       {"Echo:", "  diskmode=snapshottree", "VM:", "  uuid=U1", "  name=v", "Disk:", "  path=D:\\VMs\\disk1_A1.avhdx",
        "     D:\\VMs\\disk1.vhdx", "  drivenumber=4"},
       Join({kRemoveMaster, Sync("multi_master=D:\\VMs\\disk1.vhdx"), Sync("multi_rawmaster=disk1.vhdx"),
             Sync("multi_remotemaster=disk1.vhdx"), Sync("multi_master=D:\\VMs\\disk1_A1.avhdx"),
             Sync("multi_rawmaster=disk1_A1.avhdx"), Sync("multi_remotemaster=disk1_A1.avhdx")},
            Ending(false, "U1", "v")),
       {}},
      {"a configuration file on a local volume",
       {"VM:", "  uuid=U1", "  name=v", "  configfile=/Volumes/store/vm1/vm1.xml", "Disk:", "  path=/Volumes/store/vm1/d.vhdx",
        "  volume=", "    drivepath=/mnt/d"},
       Join({kRemoveMaster, Sync("multi_master=/mnt/d"), Sync("multi_rawmaster=d.vhdx"), Sync("multi_remotemaster=d.img"),
             Sync("include_paths=d.vhdx"), Sync("master=file:////Volumes/store/vm1"),
             Sync("exclude_paths=/Volumes/store/vm1/*"), Sync("include_paths=/Volumes/store/vm1/vm1.xml")},
            Ending(true, "U1", "v")),
       {}},
      {"a configuration file on a share",
       {"VM:", "  uuid=U1", "  name=v", "  configfile=\\\\srv\\share\\vms/vm1.xml"},
       Join({kRemoveMaster, Sync("master=file:///\\\\srv\\share\\vms"), Sync("exclude_paths=\\\\srv\\share\\vms/*"),
             Sync("include_paths=\\\\srv\\share\\vms/vm1.xml"),
             "taskmod_id_s1 host=\\\\srv\\share" + kTail},
            Ending(true, "U1", "v")),
       {}},
      {"a configuration path in backslashes has no directory",
       {"VM:", "  uuid=U1", "  name=v", "  configfile=\\\\srv\\share\\vm1.xml"},
       Join({kRemoveMaster}, Ending(true, "U1", "v")), {"262001 Directory missing from config path"}},
      {"a disk without paths and a disk without a drive",
       {"VM:", "  uuid=U1", "  name=v", "Disk:", "  volume=", "Disk:", "  path=C:\\e.vhdx"},
       Join({kRemoveMaster}, Ending(true, "U1", "v")),
       {"262001 No paths found for some disk we therefore cannot describe", "262001 No drive mounted for disk C:\\e.vhdx"}},
      {"snapshot-tree mode never asks for a drive",
       {"Echo:", "  diskmode=snapshottree", "VM:", "  uuid=U1", "  name=v", "Disk:", "  path=e.vhdx"},
       Join({kRemoveMaster, Sync("multi_master=e.vhdx"), Sync("multi_rawmaster=e.vhdx"), Sync("multi_remotemaster=e.vhdx")},
            Ending(false, "U1", "v")),
       {}},
      {"no uuid", {"VM:", "  name=v", "Disk:", "  path=p"}, {}, {"262001 Missing VM Name or ID"}},
      {"no name", {"VM:", "  uuid=U1"}, {}, {"262001 Missing VM Name or ID"}},
      {"a uuid that leaves its folder", {"VM:", "  uuid=../x", "  name=v"}, {}, {"262001 Missing VM Name or ID"}},
      {"a uuid with a separator", {"VM:", "  uuid=a/b", "  name=v"}, {}, {"262001 Missing VM Name or ID"}},
      {"a braced uuid is plain", {"VM:", "  uuid={4A-b_c.d}", "  name=v"},
       Join({kRemoveMaster}, Ending(true, "{4A-b_c.d}", "v")), {}},
      {"a name with a comma and non-ASCII characters", {"VM:", "  uuid=U1", "  name=a,b=\xc3\xa9"},
       Join({kRemoveMaster}, Ending(true, "U1", "a%2cb%3d%c3%a9")), {}},
      {"standard error", {"E:Warning: x", "E:bad", "VM:", "  uuid=U1", "  name=v"},
       Join({kRemoveMaster}, Ending(true, "U1", "v")), {"263001 x", "262001 bad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SnapRun run = Quiesce(c.report);
    EXPECT_EQ(run.overrides, c.overrides);
    EXPECT_EQ(run.notices, c.notices);
  }
}

TEST(KpawnHypervSnapOverrides, RawNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\VMs\\vm1\\disk1.vhdx", "disk1.vhdx"}, {"/store/vm1/d.vhd", "d.vhd"}, {"disk.vhd", "disk.vhd"},
      {"\\disk.vhd", "\\disk.vhd"},                {"C:\\a\\b/c.vhd", "b/c.vhd"}, {"/a\\b/c", "c"},
      {"dir/", ""},
  };
  KpawnHypervSnap handler;
  for (const auto& c : cases) {
    std::string raw, remote;
    handler.BuildRawSourcePaths(c.first, raw, remote);
    EXPECT_EQ(raw, c.second) << c.first;
    EXPECT_EQ(remote, c.second) << c.first;
  }
}

TEST(KpawnHypervSnapOverrides, ImageNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d.vhdx", "d.img"},       {"d.avhdx", "d.img"},  {"d.VHD", "d.img"}, {"d.AvHdX", "d.img"},
      {"d.vhdx.bak", "d.vhdx.bak"}, {"vhd", "vhd"},      {".vhd", ".img"},  {"d.img", "d.img"},
  };
  KpawnHypervSnap handler;
  for (const auto& c : cases) {
    std::string name = c.first;
    handler.MungeVhdExtension(name);
    EXPECT_EQ(name, c.second) << c.first;
  }
}

TEST(KpawnHypervSnapOverrides, SharePartsOfConfigurationFiles) {
  // The file's directory must have a "/" for "host" to be delivered at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\\\srv\\share\\dir/vm.xml", "\\\\srv\\share"},
      {"\\\\srv/vm.xml", "\\\\srv/vm.xml"},  // a server alone: the whole path
      {"\\\\?\\UNC\\srv\\share\\d/vm.xml", "\\\\?\\UNC\\srv"},
      {"\\\\?\\C:\\d/vm.xml", ""},
      {"\\\\?/d/vm.xml", ""},
      {"/Volumes/x/vm.xml", ""},
      {"\\srv\\share\\d/vm.xml", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const SnapRun run = Quiesce({"VM:", "  uuid=U1", "  name=v", "  configfile=" + c.first});
    std::string host;
    for (const std::string& line : run.overrides)
      if (line.compare(0, 19, "taskmod_id_s1 host=") == 0) host = line.substr(19, line.size() - 19 - kTail.size());
    EXPECT_EQ(host, c.second);
  }
}

}  // namespace
