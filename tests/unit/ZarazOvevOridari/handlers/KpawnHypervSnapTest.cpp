// The Hyper-V snapshot handler's report protocol: the blocks and their
// attribute lines (disk mode, machine, disks with their paths, physical
// drives and drive paths), the parse states, copies of the prototype, and
// standard-error lines as notices 262001 and 263001.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/handlers/KpawnHypervSnap.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

// A disk as "paths | physical drive | drive path", the path printed last
// first, "," between.
std::string Describe(const KpawnHypervSnap::DiskDescription& disk) {
  std::string text;
  for (auto path = disk.mPaths.rbegin(); path != disk.mPaths.rend(); ++path) text += (text.empty() ? "" : ",") + *path;
  return text + " | " + disk.mPhysicalDrive + " | " + disk.mDrivePath;
}

Lines Disks(const KpawnHypervSnap& handler) {
  Lines disks;
  for (const auto& disk : handler.Disks()) disks.push_back(Describe(disk));
  return disks;
}

// Feeds standard-output lines without quiescing (no overrides are made).
void Parse(KpawnHypervSnap& handler, const Lines& lines) {
  Lines out;
  for (const std::string& line : lines) out.push_back("O:" + line);
  handlertest::Feed(handler, out, false);
}

TEST(KpawnHypervSnap, Disks) {
  struct Case {
    const char* what;
    Lines lines;
    Lines disks;
  } cases[] = {
      {"a path and two continuations", {"Disk:", "  path=C:\\a.vhdx", "     C:\\b.avhdx", "     C:\\c.avhdx"},
       {"C:\\c.avhdx,C:\\b.avhdx,C:\\a.vhdx |  | "}},
      {"a second path line starts over", {"Disk:", "  path=one", "    two", "  path=three"}, {"three |  | "}},
      {"two blanks end the continuation, later deep lines are ignored",
       {"Disk:", "  path=one", "  other=x", "     two"}, {"one |  | "}},
      {"blanks only end the continuation", {"Disk:", "  path=one", "      ", "     two"}, {"one |  | "}},
      {"drivepath after a path line is a further path", {"Disk:", "  path=one", "    drivepath=F:\\"},
       {"drivepath=F:\\,one |  | "}},
      {"drivepath after a volume line", {"Disk:", "  path=one", "  volume=", "    drivepath=F:\\"},
       {"one |  | F:\\"}},
      {"drive numbers", {"Disk:", "  drivenumber=3", "Disk:", "  drivenumber="},
       {" | \\\\.\\PhysicalDrive3 | ", " | \\\\.\\PhysicalDrive | "}},
      {"a header without attribute lines adds nothing", {"Disk:", "Disk:", "  path=p", "Disk:", "VM:"},
       {"p |  | "}},
      {"an empty path value is no path line", {"Disk:", "  path=", "     deep"}, {" |  | "}},
      {"a tab is no blank", {"Disk:", "  path=p", "\t   deep"}, {"p |  | "}},
      {"a disk block closed by an unindented line", {"Disk:", "note", "  path=p"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KpawnHypervSnap handler;
    Parse(handler, c.lines);
    EXPECT_EQ(Disks(handler), c.disks);
  }
}

TEST(KpawnHypervSnap, MachineAndMode) {
  struct Case {
    const char* what;
    Lines lines;
    std::string machine;  // "uuid|name|configfile|volume mode"
  } cases[] = {
      {"the machine block", {"VM: vm1", "  uuid=U1", "  name=vm one", "  configfile=/v/vm1.xml"},
       "U1|vm one|/v/vm1.xml|1"},
      {"empty values change nothing", {"VM:", "  uuid=U1", "  uuid=", "  name="}, "U1|||1"},
      {"snapshot uuids are not the machine's", {"VM:", "  uuid=U1", "Snapshot:", "  uuid=S1", "  name=snap"},
       "U1|||1"},
      {"snapshot-tree mode", {"Echo:", "  diskmode=snapshottree"}, "|||0"},
      {"a trailing blank keeps volume mode", {"Echo:", "  diskmode=snapshottree "}, "|||1"},
      {"outside the echo block", {"VM:", "  diskmode=snapshottree"}, "|||1"},
      {"a blank before the header opens no block", {" VM:", "  uuid=U1"}, "|||1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KpawnHypervSnap handler;
    Parse(handler, c.lines);
    EXPECT_EQ(handler.VmUuid() + "|" + handler.VmName() + "|" + handler.VmConfigFile() + "|" +
                  (handler.VolumeMode() ? "1" : "0"),
              c.machine);
  }
}

TEST(KpawnHypervSnap, ParseStates) {
  const std::vector<std::pair<std::string, int>> steps = {
      {"Echo:", KpawnHypervSnap::kEcho},          {"VM:", KpawnHypervSnap::kVm},
      {"Snapshot:", KpawnHypervSnap::kSnapshot},  {"Disk:", KpawnHypervSnap::kDiskOpened},
      {"  path=p", KpawnHypervSnap::kDiskPaths},  {"   q", KpawnHypervSnap::kDiskPaths},
      {"  x", KpawnHypervSnap::kDisk},            {"  volume=", KpawnHypervSnap::kDiskVolume},
      {"  drivenumber=1", KpawnHypervSnap::kDisk}, {"outside", KpawnHypervSnap::kOutside},
  };
  KpawnHypervSnap handler;
  handler.Activated();
  for (const auto& step : steps) {
    handler.HandleLineData(false, step.first);
    EXPECT_EQ(handler.State(), step.second) << step.first;
  }
}

TEST(KpawnHypervSnap, AClonedCopyHasItsOwnDisks) {
  KpawnHypervSnap handler;
  Parse(handler, {"Echo:", "  diskmode=snapshottree", "VM:", "  uuid=U", "Disk:", "  path=p"});
  std::unique_ptr<KpawnHandlerBase> copy = handler.clone();
  handler.Clear();
  const auto& clone = static_cast<KpawnHypervSnap&>(*copy);
  EXPECT_EQ(Disks(clone), Lines{"p |  | "});
  EXPECT_EQ(clone.VmUuid(), "U");
  EXPECT_FALSE(clone.VolumeMode());
  EXPECT_TRUE(handler.Disks().empty());
}

TEST(KpawnHypervSnap, StandardErrorLinesAreNotices) {
  struct Case {
    std::string line;
    long long code;
    std::string field;
  } cases[] = {
      {"Warning: x", 263001, "x"},
      {"Warning: ", 263001, ""},
      {"warning: x", 262001, "warning: x"},
      {"Warning:x", 262001, "Warning:x"},
      {"bad", 262001, "bad"},
      {"VM:", 262001, "VM:"},
      {"net use \\\\srv\\s /user:u https://u:pw@h/x", 262001, "net use \\\\srv\\s /user:u https://u:XXX@h/x"},
  };
  testsupport::SetDebugLevels("HypervSnapHandler", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testsupport::EventCapture events;
    KpawnHypervSnap handler;
    handler.Activated();
    handler.HandleLineData(true, c.line);
    const std::vector<testsupport::Fired> fired = events.Take();
    ASSERT_EQ(fired.size(), 1u);  // no debug line either
    EXPECT_EQ(fired[0].code, c.code);
    EXPECT_EQ(fired[0].fields, Lines{c.field});
    EXPECT_EQ(fired[0].Value(KEvent::kEngineeringOnly), "false");
    EXPECT_EQ(handler.State(), KpawnHypervSnap::kOutside);
  }
}

}  // namespace
