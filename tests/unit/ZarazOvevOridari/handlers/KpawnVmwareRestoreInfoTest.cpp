// The VMware restore preparation handler: the disk path built from the
// configuration path and the echoed target, the ".img" to ".vmdk" rename,
// the query for the restore task, the one "slave" override at quiesce (none
// without a configuration path), the sections of the tool's output, and
// references or fingerprints that would change the query left out of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarazOvevOridari/handlers/KpawnVmwareRestoreInfo.h"
#include "support/EventCapture.h"
#include "support/OverrideJob.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

TEST(KpawnVmwareRestoreInfo, DiskPath) {
  struct Case {
    std::string config, datastore, file, path;
  } cases[] = {
      {"[ds1] vm1/vm1.vmx", "ds2", "vm1_1.img", "[ds2] vm1/vm1_1.img"},
      {"[ds1] a/b/vm1.vmx", "ds2", "d.vmdk", "[ds2] a/b/d.vmdk"},
      {"vm1/vm1.vmx", "ds2", "d.img", "vm1/d.img"},  // no "[": the datastore goes with the old file name
      {"[ds1] vm1.vmx", "ds2", "d.img", "d.img"},    // no "/": the file name alone
      {"[ds1 vm1/vm1.vmx", "ds2", "d.img", "d.img"},  // no "]": replaced to the end, no "/" is left
      {"[] x/y", "", "f", "[] x/f"},
  };
  KpawnVmwareRestoreInfo handler;
  for (const Case& c : cases) {
    std::string path;
    handler.BuildNewSourcePath(c.config, c.datastore, c.file, path);
    EXPECT_EQ(path, c.path) << c.config;
  }
}

TEST(KpawnVmwareRestoreInfo, VmdkExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vm1_1.img", "vm1_1.vmdk"}, {"disk.vmdk", "disk.vmdk"}, {"disk", "disk"},
      {"img", "img"},              {".img", ".vmdk"},          {"disk.IMG", "disk.IMG"},
  };
  KpawnVmwareRestoreInfo handler;
  for (const auto& c : cases) {
    std::string name = c.first;
    handler.MungeVmdkExtension(name);
    EXPECT_EQ(name, c.second) << c.first;
  }
}

// The tool's output for a restore of `moref`/`fingerprint` into [ds2] vm1_1.img.
Lines Output(const std::string& moref, const std::string& fingerprint) {
  return {"O:Virtual Machine vm1",
          "O:  Uuid=4211",
          "O:  Name=vm1",
          "O:  MORef=" + moref,
          "O:Configuration:",
          "O:  Config path=[ds1] vm1/vm1.vmx",
          "O:Echo:",
          "O:  storename=ds2",
          "O:  filename=vm1_1.img",
          "O:Certificate fingerprints",
          "O:Cert alias: vc",
          "O:  SHA1 fingerprint=" + fingerprint,
          "O:done"};
}

// One run of a handler for the preparation task of the running job: the
// overrides the job received.
Lines Overrides(const Lines& lines) {
  testsupport::OverrideJob job(handlertest::kJobHash);
  EXPECT_TRUE(job.Started());
  KpawnVmwareRestoreInfo handler;
  handler.HashIds(handlertest::kJobHash, "prep");
  handlertest::Feed(handler, lines);
  return job.Take();
}

TEST(KpawnVmwareRestoreInfo, QuiesceHandsTheSlaveOverrideToTheScheduler) {
  struct Case {
    const char* what;
    Lines lines;
    Lines overrides;
  } cases[] = {
      {"reference and fingerprint", Output("vm-7", "AB:CD"),
       {"- slave=?vm=moref=vm-7&thumb=AB:CD&diskPath=%5bds2%5d%20vm1/vm1_1.vmdk flag=4 value=2 quote=1"}},
      {"neither", Output("", ""), {"- slave=?diskPath=%5bds2%5d%20vm1/vm1_1.vmdk flag=4 value=2 quote=1"}},
      {"a reference that would add a query item", Output("vm-7&diskPath=x", "AB:CD"),
       {"- slave=?thumb=AB:CD&diskPath=%5bds2%5d%20vm1/vm1_1.vmdk flag=4 value=2 quote=1"}},
      {"a fingerprint with a blank", Output("vm-7", "AB CD"),
       {"- slave=?vm=moref=vm-7&diskPath=%5bds2%5d%20vm1/vm1_1.vmdk flag=4 value=2 quote=1"}},
      {"no configuration path", {"O:Virtual Machine vm1", "O:  MORef=vm-7", "O:Configuration:", "O:  Config path="},
       {}},
      {"standard error never counts", {"E:Configuration:", "E:  Config path=[ds1] vm1/vm1.vmx"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Overrides(c.lines), c.overrides);
  }
}

TEST(KpawnVmwareRestoreInfo, Sections) {
  struct Case {
    const char* what;
    Lines lines;
    std::string query;  // "" when no override is expected
  } cases[] = {
      {"last fingerprint wins",
       {"O:Configuration:", "O:  Config path=[a] b/c.vmx", "O:Certificate fingerprints", "O:  SHA1 fingerprint=1",
        "O:Cert alias x", "O:  SHA1 fingerprint=2"},
       "?thumb=2&diskPath=%5b%5d%20b/"},
      {"Cert alias outside the fingerprints closes the section",
       {"O:Configuration:", "O:Cert alias", "O:  Config path=[a] b/c.vmx"}, ""},
      {"an indented line outside any section is ignored",
       {"O:  Config path=[a] b/c.vmx", "O:Configuration:", "O:  Config path=[a] d/c.vmx"}, "?diskPath=%5b%5d%20d/"},
      {"an unindented line closes the section",
       {"O:Configuration:", "O:note", "O:  Config path=[a] b/c.vmx"}, ""},
      {"keys belong to their sections",
       {"O:Virtual Machine x", "O:  Config path=[a] b/c.vmx", "O:  storename=s", "O:Configuration:",
        "O:  MORef=vm-1", "O:  Config path=[a] b/c.vmx"},
       "?diskPath=%5b%5d%20b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Overrides(c.lines), c.query.empty() ? Lines{} : Lines{"- slave=" + c.query + " flag=4 value=2 quote=1"});
  }
}

TEST(KpawnVmwareRestoreInfo, DebugLines) {
  testsupport::SetDebugLevels("VMwareRestInfoHandler", true);
  testsupport::EventCapture events;
  KpawnVmwareRestoreInfo handler;
  handlertest::Feed(handler, {"O:Configuration:", "O:  Config path=[a] b/c.vmx", "E:https://u:p@vc/sdk failed"});
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            (Lines{"VMwareInfo stdout (Configuration:)", "VMwareInfo stdout (  Config path=[a] b/c.vmx)",
                   "VMwareInfo stderr (https://vc/sdk failed)", "Prepare restore to VM file ?diskPath=%5b%5d%20b/"}));
}

}  // namespace
