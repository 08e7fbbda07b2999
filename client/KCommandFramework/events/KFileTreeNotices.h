// Turns the failures of the file-tree walkers (platform/filetree) into
// notices: base code + the "local" translation of the error number, fields
// "local", the error number, its text and the path; engineering-only, on the
// component "KFileUtilities". Fired only when the event dictionary defines the
// base code. Installed by the event publisher when it comes into being.
#pragma once
#include <string>

namespace KFileTreeNotices {
void _Install();
// The reporter itself (also callable directly).
void _Report(long long baseCode, int error, const std::string& path);
}  // namespace KFileTreeNotices
