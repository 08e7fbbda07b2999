// Application directories: where the running executable lies and what it is
// called, where the application keeps its private data, cache, logs and
// certificates, plus the small path-text helpers the rest of the system uses.
//
// The answers depend on HOME, KAPPDIR, the real user id (root or not) and on
// private-directory overrides set at start-up (SetPrivateDirectory). The
// process-wide state behind them is set up on first use and then fixed,
// except for the override map.
//
// An empty application name means this process's own application name when a
// system path is built ("/etc/", "/var/cache/", "/var/log/", the dot-folder);
// the name is used exactly as given as the override key and below a cache base.
#pragma once
#include <cstdint>
#include <string>

namespace KUtilities {

// Directory of the running executable (no trailing "/"), or KAPPDIR when set.
void GetExecutableDirectory(std::string& out);
// File name of the running executable.
void GetExecutableName(std::string& out);
// The application directory joined with "config" / "scripts".
void GetConfigDirectory(std::string& out);
void GetScriptsDirectory(std::string& out);

// True when an override is stored for `name`; the override goes to *out unless
// out is null.
bool GetOverriddenPrivateDirectory(const std::string& name, std::string* out);
// Stores `dir` as the private directory of `name`, replacing an earlier one.
void SetPrivateDirectory(const std::string& name, const std::string& dir);

// Makes `name` stand in for the executable's file name as this process's
// application name (for test programs that act as a program of the system).
// Call it before other threads ask for directories.
void SetApplicationName(const std::string& name);

// Override, else "/etc/NAME" as root, else HOME + "/." + NAME (empty when the
// home directory is empty).
void GetPrivateDirectory(const std::string& name, std::string& out);
// Empty base: "/var/cache/NAME" for root without override, else the private
// directory + "/cache". Non-empty base: base ["/"] name "/cache".
void GetCacheDirectory(const std::string& name, const std::string& base, std::string& out);
// Override (flag false), else "/var/log/NAME" as root (flag true), else the
// private directory (flag false).
void GetLoggingDirectory(const std::string& name, std::string& out, bool* isSystem = nullptr);
// Override, else "/etc/NAME" as root, else the private directory.
void GetCertsDirectory(const std::string& name, std::string& out);

// Creates `path` (absolute) and its missing parents, mode 0777 with `mask`
// cleared (every caller passes 022); with parentOnly only the directory that
// contains `path`. True when the path already existed or every missing level
// was created; false when a creation failed (errno then tells why) or when
// the path could not be examined. Never changes the process's umask.
bool MakeDirectory(const std::string& path, uint16_t mask, bool parentOnly);

// Makes the private directory of `name` (GetPrivateDirectory) and its missing
// parents. The one way the programs create their private folder: each level
// it creates is 0700 whatever the umask (which stays untouched), so the
// folder is the owner's alone whichever program or thread makes it first; an
// existing folder is left as it is. True when the folder exists afterwards;
// its path goes to *out unless out is null.
bool MakePrivateDirectory(const std::string& name, std::string* out = nullptr);

// MakeDirectory for a folder that may lie inside this process's private
// folder (that of the empty name: an application directory or logs kept in
// it): when it does, the private folder is made first by
// MakePrivateDirectory, so it is 0700 even when this call is the first to
// need it.
bool MakeDirectoryInPrivateFolder(const std::string& path, uint16_t mask, bool parentOnly);

// Moves the entry at `from` (a tree, a file or a link, as it is) to `to`, and
// nothing else: no level above either path is ever renamed, moved or
// removed. The two may lie at different depths; both must be absolute (or
// both relative), and neither may be the other's ancestor, else EINVAL;
// identical paths (runs of "/" aside) give 0. When `from` is absent nothing
// happens and nothing is made (0); when `to` exists, 0 if `from` is absent
// and EEXIST if not. Otherwise the missing levels above `to` are made, each
// 0700, and `from` is renamed to `to`; when that fails (EXDEV across file
// systems, for one) the levels made are removed again and the error is
// returned.
int MigratePath(const std::string& from, const std::string& to);

// A newly allocated 512-byte buffer (release with delete[]) holding the
// working directory; null when it can't be obtained or doesn't fit.
char* GetCWD();
int ProcessId();

// Path text operations, in place.
// Appends `component` with exactly one `separator` between; separator '*'
// means the last '/' or '\' found in `path`, else '/'.
void AppendDirectory(std::string& path, const std::string& component, char separator);
// Exactly one trailing "/" ("" and "///" give "/").
void TerminateWithPathChar(std::string& path);
// Removes every trailing "/".
void StripTrailingPathChars(std::string& path);
// Strips trailing "/", then cuts at the last "/" (it goes too); no "/" or "/a" give "".
void StripLeafFromPath(std::string& path);
// Every run of "/" becomes one "/".
void CollapseDuplicateNativePathDelimiters(std::string& path);
// Every "\" becomes "/".
void NativePathDelimiters(std::string& path);

}  // namespace KUtilities
