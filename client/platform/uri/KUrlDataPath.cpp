// The path where an endpoint's address keeps its data.
#include "platform/uri/KUrlDataPath.h"

#include "platform/masking/KUrlMasking.h"
#include "platform/uri/KUriEscaping.h"
#include "platform/uri/KWebUrl.h"

namespace KUtilities {

namespace {

// A blank pasted before or after an address does not make it a path.
std::string Trimmed(const std::string& value) {
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

}  // namespace

bool IsEndpointUrl(const std::string& value) {
  const std::string address = Trimmed(value);
  return address.find("://") != std::string::npos || LooksLikeWebUrl(address);
}

bool UrlDataPath(const std::string& value, std::string& path) {
  path.clear();
  const std::string address = Trimmed(value);
  std::string scheme, user, password, host;
  if (LooksLikeWebUrl(address)) {
    if (!ReadWebUrl(address, nullptr).empty()) return false;
    DecomposeURI(address, scheme, user, password, host, path, true);
  } else {
    DecomposeURI(WithoutUrlUserInfo(address, UrlExtent::kValue), scheme, user, password, host, path, true);
  }
  return !path.empty();
}

}  // namespace KUtilities
