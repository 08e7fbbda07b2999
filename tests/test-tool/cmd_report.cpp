// The engine's run reporting:
//   report progress [--final] [--out DIR] [--call OP[=N,N...]]... [--session NAME=N]...
//                   [--master-cache] [--slave-cache] -- ENGINE-ARGS
//       calls the named run-statistics operations, then reports once over a
//       session whose snapshot holds the given fields; the text forms of the
//       "status_report" commands go to DIR/1.cmd, DIR/2.cmd ...; with the
//       engine option --stats the console statistics print to standard output.
//       Prints "reports=N" (the number of commands sent) last.
//   report item [--verbose] TYPE ACTION REASON RESULT PATH [--attr K=V]...
//               [--master SIZE:HASH] [--slave SIZE:HASH]
//       TYPE is a sync item type name, ACTION REASON RESULT are numbers of the
//       report record's enumerations.  Prints "record=" and the record's text,
//       one line per event fired (code, then the fields, tab-separated), then
//       "skipped_files=N skipped_bytes=N".
//   report logs [--logdir D] [--set KEY=VALUE]... CODE [FIELD...] [-- CODE [FIELD...]]...
//       registers the engine's four log modules as the engine does, fires the
//       events (codes 0-2 as debug lines) and prints "rawsync=", "symlink=",
//       "sync=" and "unsupported=" with today's file paths.
//   report runlogs [--logdir D] [--diff SUBJECT TEXT]... -- ENGINE-ARGS
//       the run statistics' logs: LogInit with the configured URLs, then the
//       diff lines; prints "diff=PATH" and "sync=PATH" (empty when off).
//   report counters --threads N --updates M
//       N threads each make M counting calls; prints "updates_per_second=N".
// --logdir D sets D as the product's private directory (files go to D/Logs).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "TestTool.h"
#include "platform/dirs/KDirectories.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncSessionItem.h"
#include "zadazav/report/KConsoleStats.h"
#include "zadazav/report/KEngineLogModules.h"
#include "zadazav/report/KSyncReport.h"
#include "zadazav/report/KSyncSessionStats.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/report/KSyncStatusReporter.h"

namespace {

// Runs the engine's reporting classes inside this process and prints what they produce, with one
// function for each subcommand. Progress and Item register a Capture with the command processor,
// let the engine code report, and then print or save what the Capture recorded. Logs registers the
// real log modules instead and fires events at them, while RunLogs works on the shared run
// statistics and Counters on a local object without any processor. Where a processor is used, the
// order is: set the process name, initialize the processor, configure the engine if needed,
// register modules, report, read the results, destroy the processor.
const char kUsage[] =
    "report progress [--final] [--out DIR] [--call OP[=N,N...]]... [--session NAME=N]... [--master-cache] "
    "[--slave-cache] -- ENGINE-ARGS | item [--verbose] TYPE ACTION REASON RESULT PATH [--attr K=V]... "
    "[--master SIZE:HASH] [--slave SIZE:HASH] | logs [--logdir D] [--set KEY=VALUE]... CODE [FIELD...] "
    "[-- CODE [FIELD...]]... | runlogs [--logdir D] [--diff SUBJECT TEXT]... -- ENGINE-ARGS | "
    "counters --threads N --updates M";

// The component under which FireEvent() sends its events, registered once when the program starts.
const short gEventId = KEventPublisher::_FindOrCreateComponent("test-tool/report");

typedef KSyncStats::Count Count;
typedef KSyncSessionStatsScope::KSyncSessionStats SessionStats;

// Records every command of one name: the text forms, and each event's code
// and fields.
class Capture : public KCommandModule {
 public:
  // The name decides which commands arrive: GetCommandTypes() hands it to the processor as the
  // single type this module takes.
  explicit Capture(const char* name) : mName(name) {}
  bool Process(const KCommandObject& command) override {
    // Held for the whole call, so entry i of mTexts and entry i of mLines come from the same
    // command.
    std::lock_guard<std::mutex> lock(mMutex);
    std::string text;
    command.Serialize(text);
    mTexts.push_back(text);
    std::string line = Find(command, KEvent::kEventCode);
    // Fields are keyed "1", "2" and so on, and the first missing number ends the line: with keys
    // 1, 2 and 4, the field under 4 is left out.
    for (int i = 1;; ++i) {
      const std::string key = std::to_string(i);
      if (!command.mData.count(key)) break;
      line += "\t" + Find(command, key);
    }
    mLines.push_back(line);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {mName}; }
  void Init() override {}
  void Destroy() override {}

