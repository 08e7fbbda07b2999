// The exclusion and inclusion options of a sync-engine task, taken from the
// task's "src_exclude" and "src_include" records and the system-wide
// "src_exclude" node, appended as quoted pieces of the task's command line.
// Called by the sync-engine task builder (exclusions, then at once
// inclusions); the throttle and interval schedules are members of
// KTaskDefinition in the same source.
//
// Exclusion record keys: "file", "directory", "error", "path" name the
// engine's exclude_files, exclude_directories, exclude_errors and
// exclude_paths; any other key is passed as the option of its own name.
// Inclusion record keys: "file", "directory", "path" -> include_files,
// include_directories, include_paths; others as named. Values pass
// unchanged, one piece per value.
//
// Threading: the thread that builds the job's definitions; the
// configuration store takes its own lock.
#pragma once
#include <map>
#include <string>

#include "ZarazOvevOridari/schedule/Kchedule.h"

class KNode;
class KTaskDefinition;

using KTaskValues = std::multimap<std::string, std::string>;

// No exclusions for the daemon's own sources ("klocal", "knetwork").
void TmpProcessExcludeArgs(const KNode& taskNode, KTaskDefinition& task);
void TmpAppendExcludeArgs(const KTaskValues& values, Kchedule::PiecemealCommand& command);
// With a "src_include" record: exclude_paths "*", include_directories "*",
// then the record's inclusions.
void TmpProcessIncludeArgs(const KNode& taskNode, KTaskDefinition& task);
void TmpAppendIncludeArgs(const KTaskValues& values, Kchedule::PiecemealCommand& command);
