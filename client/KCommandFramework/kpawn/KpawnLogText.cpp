// A child's line as handlers log it: URLs without user information.
#include "KCommandFramework/kpawn/KpawnLogText.h"

namespace {

// Where a URL's authority ends.
constexpr const char* kAuthorityEnd = "/?#\"' \t\r\n";

}  // namespace

std::string KpawnLogText(const std::string& line) {
  std::string text = line;
  size_t scheme = text.find("://");
  while (scheme != std::string::npos) {
    const size_t authority = scheme + 3;
    size_t end = text.find_first_of(kAuthorityEnd, authority);
    if (end == std::string::npos) end = text.size();
    const size_t at = end > authority ? text.rfind('@', end - 1) : std::string::npos;
    if (at != std::string::npos && at >= authority) text.erase(authority, at + 1 - authority);
    scheme = text.find("://", authority);
  }
  return text;
}
