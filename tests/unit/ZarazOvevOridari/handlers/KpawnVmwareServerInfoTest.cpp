// The VMware server listing handler: the three sections of the tool's
// standard output, the batches of "vmw_sinfo_delivery" (a command once an
// 11th machine or a 10th datastore name is held, the newest machine kept
// back; "apiversion" once; the rest with "vspherehost" and "complete" at
// quiesce, also after an empty run), the marked machine's "sys" keys, the
// configured vSphere host, and standard error that only reaches the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareServerInfo.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

// "O:" lines of a listing: the API version, machines m0.. with every
// attribute, datastores s0...
Lines Listing(int machines, int stores) {
  Lines lines = {"O:Server Properties:", "O:  API version=7.0", "O:Virtual Machines:"};
  for (int i = 0; i < machines; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& line : Lines{"uuid=u" + n, "  name=vm" + n, "  config.firmware=efi", "  centername=dc",
                                    "  hostname=esx" + n, "  poolname=pool", "  storename=ds" + n})
      lines.push_back("O:" + line);
  }
  lines.push_back("O:Datastores:");
  for (int i = 0; i < stores; ++i) lines.push_back("O:  name=s" + std::to_string(i));
  return lines;
}

// The machine keys of machine `n` at index `index`.
std::string Machine(int index, int n) {
  const std::string i = std::to_string(index), m = std::to_string(n);
  return " vmcent" + i + "=dc vmfirm" + i + "=efi vmhost" + i + "=esx" + m + " vmname" + i + "=vm" + m + " vmpool" +
         i + "=pool vmstor" + i + "=ds" + m + " vmuuid" + i + "=u" + m;
}

// One command holding machines first.. at indices 0.., the keys `before`
// and `after` sorting before and after the machines' keys.
std::string Command(int first, int count, const std::string& before, const std::string& after) {
  std::string line = "vmw_sinfo_delivery" + before;
  // Keys sort by name first, then by index: grouped per key name.
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back(Machine(i, first + i));
  for (const char* name : {"vmcent", "vmfirm", "vmhost", "vmname", "vmpool", "vmstor", "vmuuid"}) {
    for (const std::string& machine : keys) {
      size_t at = machine.find(std::string(" ") + name);
      line += machine.substr(at, machine.find(' ', at + 1) - at);
    }
  }
  return line + after;
}

TEST(KpawnVmwareServerInfo, TwentyFiveMachinesGoInThreeBatches) {
  handlertest::CommandRecorder commands({KpawnVmwareServerInfo::kDeliveryCommand});
  KpawnVmwareServerInfo handler;
  const Lines lines = Listing(25, 3);
  handler.Activated();
  std::vector<size_t> sentAfter;  // the machine count at which each command left
  int machines = 0;
  for (const std::string& line : lines) {
    if (line.compare(0, 7, "O:uuid=") == 0) ++machines;
    handler.HandleLineData(false, line.substr(2));
    for (size_t n = commands.Take().size(); n > 0; --n) sentAfter.push_back(machines);
  }
  EXPECT_EQ(sentAfter, (std::vector<size_t>{11, 21}));
  handlertest::Feed(handler, lines);
  const Lines sent = commands.Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], Command(0, 10, " apiversion=7.0", ""));
  EXPECT_EQ(sent[1], Command(10, 10, "", ""));
  EXPECT_EQ(sent[2], Command(20, 5, " complete= storename0=s0 storename1=s1 storename2=s2", " vspherehost="));
}

TEST(KpawnVmwareServerInfo, AnEmptyRunSendsOneCommandWithHostAndComplete) {
  handlertest::CommandRecorder commands({KpawnVmwareServerInfo::kDeliveryCommand});
  KpawnVmwareServerInfo handler;
  handlertest::Feed(handler, {});
  EXPECT_EQ(commands.Take(), Lines{"vmw_sinfo_delivery complete= vspherehost="});
}

TEST(KpawnVmwareServerInfo, TheConfiguredHostOfTheFirstCredentialsNode) {
  KNode* first = new KNode("a");
  first->mType = "VMwareCredentials";
  first->mScalarValues.emplace("hostname", "vc.example");
  KNode* second = new KNode("b");
  second->mType = "VMwareCredentials";
  second->mScalarValues.emplace("hostname", "other.example");
  KConfigManager::_AddNodes({{"VMwareCredentials", first}, {"VMwareCredentials", second}});
  handlertest::CommandRecorder commands({KpawnVmwareServerInfo::kDeliveryCommand});
  KpawnVmwareServerInfo handler;
  handlertest::Feed(handler, {});
  KConfigManager::_ResetNodes("VMwareCredentials");
  EXPECT_EQ(commands.Take(), Lines{"vmw_sinfo_delivery complete= vspherehost=vc.example"});
}

