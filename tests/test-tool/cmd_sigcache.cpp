// test-tool sigcache: the process-wide signature cache, configured once and
// driven by a list of operations; and sigcache-stress, many threads writing
// and reading back through it.
//
//   test-tool sigcache ROOT [--temp DIR --infix NAME] [--modifier M] [--events] OP...
//     write ITEM OFFSET BLOCK HEX | read ITEM OFFSET | delete ITEM [OFFSET]
//     truncate ITEM SIZE | close ITEM | chunk ITEM | clear | shutdown | open
//   Each operation prints itself and " -> " and its result (read adds
//   "offset=O length=L hex=HEX" on success); "open" prints "open=" and
//   "temp=" with the item paths of the two maps, comma-separated. --events
//   prints every event fired as "event CODE FIELD|FIELD...".
//
//   test-tool sigcache-stress ROOT --threads T --writes W --items I
//   Every thread writes W signatures spread over I item paths (each thread
//   its own data blocks), then reads all of them back and checks them.
//   Prints "max_open=N lost=N torn=N writes_per_second=N reads_per_second=N";
//   max_open is the most descriptors below ROOT held at any sample.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "SigTestTool.h"
#include "TestTool.h"

namespace {

const char kUsage[] =
    "sigcache ROOT [--temp DIR --infix NAME] [--modifier M] [--events] "
    "[write ITEM OFFSET BLOCK HEX | read ITEM OFFSET | delete ITEM [OFFSET] | truncate ITEM SIZE | "
    "close ITEM | chunk ITEM | clear | shutdown | open]...";
const char kStressUsage[] = "sigcache-stress ROOT --threads T --writes W --items I";

class EventPrinter : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::string line = "event " + Value(command, "event_code");
    for (int i = 1; command.mData.count(std::to_string(i)); ++i)
      line += (i == 1 ? " " : "|") + Value(command, std::to_string(i));
    std::printf("%s\n", line.c_str());
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
  void Init() override {}
  void Destroy() override {}

 private:
  static std::string Value(const KCommandObject& command, const std::string& key) {
    auto found = command.mData.find(key);
    return found == command.mData.end() ? "" : found->second;
  }
};

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string Keys(const KSignatureCache::FileMap& map) {
  std::string out;
  for (const auto& entry : map) out += (out.empty() ? "" : ",") + entry.first;
  return out;
}

}  // namespace

TESTTOOL_COMMAND(sigcache, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  std::string temp, infix, modifier;
  size_t at = 1;
  for (; at < args.size(); ++at) {
    if (args[at] == "--temp" && at + 1 < args.size()) {
      temp = args[++at];
    } else if (args[at] == "--infix" && at + 1 < args.size()) {
      infix = args[++at];
    } else if (args[at] == "--modifier" && at + 1 < args.size()) {
      modifier = args[++at];
    } else if (args[at] == "--events") {
      KCommandProcessor::_Init(false);
      KCommandProcessor::_RegisterCommandModule(new EventPrinter, true);
    } else {
      break;
    }
  }
  KSignatureCache& cache = *KSignatureCache::_GetInstance();
  std::printf("config -> %d\n", cache.SetConfig(args[0], temp, infix, "", modifier));
  auto need = [&](size_t count) { return at + count < args.size(); };
  while (at < args.size()) {
    const std::string op = args[at];
    std::string line = op;
    size_t used = 0;
    if (op == "write" && need(4)) {
      const std::string bytes = sigtool::Unhex(args[at + 4]);
      line += " " + args[at + 1] + " " + args[at + 2] + " " + args[at + 3] + " " + args[at + 4] + " -> " +
              std::to_string(cache.Write(args[at + 1], sigtool::Number(args[at + 2]), sigtool::Number(args[at + 3]),
                                         reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size())));
      used = 4;
    } else if (op == "read" && need(2)) {
      KSignatureBlock_v1* block = nullptr;
      const int result = cache.Read(args[at + 1], sigtool::Number(args[at + 2]), block);
      line += " " + args[at + 1] + " " + args[at + 2] + " -> " + std::to_string(result);
      if (result == 0) line += " " + sigtool::Describe(*block);
      delete block;
      used = 2;
    } else if (op == "delete" && need(2) && IsNumber(args[at + 2])) {
      line += " " + args[at + 1] + " " + args[at + 2] + " -> " +
              std::to_string(cache.Delete(args[at + 1], sigtool::Number(args[at + 2])));
      used = 2;
    } else if (op == "delete" && need(1)) {
      line += " " + args[at + 1] + " -> " + std::to_string(cache.Delete(args[at + 1]));
      used = 1;
    } else if (op == "truncate" && need(2)) {
      line += " " + args[at + 1] + " " + args[at + 2] + " -> " +
              std::to_string(cache.Truncate(args[at + 1], sigtool::Number(args[at + 2])));
      used = 2;
    } else if (op == "close" && need(1)) {
      line += " " + args[at + 1] + " -> " + std::to_string(cache.Close(args[at + 1]));
      used = 1;
    } else if (op == "chunk" && need(1)) {
      line += " " + args[at + 1] + " -> " + std::to_string(cache.ChunkSizeOfFile(args[at + 1]));
      used = 1;
    } else if (op == "clear") {
      line += " -> " + std::to_string(cache.Clear());
    } else if (op == "shutdown") {
      cache.Shutdown();
    } else if (op == "open") {
      const KSignatureCache::FileMap *open = nullptr, *temporary = nullptr;
      uint32_t slack = 0;
      cache.InnermostThoughtsForTesting(&open, &temporary, nullptr, nullptr, slack);
      line = "open=" + Keys(*open) + "\ntemp=" + Keys(*temporary);
    } else {
      return testtool::Usage(kUsage);
    }
    std::printf("%s\n", line.c_str());
    at += 1 + used;
  }
  return 0;
}

