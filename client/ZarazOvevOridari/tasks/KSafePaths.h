// Checks of the paths and names that the planning takes from the
// configuration and hands to the engine, the helper script or a directory
// join: a path the configuration gives must name the place it reads as, and a
// name that becomes one directory level must stay one level.
//
// Threading: any thread; pure functions of their arguments.
#pragma once
#include <string>

namespace ktaskdef {

// Whether a "/"-separated component of the path is "." or "..".
bool HasDotComponent(const std::string& path);
// Begins with "/" and has no "." or ".." component.
bool IsCleanAbsolutePath(const std::string& path);
// Not empty, no "/", and neither "." nor "..": one directory level.
bool IsOneComponent(const std::string& name);
// The system folder that the absolute `path` is or lies in ("/etc",
// "/usr", "/bin", "/sbin", "/lib" and every "/lib..." folder, "/boot",
// "/dev", "/proc", "/sys", "/run"), empty when none ("/" itself is none).
std::string SystemFolderOf(const std::string& path);
// Why a configured cache location (the base the cache directory lies under,
// `what` naming it in the text) is refused, empty when it is not: an empty
// one (the default cache directory) and "/" are fine; one that is not a
// clean absolute path, or is or lies in a system folder, is refused.
std::string CacheLocationRefusal(const std::string& what, const std::string& location);

}  // namespace ktaskdef
