#include "platform/crypto/KScramble.h"
#include "platform/uri/KUriEscaping.h"
#include "platform/uri/KWebUrl.h"
#include "zadazav/config/KSyncConfigUri.h"

#include <cctype>

#include "KCommandFramework/config/KPasswordEncryption.h"
#include "zadazav/fileops/KFileOps.h"

namespace {
// The configuration source's one cryptaliser; keyed anew for every URL.
KUtilities::Cryptaliser gCryptaliser(0);
}  // namespace

std::string NormalizeHostOnlyUrl(const std::string& uri) {
  if (KFileOps::DetermineURLType(uri, nullptr) != URL_TYPE_WEBDAV) return uri;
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
  KUtilities::PathComponentEscape(encrypted, escaped);
  return escaped;
}

bool InsertEscapedObfuscatedPasswordIntoUri(const std::string& keySource, const std::string& uriIn,
                                            const std::string& encryptedPassword, std::string& result) {
  const std::string key = keySource;
  const std::string uri = NormalizeHostOnlyUrl(uriIn);
  std::string scheme, user, password, host, path;
  KUtilities::DecomposeURI(uri, scheme, user, password, host, path, false);
  if (password.empty() && !encryptedPassword.empty()) {
    try {
      std::string unescaped;
      KUtilities::PathUnescape(encryptedPassword, unescaped);
      gCryptaliser.SetHumanKey(key, "");
      gCryptaliser.SetSaltLength(kUriPasswordSaltMinimum, kUriPasswordSaltExtra);
      if (!gCryptaliser.DecryptString(unescaped, password)) {
        // Not encrypted: a value stored with the program's own scramble.
        KUtilities::Clarify(unescaped, password);
      }
    } catch (...) {
      return false;
    }
  }
  if (!scheme.empty()) KUtilities::ComposeURI(scheme, user, password, host, path, false, result);
  return true;
}

std::string UnservedSchemeReason(const std::string& value) {
  size_t lead = 0;
  while (lead < value.size() && std::isspace(static_cast<unsigned char>(value[lead]))) ++lead;
  const std::string text = value.substr(lead);
  const size_t mark = text.find("://");
  if (mark == std::string::npos || mark == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return "";
  for (size_t i = 1; i < mark; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  std::string scheme = text.substr(0, mark + 3);
  // A blank before a scheme (a pasted value's) made a local folder of the
  // URL; an http or https one is refused by its reader.
  if (lead > 0)
    return KUtilities::LooksLikeWebUrl(text) ? "" : "a blank before the URL scheme \"" + scheme + "\"";
  if (KFileOps::DetermineURLType(text, nullptr) != URL_TYPE_LOCAL) return "";
  std::string lower = scheme;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "file://") return "a file URL names an absolute local path: file:///PATH";
  return "unknown URL scheme \"" + scheme + "\": the engine takes a local path, file:///PATH, http:// or https://";
}

std::string UnreadableWebUrlReason(const std::string& value) {
  if (!KUtilities::LooksLikeWebUrl(value)) return "";
  const std::string reason = KUtilities::ReadWebUrl(value, nullptr);
  if (reason.empty()) return "";
  return "the URL \"" + KUtilities::WebUrlShown(value) + "\" cannot be read: " + reason;
}

std::string RemoveCredentialsFromUri(const std::string& uriIn) {
  if (KFileOps::DetermineURLType(uriIn, nullptr) != URL_TYPE_WEBDAV) return uriIn;
  const std::string uri = NormalizeHostOnlyUrl(uriIn);
  std::string scheme, user, password, host, path, out;
  KUtilities::DecomposeURI(uri, scheme, user, password, host, path, false);
  KUtilities::ComposeURI(scheme, "", "", host, path, false, out);
  return out;
}
