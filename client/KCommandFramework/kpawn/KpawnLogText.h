// The text a child-output handler logs for a line of its child: the line as
// the child wrote it, less the user information (user name and password) of
// every URL in it, since no password may reach a log: everything from the
// start of its address to the last "@" of the blank-delimited word holding
// it is dropped (the one masking rule, platform/masking/KUrlMasking.h, so
// a password holding "/", "?", "#" or "@" goes whole):
//
//   "put https://user:secret@host/x failed"  ->  "put https://host/x failed"
//
// Threading: a pure function. Secrets: this is the step that keeps them out.
#pragma once
#include <string>

std::string KpawnLogText(const std::string& line);