  std::string mName;
  // Guards both lists below. It is public because Progress() and Item() lock it themselves while
  // they read them.
  std::mutex mMutex;
  std::vector<std::string> mTexts;
  std::vector<std::string> mLines;

 private:
  // A missing key gives an empty string, so a command without an event code yields a line that
  // starts with an empty column.
  static std::string Find(const KCommandObject& command, const std::string& key) {
    auto it = command.mData.find(key);
    return it == command.mData.end() ? std::string() : it->second;
  }
};

// Initializes the process's engine configuration; prints the error and
// returns false when the arguments are refused.
bool Configure(const std::vector<std::string>& args) {
  // Fills the process-wide configuration, which the callers then read through GetInstance(). They
  // return 26 when this function returns false.
  KConfigResult result = testsupport::ConfigureEngine(*KSyncConfig::GetInstance(), args);
  if (result.GetResultValue() == KConfigResult::kError) {
    std::printf("Configuration error: %s: %s\n", result.GetArgument().c_str(), result.GetReason().c_str());
    return false;
  }
  return true;
}

// Splits at commas. "3,0,4096" gives three numbers, "" gives none, which suits operations of arity
// 0, and "1,,3" gives 1, 0, 3. A trailing comma adds nothing, and text that is not a number counts
// as 0.
std::vector<Count> Numbers(const std::string& text) {
  std::vector<Count> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(std::strtoull(text.substr(start, comma - start).c_str(), nullptr, 10));
    start = comma + 1;
  }
  return out;
}

// A plain cast without a range check: the number on the command line has to be a value of the
// enumeration.
KZadAzavError::Level Level(Count value) { return static_cast<KZadAzavError::Level>(value); }

// The run-statistics operations by name, with their number of arguments.
struct Operation {
  // Must equal the number of elements that the call reads, since the lambdas index the vector
  // unchecked. Progress() compares it with the numbers given before any call is run.
  size_t arity;
  std::function<void(KSyncStats&, const std::vector<Count>&)> call;
};

