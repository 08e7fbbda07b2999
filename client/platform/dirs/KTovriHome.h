// The test home: a whole installation's private data under one folder.
//
// When the environment variable TOVRI_HOME is set (and not empty), a program
// of the system calls AdoptTovriHome once at start, before it asks for any
// directory and before its threads run. The folder then becomes the
// private-directory override of "TovriHarbor", of the program's own
// application name and of the empty name (which stands for the own name), so
// that configuration groups, logs (its "Logs" folder), the cache and the filed
// messages all lie under it, also when the program runs as root. The daemon,
// the engine (whose `appdir` option, applied later, replaces it) and test-tool
// call it.
//
// A relative value is taken against the working directory at the call, so
// that a later change of directory (the daemon's) does not move the home.
// Nothing is created here; the folder is made, 0700, by whoever writes into
// it first (MakePrivateDirectory).
#pragma once
#include <string>

namespace KUtilities {

constexpr const char* kTovriHomeVariable = "TOVRI_HOME";
// The application name whose private directory every program shares.
constexpr const char* kTovriHomeProduct = "TovriHarbor";

// Adopts TOVRI_HOME as described above; true when it was set, and then its
// absolute form in *home unless home is null.
bool AdoptTovriHome(std::string* home = nullptr);

}  // namespace KUtilities
