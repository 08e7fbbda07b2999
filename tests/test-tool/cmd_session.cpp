// The session's worker loop from the shell: a synthetic tree walked by the
// real loop with the configured number of threads and steps of our own that
// merge synthetic listings and do nothing for files.
//
//   session walk [--dirs D] [--files F] [--slave same|missing] [--bad-name NAME]
//                [--fail PATH] [--assert-unlocked PATH] -- ENGINE-ARGS
//
// The root holds D directories (d00000 ...) of F files (f0000000 ...).
// --fail fails that item's step at error level ("." is the root);
// --assert-unlocked fails an assertion inside that step with the work lock
// released.  Notices 232 and 245 go to standard error as "notice CODE PATH".
// Prints result=, completed_items=, completed_files=, twice=, nodes_in_tree=,
// leaves_in_tree=, dirs_in_tree=, nodes_max=, refused_names=, seconds=,
// items_per_second= and peak_rss_kb=, one per line.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

const char kUsage[] =
    "session walk [--dirs D] [--files F] [--slave same|missing] [--bad-name NAME] [--fail PATH] "
    "[--assert-unlocked PATH] -- ENGINE-ARGS";

// Events with this code are only counted, and the total is printed as refused_names=; codes 232
// and 245 are echoed to standard error instead.
const long long kRefusedNameNotice = 268;
// Atomic so that no increment is lost if notices are fired from several workers at once. It sits
// at file level because the printer object is handed to the command processor, while the total is
// read at the end of the walk.
std::atomic<long> gRefusedNames(0);

// Prints the assertion dumps as they are fired (the process may abort right
// after) and counts refused names.
class NoticePrinter : public KCommandModule {
 public:
  // Every path answers true: an event without a code, or with a code of no interest, passes
  // through silently. Text that is not a number becomes 0 in atoll and so matches none of the
  // codes.
  bool Process(const KCommandObject& command) override {
    auto code = command.mData.find(KEvent::kEventCode);
    if (code == command.mData.end()) return true;
    const long long value = std::atoll(code->second.c_str());
    if (value == 232 || value == 245) {
      // The path is taken from the field keyed "1"; when the event has none, the line is still
      // printed with an empty path.
      auto path = command.mData.find("1");
      std::fprintf(stderr, "notice %lld %s\n", value, path == command.mData.end() ? "" : path->second.c_str());
      std::fflush(stderr);
    }
    if (value == kRefusedNameNotice) ++gRefusedNames;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KEvent::kCommandName}; }
  void Init() override {}
  void Destroy() override {}
};

// The defaults give 1 root + 1 directory + 10 files = 12 items. An empty fail or assertUnlocked
// means the feature is off, which is why the root has to be written as "."; badName has its own
// flag, so an empty name can be asked for as well.
struct Options {
  long dirs = 1;
  long files = 10;
  bool slaveSame = true;
  std::string badName;
  bool hasBadName = false;
  std::string fail;
  std::string assertUnlocked;
};

