// The VMware snapshot handler's report and path builders: what the line
// protocol collects (sections, keys that need a value, "null" values, a
// second "VM:" section, empty and unknown disk sections, the last
// fingerprint, lines that close a section), the notices of standard error,
// the debug line of each standard-output line, a clone's deep copy, and the
// tables of the path builders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;
using Disk = KpawnVmwareSnap::DiskDescription;

// The handler after reading the lines ("O:"/"E:" prefixed), not quiesced.
void Read(KpawnVmwareSnap& handler, const Lines& lines) { handlertest::Feed(handler, lines, false); }

std::string DiskText(const Disk& disk) {
  return disk.mPath + "|" + disk.mParent + "|" + disk.mChangeId + "|" + disk.mDeviceKey + "|" + disk.mCapacityBytes;
}

std::vector<std::string> DiskTexts(const KpawnVmwareSnap& handler) {
  std::vector<std::string> out;
  for (const Disk& disk : handler.Disks()) out.push_back(DiskText(disk));
  return out;
}

TEST(KpawnVmwareSnap, AWholeReport) {
  KpawnVmwareSnap handler;
  Read(handler, {"O:Echo: ignored", "O:  Vcenter host=vcsrv", "O:  Config staging=/stage/job7", "O:VM:",
                 "O:  Uuid=vm-uuid-1", "O:  Name=web 01 ", "O:  MORef=vm-42", "O:  Datastore=ds1",
                 "O:  Datacenter=dc east", "O:  Config path=[ds1] web01/web01.vmx",
                 "O:  Exconfig path=[ds1] web01/web01.vmxf", "O:  Nvram path=[ds1] web01/web01.nvram", "O:Disk:",
                 "O:  path=[ds1] web01/web01-000001.vmdk", "O:  parent=[ds1] web01/web01.vmdk",
                 "O:  change id=52 aa/7", "O:  device key=2000", "O:  capacity bytes=1024",
                 "O:Certificate fingerprints", "O:Cert alias: vc", "O:  SHA1 fingerprint=AB:CD"});
  EXPECT_EQ(handler.VcenterHost(), "vcsrv");
  EXPECT_EQ(handler.ConfigStaging(), "/stage/job7");
  EXPECT_EQ(handler.Uuid(), "vm-uuid-1");
  EXPECT_EQ(handler.Name(), "web 01 ");  // values are not trimmed
  EXPECT_EQ(handler.MoRef(), "vm-42");
  EXPECT_EQ(handler.Datastore(), "ds1");
  EXPECT_EQ(handler.Datacenter(), "dc east");
  EXPECT_EQ(handler.ConfigPath(), "[ds1] web01/web01.vmx");
  EXPECT_EQ(handler.ExconfigPath(), "[ds1] web01/web01.vmxf");
  EXPECT_EQ(handler.NvramPath(), "[ds1] web01/web01.nvram");
  EXPECT_EQ(DiskTexts(handler),
            std::vector<std::string>{"[ds1] web01/web01-000001.vmdk|[ds1] web01/web01.vmdk|52 aa/7|2000|1024"});
  EXPECT_EQ(handler.Sha1Fingerprint(), "AB:CD");
  EXPECT_EQ(handler.State(), KpawnVmwareSnap::kCertificates);
}

