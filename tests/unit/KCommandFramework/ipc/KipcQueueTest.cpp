// Named queues end to end: access rights, the receiver's life cycle, stale and
// lost queues, queues that others made or opened up (neither sent to nor kept),
// and the sender's handling of full, missing and refusing queues; whether a
// process has a queue mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "KCommandFramework/ipc/KipcQueue.h"
#include "KCommandFramework/ipc/KipcQueueReceiver.h"
#include "platform/TovriException.h"
#include "unit/KCommandFramework/QueueTestScratch.h"

namespace bip = boost::interprocess;
using namespace std::chrono_literals;

namespace {

// Keeps every command the processor hands it.
class Recorder : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.push_back(command);
    mChanged.notify_all();
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"*"}; }
  void Init() override {}
  void Destroy() override {}

  // Waits until `count` commands came, or the time is up.
  std::vector<KCommandObject> WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, limit, [&] { return mCommands.size() >= count; });
    return mCommands;
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<KCommandObject> mCommands;
};

// A folder at a queue's name that this process cannot remove: a file in it
// made immutable (root removes anything else), or, for another user, a
// subfolder it may not change. Released again when it goes.
class NameBlock {
 public:
  explicit NameBlock(const std::string& path) : mPath(path), mLocked(path + "/locked") {
    if (::mkdir(mPath.c_str(), 0700) != 0 || ::mkdir(mLocked.c_str(), 0700) != 0) return;
    const std::string file = mLocked + "/f";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::geteuid() == 0) {
      int flags = 0;
      mImmutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
      mMade = mImmutable;
    } else {
      mMade = ::chmod(mLocked.c_str(), 0500) == 0;
    }
    ::close(fd);
  }
  ~NameBlock() { Release(); }
  bool Made() const { return mMade; }
  const std::string& Locked() const { return mLocked; }
  void Release() {
    if (mImmutable) {
      const int fd = ::open((mLocked + "/f").c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
      mImmutable = false;
    }
    ::chmod(mLocked.c_str(), 0700);
    ::unlink((mLocked + "/f").c_str());
    ::rmdir(mLocked.c_str());
    ::rmdir(mPath.c_str());
  }

 private:
  std::string mPath, mLocked;
  bool mImmutable = false;
  bool mMade = false;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeepFiledMessagesLocal();
    // Debug lines would reach the recorder as "KEvent" commands.
    const bool quiet[KDebugLevelCount] = {false, false, false};
    KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
    KCommandProcessor::_Init(false);
    mRecorder = new Recorder();
    KCommandProcessor::_RegisterCommandModule(mRecorder, false);
    static std::atomic<int> counter{0};
    mName = "/tovri_queuetest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  }
  void TearDown() override {
    for (const char* suffix : {"", "-1", "-2"}) bip::message_queue::remove((mName + suffix).c_str());
    KCommandProcessor::_Destroy();
    KipcQueue::_ClearQueueGroup();
    ::unsetenv("TOVRI_QUEUE_GROUP");
  }

  static bool Exists(const std::string& name) {
    struct stat st;
    return ::stat(KipcQueue::_BackingFile(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  static void SendText(const std::string& name, const std::string& text, int32_t wait = 1000) {
    KipcQueueSender(name).Send(text.data(), text.size(), wait);
  }

  std::string mName;
  Recorder* mRecorder = nullptr;  // owned by the processor
};

TEST_F(QueueTest, QueuesAreOpenToOwnerAndOneGroupOnly) {
  KipcQueueReceiver receiver(mName);
  receiver.Start(1);
  struct stat st;
  ASSERT_EQ(::stat(KipcQueue::_BackingFile(mName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, ::getegid());
  EXPECT_EQ(st.st_uid, ::geteuid());
  receiver.Stop();

  // Another group, from the setting or from the environment.
  if (::geteuid() != 0) GTEST_SKIP() << "changing the group needs root";
  const gid_t other = ::getegid() == 65534 ? 65533 : 65534;
  for (int how = 0; how < 2; ++how) {
    if (how == 0)
      KipcQueue::_SetQueueGroup(other);
    else
      ::setenv("TOVRI_QUEUE_GROUP", std::to_string(other).c_str(), 1);
    receiver.Start(1);
    ASSERT_EQ(::stat(KipcQueue::_BackingFile(mName).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other) << how;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << how;
    receiver.Stop();
    KipcQueue::_ClearQueueGroup();
  }
}

TEST_F(QueueTest, CommandsTravelWholeAndChunkedInOrder) {
  KipcQueueReceiver receiver(mName);
  receiver.Start(1);
  KipcModule_v1 module(mName, {"Small", "Big"});
  KCommandObject small("Small"), big("Big");
  small.mData.emplace("k", "v");
  big.mData.emplace("k", std::string(10000, 'b'));
  module.Process(small);
  module.Process(big);
  module.Process(small);
  auto commands = mRecorder->WaitFor(3, 60000ms);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].mCommandName, "Small");
  EXPECT_EQ(commands[1].mCommandName, "Big");
  EXPECT_EQ(commands[1].mData, big.mData);
  EXPECT_EQ(commands[2].mCommandName, "Small");
}

TEST_F(QueueTest, StartAndStopRules) {
  KipcQueueReceiver receiver(mName);
  for (int32_t count : {0, -3}) {
    try {
      receiver.Start(count);
      ADD_FAILURE() << count;
    } catch (Tovri::LoggableException& e) {
      EXPECT_STREQ(e.what(), "No queues to start");
    }
    EXPECT_FALSE(receiver.Running());
  }

  // Two queues: "-1" and "-2", none under the bare name; one feed for both.
  receiver.Start(2);
  EXPECT_TRUE(Exists(mName + "-1"));
  EXPECT_TRUE(Exists(mName + "-2"));
  EXPECT_FALSE(Exists(mName));
  ASSERT_EQ(receiver.mPipes.size(), 2u);
  EXPECT_EQ(receiver.mPipes[0]->mIndex, 1);
  EXPECT_EQ(receiver.mPipes[1]->mMessageSize, KipcQueue::kMessageSize);
  // A second start changes nothing.
  receiver.Start(1);
  EXPECT_EQ(receiver.mQueueCount, 2);
  EXPECT_EQ(receiver.mPipes.size(), 2u);

  SendText(mName + "-2", "1.0\nTwo\n");
  SendText(mName + "-1", "1.0\nOne\n");
  EXPECT_EQ(mRecorder->WaitFor(2, 60000ms).size(), 2u);

  // Stop ends the threads promptly and removes the queues; twice is harmless.
  const auto start = std::chrono::steady_clock::now();
  receiver.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(Exists(mName + "-1"));
  EXPECT_FALSE(Exists(mName + "-2"));
  receiver.Stop();
  // It can be started again.
  receiver.Start(1);
  EXPECT_TRUE(Exists(mName));
}

TEST_F(QueueTest, AStaleQueueGoesWithItsMessages) {
  {
    auto stale = KipcQueue::_CreateQueue(mName);
    for (int i = 0; i < 3; ++i) SendText(mName, "1.0\nStale\n");
    EXPECT_EQ(stale->get_num_msg(), 3u);
  }  // left behind, as by a crashed reader
  KipcQueueReceiver receiver(mName);
  receiver.Start(1);
  SendText(mName, "1.0\nFresh\n");
  // Short messages: one byte is dropped, two bytes make an (empty) command.
  SendText(mName, "x");
  SendText(mName, "xy");
  SendText(mName, "1.0\nLast\n");
  auto commands = mRecorder->WaitFor(3, 60000ms);
  std::this_thread::sleep_for(200ms);
  commands = mRecorder->WaitFor(3, 0ms);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].mCommandName, "Fresh");
  EXPECT_EQ(commands[1].mCommandName, "");
  EXPECT_EQ(commands[2].mCommandName, "Last");
}

TEST_F(QueueTest, ALostQueueIsCreatedAgainEvenAfterFailedAttempts) {
  KipcQueueReceiver receiver(mName);
  receiver.Start(1);
  // Someone removes the queue and blocks its name for a while with a folder
  // that cannot be removed.
  const std::string path = KipcQueue::_BackingFile(mName);
  bip::message_queue::remove(mName.c_str());
  NameBlock block(path);
  if (!block.Made()) GTEST_SKIP() << "no folder that cannot be removed can be made in " << path;
  // The periodic check (every 11 receives, about 5.5 s) notices, fails to
  // create the queue, and keeps trying.
  auto& failures = receiver.mPipes[0]->mRecreateFailures;
  for (int i = 0; i < 1200 && failures < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(failures, 2);
  EXPECT_FALSE(Exists(mName));
  block.Release();
  for (int i = 0; i < 600 && !Exists(mName); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(Exists(mName));
  SendText(mName, "1.0\nBack\n");
  auto commands = mRecorder->WaitFor(1, 60000ms);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].mCommandName, "Back");
}

// Whatever stands at the name is removed as a stranger's, a folder with all
// it holds; what cannot be removed is named with its owner.
TEST_F(QueueTest, WhatStandsAtTheNameIsRemovedOrNamed) {
  const std::string path = KipcQueue::_BackingFile(mName);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((path + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/etc", (path + "/sub/etc").c_str()), 0);
  ASSERT_EQ(::mkfifo((path + "/sub/fifo").c_str(), 0600), 0);
  EXPECT_NE(KipcQueue::_CreateQueue(mName), nullptr);
  EXPECT_TRUE(Exists(mName));
  bip::message_queue::remove(mName.c_str());

  NameBlock block(path);
  if (!block.Made()) GTEST_SKIP() << "no folder that cannot be removed can be made in " << path;
  std::string text;
  try {
    KipcQueue::_CreateQueue(mName);
  } catch (Tovri::LoggableException& e) {
    text = e.what();
  }
  const std::string start = path + " is a folder of user ";
  EXPECT_EQ(text.compare(0, start.size(), start), 0) << text;
  EXPECT_NE(text.find(std::to_string(::geteuid())), std::string::npos) << text;
  EXPECT_NE(text.find(" and cannot be removed: " + block.Locked()), std::string::npos) << text;
}

TEST_F(QueueTest, ASenderUsesOnlyAQueueItCanTrust) {
  auto queue = KipcQueue::_CreateQueue(mName);
  const std::string path = KipcQueue::_BackingFile(mName);
  const gid_t queueGroup = KipcQueue::_GetQueueGroup();
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // (uid_t)-1: unchanged
    gid_t group;  // (gid_t)-1: unchanged
    bool used;          // by a sender
    bool usedTrusting;  // by a sender that trusts the queue group
  };
  const uid_t same = static_cast<uid_t>(-1);
  const gid_t sameGroup = static_cast<gid_t>(-1);
  std::vector<Case> cases = {
      {"made by this user, 0660", 0660, same, sameGroup, true, true},
      {"open to all", 0666, same, sameGroup, false, false},
      {"readable by all", 0664, same, sameGroup, false, false},
  };
  if (::geteuid() == 0) {
    const gid_t other = queueGroup == 65534 ? 65533 : 65534;
    cases.push_back({"another user's, of the queue group", 0660, 65534, queueGroup, false, true});
    cases.push_back({"another user's, of the queue group, open to all", 0666, 65534, queueGroup, false, false});
    cases.push_back({"another user's, of another group", 0660, 65534, other, false, false});
    cases.push_back({"root's", 0660, 0, queueGroup, true, true});
  }
  for (const Case& c : cases) {
    for (const bool trusting : {false, true}) {
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      if (c.owner != same || c.group != sameGroup) {
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
      }
      const bool used = trusting ? c.usedTrusting : c.used;
      const std::string what = std::string(c.what) + (trusting ? ", trusting the queue group" : "");
      KipcQueueSender sender(mName);
      if (trusting) sender.TrustQueueGroup();
      testing::internal::CaptureStdout();
      for (int i = 0; i < 3; ++i) sender.Send("1.0\nHello\n", 10, 0);
      const std::string printed = testing::internal::GetCapturedStdout();
      if (!trusting) {
        std::string problem;
        EXPECT_EQ(KipcQueue::_CheckQueueFile(mName, false, problem) == 0, c.used) << what << ": " << problem;
      }
      EXPECT_EQ(queue->get_num_msg(), used ? 3u : 0u) << what;
      size_t refusals = 0;
      for (size_t at = printed.find("Send refused on queue " + mName); at != std::string::npos;
           at = printed.find("Send refused on queue", at + 1))
        ++refusals;
      EXPECT_EQ(refusals, used ? 0u : 1u) << what << ": " << printed;
      while (queue->get_num_msg() > 0) {
        char buffer[KipcQueue::kMessageSize];
        bip::message_queue::size_type size;
        unsigned priority;
        queue->try_receive(buffer, sizeof buffer, size, priority);
      }
    }
  }
}

TEST_F(QueueTest, AReceiverReplacesItsQueueWhenItWasOpenedToOthers) {
  KipcQueueReceiver receiver(mName);
  receiver.Start(1);
  const std::string path = KipcQueue::_BackingFile(mName);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // The periodic check (every 11 receives, about 5.5 s) replaces it.
  struct stat now = before;
  for (int i = 0; i < 300 && now.st_ino == before.st_ino; ++i) {
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
  }
  EXPECT_NE(now.st_ino, before.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0660u);
  SendText(mName, "1.0\nAfter\n");
  auto commands = mRecorder->WaitFor(1, 60000ms);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].mCommandName, "After");
}

TEST_F(QueueTest, SendGivesUpOnAFullQueueAndNeverWaitsForAMissingOne) {
  auto queue = KipcQueue::_CreateQueue(mName);
  for (uint64_t i = 0; i < KipcQueue::kMaxMessages; ++i) queue->try_send("1.0\nFill\n", 9, 10);
  ASSERT_EQ(queue->get_num_msg(), KipcQueue::kMaxMessages);

  auto elapsed = [](auto send) {
    const auto start = std::chrono::steady_clock::now();
    send();
    return std::chrono::steady_clock::now() - start;
  };
  // The usual wait: 20 offers 50 ms apart, then the message is dropped.
  auto full = elapsed([&] { SendText(mName, "1.0\nMore\n", 1000); });
  EXPECT_GE(full, 950ms);
  EXPECT_LT(full, 5s);
  // Below 100 ms: one offer and one pause.
  auto once = elapsed([&] { SendText(mName, "1.0\nMore\n", -5); });
  EXPECT_GE(once, 45ms);
  EXPECT_LT(once, 900ms);
  EXPECT_EQ(queue->get_num_msg(), KipcQueue::kMaxMessages);

  auto missing = elapsed([&] { SendText(mName + "_missing", "1.0\nLost\n", 1000); });
  EXPECT_LT(missing, 500ms);
}

// Whether the thread `tid` of this process sleeps in the kernel (nanosleep or
// clock_nanosleep: its current system call, /proc/self/task/TID/syscall,
// which says "running" while it runs); unknown where the kernel does not
// show it.
enum class Sleeping { kYes, kNo, kUnknown };
Sleeping ThreadSleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string call;
  if (!(in >> call)) return Sleeping::kUnknown;
  if (call == std::to_string(SYS_clock_nanosleep) || call == std::to_string(SYS_nanosleep)) return Sleeping::kYes;
  return Sleeping::kNo;
}

