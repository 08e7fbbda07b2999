// Small file helpers for tests: read a whole file, write one, ask whether a
// path exists and what it is, the names in a folder, the SHA-1 of a content.
// They never throw and never fail a test by themselves; callers assert on the
// answers.
#pragma once
#include <sys/types.h>

#include <set>
#include <string>

namespace testsupport {

// The whole content of `path` (binary); empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Whether `path` could be read; its content into `content`.
bool ReadFile(const std::string& path, std::string& content);
// Creates or truncates `path` and writes `content` (binary). With a mode
// (e.g. 0600) the file is given exactly that mode afterwards; without one a
// new file gets the process's default. True when everything was written.
bool WriteFile(const std::string& path, const std::string& content, int mode = -1);
// True when something (of any type, links not followed) is at `path`.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);    // links followed
bool IsRegularFile(const std::string& path);  // links followed
bool IsSymlink(const std::string& path);
// The permission bits of `path` (links not followed); -1 when it is missing.
int FileMode(const std::string& path);
// The names in the folder `dir` ("." and ".." left out); none when it
// cannot be read.
std::set<std::string> DirectoryNames(const std::string& dir);

// The SHA-1 of `content` in lower-case hex, computed by OpenSSL directly (so
// that it does not share code with the hashing under test).
std::string Sha1Hex(const std::string& content);

}  // namespace testsupport