// Size, mode and time are fixed per type, so the master and slave entries built for one path carry
// identical properties.
SyncObjectInfo::Ptr MakeInfo(SyncItemType type, const std::string& path) {
  struct stat st = {};
  st.st_mode = (type == SYNCITEM_TYPE_DIRECTORY ? S_IFDIR | 0755 : S_IFREG | 0644);
  st.st_size = type == SYNCITEM_TYPE_DIRECTORY ? 0 : 1024;
  st.st_mtime = 1600000000;
  st.st_nlink = 1;
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

// The synthetic tree: names, listings and an index per item for counting
// completions without keeping a path per item.
class Walk {
 public:
  Walk(const Options& options, Info& session) : mOptions(options), mSession(session) {
    // One counter per item, the root included: with 2 directories of 3 files that is 1 + 2 + 6 = 9
    // counters, matching the range of Index().
    mCompletions.assign(static_cast<size_t>(1 + options.dirs + options.dirs * options.files), 0);
  }

  static std::string DirName(long i) {
    char name[24];
    // The widths are minimums: index 100000 gives "d100000", one character longer, and Index()
    // still reads it because it parses digits up to the slash instead of counting columns.
    std::snprintf(name, sizeof name, "d%05ld", i);
    return name;
  }
  static std::string FileName(long j) {
    char name[24];
    std::snprintf(name, sizeof name, "f%07ld", j);
    return name;
  }

  // 0 the root, 1 + i directory i, 1 + D + i * F + j file j of directory i.
  long Index(const std::string& path) const {
    if (path.empty()) return 0;
    // The + 1 steps over the "d", and atol stops at the slash. With D = 2 and F = 3,
    // "d00001/f0000002" gives dir 1 and file 2, so 1 + 2 + 1 * 3 + 2 = 8, the last of the 9
    // counters.
    const long dir = std::atol(path.c_str() + 1);
    const size_t slash = path.find('/');
    if (slash == std::string::npos) return 1 + dir;
    return 1 + mOptions.dirs + dir * mOptions.files + std::atol(path.c_str() + slash + 2);
  }

  // The bad name, when given, is in the root's master listing only.
  Info::ListingPtr Listing(const std::string& dirPath, bool master) const {
    // A new map is built on every call, so memory for a listing is taken only when its directory
    // is reached. Keys are bare names, while the entries hold the path relative to the root.
    Info::ListingPtr listing = std::make_shared<Info::Listing>();
    const std::string prefix = dirPath.empty() ? "" : dirPath + "/";
    if (dirPath.empty()) {
      for (long i = 0; i < mOptions.dirs; ++i)
        (*listing)[DirName(i)] = MakeInfo(SYNCITEM_TYPE_DIRECTORY, prefix + DirName(i));
      // Only the key carries the bad name; the entry's own path is the plain "bad".
      if (master && mOptions.hasBadName) (*listing)[mOptions.badName] = MakeInfo(SYNCITEM_TYPE_FILE, "bad");
    } else {
      for (long j = 0; j < mOptions.files; ++j)
        (*listing)[FileName(j)] = MakeInfo(SYNCITEM_TYPE_FILE, prefix + FileName(j));
    }
    return listing;
  }

  // Serves as the sync, delete and skip step alike. An item in the before-children state may fail,
  // assert or be listed; in any other state its completion is counted. Files need no work in
  // either case.
  S::SyncReturnConverter Step(S::KProcessWorkState& state, const S::SyncItemPtr& item) {
    const std::string& path = item->GetPath();
    const std::string shown = path.empty() ? "." : path;
    const bool before = item->GetState() == S::ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD;
    if (before && !mOptions.assertUnlocked.empty() && shown == mOptions.assertUnlocked) {
      S::KProcessWorkUnlock unlock(state);
      kassert_msg(0, "test-tool: assertion with the work lock released");
    }
    if (before && !mOptions.fail.empty() && shown == mOptions.fail) {
      // Returning here skips the listing below, so a failed directory gets no children from this
      // step.
      KSyncError::_PushError("list", "test-tool failure", -1, "session walk", path, false);
      return S::ZADAZAV_SYNC_FAILURE;
    }
    if (before && item->GetType() == SYNCITEM_TYPE_DIRECTORY) {
      // The count is raised only while the listings are merged and must be lowered again on every
      // way out, so an early return added between the two lines would leave it too high.
      ++mSession.mWork.mStats.mProcessDirCount;
      mSession.PopulateChildrenMasterInfoLocked(item, Listing(path, true), "walk, ");
      // The slave listing is merged after the master's, and only while the slave's children are
      // still in their initial state, so it is not supplied over a state already settled.
      if (mOptions.slaveSame && item->GetSlaveChildrenState() == S::ZADAZAV_COPY_CHILDREN_INITIAL)
        mSession.PopulateChildrenSlaveInfoLocked(item, Listing(path, false), "walk, ");
      --mSession.mWork.mStats.mProcessDirCount;
    }
    if (!before) {
      const long index = Index(path);
      // The range check keeps a path outside the generated names from writing beyond the counters.
      if (index >= 0 && index < static_cast<long>(mCompletions.size())) ++mCompletions[static_cast<size_t>(index)];
    }
    return S::ZADAZAV_SYNC_SUCCESS;
  }

  // Counts items, not surplus completions: an item completed three times adds 1. Takes no lock, so
  // call it after the workers have been joined.
  long Twice() const {
    long twice = 0;
    for (unsigned char count : mCompletions)
      if (count > 1) ++twice;
    return twice;
  }

 private:
  const Options& mOptions;
  Info& mSession;
  std::vector<unsigned char> mCompletions;  // changed under the work lock
};

bool ParseOptions(const testtool::Args& args, Options* options, std::vector<std::string>* engine) {
  // Starts at 1 because args[0] is the "walk" word.
  size_t i = 1;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    // An option given as the last word has no value and falls through to the final branch, which
    // refuses it.
    const bool more = i + 1 < args.size();
    if (a == "--dirs" && more) {
      options->dirs = std::atol(args[++i].c_str());
    } else if (a == "--files" && more) {
      options->files = std::atol(args[++i].c_str());
    } else if (a == "--slave" && more) {
      const std::string& v = args[++i];
      if (v != "same" && v != "missing") return false;
      options->slaveSame = v == "same";
    } else if (a == "--bad-name" && more) {
      options->badName = args[++i];
      options->hasBadName = true;
    } else if (a == "--fail" && more) {
      options->fail = args[++i];
    } else if (a == "--assert-unlocked" && more) {
      options->assertUnlocked = args[++i];
    } else {
      return false;
    }
  }
  // Reaching the end means "--" was never seen, and it is required even when no engine arguments
  // follow. Zero is accepted: --dirs 0 walks the root alone.
  if (i == args.size() || options->dirs < 0 || options->files < 0) return false;
  engine->assign(args.begin() + static_cast<long>(i) + 1, args.end());
  return true;
}