// The engine gives up its daemon's queue once the daemon is known to be gone:
// a send waiting for room stops at its next offer, and nothing is sent after.
TEST_F(QueueTest, AnAbandonedSenderNeitherWaitsNorSends) {
  auto queue = KipcQueue::_CreateQueue(mName);
  for (uint64_t i = 0; i < KipcQueue::kMaxMessages; ++i) queue->try_send("1.0\nFill\n", 9, 10);
  KipcQueueSender sender(mName);
  const int32_t minute = 60000;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<pid_t> tid{0};
  std::thread waiting([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    sender.Send("1.0\nMore\n", 9, minute);
  });
  // The send waits for room once it sleeps between two offers: nothing else
  // in a send to a full queue sleeps.
  Sleeping sleeps = Sleeping::kNo;
  while (std::chrono::steady_clock::now() - start < 60s) {
    if (tid != 0 && (sleeps = ThreadSleeps(tid)) != Sleeping::kNo) break;
    std::this_thread::sleep_for(1ms);
  }
  if (sleeps != Sleeping::kYes) {
    sender.Abandon();
    waiting.join();
    if (sleeps == Sleeping::kUnknown) GTEST_SKIP() << "this kernel does not show a thread's system call";
    FAIL() << "the send never waited for room";
  }
  sender.Abandon();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  char scratch[KipcQueue::kMessageSize];
  bip::message_queue::size_type size = 0;
  unsigned priority = 0;
  ASSERT_TRUE(queue->try_receive(scratch, sizeof scratch, size, priority));
  sender.Send("1.0\nLater\n", 10, minute);
  EXPECT_EQ(queue->get_num_msg(), KipcQueue::kMaxMessages - 1);
}

