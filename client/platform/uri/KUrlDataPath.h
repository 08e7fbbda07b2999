// The path an endpoint's address names, for the notices and records that
// tell where a task's data lies: the daemon's data location of a sync task
// (told to Tev, stored with the task's status) and the source of a restore
// point. Called by the job runner and the job manager.
//
// The path is read as the engine reads the address, so that it names where
// the data goes: a web URL the exact reader (KWebUrl.h) reads, blanks of its
// user information aside (the job runner hands the engine that password
// apart), gives the path the URI splitter reads (DecomposeURI, unescaped);
// a web URL it refuses, as given (also for a blank at an end, which a pasted
// value brings), names no path (the engine refuses it too, and what a splitter
// would take for its path may hold part of a password: "http://u:pa/ss@h/x/"
// is not "/ss@h/x/"); any other URL gives the path the splitter reads after
// the user information the one masking rule finds (KUrlMasking.h).
//
// Pure function; any thread.
#pragma once
#include <string>

namespace KUtilities {

// Whether `value`, blanks at its ends aside, is an address rather than a
// local path: it holds "://" or is meant as a web URL (LooksLikeWebUrl).
bool IsEndpointUrl(const std::string& value);

// False (`path` empty) when `value` names no path: not a URL, a URL without
// "/" after its address, or a web URL that cannot be read.
bool UrlDataPath(const std::string& value, std::string& path);

}  // namespace KUtilities
