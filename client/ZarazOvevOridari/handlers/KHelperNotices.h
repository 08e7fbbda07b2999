// The notices the handlers raise about a helper program: each is
// member 1 of a notice family (offset 1, no translation type) with one text
// field, masked first (NoticeText, KHandlerText.h), and fired only when the
// event dictionary declares the family.
//
//   FireHelperNotice(kFailureBase, "Missing VM Name or ID", gComponent, KEVENT_FILE, __LINE__);
//   FireErrorLine(line, kErrorBase, kWarningBase, gComponent, KEVENT_FILE, __LINE__);
//
// FireErrorLine takes one line of the helper's standard error: one that
// begins "Warning: " goes to the warning family with the rest of the line,
// any other to the error family whole.
//
// Threading: any thread; firing is synchronous on it. Secrets: the texts
// are masked here.
#pragma once
#include <string>

namespace khandler {

void FireHelperNotice(long long base, const std::string& text, short component, const char* sourceFile,
                      int sourceLine);

void FireErrorLine(const std::string& line, long long errorBase, long long warningBase, short component,
                   const char* sourceFile, int sourceLine);

}  // namespace khandler
