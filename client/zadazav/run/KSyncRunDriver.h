// One sync run, once the options are parsed and the session and the status
// reporter are built: announce the run (notice 233), start the reporting
// thread, set the session up (27 on failure) and prime it (12 on failure;
// 28 when a root cannot be read, its server answering about another object),
// run the configured number of worker threads to the end of the walk, stop
// the reporting thread, send the one final progress report, write the
// summary ("** Sync complete" in the sync log, notice 234) and choose the
// exit code: 12 errors, 11 warnings, with diff_only 65 differences and 66
// metadata differences, else 0. A worker's fatal result ends the process
// with 28 on the spot.
//
// Threading: called once, on the main thread, with no other engine thread
// alive; every thread it starts is joined before it returns. Secrets: the
// URLs of notice 233 are masked.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "zadazav/session/KSyncSession.h"

class KSyncConfig;
class KSyncStats;
class KSyncStatusReporter;

namespace ksyncrun {

// Engine exit codes.
const int kExitClean = 0;
const int kExitWarnings = 11;
const int kExitErrors = 12;
const int kExitConfiguration = 26;
const int kExitSetup = 27;
const int kExitFatal = 28;
const int kExitDifferences = 65;
const int kExitMetaDifferences = 66;

// "P processed, S synced, D deleted " from the run statistics.
std::string RunSummary(const KSyncStats& stats);
// The same for a run cut short, read at once: what it has done so far,
// the folders it made whose contents are still under way included
// (KSyncStats::GetDoneSoFar).
std::string DoneSoFarSummary(const KSyncStats& stats);

// The paths a run's listings left out for their reserved names, joined
// with ", ", then " and N more" for those of `count` not among them.
std::string LeftOutNames(const std::set<std::string>& first, uint64_t count);

// The exit code at the normal end of a run from what the run found.
int ChooseExitCode(bool errors, bool warnings, bool diffOnly, bool differences, bool metaDifferences);

}  // namespace ksyncrun

int _ActualSyncOperation(const KSyncConfig& config, KSyncSession::KSyncSessionInfo& session,
                         KSyncStatusReporter& reporter);
