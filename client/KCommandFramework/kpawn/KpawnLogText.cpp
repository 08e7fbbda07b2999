// A child's line as handlers log it: URLs without user information.
#include "KCommandFramework/kpawn/KpawnLogText.h"

#include "platform/masking/KUrlMasking.h"

std::string KpawnLogText(const std::string& line) {
  return KUtilities::WithoutUrlUserInfo(line, KUtilities::UrlExtent::kLine);
}