const std::map<std::string, Operation>& Operations() {
  typedef const std::vector<Count>& N;
  // Built on first use and kept. The macro entries at the end serve counters without arguments;
  // the word on the command line is the method's own name, so the two cannot drift apart.
  static const std::map<std::string, Operation> operations = {
      {"UpdateNetworkTraffic", {2, [](KSyncStats& s, N n) { s.UpdateNetworkTraffic(n[0], n[1]); }}},
      {"UpdateProcessedStats", {3, [](KSyncStats& s, N n) { s.UpdateProcessedStats(n[0], n[1], n[2]); }}},
      {"UpdateSyncedStats",
       {6, [](KSyncStats& s, N n) { s.UpdateSyncedStats(n[0], n[1], n[2], n[3], n[4], n[5]); }}},
      {"UpdateSkippedStats", {3, [](KSyncStats& s, N n) { s.UpdateSkippedStats(n[0], n[1], n[2]); }}},
      {"SkippedFile", {1, [](KSyncStats& s, N n) { s.SkippedFile(n[0]); }}},
      {"SkippedDirectory", {0, [](KSyncStats& s, N) { s.SkippedDirectory(); }}},
      {"UpdateMatchStats", {5, [](KSyncStats& s, N n) { s.UpdateMatchStats(n[0], n[1], n[2], n[3], n[4]); }}},
      {"UpdateDeletedStats", {3, [](KSyncStats& s, N n) { s.UpdateDeletedStats(n[0], n[1], n[2]); }}},
      {"UpdateErrorStats",
       {5, [](KSyncStats& s, N n) { s.UpdateErrorStats(Level(n[0]), n[1], n[2], n[3], n[4]); }}},
      {"UpdateDeleteErrors", {3, [](KSyncStats& s, N n) { s.UpdateDeleteErrors(Level(n[0]), n[1], n[2]); }}},
      {"AddBytesChangedPadded", {1, [](KSyncStats& s, N n) { s.AddBytesChangedPadded(n[0]); }}},
      {"AddBytesUsed", {1, [](KSyncStats& s, N n) { s.AddBytesUsed(n[0]); }}},
      {"AddBytesTotal", {1, [](KSyncStats& s, N n) { s.AddBytesTotal(n[0]); }}},
      {"AddBytesUsedUnknown", {1, [](KSyncStats& s, N n) { s.AddBytesUsedUnknown(n[0]); }}},
      {"AddBytesUsedClient", {1, [](KSyncStats& s, N n) { s.AddBytesUsedClient(n[0]); }}},
      {"AddBytesUsedClientUnknown", {1, [](KSyncStats& s, N n) { s.AddBytesUsedClientUnknown(n[0]); }}},
      {"IncrementOtherWarnings", {0, [](KSyncStats& s, N) { s.IncrementOtherWarnings(); }}},
      {"IncrementSkippedWarningItems", {0, [](KSyncStats& s, N) { s.IncrementSkippedWarningItems(); }}},
#define TT_REPORT_COUNTER(name) {#name, {0, [](KSyncStats& s, N) { s.name(); }}}
      TT_REPORT_COUNTER(FileSizesMatch), TT_REPORT_COUNTER(FileHashesMatch),
      TT_REPORT_COUNTER(FileBinaryCompareMatch), TT_REPORT_COUNTER(FileTimesMatch),
      TT_REPORT_COUNTER(FileChangeListEmpty), TT_REPORT_COUNTER(FileSizesDiffer),
      TT_REPORT_COUNTER(FileHashesDiffer), TT_REPORT_COUNTER(FileNoMasterHash),
      TT_REPORT_COUNTER(FileNoSlaveHash), TT_REPORT_COUNTER(FileBinariesDiffer),
      TT_REPORT_COUNTER(FileMasterDoesNotExist), TT_REPORT_COUNTER(FileSlaveDoesNotExist),
      TT_REPORT_COUNTER(FileTimesDiffer), TT_REPORT_COUNTER(ChangeListNotEmpty),
      TT_REPORT_COUNTER(FilterMismatch), TT_REPORT_COUNTER(FileInconsistent),
      TT_REPORT_COUNTER(FileMetasDiffer), TT_REPORT_COUNTER(DirectoryMasterDoesNotExist),
      TT_REPORT_COUNTER(DirectorySlaveDoesNotExist), TT_REPORT_COUNTER(DirectoryMetasDiffer),
      TT_REPORT_COUNTER(TypesDiffer),
#undef TT_REPORT_COUNTER
  };
  return operations;
}

