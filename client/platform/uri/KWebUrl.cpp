// The exact reading of http and https URLs.
#include "platform/uri/KWebUrl.h"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

#include "platform/masking/KUrlMasking.h"

namespace KUtilities {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Why `part` (the user information or the path) cannot be read exactly;
// empty when it can.  Escapes must be whole; a byte that a URL would have
// escaped (a blank, a letter beyond ASCII) is read as itself, as it always
// was (requests escape it), but a control byte never is.  A blank of the
// user information is refused by AuthorityReason.
std::string PartReason(const std::string& part, const char* name) {
  for (size_t i = 0; i < part.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(part[i]);
    if (c == '%') {
      if (i + 2 >= part.size() || !IsHex(static_cast<unsigned char>(part[i + 1])) ||
          !IsHex(static_cast<unsigned char>(part[i + 2])))
        return std::string("its ") + name + " holds a \"%\" not followed by two hex digits (a \"%\" itself is written %25)";
      if (part[i + 1] == '0' && part[i + 2] == '0') return std::string("its ") + name + " holds an escaped zero byte (%00)";
      i += 2;
    } else if (c < 0x20 || c == 0x7f) {
      return std::string("its ") + name + " holds a control byte";
    }
  }
  return "";
}

// Why a path (its escapes checked) cannot name the collection it seems to;
// empty when it can.  The server reads such a path as another one: "//" as
// "/", "." and ".." (also escaped: %2E) as the collection they lead to, an
// escaped "/" (%2F) as a separator once the path is decoded; it would then
// list and write another collection than the one asked for, and answer
// with entries of a collection that is not below the path asked.  An
// escaped "\" (%5C) is kept: requests escape it again.
std::string SegmentsReason(const std::string& path) {
  size_t start = 1;  // past the path's first "/"
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = path.substr(start, end - start);
    if (segment.empty() && end < path.size())
      return "its path holds an empty segment (\"//\"), which a server reads as one \"/\"";
    std::string dots;  // the segment with its escaped dots as dots
    for (size_t i = 0; i < segment.size(); ++i) {
      const bool escaped = segment.compare(i, 3, "%2E") == 0 || segment.compare(i, 3, "%2e") == 0;
      dots += escaped ? '.' : segment[i];
      if (escaped) i += 2;
    }
    if (dots == "." || dots == "..")
      return "its path holds a \".\" or \"..\" segment (also one escaped as %2E), which a server reads as "
             "another collection";
    // Escapes are whole (PartReason): "%2F" is one, never the end of "%25".
    if (segment.find("%2F") != std::string::npos || segment.find("%2f") != std::string::npos)
      return "its path holds an escaped \"/\" (%2F), which a server reads as a separator (no name of a "
             "file or folder holds a \"/\")";
    start = end + 1;
  }
  return "";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Why the address between "//" and the path cannot be read; empty when it
// can (then `url` holds its parts).
std::string AuthorityReason(const std::string& authority, WebUrl& url) {
  std::string hostPort = authority;
  const size_t at = authority.find('@');
  if (at != std::string::npos) {
    if (authority.find('@', at + 1) != std::string::npos)
      return "its user information holds more than one \"@\" (an \"@\" of the user or the password is written %40)";
    url.userinfo = authority.substr(0, at);
    const std::string reason = PartReason(url.userinfo, "user information");
    if (!reason.empty()) return reason;
    // A line that quotes a value ends it at a blank: a password holding one
    // would show its rest there.
    if (url.userinfo.find(' ') != std::string::npos)
      return "its user information holds a blank (a blank of the user or the password is written %20)";
    hostPort = authority.substr(at + 1);
  }
  size_t hostEnd = 0;
  if (!hostPort.empty() && hostPort[0] == '[') {
    hostEnd = hostPort.find(']');
    if (hostEnd == std::string::npos) return "its IPv6 address has no closing \"]\"";
    ++hostEnd;
    const std::string inside = hostPort.substr(1, hostEnd - 2);
    bool colon = false;
    for (unsigned char c : inside) {
      if (!IsHex(c) && c != ':' && c != '.') return "its IPv6 address holds a byte no such address holds";
      colon = colon || c == ':';
    }
    if (!colon) return "its IPv6 address holds no \":\"";
    if (hostEnd < hostPort.size() && hostPort[hostEnd] != ':')
      return "its IPv6 address is followed by something other than \":\" and a port";
  } else {
    hostEnd = std::min(hostPort.find(':'), hostPort.size());
    if (hostEnd == 0) return "it names no host";
    for (size_t i = 0; i < hostEnd; ++i) {
      const unsigned char c = static_cast<unsigned char>(hostPort[i]);
      if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_')
        return "its host holds a byte that no host name holds";
    }
  }
  url.host = hostPort.substr(0, hostEnd);
  url.port = url.tls ? 443 : 80;
  if (hostEnd == hostPort.size()) return "";
  const std::string port = hostPort.substr(hostEnd + 1);
  // An empty port is refused rather than taken as the default: it is what a
  // variable that was not set leaves in "host:$PORT", and the default port
  // may well be another server.
  if (port.empty()) return "its port is empty";
  size_t digits = 0;
  while (digits < port.size() && IsDigit(static_cast<unsigned char>(port[digits]))) ++digits;
  if (digits == 0) return "its port is not a number";
  if (digits < port.size()) return "its port is not all digits (is a \"/\" missing after it?)";
  uint32_t value = 0;
  for (char c : port) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) break;
  }
  if (value == 0 || value > 65535) return "its port is outside 1-65535";
  url.port = value;
  return "";
}

}  // namespace

