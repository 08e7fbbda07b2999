// What the output handlers make of a child's line before they show it. The
// helper programs echo their command lines, and those may carry passwords:
//
//   - a debug line (engineers' log) shows DebugText(line): the user
//     information of every URL dropped (KpawnLogText) and the value of every
//     secret option ("-trustpass", "-vsphereupass", ...) as "XXX";
//   - a notice (the customer's job log) shows NoticeText(line): the password
//     of every URL and the value of every secret option as "XXX"
//     (KUtilities::SuppressPasswordInCommand), so the line stays readable.
//
// Both take the line as the child wrote it (UTF-8) and give the internal
// text form. Threading: pure functions. Secrets: this is the step that keeps
// them out of logs and notices.
#pragma once
#include <string>

namespace khandler {

std::string DebugText(const std::string& line);
std::string NoticeText(const std::string& line);

// The debug line of a child's line on either stream:
// "<tool> stdout (<DebugText(line)>)" or "<tool> stderr (...)".
std::string StreamDebugText(const char* tool, bool isStderr, const std::string& line);

}  // namespace khandler