// The session's snapshot fields by their report names.
bool SetSessionField(SessionStats& s, const std::string& name, long long v) {
  // For the macro entries the accepted name is the member's own name. Values inside nested
  // structures cannot be named that way, so they have names written by hand below, and
  // diskOpsRunning is narrowed to 32 bits.
  static const std::map<std::string, std::function<void(SessionStats&, long long)>> fields = {
#define TT_REPORT_FIELD(member) {#member, [](SessionStats& s, long long v) { s.member = v; }}
      TT_REPORT_FIELD(mZadAzav), TT_REPORT_FIELD(mDirDelete), TT_REPORT_FIELD(mItemSync),
      TT_REPORT_FIELD(mItemDelete), TT_REPORT_FIELD(mDirectoriesInTree), TT_REPORT_FIELD(mLeavesInTree),
      TT_REPORT_FIELD(mNodesInTree), TT_REPORT_FIELD(mNodesInTreeMax), TT_REPORT_FIELD(mMasterNodesInTree),
      TT_REPORT_FIELD(mSlaveNodesInTree), TT_REPORT_FIELD(mMasterMaxDirSize), TT_REPORT_FIELD(mSlaveMaxDirSize),
      TT_REPORT_FIELD(mReadDirectoryToAvoidDeadlock), TT_REPORT_FIELD(mReadDirectorySlaveManifestInconsistent),
      TT_REPORT_FIELD(mManifestMissingDirectory), TT_REPORT_FIELD(mManifestOmittedEntryUnknownAncestor),
      TT_REPORT_FIELD(mGetAttributesMasterNotKnown), TT_REPORT_FIELD(mGetAttributesSlaveNotKnown),
      TT_REPORT_FIELD(mWaitManifestReadDepth), TT_REPORT_FIELD(mWaitManifestWriteDepth),
      TT_REPORT_FIELD(mWaitDirectoryReadDepth), TT_REPORT_FIELD(mWaitWorkDepth),
      TT_REPORT_FIELD(mCPUUserMilliseconds), TT_REPORT_FIELD(mCPUKernelMilliseconds),
      TT_REPORT_FIELD(mBusyThreads), TT_REPORT_FIELD(mSleepingThreads), TT_REPORT_FIELD(mProcessDirCount),
      TT_REPORT_FIELD(mManifestReadCount), TT_REPORT_FIELD(mManifestWriteCount),
      TT_REPORT_FIELD(mResumeSkipCount), TT_REPORT_FIELD(mMasterDirectoriesPagedOut),
      TT_REPORT_FIELD(mMasterEntriesPagedOut), TT_REPORT_FIELD(mMasterDirectoriesPagedIn),
      TT_REPORT_FIELD(mMasterEntriesPagedIn), TT_REPORT_FIELD(mSlaveDirectoriesPagedOut),
      TT_REPORT_FIELD(mSlaveEntriesPagedOut), TT_REPORT_FIELD(mSlaveDirectoriesPagedIn),
      TT_REPORT_FIELD(mSlaveEntriesPagedIn), TT_REPORT_FIELD(mItemsCompleted), TT_REPORT_FIELD(mFilesCompleted),
      TT_REPORT_FIELD(mZeroPatchBuffers),
#undef TT_REPORT_FIELD
      {"diskOpsRunning", [](SessionStats& s, long long v) { s.mThrottleStats.mDiskRead.mOpsRunning = int32_t(v); }},
      {"masterCacheForcedClose", [](SessionStats& s, long long v) { s.mMasterCacheStats.mForcedClose = v; }},
      {"masterCacheFromOtherThread", [](SessionStats& s, long long v) { s.mMasterCacheStats.mFromOtherThread = v; }},
      {"masterCacheGetAccessCalls", [](SessionStats& s, long long v) { s.mMasterCacheStats.mGetAccessCalls = v; }},
      {"masterCacheCreateSessionCalls",
       [](SessionStats& s, long long v) { s.mMasterCacheStats.mCreateSessionCalls = v; }},
      {"slaveCacheForcedClose", [](SessionStats& s, long long v) { s.mSlaveCacheStats.mForcedClose = v; }},
      {"slaveCacheFromOtherThread", [](SessionStats& s, long long v) { s.mSlaveCacheStats.mFromOtherThread = v; }},
      {"slaveCacheGetAccessCalls", [](SessionStats& s, long long v) { s.mSlaveCacheStats.mGetAccessCalls = v; }},
      {"slaveCacheCreateSessionCalls",
       [](SessionStats& s, long long v) { s.mSlaveCacheStats.mCreateSessionCalls = v; }},
  };
  auto it = fields.find(name);
  // An unknown name changes nothing in the snapshot; the caller reports it and exits with 2.
  if (it == fields.end()) return false;
  it->second(s, v);
  return true;
}

// A session whose snapshot is fixed.
class FixedSession : public KSyncSessionStatsScope::KSyncSessionStatsSource {
 public:
  // Copies the whole snapshot on each request, so repeated requests see the same values as long as
  // mStats is left alone. Progress() fills it while parsing, before the reporter exists.
  void GetStats(SessionStats* snapshot) override { *snapshot = mStats; }
  SessionStats mStats;
};

bool SplitPair(const std::string& pair, char separator, std::string& key, std::string& value) {
  // Cuts at the first separator: "a=b=c" gives key "a" and value "b=c". Without a separator both
  // outputs stay untouched, and callers rely on that to fall back to the whole word.
  const size_t at = pair.find(separator);
  if (at == std::string::npos) return false;
  key = pair.substr(0, at);
  value = pair.substr(at + 1);
  return true;
}