TEST(KpawnVmwareSnap, ReportGrammar) {
  struct Case {
    const char* what;
    Lines lines;
    std::string uuid;
    std::string host;
    std::vector<std::string> disks;
    std::string fingerprint;
  } cases[] = {
      {"a key without a value leaves the field", {"O:VM:", "O:  Uuid=u1", "O:  Uuid="}, "u1", "", {}, ""},
      {"keys of another section are ignored", {"O:Echo:", "O:  Uuid=u1", "O:VM:", "O:  Vcenter host=h"}, "", "", {}, ""},
      {"a second VM section overwrites key by key", {"O:VM:", "O:  Uuid=u1", "O:VM:", "O:  Name=n"}, "u1", "", {}, ""},
      {"an empty line closes the section", {"O:VM:", "O:", "O:  Uuid=u1"}, "", "", {}, ""},
      {"an unknown header closes the section", {"O:Echo:", "O:Summary:", "O:  Vcenter host=h"}, "", "", {}, ""},
      {"a TAB is no indentation", {"O:VM:", "O:\t  Uuid=u1", "O:  Uuid=u2"}, "", "", {}, ""},
      {"the key is case-sensitive", {"O:VM:", "O:  uuid=u1"}, "", "", {}, ""},
      {"a disk header without lines makes no disk", {"O:Disk:", "O:VM:", "O:  Uuid=u1"}, "u1", "", {}, ""},
      {"an unknown key makes an empty disk", {"O:Disk:", "O:  size=1"}, "", "", {"||||"}, ""},
      {"three disks, each from its own section",
       {"O:Disk:", "O:  path=a", "O:Disk:", "O:  device key=2", "O:Disk:", "O:  path=c", "O:  capacity bytes=3"},
       "",
       "",
       {"a||||", "|||2|", "c||||3"},
       ""},
      {"null parent and change id are not taken",
       {"O:Disk:", "O:  parent=null", "O:  change id=null", "O:Disk:", "O:  parent=nullx", "O:  change id=null ",
        "O:  device key=k"},
       "",
       "",
       {"||||", "|nullx|null |k|"},
       ""},
      {"a later key line wins", {"O:Disk:", "O:  path=a", "O:  path=b"}, "", "", {"b||||"}, ""},
      {"the last fingerprint wins",
       {"O:Certificate fingerprints", "O:  SHA1 fingerprint=A", "O:Cert alias x", "O:  SHA1 fingerprint=B",
        "O:Certificate fingerprints", "O:  SHA1 fingerprint=C"},
       "",
       "",
       {},
       "C"},
      {"a Cert alias outside the certificates closes the section",
       {"O:VM:", "O:Cert alias x", "O:  Uuid=u1", "O:  SHA1 fingerprint=A"},
       "",
       "",
       {},
       ""},
      {"standard error keeps the section open",
       {"O:Echo:", "E:Warning: x", "E:boom", "O:  Vcenter host=h"},
       "",
       "h",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KpawnVmwareSnap handler;
    Read(handler, c.lines);
    EXPECT_EQ(handler.Uuid(), c.uuid);
    EXPECT_EQ(handler.VcenterHost(), c.host);
    EXPECT_EQ(DiskTexts(handler), c.disks);
    EXPECT_EQ(handler.Sha1Fingerprint(), c.fingerprint);
  }
}

TEST(KpawnVmwareSnap, StandardErrorLinesAreNotices) {
  testsupport::SetDebugLevels("VMwareSnapHandler", true);
  testsupport::EventCapture events;
  KpawnVmwareSnap handler;
  Read(handler, {"E:Warning: x", "E:Warning:x", "E:failed https://u:Secret1@vc/sdk", "O:VM:"});
  const auto fired = events.Take();
  std::vector<std::string> notices;
  for (const testsupport::Fired& event : testsupport::EventCapture::Notices(fired))
    notices.push_back(std::to_string(event.code) + " " + event.fields.at(0));
  EXPECT_EQ(notices, (std::vector<std::string>{"254001 x", "253001 Warning:x", "253001 failed https://u:XXX@vc/sdk"}));
  // Only standard output is logged line by line.
  EXPECT_EQ(testsupport::EventCapture::DebugLines(fired), std::vector<std::string>{"VMwareSnap stdout (VM:)"});
  testsupport::SetDebugLevels("VMwareSnapHandler", false);
}

TEST(KpawnVmwareSnap, ACloneCopiesTheDisksAndActivationClearsThem) {
  KpawnVmwareSnap handler;
  Read(handler, {"O:VM:", "O:  Uuid=u1", "O:Disk:", "O:  path=a"});
  std::unique_ptr<KpawnHandlerBase> clone = handler.clone();
  auto& copy = dynamic_cast<KpawnVmwareSnap&>(*clone);
  handler.Activated();
  EXPECT_TRUE(handler.Disks().empty());
  EXPECT_EQ(handler.Uuid(), "");
  EXPECT_EQ(DiskTexts(copy), std::vector<std::string>{"a||||"});
  EXPECT_EQ(copy.Uuid(), "u1");
  EXPECT_EQ(copy.State(), KpawnVmwareSnap::kDisk);
}

TEST(KpawnVmwareSnap, RawSourcePaths) {
  struct Case {
    std::string host, path;
    bool strip;
    std::string directory, file;
  } cases[] = {
      {"vcsrv", "[ds1] web01/web01-000001.vmdk", true, "vcsrv/web01", "ds1/web01.vmdk"},
      {"vcsrv", "[ds1] web01/web01.vmdk", false, "vcsrv/web01", "ds1/web01.vmdk"},
      {"vcsrv", "[ds1] web01/web01-000001.vmdk", false, "vcsrv/web01", "ds1/web01-000001.vmdk"},
      {"vcsrv", "[ds1] web01/disks/web01_1-000002.vmdk", true, "vcsrv/web01", "ds1/disks/web01_1.vmdk"},
      {"vcsrv", "[ds1] web01/web01-flat.vmdk", true, "vcsrv/web01", "ds1/web01-flat.vmdk"},
      {"vcsrv", "[ds1] top.vmdk", true, "vcsrv", "ds1/top.vmdk"},
      {"vcsrv", "[ds1] web01/", true, "vcsrv", "ds1/web01/"},
      {"vcsrv", "web01/web01.vmdk", false, "vcsrv", ""},
      {"", "[ds1] web01/web01.vmdk", false, "web01", "ds1/web01.vmdk"},
      {"vcsrv", "[ds 2]   //a b/c-12.d.vmdk", true, "vcsrv/a b", "ds 2/c-12.d.vmdk"},
      {"vcsrv", "[ds1] w/-000001.vmdk", true, "vcsrv/w", "ds1/-000001.vmdk"},
      {"vcsrv", "[ds1] w/a-.vmdk", true, "vcsrv/w", "ds1/a.vmdk"},
      {"vcsrv", "[ds1] w/a-1x.vmdk", true, "vcsrv/w", "ds1/a-1x.vmdk"},
      {"vcsrv", "[ds1] w/a-0001", true, "vcsrv/w", "ds1/a-0001"},
      {"vcsrv", "[ds1 web01/web01.vmdk", false, "vcsrv", ""},
  };
  KpawnVmwareSnap handler;
  for (const Case& c : cases) {
    std::string directory, file;
    handler.BuildRawSourcePath(c.host, c.path, c.strip, directory, file);
    EXPECT_EQ(directory + "|" + file, c.directory + "|" + c.file) << c.host << " " << c.path << " " << c.strip;
  }
}

TEST(KpawnVmwareSnap, ExtractedSourcePaths) {
  const std::vector<std::vector<std::string>> cases = {
      {"[ds1] web01/web01.vmx", "web01/web01.vmx", "web01.vmx"},
      {"[ds1] web01.vmx", "web01.vmx", "web01.vmx"},
      {"[ds 2] a b/c d.vmx", "a b/c d.vmx", "c d.vmx"},
      {"web01/web01.vmx", "", ""},
      {"[ds1]  //a/b", "a/b", "b"},
      {"[ds1] web01/..", "web01/..", ".."},
      {"[ds1] web01/", "web01/", ""},
  };
  KpawnVmwareSnap handler;
  for (const auto& c : cases) {
    std::string relative, name;
    handler.ExtractSourcePath(c[0], relative, name);
    EXPECT_EQ(relative + "|" + name, c[1] + "|" + c[2]) << c[0];
  }
}

TEST(KpawnVmwareSnap, ImageNamesAndVcenterAddresses) {
  KpawnVmwareSnap handler;
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{
           {"a/web01.vmdk", "a/web01.img"}, {"x.VMDK", "x.VMDK"}, {"x.vmdk.bak", "x.vmdk.bak"}, {".vmdk", ".img"},
           {"vmdk", "vmdk"}}) {
    std::string path = c.first;
    handler.MungeVmdkExtension(path);
    EXPECT_EQ(path, c.second) << c.first;
  }
  std::string path = "web01/web01.vmx";
  handler.ConvertVcenterPath(path, "dc east", "ds1");
  EXPECT_EQ(path, "folder/web01/web01.vmx?dcPath=dc%20east&dsName=ds1");
  path = "a&b/c?d=e.vmx";
  handler.ConvertVcenterPath(path, "", "");
  EXPECT_EQ(path, "folder/a%26b/c%3fd%3de.vmx?dcPath=&dsName=");
}