std::string ReadWebUrl(const std::string& text, WebUrl* out) {
  // A blank at either end is what a pasted value brings: before the scheme
  // it made the value a local folder, at the end it named a collection
  // " " below the one meant.
  if (!text.empty() && IsBlank(text.front())) return "it begins with a blank";
  if (!text.empty() && IsBlank(text.back()))
    return "it ends with a blank (a blank that ends a name is written %20)";
  WebUrl url;
  size_t rest = 0;
  if (boost::algorithm::istarts_with(text, "http://")) {
    rest = 7;
  } else if (boost::algorithm::istarts_with(text, "https://")) {
    url.tls = true;
    rest = 8;
  } else {
    return "it does not begin with \"http://\" or \"https://\"";
  }
  const size_t mark = text.find_first_of("?#");
  if (mark != std::string::npos) {
    return text[mark] == '?'
               ? "it holds a query (\"?\"; one that belongs to a name or a password is written %3F)"
               : "it holds a fragment (\"#\"; one that belongs to a name or a password is written %23)";
  }
  const size_t slash = std::min(text.find('/', rest), text.size());
  const std::string reason = AuthorityReason(text.substr(rest, slash - rest), url);
  if (!reason.empty()) return reason;
  url.path = slash < text.size() ? text.substr(slash) : "/";
  std::string pathReason = PartReason(url.path, "path");
  if (pathReason.empty()) pathReason = SegmentsReason(url.path);
  if (!pathReason.empty()) return pathReason;
  if (out) *out = url;
  return "";
}

std::string WithUserInfoBlanksEscaped(const std::string& text) {
  const size_t begin = boost::algorithm::istarts_with(text, "http://")    ? 7
                       : boost::algorithm::istarts_with(text, "https://") ? 8
                                                                          : std::string::npos;
  if (begin == std::string::npos) return text;
  const size_t slash = std::min(text.find('/', begin), text.size());
  const size_t at = slash > begin ? text.rfind('@', slash - 1) : std::string::npos;
  if (at == std::string::npos || at < begin) return text;
  std::string escaped = text.substr(0, begin);
  for (size_t i = begin; i < at; ++i) escaped += text[i] == ' ' ? std::string("%20") : std::string(1, text[i]);
  return escaped.append(text, at, std::string::npos);
}

bool LooksLikeWebUrl(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  const std::string rest = text.substr(start);
  return boost::algorithm::istarts_with(rest, "http:") || boost::algorithm::istarts_with(rest, "https:") ||
         boost::algorithm::istarts_with(rest, "http//") || boost::algorithm::istarts_with(rest, "https//");
}

WebUrlUserInfo FindWebUrlUserInfo(const std::string& text) {
  // The maskers' rule finds the span; the reader's own split tells whether
  // it is certain.
  WebUrlUserInfo found;
  const std::vector<UrlUserInfo> spans = FindUrlUserInfo(text, UrlExtent::kValue);
  if (spans.empty()) return found;
  found.begin = spans.front().begin;
  found.end = spans.front().at + 1;
  found.certain = spans.front().at < text.find_first_of("/?#", found.begin);
  return found;
}

std::string WebUrlMasked(const std::string& value, const std::string& mask) {
  WebUrl url;
  if (!ReadWebUrl(value, &url).empty()) return WithUrlPasswordsMasked(value, UrlExtent::kValue, mask);
  // Read exactly: the user information is the reader's, from past
  // "http://" or "https://" to the one "@" of the address.
  const size_t begin = url.tls ? 8 : 7;
  const size_t at = begin + url.userinfo.size();
  const size_t colon = url.userinfo.find(':');
  if (at >= value.size() || value[at] != '@' || colon == std::string::npos || colon + 1 == url.userinfo.size())
    return value;
  return value.substr(0, begin + colon + 1) + mask + value.substr(at);
}

std::string WebUrlShown(const std::string& text) {
  std::string shown = text;
  const WebUrlUserInfo userinfo = FindWebUrlUserInfo(text);
  if (userinfo.begin != std::string::npos) {
    // Where the user information ends is in doubt, nothing of the address
    // is shown: what follows the last "@" would be quoted as the host.
    shown.replace(userinfo.begin, (userinfo.certain ? userinfo.end : text.size()) - userinfo.begin,
                  userinfo.certain ? "" : "...");
  }
  std::string escaped;
  for (char c : shown) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      escaped += '%';
      escaped += kHex[b >> 4];
      escaped += kHex[b & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace KUtilities