int Progress(const testtool::Args& args) {
  bool final = false;
  std::string outDir;
  // Calls are parsed and checked here but run later, once the engine is configured and the
  // statistics object exists. Their order and any repeats are kept.
  std::vector<std::pair<std::string, std::vector<Count>>> calls;
  FixedSession session;
  size_t next = 0;
  // Words up to the first "--" belong to this tool; those behind it go to the engine's own parser.
  for (; next < args.size() && args[next] != "--"; ++next) {
    const std::string& option = args[next];
    const bool hasValue = next + 1 < args.size();
    std::string key, value;
    if (option == "--final") {
      final = true;
    } else if (option == "--master-cache") {
      session.mStats.mMasterCacheStats.mEnabled = true;
    } else if (option == "--slave-cache") {
      session.mStats.mSlaveCacheStats.mEnabled = true;
    } else if (option == "--out" && hasValue) {
      outDir = args[++next];
    } else if (option == "--call" && hasValue) {
      const std::string& call = args[++next];
      // Without "=" the whole word is the operation's name and the value stays empty, which gives
      // zero numbers: "SkippedDirectory" passes the arity check, while "SkippedFile" fails it.
      if (!SplitPair(call, '=', key, value)) key = call;
      calls.emplace_back(key, Numbers(value));
      auto op = Operations().find(key);
      if (op == Operations().end() || op->second.arity != calls.back().second.size()) {
        std::fprintf(stderr, "unknown operation or wrong argument count: %s\n", call.c_str());
        return 2;
      }
    } else if (option == "--session" && hasValue && SplitPair(args[++next], '=', key, value)) {
      // A value that is not a number is stored as 0; only the field's name is checked.
      if (!SetSessionField(session.mStats, key, std::atoll(value.c_str()))) {
        std::fprintf(stderr, "unknown session field: %s\n", key.c_str());
        return 2;
      }
    } else {
      return testtool::Usage(kUsage);
    }
  }
  // The separator is required even when no engine arguments follow it.
  if (next >= args.size()) return testtool::Usage(kUsage);
  KEventPublisher::_SetProcessName(testsupport::kEngineProgram);
  KCommandProcessor::_Init(false);
  if (!Configure(std::vector<std::string>(args.begin() + next + 1, args.end()))) return 26;
  KSyncConfig* config = KSyncConfig::GetInstance();
  // The pointer is kept after registration, because the recorded texts are read from the module
  // further down.
  Capture* capture = new Capture(KSyncStatusReporter::kCommandName);
  // The second argument tells whether the module's Init is run at registration. Capture's Init is
  // empty, so nothing is lost by passing false, whereas the console statistics below are
  // registered with it.
  KCommandProcessor::_RegisterCommandModule(capture, false);
  if (config->GetShowStats()) KCommandProcessor::_RegisterCommandModule(new KConsoleStats, true);

  // A local object, apart from the shared instance that RunLogs() uses, so the counts come from
  // the calls replayed on the next line.
  KSyncStats stats(false);
  // The lookup cannot fail here, since each name was checked during parsing.
  for (const auto& call : calls) Operations().at(call.first).call(stats, call.second);
  KSyncStatusReporter reporter(*config, session, stats);
  reporter.ReportProgress(final);

  size_t sent = 0;
  {
    // Has to come before the processor is destroyed, as the module is still read here.
    std::lock_guard<std::mutex> lock(capture->mMutex);
    sent = capture->mTexts.size();
    // Files are numbered from 1 in the order of arrival. Without --out the loop does not run, but
    // the count is still printed.
    for (size_t i = 0; i < sent && !outDir.empty(); ++i) {
      // The directory must exist already, since opening a stream does not create it. If the file
      // cannot be opened, the command ends with 1 and no "reports=" line is printed.
      std::ofstream out(outDir + "/" + std::to_string(i + 1) + ".cmd", std::ios::binary);
      out << capture->mTexts[i];
      if (!out) return 1;
    }
  }
  std::printf("reports=%zu\n", sent);
  KCommandProcessor::_Destroy();
  return 0;
}

SyncObjectInfo::Ptr SideInfo(SyncItemType type, const std::string& path, const std::string& sizeAndHash) {
  std::string size, hash;
  // "100:abc" gives size 100 and hash "abc"; a bare "100" is taken as the size and leaves the hash
  // empty.
  if (!SplitPair(sizeAndHash, ':', size, hash)) size = sizeAndHash;
  // All other fields stay zero, so the two sides of an item can differ in size and hash but not in
  // times or mode.
  struct stat st = {};
  st.st_size = std::atoll(size.c_str());
  auto props = std::make_shared<SyncObjectProperties>(st, nullptr, hash);
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path, props);
}