// The engine tells its daemon by the queue its parent has mapped: only the
// file the name leads to now counts, not one removed since.
TEST_F(QueueTest, AProcessMapsOnlyTheQueueItsNameLeadsToNow) {
  EXPECT_EQ(KipcQueue::_ProcessMapsQueue(::getpid(), mName), -1) << "no queue yet";
  auto queue = KipcQueue::_CreateQueue(mName);
  EXPECT_EQ(KipcQueue::_ProcessMapsQueue(::getpid(), mName), 1);
  EXPECT_EQ(KipcQueue::_ProcessMapsQueue(::getppid(), mName), 0) << "the parent never opened it";
  EXPECT_EQ(KipcQueue::_ProcessMapsQueue(0, mName), -1);

  // Removed while still mapped, and made anew by someone else.
  bip::message_queue::remove(mName.c_str());
  auto again = KipcQueue::_CreateQueue(mName + "-1");
  ASSERT_EQ(::rename(KipcQueue::_BackingFile(mName + "-1").c_str(), KipcQueue::_BackingFile(mName).c_str()), 0);
  again.reset();
  EXPECT_EQ(KipcQueue::_ProcessMapsQueue(::getpid(), mName), 0);
}

TEST_F(QueueTest, AnOversizedMessageIsRefusedAndReported) {
  auto queue = KipcQueue::_CreateQueue(mName);
  testing::internal::CaptureStdout();
  SendText(mName, std::string(KipcQueue::kMessageSize + 1, 'o'));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Send failed on queue " + mName + " : ", 0), 0u) << out;
  EXPECT_EQ(queue->get_num_msg(), 0u);
}

