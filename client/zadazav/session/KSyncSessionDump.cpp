// Assertion dumps: what the tree looked like when an assertion or desire
// failed on a worker.  Each dumped item goes to the sync log and out as
// notice 232 (assertion) or 245 (desire).
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncAssertReport.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

// Severity 0 selects the assertion notice and every other value the desire notice, so both kinds
// share the same two fields, path first and then text.
void FireItemNotice(const kassert_state* state, const std::string& path, const std::string& text, int line) {
  KNotice::_Fire(state->severity == 0 ? ksyncsession::kAssertItemNotice : ksyncsession::kDesireItemNotice,
                 ksyncsession::Origin(line), {path, text});
}

}  // namespace

void Info::LogAssertItem(const kassert_state* state, const std::string& label, const SyncItem& item) {
  const std::string text = label + item.ToKString(std::string(), false);
  mSyncStats->LogSyncEvent(item.GetPath(), text, std::string());
  FireItemNotice(state, item.GetPath(), text, __LINE__);
}

// Follows the parent links upward from the item, numbering the levels from 0. With a configured
// depth of 2 it logs the item as "depth 0" and its parent as "depth 1"; a depth of 0 or less sets
// no limit and the walk ends at the item without a parent. A null item logs nothing.
void Info::LogAssertItemAndAncestors(const kassert_state* state, const std::string& prefix, SyncItemConstPtr item) {
  const int32_t depth = mConfig->GetAssertItemLogDepth();
  for (int32_t level = 0; item && (depth <= 0 || level < depth); ++level) {
    LogAssertItem(state, prefix + " depth " + std::to_string(level) + " ", *item);
    item = item->GetParent();
  }
}

// The item must not be null, since its path is read before any test. A null `work` counts as
// locked and gives the full ancestor dump.
void Info::LogAssertItemAndAncestorsHandler(const kassert_state* state, const char* prefix, const SyncItemPtr& item,
                                            const KProcessWorkState* work) {
  KSyncAssertReport::LogAssert(state, item->GetPath());
  if (work && !work->GetLocked()) {
    // The worker released the work lock for a file operation: other workers
    // may be changing the tree, so only what this step owns is shown.
    const std::string text = std::string(prefix) + " depth 0 { path=" + item->GetPath() +
                             ", type=" + ::ToString(item->GetType()) + " }";
    mSyncStats->LogSyncEvent(item->GetPath(), text, std::string());
    FireItemNotice(state, item->GetPath(), text, __LINE__);
    return;
  }
  LogAssertItemAndAncestors(state, prefix, item);
}

void Info::LogAssertLeftmostAndAncestors(const kassert_state* state) {
  if (!mWork.mRoot) {
    KSyncAssertReport::LogAssertKString(state, std::string(), "tree empty");
    return;
  }
  LogAssertItemAndAncestors(state, "leftmost object ", mWork.mRoot->GetLeftmostDescendant());
}

// Shows just the top entry, and the empty test must come first because `top()` needs an entry. The
// caller holds the work lock.
void Info::LogAssertQueueLocked(const kassert_state* state, const std::string& name, const KSyncItemQueue& queue) {
  const std::string label = name + " ";
  if (queue.empty()) {
    KSyncAssertReport::LogAssertKString(state, std::string(), label + "empty");
    return;
  }
  LogAssertItem(state, label, *queue.top());
}

void Info::LogAssertNoItemHandler(const kassert_state* state, const KProcessWorkState& work) {
  // Taken before the report, so the test below uses the value the state had on entry.
  const bool first = state->first;
  KSyncAssertReport::LogAssert(state, std::string());
  // The tree and the queues are shared between workers, so they are walked just while this worker
  // holds the lock, and just for a first failure.
  if (!first || !work.GetLocked()) return;
  LogAssertLeftmostAndAncestors(state);
  LogAssertQueueLocked(state, "mWaitManifestRead", mWork.mWaitManifestRead);
  LogAssertQueueLocked(state, "mWaitManifestWrite", mWork.mWaitManifestWrite);
  LogAssertQueueLocked(state, "mWaitDirectoryRead", mWork.mWaitDirectoryRead);
  LogAssertQueueLocked(state, "mWaitWork", mWork.mWaitWork);
}