int Item(const testtool::Args& args) {
  // Collects the words that are not options, so options may stand before, between or behind the
  // five positional words.
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string master, slave;
  bool verbose = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    std::string key, value;
    if (args[i] == "--verbose") {
      verbose = true;
    } else if (args[i] == "--attr" && hasValue && SplitPair(args[i + 1], '=', key, value)) {
      // The pair is split while the condition is evaluated, and the index moves on only after that
      // worked. An --attr without "=" therefore falls through to the "--" test and ends in the
      // usage text.
      attributes.emplace_back(key, value);
      ++i;
    } else if (args[i] == "--master" && hasValue) {
      master = args[++i];
    } else if (args[i] == "--slave" && hasValue) {
      slave = args[++i];
    } else if (args[i].compare(0, 2, "--") == 0) {
      // Reached for unknown options and for known ones that lack their value. A PATH starting with
      // two dashes cannot be given for the same reason, while a word such as "-1" passes as
      // positional.
      return testtool::Usage(kUsage);
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.size() != 5) return testtool::Usage(kUsage);
  KEventPublisher::_SetProcessName(testsupport::kEngineProgram);
  KCommandProcessor::_Init(false);
  // Gives the configuration a master and a slave to accept. The item below is put together by hand
  // from the command line, not looked up under these paths.
  std::vector<std::string> engineArgs{"-m", "/nonexistent/master", "-s", "/nonexistent/slave"};
  if (verbose) engineArgs.push_back("--verbose");
  if (!Configure(engineArgs)) return 26;
  // Listens for events here, not for the status reports that Progress() records.
  Capture* capture = new Capture(KEvent::kCommandName);
  KCommandProcessor::_RegisterCommandModule(capture, false);

  const SyncItemType type = SyncItemTypeParse(words[0]);
  const std::string& path = words[4];
  KSyncSessionTree::SyncItemPtr item = KSyncSessionTree::SyncItem::_Create(path, KSyncSessionTree::ZADAZAV_NOTES_OFF);
  // A side that was not given is left unset on the item, which is how a test describes a file
  // present on one side alone.
  if (!master.empty())
    item->SetMasterInfo(KSyncSessionTree::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SideInfo(type, path, master), "");
  if (!slave.empty())
    item->SetSlaveInfo(KSyncSessionTree::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SideInfo(type, path, slave), "");
  // A reference into the item, so what is set through it is what ReportItem() finds when it is
  // handed the item.
  KSyncReportItem& record = *item->GetReportItem();
  record.SetItemType(type);
  // The three numbers are cast unchecked, and a word that is not a number becomes 0.
  record.SetItemAction(static_cast<KSyncReportItem::Action>(std::atoi(words[1].c_str())));
  record.SetItemReason(static_cast<KSyncReportItem::Reason>(std::atoi(words[2].c_str())));
  record.SetItemResult(static_cast<KSyncReportItem::Result>(std::atoi(words[3].c_str())));
  // Applied in command-line order after the fixed fields, and before the item is reported.
  for (const auto& attribute : attributes) record.Set(attribute.first, attribute.second);

  KSyncStats stats(false);
  KSyncReport::_Create(*KSyncConfig::GetInstance(), stats)->ReportItem(item);

  // Printed after the report has run, so the text shows the record as the report left it.
  std::printf("record=%s\n", record.ToKString().c_str());
  {
    std::lock_guard<std::mutex> lock(capture->mMutex);
    for (const std::string& line : capture->mLines) std::printf("%s\n", line.c_str());
  }
  // GetSkippedStats() fills three counts; the directories are taken along but not printed.
  Count files = 0, directories = 0, bytes = 0;
  stats.GetSkippedStats(files, directories, bytes);
  std::printf("skipped_files=%llu skipped_bytes=%llu\n", files, bytes);
  KCommandProcessor::_Destroy();
  return 0;
}

