// The package archive's tools: the host's `unzip`, run without a shell (its
// arguments as a list, the program found on the search path) through the
// daemon's child launch (jobrun/KChildLaunch.h).
//
// Who calls it: the installer launch (KUpgradeClientCommandLaunch.cpp), after
// the archive's signature was verified.
//
// Contract: ListArchive gives the entry names `unzip -Z1` prints, and fails
// for a list of kMaximumOutputBytes or more (it may have been cut); an
// archive is unpacked only when every name is safe (SafeEntryName): not
// absolute, no ".." component. Unpack writes below the given folder only
// (`unzip -qo ARCHIVE -d FOLDER`).
//
// Threading: any thread; each call waits for its program. Secrets: none.
#pragma once
#include <string>
#include <vector>

namespace kupgrade {

// Runs `argv` (argv[0] searched on PATH unless it holds a "/"), standard
// output into `output` (null: discarded; else its first kMaximumOutputBytes
// kept, the rest read and dropped), and waits for it; its exit status, or -1
// when it did not run or ended by a signal.
constexpr size_t kMaximumOutputBytes = 4 << 20;
int RunProgram(const std::vector<std::string>& argv, std::string* output);

// The program's path on the search path; empty when it is not there.
std::string FindOnPath(const std::string& program);

// Whether an entry may be unpacked: not empty, not absolute (no leading "/"
// or "\"), no ".." component between "/" or "\".
bool SafeEntryName(const std::string& name);

// The archive's entry names; false (no names) when unzip cannot list it or
// its list reaches kMaximumOutputBytes.
bool ListArchive(const std::string& archive, std::vector<std::string>& names);

// Unpacks the archive into `folder`; true when unzip ended with 0 or 1
// (warnings only).
bool UnpackArchive(const std::string& archive, const std::string& folder);

}  // namespace kupgrade
