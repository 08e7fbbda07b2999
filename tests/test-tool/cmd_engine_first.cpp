// The engine with the member of a hard-link group that its workers reach
// first made certain, for tests whose result could depend on that order:
//
//   engine-first NAME ENGINE-ARGS...
//
// Runs the engine's program body (what TovriHarbor_Sync runs: the same
// console lines, logs and exit code) with one change: the sync step of a
// file that has several master names, in its after-children state, waits
// until the sync step of the item at the relative path NAME has returned.
// NAME is thus the first of its group that the run links the others to,
// whichever worker takes which name; the other members then race as in any
// run.  The waiting steps hold workers, so the run needs more workers than
// the group has other members (the default has ten).  A wait that lasts two
// minutes gives up with a line on standard error, so that a test naming no
// file of the tree fails instead of hanging.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "TestTool.h"
#include "zadazav/run/KSyncEngineMain.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;

const char kUsage[] = "engine-first NAME ENGINE-ARGS...";
const std::chrono::seconds kGiveUp(120);

}  // namespace

TESTTOOL_NAMED_COMMAND(engine_first, "engine-first", kUsage) {
  if (args.size() < 2) return testtool::Usage(kUsage);
  const std::string first = args[0];
  std::mutex mutex;
  std::condition_variable passed;
  bool done = false;

  auto prepare = [&](S::KSyncSessionInfo& session) {
    auto step = session.mSteps.mSync;
    session.mSteps.mSync = [&, step](S::KProcessWorkState& state, const S::SyncItemPtr& item,
                                     const std::shared_ptr<S::CopyFile::State>& copy) -> S::SyncReturnConverter {
      const bool isFirst = item->GetPath() == first;
      const SyncObjectInfo::ConstPtr master = item->GetMasterInfo();
      const bool member = item->GetType() == SYNCITEM_TYPE_FILE && master && master->GetProperties() &&
                          master->GetProperties()->GetLinkCount() > 1;
      const bool fileStep = item->GetState() == S::ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD;
      if (fileStep && member && !isFirst) {
        S::KProcessWorkUnlock unlock(state);
        std::unique_lock<std::mutex> lock(mutex);
        if (!passed.wait_for(lock, kGiveUp, [&done] { return done; }))
          std::cerr << "engine-first: " << first << " was not reached; " << item->GetPath() << " goes on\n";
      }
      const S::SyncReturnConverter result = step(state, item, copy);
      if (fileStep && isFirst) {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        passed.notify_all();
      }
      return result;
    };
  };

  std::vector<std::string> words{"TovriHarbor_Sync"};
  words.insert(words.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return KSyncEngineMain(static_cast<int>(words.size()), argv.data(), prepare);
}