// Options shared by "logs" and "runlogs"; stops at the first other word.
bool LogOptions(const testtool::Args& args, size_t& next, std::vector<std::pair<std::string, std::string>>* diffs) {
  // Moves the caller's index and leaves it at the first word not consumed: for "--logdir D 5 x"
  // that is the "5". A bare "--" also stops the loop, since it separates groups for one caller and
  // starts the engine arguments for the other.
  for (; next < args.size() && args[next].compare(0, 2, "--") == 0 && args[next] != "--"; ++next) {
    const std::string& option = args[next];
    const bool hasValue = next + 1 < args.size();
    std::string key, value;
    if (option == "--logdir" && hasValue) {
      // Takes effect at once, which is why both callers parse these options before any logger is
      // created.
      KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, args[++next]);
    } else if (option == "--set" && hasValue && SplitPair(args[next + 1], '=', key, value)) {
      // Goes into the process-wide settings immediately, so with a repeated key the values are set
      // in the order given.
      KConfigManager::_Set(key, value);
      ++next;
    } else if (option == "--diff" && diffs && next + 2 < args.size()) {
      // Needs two words behind it. Logs() passes no list, so there --diff is refused like an
      // unknown option.
      diffs->emplace_back(args[next + 1], args[next + 2]);
      next += 2;
    } else {
      return false;
    }
  }
  return true;
}

void FireEvent(const std::vector<std::string>& words) {
  // Needs at least one word, so the caller skips empty groups. A first word that is not a number
  // becomes code 0 and is fired as a debug line.
  const long long code = std::atoll(words[0].c_str());
  KEvent event;
  // Debug lines are engineering-only, as every debug line of the engine is.
  event.Init(code, gEventId, KSessionManager::_GetActiveSessionId(), code >= 0 && code <= 2, "cmd_report.cpp",
             __LINE__);
  // Starts at 1 because word 0 was the code; the others become the event's fields in order.
  for (size_t i = 1; i < words.size(); ++i) event.mFields.push_back(KEvent::Field(words[i]));
  event.Fire();
}

std::string LogPath(KLoggerModule* module) {
  std::shared_ptr<KSimpleLogger> logger = module->GetLogger();
  // A module without a logger gives an empty path, and that is how a log that is switched off
  // appears in the output.
  return logger ? logger->GetPath() : std::string();
}

int Logs(const testtool::Args& args) {
  size_t next = 0;
  if (!LogOptions(args, next, nullptr) || next >= args.size()) return testtool::Usage(kUsage);
  // Starts with one empty group, and each "--" opens another: "5 a -- 7 b" gives {5, a} and {7,
  // b}. A leading or doubled "--" leaves an empty group, which the firing loop passes over.
  std::vector<std::vector<std::string>> events(1);
  for (; next < args.size(); ++next) {
    if (args[next] == "--") {
      events.emplace_back();
    } else {
      events.back().push_back(args[next]);
    }
  }
  KEventPublisher::_SetProcessName(testsupport::kEngineProgram);
  KCommandProcessor::_Init(false);
  // The engine's order: the raw log first and without Init, the other three
  // with Init, then the raw log's Init.
  KRawSyncLogger* raw = new KRawSyncLogger;
  KCommandProcessor::_RegisterCommandModule(raw, false);
  KSymlinkLogger* symlink = new KSymlinkLogger;
  KCommandProcessor::_RegisterCommandModule(symlink, true);
  KUnsupportedLogger* unsupported = new KUnsupportedLogger;
  KCommandProcessor::_RegisterCommandModule(unsupported, true);
  KSyncLogger* sync = new KSyncLogger;
  KCommandProcessor::_RegisterCommandModule(sync, true);
  raw->Init();
  // The events belong to one run's session, as an engine run's do: fire
  // limits count per session.
  KSessionManager::_PushContext({{"task", "report logs"}});
  for (const std::vector<std::string>& words : events)
    if (!words.empty()) FireEvent(words);
  // The context is closed only after the last event, since FireEvent() reads the active session's
  // id anew for each one.
  KSessionManager::_PopContext();
  std::printf("rawsync=%s\nsymlink=%s\nsync=%s\nunsupported=%s\n", LogPath(raw).c_str(), LogPath(symlink).c_str(),
              LogPath(sync).c_str(), LogPath(unsupported).c_str());
  KCommandProcessor::_Destroy();
  return 0;
}