TEST(KpawnVmwareSnap, DiskQueries) {
  struct Case {
    std::string moref, fingerprint, path, query;
  } cases[] = {
      {"vm-42", "", "[ds1] web01/web01-000001.vmdk", "?vm=moref=vm-42&diskPath=%5bds1%5d%20web01/web01-000001.vmdk"},
      {"vm-42", "AB:CD", "[ds1] a.vmdk", "?vm=moref=vm-42&thumb=AB:CD&diskPath=%5bds1%5d%20a.vmdk"},
      {"", "", "[ds1] a.vmdk", "?diskPath=%5bds1%5d%20a.vmdk"},
      {"", "AB", "", "?thumb=AB"},
      {"", "", "", ""},
      // values that would add or change items are left out
      {"vm-7&diskPath=x", "AB:CD", "p", "?thumb=AB:CD&diskPath=p"},
      {"vm-7", "A B", "p", "?vm=moref=vm-7&diskPath=p"},
  };
  for (const Case& c : cases) {
    KpawnVmwareSnap handler;
    Read(handler, {"O:VM:", "O:  MORef=" + c.moref, "O:Certificate fingerprints", "O:  SHA1 fingerprint=" + c.fingerprint});
    std::string query = "stale";
    handler.BuildZadazavVmdkPath(c.path, query);
    EXPECT_EQ(query, c.query) << c.moref << " " << c.fingerprint << " " << c.path;
  }
}

