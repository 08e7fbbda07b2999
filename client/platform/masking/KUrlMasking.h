// Where the user information (user name and password) of a URL lies in a
// text, by the one rule that every masker of the system follows before a
// text reaches a log, a notice, a console line, an error text or a server:
// the command-line masking (KCommandLine.h), the child-output handlers, the
// engine's display of endpoint URLs, the daemon's shown addresses and
// proxies. No masker finds the user information another way.
//
// The rule:
//   - a URL starts at "://" (after any scheme, also an empty one), or at a
//     web scheme written without its two slashes ("http:", "https:",
//     "http//", "https//", any case, at the start of a word: what the
//     configuration takes for a web URL it then refuses); its address
//     begins after that, past any further "/" or "\";
//   - the value holding it ends, for a text that is one value (kValue,
//     kAddress), at the end of the text; for a line or a command line
//     (kLine) at the next blank or line break (a tab is a byte of the
//     value, as the command-line scanner reads it), and when a quote opens
//     the URL ("--slave=\"http://..."), not before that quote closes;
//   - the user information runs from the start of the address to the LAST
//     "@" of that value.  A password may hold "/", "?", "#", "@" and ":"
//     unescaped, and a host never holds an "@": no earlier "@" can be told
//     to end it.  An "@" of a path or a query costs the shown form the text
//     before it (".../a@b" is shown "...b"), never a password;
//   - the password is what follows the first ":" of the user information
//     (where the URL reader splits user and password); a user information
//     without ":" is a user name or a token alone.
//
// A value that holds no URL start (a word of a line, quote-opened as above;
// a whole value) holds user information too where a ":" comes before its
// last "@": a share or an address written without "://" ("//u:pw@srv/share",
// "u:pw@srv:/export", "smb:/u:pw@srv/share", "smb:u:pw@srv/share").  Whether
// a scheme or a user stands before the first ":" cannot be told, and no
// piece of the password can come before it: the user information runs from
// the start of the value (past an option's "name=", an opening quote and any
// "/" or "\") to its last "@", the password from its first ":".  A local
// path (one "/", then a name: "/home/a:b@c"), a value without ":" before
// its "@" ("mail a@b") and HOST:/PATH whose path holds no ":"
// ("srv:/home/john@corp": a password never begins with an unescaped "/")
// have none.
//
// In a line, a value that a blank, a quote or an option-like word cut
// before its "@" runs on: the word of an option's value ("--host=...", or
// the word after "--host"), or a word a quote opens, that holds a ":" and
// no "@" reads on through the words after it, options too (none past a line
// break, none from a word that holds a URL start on), to the last of them
// that holds an "@", where the password then found begins in that word:
//     --host=//u:pa ss@srv/x        --host=//u:pa --x=ss@srv/x
//     --host=//u:pa -ss@srv/x       "--host=//u:pa\" ss@srv/x"
// (the last as the line reads: a backslash escapes no quote, and the quote
// before " ss" closes the first word). So no piece of a password that the
// line's text cuts is left. A value read on that way whose reading finds
// no such password ("--at=/a:b --host=//u:pw@srv/x": a local path) is read
// alone.
//
// kAddress is kValue for one network address whose scheme may be left out
// (a proxy "user:pw@host:port"): a text that does not begin with a URL is an
// address from its first character, also without a ":".
//
// A text without an "@" holds no user information: the maskers cost it one
// scan.  Pure functions on byte strings (UTF-8 passes through); any thread.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace KUtilities {

enum class UrlExtent {
  kLine,     // a line or a command line: several values, blanks between them
  kValue,    // one value: a URL or anything else
  kAddress,  // one network address, its scheme optional
};

// The user information of one URL: text[begin, at) with the "@" at `at`;
// `colon`, when not npos, the first ":" in it (the password is
// text[colon + 1, at)).
struct UrlUserInfo {
  size_t begin;
  size_t at;
  size_t colon;
};

// The user information of every URL of `text` that has one, in text order.
std::vector<UrlUserInfo> FindUrlUserInfo(const std::string& text, UrlExtent extent);

// Whether `value` (one value) is a URL whose user information has one "@",
// before the address's first "/", "?" or "#": there the URI splitter
// (KUriEscaping.h), which ends the user information at the first "@", reads
// it where this rule does, and may be used to take it apart.
bool HasPlainUrlUserInfo(const std::string& value);

// `text` with the user information of every URL dropped, its "@" with it:
// "put https://user:secret@host/x" -> "put https://host/x".
std::string WithoutUrlUserInfo(const std::string& text, UrlExtent extent);

// `text` with the password of every URL replaced by `mask`, the user kept:
// "https://user:secret@host/x" -> "https://user:XXX@host/x".  An empty
// password stays empty.
std::string WithUrlPasswordsMasked(const std::string& text, UrlExtent extent, const std::string& mask);

}  // namespace KUtilities
