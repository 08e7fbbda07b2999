// Digests: file SHA-1, text MD5 (hex and Base64).
#include <cstdio>

#include "TestTool.h"
#include "platform/crypto/KHashes.h"

TESTTOOL_COMMAND(sha1, "sha1 FILE") {
  if (args.size() != 1) return testtool::Usage("sha1 FILE");
  std::string digest;
  if (!KUtilities::HashFile(args[0], digest)) return 1;
  std::printf("%s\n", digest.c_str());
  return 0;
}

TESTTOOL_COMMAND(md5, "md5 TEXT") {
  if (args.size() != 1) return testtool::Usage("md5 TEXT");
  std::string digest;
  KUtilities::ToMD5(args[0], digest);
  std::printf("%s\n", digest.c_str());
  return 0;
}

TESTTOOL_COMMAND(hashstring, "hashstring TEXT") {
  if (args.size() != 1) return testtool::Usage("hashstring TEXT");
  std::string digest;
  KUtilities::HashString(args[0], digest);
  std::printf("%s\n", digest.c_str());
  return 0;
}
