// Doubles of a bucket worker's surroundings, for the bucket tests and
// benchmarks: an account with a stock of ids and a token that can be taken
// away, and a transport that writes down every request and answers from a
// script (done when the script is empty), optionally holding each request
// until Stop.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ZarazOvevOridari/bucket/KBucketWorker.h"

namespace buckettest {

class FakeAccount : public KBucketAccount {
 public:
  explicit FakeAccount(uint64_t firstId = 500, size_t count = 100) {
    for (size_t i = 0; i < count; ++i) mIds.push_back(firstId + i);
  }
  bool GetNewBucketId(uint64_t& id) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mIds.empty()) return false;
    id = mIds.front();
    mIds.pop_front();
    return true;
  }
  bool IsTokenAvailable() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mToken;
  }
  std::string GetAuthHeader() override { return "Authorization: Basic dG9rZW4="; }
  std::string GetAccountNumber() override { return "A-1"; }
  void SetToken(bool token) {
    std::lock_guard<std::mutex> lock(mMutex);
    mToken = token;
  }
  void ClearIds() {
    std::lock_guard<std::mutex> lock(mMutex);
    mIds.clear();
  }

 private:
  std::mutex mMutex;
  std::deque<uint64_t> mIds;
  bool mToken = true;
};

class ScriptedTransport : public KBucketTransport {
 public:
  struct Request {
    std::string what;  // "open TYPE", "update MODE", "close"
    std::string bucketId;
    std::string body;
    uint64_t createTs = 0;
  };

  // The answers of the next requests, in order.
  void Answer(const std::vector<Result>& answers) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswers.insert(mAnswers.end(), answers.begin(), answers.end());
  }
  // Every request waits until Stop.
  void Hold() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHold = true;
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
  }
  // The "what" of every request, in order.
  std::vector<std::string> Whats() {
    std::vector<std::string> whats;
    for (const Request& request : Requests()) whats.push_back(request.what + " " + request.bucketId);
    return whats;
  }

  Result Open(const std::string& type, std::string& bucketId, std::string& data, uint64_t createTs,
              const std::string&, const std::string&) override {
    return Take({"open " + type, bucketId, data, createTs});
  }
  Result Update(const std::string& bucketId, const std::string& mode, const std::string& data,
                const std::string&) override {
    return Take({"update " + mode, bucketId, data, 0});
  }
  Result Close(const std::string& bucketId, const std::string&) override { return Take({"close", bucketId, "", 0}); }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
    mChanged.notify_all();
  }

 private:
  Result Take(const Request& request) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mStopped) return Result("5000", 2002);
    mRequests.push_back(request);
    if (mHold) mChanged.wait(lock, [this] { return mStopped; });
    if (mStopped) return Result("5000", 2002);
    if (mAnswers.empty()) return Result("0", 0);
    const Result answer = mAnswers.front();
    mAnswers.pop_front();
    return answer;
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<Result> mAnswers;
  std::vector<Request> mRequests;
  bool mHold = false;
  bool mStopped = false;
};

}  // namespace buckettest
