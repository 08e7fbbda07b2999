// Message queues: stands in for the desktop user interface and lets shell tests
// drive a process over its queues.
//
//   queue recv NAME [-n COUNT] [-t SECONDS] [--ready FILE] [--out DIR] [--throw CMD]
//              [--private DIR]
//       receives commands like a program's inbox; writes each one's text form to
//       standard output (or to DIR/1.cmd, DIR/2.cmd ...). With --throw, a module
//       registered for CMD throws on every such command. --private: the private
//       directory (where the filed messages go).
//   queue dump NAME [-n COUNT] [-t SECONDS] [--ready FILE] [--out DIR]
//       creates the queue and prints the raw messages as they arrive, one line
//       each: length, a tab, the chunk header (or the first bytes, escaped);
//       with --out also saves each message as DIR/N.bin.
//   queue hold NAME [-t SECONDS] [--ready FILE] [--keep]
//       creates the queue and reads nothing; removes it at the end unless --keep.
//   queue send NAME CMD [k=v ...] [--then CMD [k=v ...]]... [--repeat N] [--wait MS] [--took]
//       sends the command through the forwarding module (chunked when long);
//       each --then starts another command, sent right after the one before
//       from the same process (as a peer answering with several messages);
//       with --repeat sends it N times with the pair seq=1..N added; with
//       --wait the text is sent as one message with that wait instead; with
//       --took prints the milliseconds the sends took (the start not counted).
//   queue raw NAME FILE [--wait MS]     sends the file's bytes as one message.
//   queue count NAME                    prints the number of waiting messages.
// recv, dump and hold end after COUNT messages, after SECONDS (default 30), or
// on SIGTERM/SIGINT; they exit 1 when a COUNT was given and not reached.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "KCommandFramework/ipc/KipcQueue.h"
#include "KCommandFramework/ipc/KipcQueueReceiver.h"
#include "TestTool.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace bip = boost::interprocess;

namespace {

const char* const kUsage =
    "queue recv|dump|hold|send|raw|count NAME ... (see tests/test-tool/cmd_queue.cpp)";

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

struct Options {
  long count = -1;
  double seconds = 30;
  std::string ready;
  std::string out;
  std::string throwOn;
  std::string privateDir;
  bool keep = false;
  bool took = false;
  long repeat = 0;
  int32_t wait = KipcModule_v1::kWait_ms;
  std::vector<std::string> words;  // everything else, in order
};

bool ParseOptions(const testtool::Args& args, size_t from, Options& o) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "-n") {
      if (!value(v)) return false;
      o.count = std::atol(v.c_str());
    } else if (a == "-t") {
      if (!value(v)) return false;
      o.seconds = std::atof(v.c_str());
    } else if (a == "--ready") {
      if (!value(o.ready)) return false;
    } else if (a == "--out") {
      if (!value(o.out)) return false;
    } else if (a == "--throw") {
      if (!value(o.throwOn)) return false;
    } else if (a == "--private") {
      if (!value(o.privateDir)) return false;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--took") {
      o.took = true;
    } else if (a == "--repeat") {
      if (!value(v)) return false;
      o.repeat = std::atol(v.c_str());
    } else if (a == "--wait") {
      if (!value(v)) return false;
      o.wait = std::atoi(v.c_str());
    } else {
      o.words.push_back(a);
    }
  }
  return true;
}

void Touch(const std::string& path) {
  if (path.empty()) return;
  std::ofstream(path).put('\n');
}

void WriteFile(const std::string& path, const char* bytes, size_t length) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes, static_cast<std::streamsize>(length));
}

// Waits until `done` says so, a stop signal comes, or the time is up.
template <typename Done>
bool WaitUntil(const Options& o, Done done) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
  while (!gStop && std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Writes every command it sees; counts them.
class PrintModule : public KCommandModule {
 public:
  explicit PrintModule(const std::string& out) : mOut(out) {}
  bool Process(const KCommandObject& command) override {
    std::string text;
    command.Serialize(text);
    std::lock_guard<std::mutex> lock(mMutex);
    ++mCount;
    if (mOut.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      WriteFile(mOut + "/" + std::to_string(mCount.load()) + ".cmd", text.data(), text.size());
    }
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"*"}; }
  void Init() override {}
  void Destroy() override {}

  std::mutex mMutex;
  std::atomic<long> mCount{0};
  std::string mOut;
};

class ThrowModule : public KCommandModule {
 public:
  explicit ThrowModule(const std::string& name) : mName(name) {}
  bool Process(const KCommandObject&) override {
    throw std::runtime_error("module refuses " + mName);
  }
  std::list<std::string> GetCommandTypes() override { return {mName}; }
  void Init() override {}
  void Destroy() override {}
  std::string mName;
};

int Recv(const std::string& name, const Options& o) {
  CatchStopSignals();
  // Only what arrives on the queue is printed: this process's own debug lines
  // (on at level v by default) stay off.
  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  if (!o.privateDir.empty()) KUtilities::SetPrivateDirectory("", o.privateDir);
  KCommandProcessor::_Init(false);
  auto* printer = new PrintModule(o.out);
  KCommandProcessor::_RegisterCommandModule(printer, true);
  if (!o.throwOn.empty()) KCommandProcessor::_RegisterCommandModule(new ThrowModule(o.throwOn), true);
  int status = 0;
  {
    KipcQueueReceiver receiver(name);
    try {
      receiver.Start(1);
    } catch (bip::interprocess_exception& e) {
      std::fprintf(stderr, "queue recv: %s\n", e.what());
      KCommandProcessor::_Destroy();
      return 1;
    } catch (Tovri::LoggableException& e) {
      std::fprintf(stderr, "queue recv: %s\n", e.what());
      KCommandProcessor::_Destroy();
      return 1;
    }
    Touch(o.ready);
    bool reached = WaitUntil(o, [&] { return o.count >= 0 && printer->mCount >= o.count; });
    if (o.count >= 0 && !reached) status = 1;
    receiver.Stop();
  }
  KCommandProcessor::_Destroy();
  return status;
}

