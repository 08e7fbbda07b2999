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
// control byte, and every "%" there is followed by two hex digits.  A byte
// that a URL would have escaped is read as itself, as it always was (the
// requests escape it): a letter beyond ASCII in either, a blank in the path.
// A blank in the user information is refused (it is written %20): a line
// ends a value it quotes at a blank, and would show the rest of a password.
// A URL that a lenient parser would take for another place (a port "8443x"
// read as 8443, "?q" dropped) is refused instead, before any request; so is
// a blank at either end of the text (a pasted value's).
//
// The path names one collection, the one its segments spell: a path that a
// server reads as another is refused: an empty segment ("//"), a "." or
// ".." segment (also escaped, "%2E"), an escaped "/" ("%2F").  An escaped
// "\" ("%5C") is read as "\", which the requests escape again.
//
// libcurl's URL reader (7.88) is not used: it takes an empty port for the
// default, "http:/h" and "http:///h" for host "h", a query apart from the
// path, and removes "." and ".." only when unescaped; every refusal here
// would have to read the text again.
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

// `text` with every blank of its user information written %20: the URL the
// engine reads where the daemon hands it the password apart (escaped), as
// it does for a URL that only those blanks keep the reader from reading.
// The user information is the reader's: between "http://" or "https://"
// and the last "@" before the next "/"; `text` unchanged without one.
std::string WithUserInfoBlanksEscaped(const std::string& text);

// Whether `text` is meant as an http or https URL: it begins (in any case,
// after any blanks) with "http:", "https:", "http//" or "https//".  Such a
// text is never a local path, also when ReadWebUrl refuses it.
bool LooksLikeWebUrl(const std::string& text);

// Where the user information of `text` may lie, for a line that must not
// show it: from the start of the address (past the scheme and its slashes;
// else past the first "://") through the last "@" of the text.  `certain`
// when that "@" comes before the address's first "/", "?" or "#", as the
// reader splits it; else a password holding one of them and a path holding
// an "@" read alike.  `begin` is npos when there is no "@" in the address.
struct WebUrlUserInfo {
  size_t begin = std::string::npos;
  size_t end = std::string::npos;  // past the "@"
  bool certain = true;
};
WebUrlUserInfo FindWebUrlUserInfo(const std::string& text);

// One value (a master or slave as given) as a line may show it, its password
// as `mask`: a web URL the reader reads exactly by the reader's parts, the
// scheme, user, host, port and path as written (so an "@" of its path is
// shown where it stands: "http://h/a/@b/" is no URL of host "b"); any other
// value by the one masking rule over the whole value (KUrlMasking.h,
// kValue: to its last "@", blanks included).  An empty password stays
// empty, a user information without ":" is kept, as WithUrlPasswordsMasked
// keeps them.
std::string WebUrlMasked(const std::string& value, const std::string& mask);

// `text` as a line may quote it: the user information removed, control
// bytes escaped.  Where it is in doubt where the user information ends, the
// whole address is shown as "..." (the rest would name another host, or
// show a part of the password).  Every masker of URLs in lines may take
// FindWebUrlUserInfo's widest span.
std::string WebUrlShown(const std::string& text);

}  // namespace KUtilities
