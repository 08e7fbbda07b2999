// The exact reading of an http or https URL, the one reader of a WebDAV
// endpoint's address: the configuration refuses with its reason a master or
// slave it cannot read, and the WebDAV back end takes host, port, path and
// credentials from it.
//
// Read exactly means: "http://" or "https://" (any case), optional user
// information ending at one "@", a host (a name of letters, digits, "-", "."
// and "_", or an IPv6 address in brackets), an optional port of digits only
// from 1 to 65535, and a path that begins with "/" (none stands for "/"); no
// query ("?") and no fragment ("#"); user information and path hold no
// control byte, and every "%" there is followed by two hex digits (a byte
// that a URL would have escaped, a blank or a letter beyond ASCII, is read
// as itself, as it always was: the requests escape it).  A URL that a lenient parser would take for another place (a port
// "8443x" read as 8443, "?q" dropped) is refused instead, before any
// request.
//
// The reasons name the part at fault and never quote the text (it may hold a
// password); WebUrlShown gives the text to quote.  Pure functions, safe from
// any thread.
#pragma once
#include <cstdint>
#include <string>

namespace KUtilities {

struct WebUrl {
  bool tls = false;      // https
  std::string userinfo;  // as written (escaped), empty when none
  std::string host;      // as written; an IPv6 address with its brackets
  uint32_t port = 0;     // the one given, else 80 or 443
  std::string path;      // as written (escaped), beginning with "/"
};

// Empty when `text` is a URL read exactly (then `url`, when given, holds its
// parts); else why not, as words that follow "the URL ... cannot be read:".
std::string ReadWebUrl(const std::string& text, WebUrl* url);

// Whether `text` is meant as an http or https URL: it begins (in any case)
// with "http:", "https:", "http//" or "https//".  Such a text is never a
// local path, also when ReadWebUrl refuses it.
bool LooksLikeWebUrl(const std::string& text);

// `text` as a line may quote it: everything from the start of the address
// through its last "@" removed (user and password, also one whose "/" or "#"
// a parser would take for the end of the address), control bytes escaped.
std::string WebUrlShown(const std::string& text);

}  // namespace KUtilities
