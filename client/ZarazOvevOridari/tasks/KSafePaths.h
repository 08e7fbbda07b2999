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

}  // namespace ktaskdef
