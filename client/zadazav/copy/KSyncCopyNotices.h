// What the file copy reports (private to client/zadazav/copy): its logging
// component "sync/session/copy", the null-session notice, the notice of a
// change list that the copy could not use, and the module text of the
// warnings it pushes into a thread's error log.
#pragma once
#include <string>

namespace kcopy {

// The family of the local write refusals; its member + 43 reports a copy that
// started without a master session.
constexpr long long kNullSessionBase = 195000;
constexpr long long kNullSessionOffset = 43;
// A change list that a copy could not use; the file is copied whole.
// Fields: path, why.
constexpr long long kChangeListRefusedNotice = 284;

extern const char kModule[];

short ComponentId();

// The engineering-only null-object notice and the change-list notice, each
// fired only when the dictionary knows it.
void NullMasterSessionNotice(const std::string& path, int line);
void ChangeListRefusedNotice(const std::string& path, const std::string& why, int line);
// A debug line of level v on the copy's component.
void DebugV(const std::string& text, int line);

}  // namespace kcopy
