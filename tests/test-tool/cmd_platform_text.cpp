// Text, number and time helpers.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "TestTool.h"
#include "platform/text/KTextUtilities.h"

// Prints "OFFSET,DAYLIGHT" as the system-information message carries it.
TESTTOOL_COMMAND(timezone, "timezone") {
  std::string offset;
  bool daylight = false;
  KUtilities::GetTimeZoneOffset(offset, daylight);
  std::printf("%s,%d\n", offset.c_str(), daylight ? 1 : 0);
  return 0;
}

// Prints the local time of SECONDS (or now) in the log time form.
TESTTOOL_COMMAND(localtime, "localtime [SECONDS]") {
  std::ostringstream out;
  if (args.empty())
    KUtilities::_GetLocalTimeStr(out);
  else
    KUtilities::_GetLocalTimeStr(static_cast<time_t>(std::atoll(args[0].c_str())), out);
  std::printf("%s\n", out.str().c_str());
  return 0;
}

TESTTOOL_COMMAND(osinfo, "osinfo") {
  std::string full, family, product, version, machine;
  KUtilities::GetOSInfo(full, family, product, version, machine);
  std::printf("family=%s\nproduct=%s\nversion=%s\nmachine=%s\n", family.c_str(), product.c_str(),
              version.c_str(), machine.c_str());
  return 0;
}

TESTTOOL_COMMAND(bytes, "bytes COUNT|TEXT  (number -> text, text with unit -> number)") {
  if (args.size() != 1) return testtool::Usage("bytes COUNT|TEXT");
  const std::string& a = args[0];
  bool plainNumber = !a.empty() && a.find_first_not_of("-0123456789") == std::string::npos;
  if (plainNumber)
    std::printf("%s\n", KUtilities::BytesToKString(KUtilities::KStringToLL(a)).c_str());
  else
    std::printf("%lld\n", KUtilities::KStringToBytes(a));
  return 0;
}

TESTTOOL_COMMAND(base64, "base64 TEXT") {
  if (args.size() != 1) return testtool::Usage("base64 TEXT");
  std::string out;
  KUtilities::Base64_Encode(args[0], out);
  std::printf("%s\n", out.c_str());
  return 0;
}
