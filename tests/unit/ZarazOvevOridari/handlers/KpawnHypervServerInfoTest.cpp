// The Hyper-V server listing handler: the two sections and their lines, the
// batches of "hv_sinfo_delivery" (10 at the 11th machine, the rest at
// quiesce in commands of up to 10, the last with "complete"), "osname" in
// the first command after its line, nothing at all for an empty listing,
// copies that start without the host's name, and standard error only logged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZarazOvevOridari/handlers/KpawnHypervServerInfo.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/handlers/HandlerTestSupport.h"

namespace {

using handlertest::Lines;

Lines Listing(int machines) {
  Lines lines = {"O:Server Properties:", "O:  OS Name=Windows Server", "O:Virtual Machines:"};
  for (int i = 0; i < machines; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& line :
         Lines{"uuid=u" + n, "  name=vm" + n, "  generation=2", "  firstdrive=C" + n, "  OSName=Linux"})
      lines.push_back("O:" + line);
  }
  return lines;
}

// The keys of machines first.. at digits 0.. in key order (by name, then digit).
std::string Machines(int first, int count) {
  std::string keys;
  for (const char* name : {"vmdriv", "vmgene", "vmname", "vmosnm", "vmuuid"}) {
    for (int i = 0; i < count; ++i) {
      const std::string d = std::to_string(i), n = std::to_string(first + i);
      const std::string value = std::string(name) == "vmdriv"   ? "C" + n
                                : std::string(name) == "vmgene" ? "2"
                                : std::string(name) == "vmname" ? "vm" + n
                                : std::string(name) == "vmosnm" ? "Linux"
                                                                : "u" + n;
      keys += " " + std::string(name) + d + "=" + value;
    }
  }
  return keys;
}

TEST(KpawnHypervServerInfo, Batches) {
  struct Case {
    int machines;
    std::vector<int> sentAt;  // machine counts at which a command left before quiesce
    Lines commands;
  } cases[] = {
      {10, {}, {"hv_sinfo_delivery complete= osname=Windows Server" + Machines(0, 10)}},
      {11, {11},
       {"hv_sinfo_delivery osname=Windows Server" + Machines(0, 10), "hv_sinfo_delivery complete=" + Machines(10, 1)}},
      {25, {11, 21},
       {"hv_sinfo_delivery osname=Windows Server" + Machines(0, 10), "hv_sinfo_delivery" + Machines(10, 10),
        "hv_sinfo_delivery complete=" + Machines(20, 5)}},
      {0, {}, {"hv_sinfo_delivery complete= osname=Windows Server"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machines);
    handlertest::CommandRecorder recorder({KpawnHypervServerInfo::kDeliveryCommand});
    KpawnHypervServerInfo handler;
    handler.Activated();
    std::vector<int> sentAt;
    int machines = 0;
    for (const std::string& line : Listing(c.machines)) {
      if (line.compare(0, 7, "O:uuid=") == 0) ++machines;
      handler.HandleLineData(false, line.substr(2));
      if (!recorder.Take().empty()) sentAt.push_back(machines);
    }
    EXPECT_EQ(sentAt, c.sentAt);
    handlertest::Feed(handler, Listing(c.machines));
    EXPECT_EQ(recorder.Take(), c.commands);
  }
}

TEST(KpawnHypervServerInfo, LineProtocol) {
  struct Case {
    const char* what;
    Lines lines;
    Lines commands;
  } cases[] = {
      {"an empty listing sends nothing", {"O:nothing here"}, {}},
      {"uuid= in the server section and OS Name= in the machine section change nothing",
       {"O:Server Properties:", "O:uuid=x", "O:Virtual Machines:", "O:  OS Name=w"}, {}},
      {"uuid= without a value: the attributes go to the previous machine",
       {"O:Virtual Machines:", "O:uuid=a", "O:uuid=", "O:  name=n"},
       {"hv_sinfo_delivery complete= vmdriv0= vmgene0= vmname0=n vmosnm0= vmuuid0=a"}},
      {"attributes before the first machine are ignored, empty values too",
       {"O:Virtual Machines:", "O:  name=x", "O:uuid=a", "O:  name=", "O:  OSName=L"},
       {"hv_sinfo_delivery complete= vmdriv0= vmgene0= vmname0= vmosnm0=L vmuuid0=a"}},
      {"a second machine header keeps the machines; a server header switches back",
       {"O:Virtual Machines:", "O:uuid=a", "O:Virtual Machines:", "O:uuid=b", "O:Server Properties:",
        "O:uuid=c", "O:  OS Name=W"},
       {"hv_sinfo_delivery complete= osname=W vmdriv0= vmdriv1= vmgene0= vmgene1= vmname0= vmname1= vmosnm0= "
        "vmosnm1= vmuuid0=a vmuuid1=b"}},
      {"standard error is not parsed", {"E:Virtual Machines:", "E:uuid=a", "O:uuid=b"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handlertest::CommandRecorder recorder({KpawnHypervServerInfo::kDeliveryCommand});
    KpawnHypervServerInfo handler;
    handlertest::Feed(handler, c.lines);
    EXPECT_EQ(recorder.Take(), c.commands);
  }
}

TEST(KpawnHypervServerInfo, ACopyStartsWithoutTheHostName) {
  handlertest::CommandRecorder recorder({KpawnHypervServerInfo::kDeliveryCommand});
  KpawnHypervServerInfo handler;
  handlertest::Feed(handler, {"O:Server Properties:", "O:  OS Name=W"}, false);
  std::unique_ptr<KpawnHandlerBase> copy = handler.clone();
  static_cast<KpawnHypervServerInfo&>(*copy).Quiesced();
  EXPECT_TRUE(recorder.Take().empty());
}

TEST(KpawnHypervServerInfo, EveryLineIsADebugLine) {
  testsupport::SetDebugLevels("HypervServerInfoHandler", true);
  testsupport::EventCapture events;
  handlertest::CommandRecorder recorder({KpawnHypervServerInfo::kDeliveryCommand});
  KpawnHypervServerInfo handler;
  handlertest::Feed(handler, {"O:Virtual Machines:", "E:Get-VM -Credential https://a:b@h/x"});
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            (Lines{"HypervServerInfo stdout (Virtual Machines:)", "HypervServerInfo stderr (Get-VM -Credential https://h/x)"}));
}

}  // namespace
