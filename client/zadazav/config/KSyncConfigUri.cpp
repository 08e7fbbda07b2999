#include "zadazav/config/KSyncConfigUri.h"

#include "KCommandFramework/config/KPasswordEncryption.h"
#include "zadazav/config/KSyncConfigDeps.h"

namespace {
// The configuration source's one cryptaliser; keyed anew for every URL.
KUtilities::Cryptaliser gCryptaliser(0);
}  // namespace

std::string NormalizeHostOnlyUrl(const std::string& uri) {
  if (KSyncConfigDeps::DetermineURLType(uri) != 3) return uri;
  const size_t slashes = uri.find("//");
  if (slashes == std::string::npos || uri.find('/', slashes + 2) != std::string::npos) return uri;
  return uri + "/";
}

std::string EncryptUriPassword(const std::string& keySource, const std::string& password) {
  KUtilities::Cryptaliser cryptaliser(0);
  cryptaliser.SetHumanKey(keySource, "");
  cryptaliser.SetSaltLength(kUriPasswordSaltMinimum, kUriPasswordSaltExtra);
  std::string encrypted, escaped;
  cryptaliser.EncryptString(password, encrypted);
  KSyncConfigDeps::PathComponentEscape(encrypted, escaped);
  return escaped;
}

bool InsertEscapedObfuscatedPasswordIntoUri(const std::string& keySource, const std::string& uriIn,
                                            const std::string& encryptedPassword, std::string& result) {
  const std::string key = keySource;
  const std::string uri = NormalizeHostOnlyUrl(uriIn);
  std::string scheme, user, password, host, path;
  KSyncConfigDeps::DecomposeURI(uri, scheme, user, password, host, path);
  if (password.empty() && !encryptedPassword.empty()) {
    try {
      std::string unescaped;
      KSyncConfigDeps::PathUnescape(encryptedPassword, unescaped);
      gCryptaliser.SetHumanKey(key, "");
      gCryptaliser.SetSaltLength(kUriPasswordSaltMinimum, kUriPasswordSaltExtra);
      if (!gCryptaliser.DecryptString(unescaped, password)) {
        // Not encrypted: a value stored with the program's own scramble.
        KSyncConfigDeps::Clarify(unescaped, password);
      }
    } catch (...) {
      return false;
    }
  }
  if (!scheme.empty()) KSyncConfigDeps::ComposeURI(scheme, user, password, host, path, result);
  return true;
}

std::string RemoveCredentialsFromUri(const std::string& uriIn) {
  if (KSyncConfigDeps::DetermineURLType(uriIn) != 3) return uriIn;
  const std::string uri = NormalizeHostOnlyUrl(uriIn);
  std::string scheme, user, password, host, path, out;
  KSyncConfigDeps::DecomposeURI(uri, scheme, user, password, host, path);
  KSyncConfigDeps::ComposeURI(scheme, "", "", host, path, out);
  return out;
}
