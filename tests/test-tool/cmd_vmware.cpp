// The VMware snapshot handler's path builders, one per call:
//   vmware path raw HOST DATASTORE-PATH strip|keep   -> DIRECTORY<TAB>FILE
//   vmware path extract DATASTORE-PATH                -> RELATIVE<TAB>NAME
//   vmware path vcenter PATH DATACENTER DATASTORE     -> ADDRESS
//   vmware path vmdk MOREF FINGERPRINT DATASTORE-PATH -> QUERY
// "raw" with "strip" removes a snapshot suffix; "vmdk" reads the reference
// and the fingerprint as a report's "  MORef=" and "  SHA1 fingerprint="
// lines (an empty one is not taken). One line is printed.
// Exit status 0, 2 on a usage error.
#include <cstdio>
#include <string>

#include "TestTool.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"

namespace {

const char kUsage[] =
    "vmware path raw HOST DSPATH strip|keep | extract DSPATH | vcenter PATH DC DS | vmdk MOREF THUMB DSPATH";

void Print(const std::string& first, const std::string* second = nullptr) {
  std::string line = first;
  if (second) line += "\t" + *second;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

TESTTOOL_COMMAND(vmware, kUsage) {
  if (args.size() < 3 || args[0] != "path") return testtool::Usage(kUsage);
  const std::string& builder = args[1];
  KpawnVmwareSnap handler;
  std::string first, second;
  if (builder == "raw" && args.size() == 5 && (args[4] == "strip" || args[4] == "keep")) {
    handler.BuildRawSourcePath(args[2], args[3], args[4] == "strip", first, second);
    Print(first, &second);
  } else if (builder == "extract" && args.size() == 3) {
    handler.ExtractSourcePath(args[2], first, second);
    Print(first, &second);
  } else if (builder == "vcenter" && args.size() == 5) {
    first = args[2];
    handler.ConvertVcenterPath(first, args[3], args[4]);
    Print(first);
  } else if (builder == "vmdk" && args.size() == 5) {
    handler.Activated();
    for (const std::string& line :
         {std::string("VM:"), "  MORef=" + args[2], std::string("Certificate fingerprints"), "  SHA1 fingerprint=" + args[3]})
      handler.HandleLineData(false, line);
    handler.BuildZadazavVmdkPath(args[4], first);
    Print(first);
  } else {
    return testtool::Usage(kUsage);
  }
  return 0;
}
