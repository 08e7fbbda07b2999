// Percent-escaping of paths, path components and file names, the normal form
// of a path's escapes by which two paths are compared, the URI splitter
// and builder used for storage locations with credentials, and the newline
// escape of values in the line-oriented text form of command objects.
//
// An escaped byte is written "%" followed by two lower-case hex digits.
//   PathEscape           keeps "/" (and letters, digits, - . _ ~);
//   PathComponentEscape  keeps only letters, digits and - . _ ~;
//   FileNameEscape       escapes only what can't stand in a file name or URL
//                        path segment: + / : ? [ ] \ < > | and control bytes.
// Every escaper escapes the control bytes 0x00-0x1F, so an escaped name can
// never split an HTTP request or a log line.
#pragma once
#include <string>

namespace KUtilities {

void PathEscape(const std::string& in, std::string& out);
void PathComponentEscape(const std::string& in, std::string& out);
void FileNameEscape(const std::string& in, std::string& out);

// 0, or -1 (with `out` empty) when a "%" is not followed by two hex digits.
// The result ends at the first zero byte (an escaped %00 ends it).
int PathUnescape(const std::string& in, std::string& out);

// `in`, an escaped path (or a path and its query), in the form by which two
// paths are compared: every escape decoded but those of "/", "?", "#" and
// "%" (their hex digits in upper case), every other byte as it stands.  In
// the generic syntax only those end a path or split it into segments; every
// other character, a reserved one included (":", "@", ";", "+"), is data of
// its segment whether escaped or bare, as servers read it (Apache with
// mod_dir answers "/x/a%3Ab" with "/x/a:b/").  Two paths whose forms are
// equal name one resource; "%3F" and "?" do not ("?" begins a query), nor
// "%2F" and "/".  0, or -1 (with `out` empty) when a "%" is not followed by
// two hex digits.
int PathNormalizeEscapes(const std::string& in, std::string& out);

// "scheme://user:password@host:port/path" into its parts.  Without "//" and
// a "/" after it every output is empty.  User, password and host come back
// unescaped; the path too when `unescapePath` is set.  A part whose escapes
// are malformed is empty.
void DecomposeURI(const std::string& uri, std::string& scheme, std::string& user, std::string& password,
                  std::string& host, std::string& path, bool unescapePath);

// The reverse: user and password are escaped as path components, the path
// with PathEscape when `escapePath` is set, the host never.  A password
// without a user is left out.  Exactly one "/" stands between host and path.
void ComposeURI(const std::string& scheme, const std::string& user, const std::string& password,
                const std::string& host, const std::string& path, bool escapePath, std::string& out);

// Newlines become byte 127 and back.  CommandEscape returns -1 when the text
// already holds a byte 127 (it stops there), else 0.
int CommandEscape(const std::string& in, std::string& out);
int CommandUnescape(const std::string& in, std::string& out);

}  // namespace KUtilities
