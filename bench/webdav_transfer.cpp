// Upload and download throughput of the WebDAV back end against a stock
// Apache mod_dav on loopback (scripts/dav-apache, http, no authentication),
// against curl moving the same files to and from the same server in the
// same run (one curl with --parallel for several threads).
//
//   bench_webdav_transfer [--bytes N] [--files N] [--threads LIST]
//                         [--buffer N] [--scripts DIR]
//     --bytes    total data (default 1 GiB), split into --files files
//                (default 16)
//     --threads  comma-separated thread counts (default 1,10)
//     --buffer   our chunk size (buffer_size, default 10 MiB)
//     --scripts  where dav-apache lives (default the source tree's scripts)
// Prints, per thread count and direction, both times and ours/curl
// throughput (the goal is at least 0.80).  Each figure is the best of two
// runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "KThrottle/blocking/KBlockingAPI.h"
#include "support/EngineSession.h"
#include "support/ScriptedOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/throttle/KSyncThrottle.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavOps.h"

#ifndef TOVRI_SOURCE_DIR
#define TOVRI_SOURCE_DIR "."
#endif

namespace {

struct Options {
  int64_t bytes = int64_t(1) << 30;
  int files = 16;
  std::vector<int> threads = {1, 10};
  int64_t buffer = 10 << 20;
  std::string scripts = TOVRI_SOURCE_DIR "/scripts";
};

SyncObjectInfo::Ptr Info(const std::string& path, int64_t size) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, nullptr, ""));
}

// Runs `work(file index)` over all files on `threads` threads.
bool Parallel(int files, int threads, const std::function<bool(int)>& work) {
  std::atomic<int> next(0);
  std::atomic<bool> ok(true);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i; ok && (i = next++) < files;) {
        if (!work(i)) ok = false;
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--bytes") {
      options.bytes = std::stoll(value);
    } else if (key == "--files") {
      options.files = std::stoi(value);
    } else if (key == "--buffer") {
      options.buffer = std::stoll(value);
    } else if (key == "--scripts") {
      options.scripts = value;
    } else if (key == "--threads") {
      options.threads.clear();
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) options.threads.push_back(std::stoi(item));
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  char pattern[] = "/tmp/bench-webdav.XXXXXX";
  const std::string work = mkdtemp(pattern);
  chmod(work.c_str(), 0711);
  const std::string apache = work + "/apache";
  std::string url = RunCommand(options.scripts + "/dav-apache start " + apache);
  url.erase(url.find_last_not_of("\n") + 1);
  std::printf("server %s, %d files, %lld bytes in all\n", url.c_str(), options.files,
              static_cast<long long>(options.bytes));

  // The source files, pseudo-random.
  const int64_t fileSize = options.bytes / options.files;
  std::vector<std::vector<unsigned char>> data(static_cast<size_t>(options.files));
  std::mt19937_64 random(42);
  std::string curlUp, curlDown;
  for (int i = 0; i < options.files; ++i) {
    auto& bytes = data[static_cast<size_t>(i)];
    bytes.resize(static_cast<size_t>(fileSize));
    for (size_t j = 0; j + 8 <= bytes.size(); j += 8) {
      const uint64_t word = random();
      std::copy(reinterpret_cast<const unsigned char*>(&word), reinterpret_cast<const unsigned char*>(&word) + 8,
                bytes.begin() + static_cast<long>(j));
    }
    const std::string local = work + "/f" + std::to_string(i);
    std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), fileSize);
    curlUp += "upload-file = \"" + local + "\"\nurl = \"" + url + "c" + std::to_string(i) + "\"\n";
    curlDown += "url = \"" + url + "c" + std::to_string(i) + "\"\noutput = \"/dev/null\"\n";
  }
  std::ofstream(work + "/up.conf") << curlUp;
  std::ofstream(work + "/down.conf") << curlDown;

  // The shipped dictionaries beside the built programs.
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
    std::string dir(self);
    setenv("KAPPDIR", dir.substr(0, dir.rfind('/')).c_str(), 0);
  }
  KSyncConfig* config = KSyncConfig::GetInstance();
  const std::string buffer = std::to_string(options.buffer);
  testsupport::ConfigureEngine(*config, {"--buffer_size", buffer, "--no_transport_compression"});
  KWebDavOps ops(url, url, KSyncThrottle::Create(*config, KBlockingAPIBoost::Create()), KFileOps::COPY_SLAVE,
                 *config);
  if (ops.Initialize(testsupport::NoShutdownList()) != 0) {
    std::fprintf(stderr, "the endpoint did not initialise\n");
    return 1;
  }
  const auto put = [&](int i) {
    const std::string name = "o" + std::to_string(i);
    SyncObjectInfo::Ptr info = Info(name, fileSize);
    KFileOpSession::Ptr session = ops.CreateSession(info);
    const unsigned char* bytes = data[static_cast<size_t>(i)].data();
    for (int64_t offset = 0; offset < fileSize;) {
      const int64_t chunk = std::min(options.buffer, fileSize - offset);
      const bool last = offset + chunk == fileSize;
      KOpResult::Ptr result =
          session->PutFile(bytes + offset, chunk, offset, KFileOpSession::TRUNCATE_OFF, "", nullptr, fileSize,
                           last ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF, KFileOpSession::COMPRESS_OFF,
                           KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
      if (!result->GetSuccess()) return false;
      offset += chunk;
    }
    return true;
  };
  const auto get = [&](int i) {
    KFileOpSession::Ptr session = ops.CreateSession(Info("o" + std::to_string(i), fileSize));
    for (int64_t offset = 0; offset < fileSize;) {
      KOpResultGetFile::Ptr got = session->GetFile(offset, -1, KFileOpSession::COMPRESS_OFF);
      if (!got->GetSuccess() || got->GetResultLength() <= 0) return false;
      offset += got->GetResultLength();
    }
    session->CloseFile();
    return true;
  };

  std::printf("%-8s %-5s %10s %10s %10s %10s %12s\n", "threads", "dir", "ours s", "MiB/s", "curl s", "MiB/s",
              "ours/curl");
  const double mib = static_cast<double>(fileSize) * options.files / 1048576.0;
  for (int threads : options.threads) {
    const std::string parallel = " --parallel --parallel-max " + std::to_string(threads);
    const double oursUp = BestSeconds(2, [&] { return Parallel(options.files, threads, put); });
    const double curlUpTime = BestSeconds(2, [&] {
      RunCommand("curl -sS --no-progress-meter --fail" + std::string(threads > 1 ? parallel : "") + " -K " + work + "/up.conf");
      return true;
    });
    const double oursDown = BestSeconds(2, [&] { return Parallel(options.files, threads, get); });
    const double curlDownTime = BestSeconds(2, [&] {
      RunCommand("curl -sS --no-progress-meter --fail" + std::string(threads > 1 ? parallel : "") + " -K " + work + "/down.conf");
      return true;
    });
    std::printf("%-8d %-5s %10.2f %10.0f %10.2f %10.0f %12.2f\n", threads, "up", oursUp, mib / oursUp, curlUpTime,
                mib / curlUpTime, curlUpTime / oursUp);
    std::printf("%-8d %-5s %10.2f %10.0f %10.2f %10.0f %12.2f\n", threads, "down", oursDown, mib / oursDown,
                curlDownTime, mib / curlDownTime, curlDownTime / oursDown);
  }
  RunCommand(options.scripts + "/dav-apache stop " + apache);
  RunCommand("rm -rf " + work);
  return 0;
}
