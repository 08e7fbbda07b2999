// Engine utilities from the shell, for comparison with real tools: the CRC-32
// of a file's bytes, temporary names, and the certificates of a CA file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <string>

#include "TestTool.h"
#include "zadazav/utils/KZadAzavUtils.h"
#include "zadazav/webdav/KWebDavOpSysInfo.h"

namespace {
const char kUsage[] =
    "utils crc32 FILE | utils random-name NAME | utils replacement-name NAME | utils ca-certs FILE";
}  // namespace

TESTTOOL_COMMAND(utils, kUsage) {
  if (args.size() != 2) return testtool::Usage(kUsage);
  if (args[0] == "crc32") {
    std::ifstream in(args[1], std::ios::binary);
    if (!in) return 1;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%u\n", KZadAzavUtils::_Crc32(bytes));
    return 0;
  }
  if (args[0] == "random-name") {
    std::printf("%s\n", KZadAzavUtils::GetRandomName(args[1]).c_str());
    return 0;
  }
  if (args[0] == "replacement-name") {
    std::printf("%s\n", KZadAzavUtils::GetReplacementName(args[1]).c_str());
    return 0;
  }
  if (args[0] == "ca-certs") {
    // One certificate a line; the count (or -1) last.
    std::list<std::string> certificates;
    const int count = KWebDavOpSysInfo::_ReadCACertificates(args[1], certificates);
    for (const std::string& certificate : certificates) std::printf("%s\n", certificate.c_str());
    std::printf("count=%d\n", count);
    return 0;
  }
  return testtool::Usage(kUsage);
}
