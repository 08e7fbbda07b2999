// Named interprocess message queues: the facility every program and every
// outside peer shares, and the writing side.
//
// A queue is owned by the process that reads it (KipcQueueReceiver), which
// creates it afresh at start-up and removes it at shut-down. Writers open it by
// name for every single message (KipcQueueSender) and never create it.
//
// Parameters: boost::interprocess::message_queue, up to 1000 messages of at
// most 4096 bytes each, every message sent with priority 10. Queues are open to
// their owner and to one group only (mode 0660); the group is a setting,
// by default the creating process's own group.
//
// Trust: a queue's name is free for anyone to take while its reader does not
// run, so a queue is used only when its backing file is a plain file of root
// or of this process's user with mode 0660, and (unless root made it) of the
// queue group or a group of this process. A sender drops messages to any
// other queue (saying so once); a receiver re-creates such a queue, removing
// whatever stands at the name first. A sender told to trust the queue group
// also uses a 0660 queue of another user whose group is the queue group (a
// client's own reply queue): only a member of that group, or root, can give
// a file that group.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/interprocess/ipc/message_queue.hpp>

class KipcQueue {
 public:
  static constexpr uint64_t kMaxMessages = 1000;
  static constexpr uint64_t kMessageSize = 4096;
  static constexpr unsigned kPriority = 10;
  static constexpr int kPermissions = 0660;

  // The programs' queue names.
  static const char* const kServiceQueue;     // the daemon's inbox
  static const char* const kClientQueue;      // the client's and the user interface's inbox
  static const char* const kTestInputQueue;   // the daemon's test mode
  static const char* const kTestOutputQueue;

  // A name that is not empty and lacks a leading "/" gets one.
  explicit KipcQueue(const std::string& name);
  virtual ~KipcQueue();

  const std::string& GetName() const { return mName; }

  // ---- the group that may open the queues this process creates ----
  // Set by the program from its settings. Until then the environment variable
  // TOVRI_QUEUE_GROUP (a group name or number) is used, and without it the
  // process's own effective group.
  static void _SetQueueGroup(gid_t group);
  static void _ClearQueueGroup();
  static gid_t _GetQueueGroup();

  // Removes whatever stands at the name (any queue, or what another user put
  // there: a file, a link, a FIFO, a folder with all it holds; links are
  // never followed), then creates the queue empty with the parameters above,
  // mode 0660 and the configured group. When what stands there cannot be
  // removed, or is put back each time it was, a Tovri::LoggableException
  // names the path, what stands there and its owner. Other errors of the
  // queue library leave as boost::interprocess::interprocess_exception
  // (after removing whatever was created).
  static std::unique_ptr<boost::interprocess::message_queue> _CreateQueue(const std::string& name);

  // Where the queue library keeps the queue of that name on this system.
  static std::string _BackingFile(const std::string& name);

  // Whether the queue of that name may be used (see Trust above); with
  // `ownOnly`, only a queue of this process's user and the queue group (what
  // a receiver makes). 0 when it may; ENOENT when there is none; otherwise
  // EPERM (or the error of examining it) with `problem` saying why.
  static int _CheckQueueFile(const std::string& name, bool ownOnly, std::string& problem);
  // Whether the queue of that name is a plain file of mode 0660 and the queue
  // group, whoever made it.
  static bool _IsQueueGroupFile(const std::string& name);
  // Whether process `pid` has the queue of that name mapped, the very file the
  // name leads to now (not one removed since): 1 when it has, 0 when not, -1
  // when that cannot be told (no such queue; the process's map cannot be read,
  // it ended or belongs to another user). A receiver keeps its queue mapped
  // for as long as it reads it; a sender only while it sends.
  static int _ProcessMapsQueue(pid_t pid, const std::string& name);

  std::string mName;
};

class KipcQueueSender : public KipcQueue {
 public:
  explicit KipcQueueSender(const std::string& name) : KipcQueue(name) {}

  // Puts one message on the queue, offering it max(1, wait_ms / 50) times with
  // a pause of 50 ms after each refusal while the queue is full. Never throws
  // and reports nothing: a missing queue drops the message silently, other
  // failures are printed and filed. A queue that may not be used (see Trust)
  // drops the message too; the first such drop of this sender is printed and
  // filed. After Abandon nothing is sent.
  void Send(const void* bytes, uint64_t length, int32_t wait_ms);

  // The size receivers create their queues with; longer texts must be chunked.
  uint64_t MessageSizeLimit() const { return kMessageSize; }

  // Also uses a queue another member of the queue group made (see Trust).
  void TrustQueueGroup() { mTrustQueueGroup = true; }

  // For a reader known to be gone: from now on every send returns at once and
  // drops its message; a send waiting for room gives up at its next offer.
  // Any thread may call it.
  void Abandon() { mAbandoned = true; }

 private:
  std::atomic<bool> mRefusalReported{false};
  std::atomic<bool> mAbandoned{false};
  bool mTrustQueueGroup = false;
};
