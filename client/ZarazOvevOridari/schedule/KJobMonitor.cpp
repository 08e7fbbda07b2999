#include "ZarazOvevOridari/schedule/KJobMonitor.h"

bool JobMonitor::Completed() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCompleted;
}

void JobMonitor::Complete() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCompleted = true;
}

void JobMonitor::Curtail() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCurtailed = true;
}

bool JobMonitor::Curtailed() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCurtailed;
}

void JobMonitor::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mStopped = true;
  mCondition.notify_one();
}

bool JobMonitor::Stopped() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStopped;
}

bool JobMonitor::WaitForStop(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(mMutex);
  // A monotonic wait; the flag keeps a Stop that came before the wait.
  return mCondition.wait_for(lock, pause, [this] { return mStopped; });
}

bool JobMonitor::DeliverPayload(const std::string& jobHashId, const std::shared_ptr<Payload>& payload) {
  if (jobHashId != mJobHashId) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  mPayloads.push_back(payload);
  return true;
}

std::shared_ptr<JobMonitor::Payload> JobMonitor::RetrievePayload() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mPayloads.empty()) return nullptr;
  std::shared_ptr<Payload> front = mPayloads.front();
  mPayloads.pop_front();
  return front;
}