namespace {

// Descriptors of this process open on paths below `root`.
int OpenBelow(const std::string& root) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  const std::string prefix = root + "/";
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::strncmp(target, prefix.c_str(), prefix.size()) == 0) ++count;
  }
  closedir(dir);
  return count;
}

struct Stress {
  size_t threads = 0, writes = 0, items = 0;
  static constexpr uint64_t kBlock = 4096;

  std::string Item(size_t j) const {
    const size_t i = j % items;
    return "dir" + std::to_string(i % 7) + "/item-" + std::to_string(i);
  }
  uint64_t Offset(size_t t, size_t j) const { return ((j / items) * threads + t) * kBlock; }
  static void Signature(size_t t, size_t j, uint8_t out[8]) {
    const uint32_t a = static_cast<uint32_t>(t), b = static_cast<uint32_t>(j);
    std::memcpy(out, &a, 4);
    std::memcpy(out + 4, &b, 4);
  }
};

}  // namespace

TESTTOOL_NAMED_COMMAND(sigcache_stress, "sigcache-stress", kStressUsage) {
  if (args.size() != 7 || args[1] != "--threads" || args[3] != "--writes" || args[5] != "--items")
    return testtool::Usage(kStressUsage);
  Stress stress;
  stress.threads = sigtool::Number(args[2]);
  stress.writes = sigtool::Number(args[4]);
  stress.items = sigtool::Number(args[6]);
  std::string root;
  if (stress.threads == 0 || stress.items == 0 || !KCachePaths::Canonical(args[0], root))
    return testtool::Usage(kStressUsage);
  KSignatureCache& cache = *KSignatureCache::_GetInstance();
  cache.SetConfig(root, "", "", "", "");

  std::atomic<int> maxOpen{0};
  std::atomic<bool> done{false};
  auto sample = [&] {
    const int now = OpenBelow(root);
    int seen = maxOpen.load();
    while (now > seen && !maxOpen.compare_exchange_weak(seen, now)) {
    }
  };
  std::thread sampler([&] {
    while (!done) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::atomic<long> lost{0}, torn{0};
  auto run = [&](bool writing) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (size_t t = 0; t < stress.threads; ++t)
      workers.emplace_back([&, t] {
        for (size_t j = 0; j < stress.writes; ++j) {
          uint8_t expected[8];
          Stress::Signature(t, j, expected);
          const std::string item = stress.Item(j);
          const uint64_t offset = stress.Offset(t, j);
          if (writing) {
            if (cache.Write(item, offset, Stress::kBlock, expected, sizeof expected) != 0) ++lost;
            continue;
          }
          KSignatureBlock_v1* block = nullptr;
          if (cache.Read(item, offset, block) != 0 || block->GetOffset() != offset)
            ++lost;
          else if (block->GetLength() != sizeof expected ||
                   std::memcmp(block->GetSignature(), expected, sizeof expected) != 0)
            ++torn;
          delete block;
        }
      });
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sample();
    return static_cast<long>(stress.threads * stress.writes / (seconds > 0 ? seconds : 1e-9));
  };
  const long writeRate = run(true);
  const long readRate = run(false);
  done = true;
  sampler.join();
  cache.Shutdown();
  std::printf("max_open=%d lost=%ld torn=%ld writes_per_second=%ld reads_per_second=%ld\n", maxOpen.load(),
              lost.load(), torn.load(), writeRate, readRate);
  return lost == 0 && torn == 0 ? 0 : 1;
}
