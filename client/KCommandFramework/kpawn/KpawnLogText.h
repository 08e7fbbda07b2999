// The text a child-output handler logs for a line of its child: the line as
// the child wrote it, less the user information (user name and password) of
// every URL in it, since no password may reach a log. "scheme://" starts a
// URL; its authority ends at "/", "?", "#", white space or a quote, and
// everything from the authority's start to its last "@" is dropped:
//
//   "put https://user:secret@host/x failed"  ->  "put https://host/x failed"
//
// Threading: a pure function. Secrets: this is the step that keeps them out.
#pragma once
#include <string>

std::string KpawnLogText(const std::string& line);