TEST_F(QueueTest, EmptyQueueDiscardsWaitingMessages) {
  KipcQueueReceiver receiver(mName);
  auto pipe = std::make_shared<KipcQueueReceiver::PipeDescriptor>();
  pipe->mName = mName;
  pipe->mMessageQueue = KipcQueue::_CreateQueue(mName);
  pipe->mMessageSize = KipcQueue::kMessageSize;
  for (int i = 0; i < 3; ++i) SendText(mName, "1.0\nOld\n");
  receiver.EmptyQueue(pipe);
  EXPECT_EQ(pipe->mMessageQueue->get_num_msg(), 0u);
}

}  // namespace

TEST_F(QueueTest, AFilterDropsWhatItRefusesAndSeesUnreadableTextsNameless) {
  KipcQueueReceiver receiver(mName);
  std::mutex seenMutex;
  std::vector<std::string> seen;
  receiver.SetCommandFilter([&](const KCommandObject& command) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(command.mCommandName);
    return command.mCommandName == "Wanted";
  });
  receiver.Start(1);
  SendText(mName, "1.0\nUnwanted\nk=v\n");
  SendText(mName, "not a command at all");
  SendText(mName, "1.0\nWanted\nk=v\n");
  auto commands = mRecorder->WaitFor(1, 60000ms);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].mCommandName, "Wanted");
  receiver.Stop();
  EXPECT_EQ(mRecorder->WaitFor(2, 0ms).size(), 1u);
  std::lock_guard<std::mutex> lock(seenMutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"Unwanted", "", "Wanted"}));
}