std::string Describe(const char* bytes, size_t length) {
  // The chunk header when there is one, else the first 40 bytes.
  size_t shown = std::min<size_t>(length, 40);
  if (length >= 3 && bytes[0] == '+' && bytes[1] == '+') {
    for (size_t i = 2; i < length && i < 40; ++i)
      if (bytes[i] == '+') {
        shown = i + 1;
        break;
      }
  }
  return KUtilities::EscapeStringForPrinting(std::string(bytes, shown));
}

// Creates a queue of this process's own (removing a stale one); null on failure.
std::unique_ptr<bip::message_queue> CreateOwnQueue(const std::string& queueName, const char* what) {
  try {
    return KipcQueue::_CreateQueue(queueName);
  } catch (bip::interprocess_exception& e) {
    std::fprintf(stderr, "queue %s: %s\n", what, e.what());
  } catch (Tovri::LoggableException& e) {
    std::fprintf(stderr, "queue %s: %s\n", what, e.what());
  }
  return nullptr;
}

int Dump(const std::string& name, const Options& o) {
  CatchStopSignals();
  const std::string queueName = KipcQueue(name).mName;
  std::unique_ptr<bip::message_queue> queue = CreateOwnQueue(queueName, "dump");
  if (!queue) return 1;
  Touch(o.ready);
  std::vector<char> buffer(queue->get_max_msg_size());
  long seen = 0;
  bool reached = WaitUntil(o, [&] {
    for (;;) {
      if (o.count >= 0 && seen >= o.count) return true;
      bip::message_queue::size_type size = 0;
      unsigned int priority = 0;
      if (!queue->try_receive(buffer.data(), buffer.size(), size, priority)) return false;
      ++seen;
      std::printf("%zu\t%s\n", static_cast<size_t>(size), Describe(buffer.data(), size).c_str());
      std::fflush(stdout);
      if (!o.out.empty())
        WriteFile(o.out + "/" + std::to_string(seen) + ".bin", buffer.data(), size);
    }
  });
  queue.reset();
  bip::message_queue::remove(queueName.c_str());
  return (o.count >= 0 && !reached) ? 1 : 0;
}

int Hold(const std::string& name, const Options& o) {
  CatchStopSignals();
  const std::string queueName = KipcQueue(name).mName;
  std::unique_ptr<bip::message_queue> queue = CreateOwnQueue(queueName, "hold");
  if (!queue) return 1;
  Touch(o.ready);
  WaitUntil(o, [] { return false; });
  queue.reset();
  if (!o.keep) bip::message_queue::remove(queueName.c_str());
  return 0;
}

int Send(const std::string& name, const Options& o) {
  // Each "--then" starts the next command; all go out from this one process.
  std::vector<KCommandObject> commands;
  std::list<std::string> names;
  bool nameNext = true;
  for (const std::string& word : o.words) {
    if (word == "--then") {
      if (nameNext) return testtool::Usage(kUsage);
      nameNext = true;
    } else if (nameNext) {
      commands.emplace_back(word);
      names.push_back(word);
      nameNext = false;
    } else {
      const size_t eq = word.find('=');
      if (eq == std::string::npos) return testtool::Usage(kUsage);
      commands.back().mData.emplace(word.substr(0, eq), word.substr(eq + 1));
    }
  }
  if (nameNext) return testtool::Usage(kUsage);
  KipcModule_v1 module(name, names);
  const auto start = std::chrono::steady_clock::now();
  for (const KCommandObject& command : commands) {
    if (o.repeat > 0) {
      for (long i = 1; i <= o.repeat; ++i) {
        KCommandObject numbered(command);
        numbered.mData.emplace("seq", std::to_string(i));
        module.Process(numbered);
      }
    } else if (o.wait != KipcModule_v1::kWait_ms) {
      // Another wait than the module's: the text goes out as one message.
      std::string text;
      command.Serialize(text);
      module.mSender.Send(text.data(), text.size(), o.wait);
    } else {
      module.Process(command);
    }
  }
  if (o.took) {
    const auto spent = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()));
  }
  return 0;
}

int Raw(const std::string& name, const Options& o) {
  if (o.words.size() != 1) return testtool::Usage(kUsage);
  std::ifstream file(o.words[0], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "queue raw: cannot read %s\n", o.words[0].c_str());
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  KipcQueueSender(name).Send(bytes.data(), bytes.size(), o.wait);
  return 0;
}

int Count(const std::string& name) {
  try {
    bip::message_queue queue(bip::open_only, KipcQueue(name).mName.c_str());
    std::printf("%zu\n", static_cast<size_t>(queue.get_num_msg()));
    return 0;
  } catch (bip::interprocess_exception& e) {
    std::fprintf(stderr, "queue count: %s\n", e.what());
    return 1;
  }
}

}  // namespace

TESTTOOL_COMMAND(queue, "queue recv|dump|hold|send|raw|count NAME ...") {
  if (args.size() < 2) return testtool::Usage(kUsage);
  Options o;
  if (!ParseOptions(args, 2, o)) return testtool::Usage(kUsage);
  const std::string& action = args[0];
  const std::string& name = args[1];
  if (action == "recv") return Recv(name, o);
  if (action == "dump") return Dump(name, o);
  if (action == "hold") return Hold(name, o);
  if (action == "send") return Send(name, o);
  if (action == "raw") return Raw(name, o);
  if (action == "count") return Count(name);
  return testtool::Usage(kUsage);
}
