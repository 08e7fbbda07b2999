// Doubles for the child-output handler tests: a handler that records what
// its callbacks see, and a stand-in child that holds its own copies of the
// ends an activation hands out and writes through them.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "KCommandFramework/session/KSessionManager.h"

namespace kpawntest {

// What the clones of one RecordingHandler prototype saw, in order. Shared by
// the prototype and its clones; read by the test after the quiescing.
struct Record {
  std::mutex mutex;
  std::vector<std::string> calls;  // "activated", "O:<line>", "E:<line>", "quiesced"
  std::string tag;                 // which prototype was cloned
  uint64_t session = 0;            // the reader thread's active session in Activated()
  std::string jobHashId, taskHashId, label;
  int quiescedDelayMs = 0;         // Quiesced() takes this long before it records itself
  // Activated() blocks until `released` when `holdActivated` is set.
  bool holdActivated = false;
  bool released = false;
  std::condition_variable release;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // The recorded lines of one stream ("O:" or "E:" dropped).
  std::vector<std::string> Lines(bool isStderr) {
    std::vector<std::string> lines;
    const std::string prefix = isStderr ? "E:" : "O:";
    for (const std::string& call : Calls())
      if (call.compare(0, 2, prefix) == 0) lines.push_back(call.substr(2));
    return lines;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    release.notify_all();
  }
};

class RecordingHandler : public KpawnHandler<char> {
 public:
  explicit RecordingHandler(std::shared_ptr<Record> record, unsigned long limit = kHandlerBufferLimit)
      : KpawnHandler<char>(limit), mRecord(std::move(record)) {}
  std::unique_ptr<KpawnHandlerBase> clone() const override { return std::make_unique<RecordingHandler>(*this); }

  void Activated() override {
    std::unique_lock<std::mutex> lock(mRecord->mutex);
    mRecord->calls.push_back("activated");
    mRecord->session = KSessionManager::_GetActiveSessionId();
    mRecord->jobHashId = JobHashId();
    mRecord->taskHashId = TaskHashId();
    mRecord->label = Label();
    mRecord->release.wait(lock, [this] { return !mRecord->holdActivated || mRecord->released; });
  }
  void Quiesced() override {
    if (mRecord->quiescedDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(mRecord->quiescedDelayMs));
    std::lock_guard<std::mutex> lock(mRecord->mutex);
    mRecord->calls.push_back("quiesced");
  }
  void HandleLineData(bool isStderr, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mRecord->mutex);
    mRecord->calls.push_back((isStderr ? "E:" : "O:") + line);
  }

 private:
  std::shared_ptr<Record> mRecord;
};

// A child as the registry sees one: it holds its own copies of the output and
// error ends, so that after KpawnIo::_ChildStarted only its Exit (or
// destruction) makes the handler see end of file.
class FakeChild {
 public:
  FakeChild(int out, int err) : mOut(out >= 0 ? ::fcntl(out, F_DUPFD_CLOEXEC, 0) : -1),
                                mErr(err >= 0 ? ::fcntl(err, F_DUPFD_CLOEXEC, 0) : -1) {}
  ~FakeChild() { Exit(); }
  FakeChild(const FakeChild&) = delete;
  FakeChild& operator=(const FakeChild&) = delete;

  void Out(const std::string& bytes) { WriteAll(mOut, bytes); }
  void Err(const std::string& bytes) { WriteAll(mErr, bytes); }
  void Exit() {
    if (mOut >= 0) ::close(mOut);
    if (mErr >= 0) ::close(mErr);
    mOut = mErr = -1;
  }

 private:
  static void WriteAll(int fd, const std::string& bytes) {
    ASSERT_GE(fd, 0);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(wrote, 0) << "write to the handler's pipe failed";
      done += static_cast<size_t>(wrote);
    }
  }

  int mOut;
  int mErr;
};

// True while `fd` is an open descriptor.
inline bool IsOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace kpawntest
