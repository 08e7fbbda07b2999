#include "ZarazOvevOridari/schedule/KLoginRequests.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

std::mutex gMutex;
std::set<std::pair<std::string, std::string>> gOutstanding;

}  // namespace

namespace KLoginRequests {

void _Record(const std::string& jobHashId, const std::string& taskId) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOutstanding.emplace(jobHashId, taskId);
}

bool _Take(const std::string& jobHashId, const std::string& taskId) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gOutstanding.erase(std::make_pair(jobHashId, taskId)) != 0;
}

void _WithdrawJob(const std::string& jobHashId) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gOutstanding.begin(); it != gOutstanding.end();) {
    if (it->first == jobHashId)
      it = gOutstanding.erase(it);
    else
      ++it;
  }
}

bool _IsOutstanding(const std::string& jobHashId, const std::string& taskId) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gOutstanding.count(std::make_pair(jobHashId, taskId)) != 0;
}

}  // namespace KLoginRequests