TEST(KpawnVmwareServerInfo, LineProtocol) {
  struct Case {
    const char* what;
    Lines lines;
    std::string sent;  // the one command, "complete" and "vspherehost" left out
  } cases[] = {
      {"an indented uuid starts no machine", {"O:Virtual Machines:", "O:  uuid=x", "O:  name=n"}, ""},
      {"attributes before any machine are ignored",
       {"O:Virtual Machines:", "O:  name=n", "O:uuid=u", "O:  hostname=h"},
       " vmcent0= vmfirm0= vmhost0=h vmname0= vmpool0= vmstor0= vmuuid0=u"},
      {"uuid= without a value starts no machine", {"O:Virtual Machines:", "O:uuid=", "O:  name=n"}, ""},
      {"a later value replaces an earlier one",
       {"O:Virtual Machines:", "O:uuid=u", "O:  name=a", "O:  name=b", "O:  name="},
       " vmcent0= vmfirm0= vmhost0= vmname0=b vmpool0= vmstor0= vmuuid0=u"},
      {"the marked machine with empty datacenter",
       {"O:Virtual Machines:", "O:uuid=u", "O:  hostname=h", "O:  storename=d", "O:  recognize=self"},
       " syshost=h sysstor=d sysuuid=u vmcent0= vmfirm0= vmhost0=h vmname0= vmpool0= vmstor0=d vmuuid0=u"},
      {"recognize=self followed by more marks nothing",
       {"O:Virtual Machines:", "O:uuid=u", "O:  recognize=selfish"},
       " vmcent0= vmfirm0= vmhost0= vmname0= vmpool0= vmstor0= vmuuid0=u"},
      {"name= in the server section or before any header is ignored",
       {"O:  name=x", "O:Server Properties:", "O:  name=y", "O:Datastores:", "O:  name=z"}, " storename0=z"},
      {"API version outside its section is ignored", {"O:Virtual Machines:", "O:  API version=1"}, ""},
      {"Datastores: switches from the machine section at once",
       {"O:Virtual Machines:", "O:uuid=u", "O:Datastores: (2)", "O:  name=s"},
       " storename0=s vmcent0= vmfirm0= vmhost0= vmname0= vmpool0= vmstor0= vmuuid0=u"},
      {"standard error changes nothing",
       {"E:Virtual Machines:", "E:uuid=u", "O:Server Properties:", "E:  API version=9"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handlertest::CommandRecorder commands({KpawnVmwareServerInfo::kDeliveryCommand});
    KpawnVmwareServerInfo handler;
    handlertest::Feed(handler, c.lines);
    EXPECT_EQ(commands.Take(), Lines{"vmw_sinfo_delivery complete=" + c.sent + " vspherehost="});
  }
}

TEST(KpawnVmwareServerInfo, ATenthDatastoreNameSendsABatch) {
  handlertest::CommandRecorder commands({KpawnVmwareServerInfo::kDeliveryCommand});
  KpawnVmwareServerInfo handler;
  Lines lines = {"O:Virtual Machines:", "O:uuid=u", "O:Datastores:"};
  for (int i = 0; i < 10; ++i) lines.push_back("O:  name=s" + std::to_string(i));
  handlertest::Feed(handler, lines, false);
  const Lines sent = commands.Take();
  ASSERT_EQ(sent.size(), 1u);
  // The machine is the newest: it stays for later.
  EXPECT_EQ(sent[0].find("vmuuid"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("storename9=s9"), std::string::npos) << sent[0];
  handler.Quiesced();
  EXPECT_EQ(commands.Take(), Lines{"vmw_sinfo_delivery complete= vmcent0= vmfirm0= vmhost0= vmname0= vmpool0= "
                                   "vmstor0= vmuuid0=u vspherehost="});
}

TEST(KpawnVmwareServerInfo, EveryLineIsADebugLine) {
  testsupport::SetDebugLevels("VMwareServerInfoHandler", true);
  testsupport::EventCapture events;
  handlertest::CommandRecorder commands({KpawnVmwareServerInfo::kDeliveryCommand});
  KpawnVmwareServerInfo handler;
  handlertest::Feed(handler, {"O:Server Properties:", "E:login https://root:pw@vc/sdk"});
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            (Lines{"VMwareServerInfo stdout (Server Properties:)", "VMwareServerInfo stderr (login https://vc/sdk)"}));
}

}  // namespace