TEST(KpawnVmwareSnap, FoldersNamedAfterTheUuid) {
  struct Case {
    const char* what;
    std::string uuid, name, directory, renamed;
    bool recorded;
  } cases[] = {
      {"renamed", "vm-uuid-1", "web 01", "vcsrv/web01", "vcsrv/vm-uuid-1", true},
      {"only the last component", "u", "n", "a/b/c", "a/b/u", true},
      {"no name", "u", "", "vcsrv/web01", "vcsrv/web01", false},
      {"no uuid", "", "n", "vcsrv/web01", "vcsrv/web01", false},
      {"no folder", "u", "n", "web01", "web01", false},
      {"a slash only first", "u", "n", "/web01", "/web01", false},
      {"a uuid that leaves its folder", "..", "n", "vcsrv/web01", "vcsrv/web01", false},
      {"a uuid with a separator", "a/b", "n", "vcsrv/web01", "vcsrv/web01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KpawnVmwareSnap handler;
    Read(handler, {"O:VM:", "O:  Uuid=" + c.uuid, "O:  Name=" + c.name});
    KpawnVmwareSnap::DisplayNames names;
    std::string directory = c.directory;
    handler.SubstituteUuidForName(directory, names);
    EXPECT_EQ(directory, c.renamed);
    EXPECT_EQ(names.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(names[c.renamed], c.name);
    }
  }
  // An entry already there is kept.
  KpawnVmwareSnap handler;
  Read(handler, {"O:VM:", "O:  Uuid=u", "O:  Name=new"});
  KpawnVmwareSnap::DisplayNames names = {{"h/u", "old"}};
  std::string directory = "h/x";
  handler.SubstituteUuidForName(directory, names);
  EXPECT_EQ(names, (KpawnVmwareSnap::DisplayNames{{"h/u", "old"}}));
}

}  // namespace