int RunLogs(const testtool::Args& args) {
  size_t next = 0;
  std::vector<std::pair<std::string, std::string>> diffs;
  // Unlike Logs(), this needs the "--" itself: whatever follows it must configure the engine
  // before the logs can be opened.
  if (!LogOptions(args, next, &diffs) || next >= args.size() || args[next] != "--") return testtool::Usage(kUsage);
  KEventPublisher::_SetProcessName(testsupport::kEngineProgram);
  KCommandProcessor::_Init(false);
  if (!Configure(std::vector<std::string>(args.begin() + next + 1, args.end()))) return 26;
  KSyncConfig* config = KSyncConfig::GetInstance();
  // The shared instance, not a local one as in the other subcommands.
  KSyncStats* stats = KSyncStats::GetInstance();
  // Comes before the diff lines because it sets up the logs they are written to; it takes its URLs
  // from the configuration accepted above.
  stats->LogInit(config->GetMasterURL(), config->GetSlaveURL());
  for (const auto& diff : diffs) stats->LogDiffEvent(diff.first, diff.second);
  std::printf("diff=%s\nsync=%s\n", stats->GetDiffLogPath().c_str(), stats->GetSyncLogPath().c_str());
  KCommandProcessor::_Destroy();
  return 0;
}

int Counters(const testtool::Args& args) {
  long threads = 0, updates = 0;
  // Reads option and value in pairs. A lone last word is not looked at here, but the check for
  // exactly four words below refuses it.
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--threads") {
      threads = std::atol(args[i + 1].c_str());
    } else if (args[i] == "--updates") {
      updates = std::atol(args[i + 1].c_str());
    } else {
      return testtool::Usage(kUsage);
    }
  }
  // Also catches a repeated option: "--threads 2 --threads 3" has four words but leaves updates at
  // 0.
  if (threads <= 0 || updates <= 0 || args.size() != 4) return testtool::Usage(kUsage);
  KSyncStats stats(false);
  // What a worker does per item, in a rotation of four calls.
  auto work = [&stats, updates] {
    for (long i = 0; i < updates; ++i) {
      // The low two bits run through 0, 1, 2, 3, so each kind of call gets a quarter of the
      // updates, and the first kind gets one more whenever a remainder is left.
      switch (i & 3) {
        case 0: stats.UpdateProcessedStats(1, 0, 4096); break;
        case 1: stats.UpdateSyncedStats(1, 0, 0, 4096, 0, 0); break;
        case 2: stats.UpdateNetworkTraffic(0, 4096); break;
        default: stats.FileSizesMatch(); break;
      }
    }
  };
  // The measured time includes starting and joining the threads, so a small number of updates
  // gives a rate dominated by that cost.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (long t = 0; t < threads; ++t) workers.emplace_back(work);
  // The workers use the statistics object by reference, so all of them must have ended before the
  // totals are read and before the object goes out of scope.
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double total = static_cast<double>(threads) * static_cast<double>(updates);
  Count files = 0, directories = 0, bytes = 0;
  stats.GetProcessedStats(files, directories, bytes);
  // Only case 0 adds a processed file, at i = 0, 4, 8 and so on, hence the rounding up. With 10
  // updates that is (10 + 3) / 4 = 3 per thread, so 4 threads must give 12; any other total means
  // concurrent updates were lost.
  if (files != static_cast<Count>((updates + 3) / 4) * static_cast<Count>(threads)) {
    std::fprintf(stderr, "lost updates: %llu files counted\n", files);
    return 1;
  }
  // The rate covers all four kinds of call, not just the files checked above. An elapsed time of
  // zero prints 0 instead of dividing by it.
  std::printf("updates_per_second=%.0f\n", seconds > 0 ? total / seconds : 0.0);
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(report, "report SUBCOMMAND ... (progress, item, logs, runlogs, counters)") {
  if (args.empty()) return testtool::Usage(kUsage);
  const std::string sub = args[0];
  // Each subcommand receives the words behind its name, so its index 0 is its own first word, and
  // its return value becomes the result of the whole command.
  const testtool::Args rest(args.begin() + 1, args.end());
  if (sub == "progress") return Progress(rest);
  if (sub == "item") return Item(rest);
  if (sub == "logs") return Logs(rest);
  if (sub == "runlogs") return RunLogs(rest);
  if (sub == "counters") return Counters(rest);
  return testtool::Usage(kUsage);
}
