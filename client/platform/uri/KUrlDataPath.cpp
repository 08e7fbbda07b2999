// The path where an endpoint's address keeps its data.
#include "platform/uri/KUrlDataPath.h"

#include "platform/masking/KUrlMasking.h"
#include "platform/uri/KUriEscaping.h"
#include "platform/uri/KWebUrl.h"

namespace KUtilities {

bool UrlDataPath(const std::string& value, std::string& path) {
  path.clear();
  // A blank pasted before or after an address does not make it a path.
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  const std::string address = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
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
