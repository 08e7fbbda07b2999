// Percent-escaping, URI splitting and building, command-value newline escape.
#include "platform/uri/KUriEscaping.h"

#include <array>
#include <cstdint>

namespace KUtilities {

namespace {

// Every byte belongs to exactly one class; an escaper escapes the bytes whose
// class bit is in its mask.
enum : uint32_t {
  kPlus = 1u << 0,        // +
  kPercent = 1u << 1,     // %
  kDash = 1u << 2,        // -
  kDot = 1u << 3,         // .
  kUnderscore = 1u << 4,  // _
  kTilde = 1u << 5,       // ~
  kSlash = 1u << 6,       // /
  kColon = 1u << 7,       // :
  kAt = 1u << 8,          // @
  kQuestion = 1u << 9,    // ?
  kOpenBracket = 1u << 11,
  kCloseBracket = 1u << 12,
  kDigit = 1u << 13,
  kLetter = 1u << 14,
  kHash = 1u << 15,       // #
  kSubDelim = 1u << 16,   // ! $ & ' ( ) * , ; =
  kControl = 1u << 17,    // 0x00 - 0x1F
  kBackslash = 1u << 18,
  kAngleBar = 1u << 19,   // < > |
  kOther = 1u << 20,      // blank " ^ ` { } and 0x7F - 0xFF
};

constexpr uint32_t ClassOf(unsigned c) {
  if (c < 0x20) return kControl;
  if (c >= 0x7F) return kOther;
  if (c >= '0' && c <= '9') return kDigit;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return kLetter;
  switch (c) {
    case '+': return kPlus;
    case '%': return kPercent;
    case '-': return kDash;
    case '.': return kDot;
    case '_': return kUnderscore;
    case '~': return kTilde;
    case '/': return kSlash;
    case ':': return kColon;
    case '@': return kAt;
    case '?': return kQuestion;
    case '[': return kOpenBracket;
    case ']': return kCloseBracket;
    case '#': return kHash;
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case ',': case ';': case '=':
      return kSubDelim;
    case '\\': return kBackslash;
    case '<': case '>': case '|': return kAngleBar;
    default: return kOther;  // blank " ^ ` { }
  }
}

constexpr std::array<uint32_t, 256> MakeUriChars() {
  std::array<uint32_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = ClassOf(c);
  return table;
}

constexpr std::array<uint32_t, 256> uri_chars = MakeUriChars();

// Kept: - . _ ~ / digits letters. The backslash is an ordinary name byte
// here, and an address that carries it raw is refused.
constexpr uint32_t kPathEscapeMask = 0x199F83u | kControl | kBackslash;
// Kept: - . _ ~ digits letters.
constexpr uint32_t kPathComponentEscapeMask = 0xFFFF9FC3u;
// Escaped: + / : ? [ ] \ < > | and control bytes.
constexpr uint32_t kFileNameEscapeMask = 0xE1EC1u;

static_assert((kPathComponentEscapeMask & (kDash | kDot | kUnderscore | kTilde | kDigit | kLetter)) == 0,
              "path components keep the unreserved characters");
static_assert((kFileNameEscapeMask & kControl) && (kPathComponentEscapeMask & kControl),
              "every escaper escapes control bytes");

void PathEscapeImpl(const std::string& in, std::string& out, uint32_t mask) {
  std::string::size_type escaped = 0;
  for (unsigned char c : in)
    if (uri_chars[c] & mask) ++escaped;
  if (escaped == 0) {
    out = in;
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string result;
  result.reserve(in.size() + 2 * escaped + 1);
  for (unsigned char c : in) {
    if (uri_chars[c] & mask) {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 15];
    } else {
      result += static_cast<char>(c);
    }
  }
  out.swap(result);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescaped(const std::string& in) {
  std::string out;
  PathUnescape(in, out);
  return out;
}

}  // namespace

void PathEscape(const std::string& in, std::string& out) { PathEscapeImpl(in, out, kPathEscapeMask); }

void PathComponentEscape(const std::string& in, std::string& out) {
  PathEscapeImpl(in, out, kPathComponentEscapeMask);
}

void FileNameEscape(const std::string& in, std::string& out) { PathEscapeImpl(in, out, kFileNameEscapeMask); }

int PathUnescape(const std::string& in, std::string& out) {
  out.clear();
  std::string result;
  const std::string::size_type n = in.find('\0') == std::string::npos ? in.size() : in.find('\0');
  for (std::string::size_type i = 0; i < n; ++i) {
    if (in[i] != '%') {
      result += in[i];
      continue;
    }
    const int high = i + 1 < n ? HexValue(in[i + 1]) : -1;
    const int low = i + 2 < n ? HexValue(in[i + 2]) : -1;
    if (high < 0 || low < 0) return -1;
    result += static_cast<char>(high * 16 + low);
    i += 2;
  }
  const std::string::size_type zero = result.find('\0');
  if (zero != std::string::npos) result.erase(zero);
  out.swap(result);
  return 0;
}

int PathNormalizeEscapes(const std::string& in, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  // What ends or splits a path in the generic syntax, and "%" itself.
  constexpr uint32_t kDelimiting = kSlash | kQuestion | kHash | kPercent;
  out.clear();
  std::string result;
  result.reserve(in.size());
  for (std::string::size_type i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      result += in[i];
      continue;
    }
    const int high = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    const int low = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    if (high < 0 || low < 0) return -1;
    const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
    if (!(uri_chars[byte] & kDelimiting)) {
      result += static_cast<char>(byte);
    } else {
      result += '%';
      result += kHex[high];
      result += kHex[low];
    }
    i += 2;
  }
  out.swap(result);
  return 0;
}

void DecomposeURI(const std::string& uri, std::string& scheme, std::string& user, std::string& password,
                  std::string& host, std::string& path, bool unescapePath) {
  scheme.clear();
  user.clear();
  password.clear();
  host.clear();
  path.clear();

  const std::string::size_type slashes = uri.find("//");
  if (slashes == std::string::npos) return;
  const std::string::size_type authStart = slashes + 2;
  const std::string::size_type pathStart = uri.find('/', authStart);
  if (pathStart == std::string::npos) return;

  std::string theScheme = uri.substr(0, slashes);
  if (!theScheme.empty() && theScheme.back() == ':') theScheme.pop_back();

  const std::string authority = uri.substr(authStart, pathStart - authStart);
  std::string theUser, thePassword;
  std::string::size_type hostStart = 0;
  const std::string::size_type at = authority.find('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    hostStart = at + 1;
    const std::string::size_type colon = userInfo.find(':');
    if (colon == std::string::npos) {
      theUser = userInfo;
    } else if (colon > 0) {
      theUser = userInfo.substr(0, colon);
      thePassword = userInfo.substr(colon + 1);
    }
  }

  std::string thePath = uri.substr(pathStart);
  scheme = theScheme;
  user = Unescaped(theUser);
  password = Unescaped(thePassword);
  host = Unescaped(authority.substr(hostStart));
  path = unescapePath ? Unescaped(thePath) : thePath;
}

void ComposeURI(const std::string& scheme, const std::string& user, const std::string& password,
                const std::string& host, const std::string& path, bool escapePath, std::string& out) {
  std::string escapedUser, escapedPassword, escapedPath;
  PathComponentEscape(user, escapedUser);
  PathComponentEscape(password, escapedPassword);
  if (escapePath)
    PathEscape(path, escapedPath);
  else
    escapedPath = path;

  std::string result = scheme + "://";
  if (!escapedUser.empty()) {
    result += escapedUser;
    if (!escapedPassword.empty()) result += ":" + escapedPassword;
    result += '@';
  }
  result += host;
  // Exactly one "/" between host and path, also when the host is empty
  // ("file:///data" keeps its three slashes).
  result += '/';
  const std::string::size_type first = escapedPath.find_first_not_of('/');
  if (first != std::string::npos) result.append(escapedPath, first, std::string::npos);
  out.swap(result);
}

int CommandEscape(const std::string& in, std::string& out) {
  out = in;
  for (char& c : out) {
    if (c == '\x7f') return -1;
    if (c == '\n') c = '\x7f';
  }
  return 0;
}

int CommandUnescape(const std::string& in, std::string& out) {
  out = in;
  for (char& c : out)
    if (c == '\x7f') c = '\n';
  return 0;
}

}  // namespace KUtilities
