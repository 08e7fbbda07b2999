// The path where an endpoint's address keeps its data.
#include "platform/uri/KUrlDataPath.h"

#include <boost/algorithm/string/trim.hpp>

#include "platform/masking/KUrlMasking.h"
#include "platform/uri/KUriEscaping.h"
#include "platform/uri/KWebUrl.h"

namespace KUtilities {

// A blank pasted before or after an address does not make it a path.
bool IsEndpointUrl(const std::string& value) {
  const std::string address = boost::algorithm::trim_copy(value);
  return address.find("://") != std::string::npos || LooksLikeWebUrl(address);
}

bool UrlDataPath(const std::string& value, std::string& path) {
  path.clear();
  std::string scheme, user, password, host;
  if (LooksLikeWebUrl(value)) {
    // Read as given (the engine refuses a web URL with a blank at an end),
    // blanks of the user information aside: the daemon hands the engine
    // that password apart.
    if (!ReadWebUrl(WithUserInfoBlanksEscaped(value), nullptr).empty()) return false;
    DecomposeURI(value, scheme, user, password, host, path, true);
  } else {
    const std::string address = boost::algorithm::trim_copy(value);
    DecomposeURI(WithoutUrlUserInfo(address, UrlExtent::kValue), scheme, user, password, host, path, true);
  }
  return !path.empty();
}

}  // namespace KUtilities