int Walk(const testtool::Args& args) {
  Options options;
  std::vector<std::string> engine;
  if (!ParseOptions(args, &options, &engine)) return testtool::Usage(kUsage);

  KCommandProcessor::_Init(false);
  // Registered before the engine is configured, so notices fired during configuration reach the
  // printer too.
  KCommandProcessor::_RegisterCommandModule(new NoticePrinter, false);
  testsupport::EngineSession engineSession(*KSyncConfig::GetInstance(), *KSyncStats::GetInstance());
  if (!engineSession.Configure(engine)) {
    std::cerr << engineSession.Problem() << "\n";
    return 26;
  }
  Info& session = *engineSession;

  // The class keyword is needed because this function has the same name and hides the type. The
  // steps below hold a reference to this object, so it must live until the workers are joined.
  class Walk walk(options, session);
  session.mSteps.mSync = [&walk](S::KProcessWorkState& state, const S::SyncItemPtr& item,
                                 const std::shared_ptr<S::CopyFile::State>&) { return walk.Step(state, item); };
  session.mSteps.mDelete = [&walk](S::KProcessWorkState& state, const S::SyncItemPtr& item) {
    return walk.Step(state, item);
  };
  session.mSteps.mSkip = [&walk](S::KProcessWorkState& state, const S::SyncItemPtr& item) {
    return walk.Step(state, item);
  };
  session.mSteps.mGetNotKnownAttributes = [](S::KProcessWorkState&, const S::SyncItemPtr& item) {
    KSyncError::_PushError("stat", "not listed", -1, "session walk", item->GetPath(), false);
    return -1;
  };

  // the root, master first, as priming does
  session.AddRootUnlocked();
  {
    // AddRootUnlocked runs before this mutex is taken, the *Locked calls while it is held. Both
    // sides of the root are settled here before any worker starts.
    std::lock_guard<std::mutex> lock(session.mWork.mMutex);
    const S::SyncItemPtr root = session.mWork.mRoot;
    session.SetItemMasterInfoLocked(root, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                    MakeInfo(SYNCITEM_TYPE_DIRECTORY, ""), "prime, ");
    if (options.slaveSame)
      session.SetItemSlaveInfoLocked(root, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                     MakeInfo(SYNCITEM_TYPE_DIRECTORY, ""), "prime, ");
    else
      session.SetItemSlaveInfoLocked(root, S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "prime, ");
  }

  // With a count of zero no worker would run, and the result would still read "complete".
  const int threads = std::max(1, engineSession.Config().GetThreadCount());
  std::atomic<int> shutdowns(0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        const S::WorkReturn result = session.ProcessWork();
        // Other workers may still be running, so the process leaves at once without destructors;
        // _exit does not flush stdio, hence the two flushes before it.
        if (result == S::ZADAZAV_WORK_FATAL) {
          std::fflush(stdout);
          std::fflush(stderr);
          _exit(28);
        }
        if (result == S::ZADAZAV_WORK_SHUTDOWN) ++shutdowns;
        // Any other result sends the worker back for more work.
        if (result == S::ZADAZAV_WORK_COMPLETE || result == S::ZADAZAV_WORK_SHUTDOWN) return;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  S::KSyncSessionStats snapshot;
  // Taken after the join, so the figures are final.
  session.GetStats(&snapshot);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // A single worker that saw a shutdown is enough to change the result.
  std::printf("result=%s\n", shutdowns ? "shutdown" : "complete");
  std::printf("completed_items=%lld\n", static_cast<long long>(snapshot.mItemsCompleted));
  std::printf("completed_files=%lld\n", static_cast<long long>(snapshot.mFilesCompleted));
  std::printf("twice=%ld\n", walk.Twice());
  std::printf("nodes_in_tree=%lld\n", static_cast<long long>(snapshot.mNodesInTree));
  std::printf("leaves_in_tree=%lld\n", static_cast<long long>(snapshot.mLeavesInTree));
  std::printf("dirs_in_tree=%lld\n", static_cast<long long>(snapshot.mDirectoriesInTree));
  std::printf("nodes_max=%lld\n", static_cast<long long>(snapshot.mNodesInTreeMax));
  std::printf("refused_names=%ld\n", gRefusedNames.load());
  std::printf("seconds=%.3f\n", seconds);
  std::printf("items_per_second=%.0f\n", seconds > 0 ? static_cast<double>(snapshot.mItemsCompleted) / seconds : 0.0);
  std::printf("peak_rss_kb=%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(session, kUsage) {
  if (!args.empty() && args[0] == "walk") return Walk(args);
  return testtool::Usage(kUsage);
}
