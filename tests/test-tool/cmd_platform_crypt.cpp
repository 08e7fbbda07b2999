// Password encryption as the daemon and the engine set it up.
#include <cstdio>
#include <exception>

#include "KCommandFramework/config/KPasswordEncryption.h"
#include "TestTool.h"

namespace {

void SetUp(KUtilities::Cryptaliser& crypt, const testtool::Args& args) {
  crypt.SetSaltLength(13, 3);
  crypt.SetHumanKey(args[0], args[1]);
}

}  // namespace

TESTTOOL_COMMAND(encrypt, "encrypt PHRASE1 PHRASE2 SECRET") {
  if (args.size() != 3) return testtool::Usage("encrypt PHRASE1 PHRASE2 SECRET");
  try {
    KUtilities::Cryptaliser crypt(0);
    SetUp(crypt, args);
    std::string text;
    crypt.EncryptString(args[2], text);
    std::printf("%s\n", text.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "encrypt: %s\n", e.what());
    return 1;
  }
}

TESTTOOL_COMMAND(decrypt, "decrypt PHRASE1 PHRASE2 TEXT") {
  if (args.size() != 3) return testtool::Usage("decrypt PHRASE1 PHRASE2 TEXT");
  try {
    KUtilities::Cryptaliser crypt(0);
    SetUp(crypt, args);
    std::string secret;
    if (!crypt.DecryptString(args[2], secret)) {
      std::fprintf(stderr, "decrypt: not an encrypted password text\n");
      return 1;
    }
    std::fwrite(secret.data(), 1, secret.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "decrypt: %s\n", e.what());
    return 1;
  }
}
