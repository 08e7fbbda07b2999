/*
 * Turns a report command into one text block and writes it to standard output. Process holds the
 * mutex while it formats, stores and writes the block, so the stored text and the printed text
 * stay in step. _Format picks one of two layouts by the keys present and uses no member, so it
 * needs no lock.
 */
#include "zadazav/report/KConsoleStats.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/logging/KTaskStat.h"
#include "KCommandFramework/output/KPrettyPrinter.h"
#include "platform/KWriteAll.h"

namespace {

struct Labelled {
  const char* key;
  const char* label;
};

// The named keys of a report, in printing order.
const Labelled kLabels[] = {
    {"sync_run_status", "Run status: "},
    {"sync_start_ts", "Start time: "},
    {"sync_run_time", "Elapsed run time: "},
    {"processed_files", "Files processed: "},
    {"processed_dirs", "Directories processed: "},
    {"processed_bytes", "Bytes processed: "},
    {"synced_files", "Files synced: "},
    {"synced_dirs", "Directories synced: "},
    {"synced_bytes", "Bytes synced: "},
    {"sync_errors_files", "File errors: "},
    {"sync_errors_dirs", "Directory errors: "},
    {"read_rate", "Read rate: "},
    {"write_rate", "Write rate: "},
    {"sync_rate", "Sync rate: "},
};

const char kRunStatusKey[] = "sync_run_status";

// One known key is enough to choose the labelled layout; packed statistics in the same command are
// then not printed.
bool HasNamedKeys(const KCommandObject& command) {
  for (const Labelled& l : kLabels)
    if (command.mData.count(l.key)) return true;
  return false;
}

// Walks the label table rather than the command's data, so line order doesn't depend on how the
// data is stored. An absent key gives no line, while an empty value still prints its label.
void FormatNamed(const KCommandObject& command, std::ostringstream& out) {
  for (const Labelled& l : kLabels) {
    KCommandObject::DataMap::const_iterator it = command.mData.find(l.key);  // the first value stored
    if (it == command.mData.end()) continue;
    // Only the run status is translated to text; a "processed_files" value of "12" prints
    // unchanged as "Files processed: 12".
    const std::string value =
        it->first == kRunStatusKey ? KZadAzavStatus::_GetModeAsString(it->second) : it->second;
    out << l.label << value << "\n";
  }
}

// Order follows the unpacked list, so a title must precede its statistics there. An empty list
// adds nothing, leaving just the blank line from _Format.
void FormatPacked(const KCommandObject& command, std::ostringstream& out) {
  std::list<KTaskStat> stats;
  KTaskUtils::UnpackTaskStats(command.mData, stats);
  for (const KTaskStat& stat : stats) {
    if (stat.mName == "title") {
      out << stat.mValue << ":\n";
    } else if (stat.mName != "task_session" && stat.mName != "relative_progress") {
      std::string shown;
      KPrettyPrinter::_Beautify(stat.mType, stat.mValue, shown);
      out << "  " << stat.mName << ": " << shown << "\n";
    }
  }
}

}  // namespace

KConsoleStats::KConsoleStats() {}
KConsoleStats::~KConsoleStats() {}

std::list<std::string> KConsoleStats::GetCommandTypes() { return {"status_report"}; }

void KConsoleStats::Init() {
  std::lock_guard<std::mutex> lock(mMutex);
  mLastText.clear();
}

void KConsoleStats::Destroy() {}

std::string KConsoleStats::_Format(const KCommandObject& command) {
  std::ostringstream out;
  if (HasNamedKeys(command)) {
    FormatNamed(command, out);
  } else {
    FormatPacked(command, out);
  }
  out << "\n";
  return out.str();
}

bool KConsoleStats::Process(const KCommandObject& command) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLastText = _Format(command);
  // Internal text is UTF-8 already; standard output takes it as it is.  One
  // write per block, past any buffered output of this process.
  std::fflush(stdout);
  // Written with the mutex still held; releasing it earlier would let another thread's block come
  // in between.
  KWriteAll(STDOUT_FILENO, mLastText.data(), mLastText.size());
  return true;
}

std::string KConsoleStats::GetLastText() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLastText;
}
