// The events of the engine's entry point and run driver: the component
// "zadazav", registered when the program is loaded, its debug lines (v and
// vvv) and the notices of a run. Private to client/zadazav/run.
//
// Threading: any thread. Secrets: callers mask URLs before they pass them.
#pragma once
#include <string>

#include "KCommandFramework/events/KNotice.h"

namespace ksyncrun {

// notices
const long long kStalledNotice = 221;      // the run made no progress for longer than the limit
const long long kRunOpeningNotice = 233;   // master URL, slave URL (masked)
const long long kRunSummaryNotice = 234;   // the run summary
const long long kUnknownOptionNotice = 287;  // an option no option of the table names: the option
const long long kFailedItemsNotice = 289;   // items not synced for errors or warnings: count, files, directories
// extended attributes not carried: attributes, items, then the attributes of
// each kind (POSIX ACLs, security.*, trusted.*, others)
const long long kMetaLeftOutNotice = 470;
// the names of the engine's temporaries met: those master listings left
// out, the slave's leftovers removed; 531 when some were left out, with
// their first paths
const long long kTemporariesNotice = 530;
const long long kTemporariesLeftOutNotice = 531;
// owners not carried, the run not being allowed to set them: the items
const long long kOwnersNotCarriedNotice = 540;
const long long kInterruptedNotice = 430;   // the run was stopped by a signal: its name, the run summary
const long long kDaemonGoneNotice = 431;    // the run was stopped, its daemon has ended: its process id, the run summary
// 430 and 431 for a run whose next run copies a file whose copy was cut
// short again from its start (KSyncRunInterrupt.h): the same fields, then why
const long long kInterruptedWholeNotice = 482;
const long long kDaemonGoneWholeNotice = 483;
const long long kOptionNoticeBase = 35000;  // + 43: option, why
const long long kOptionNoticeNumber = 43;
const long long kStartupNoticeBase = 185000;  // + 20: "startup"
const long long kStartupNoticeNumber = 20;

// The id of "zadazav".
short Component();
KNoticeOrigin Origin(int line);

// Debug lines: level 0 (v) or 2 (vvv), built only when the level is on.
void Debug(int level, const std::string& text, int line);

}  // namespace ksyncrun
