// Depth-1 listings of the WebDAV back end against a stock Apache mod_dav on
// loopback (scripts/dav-apache): a collection of --members files (default
// 10,000) listed with all properties through GetDirectoryListing, against
// curl sending the same PROPFIND to the same server in the same run; and the
// growth of the process's peak memory over the listings (the answer is
// parsed as it streams in, so it stays flat whatever the member count).
//
//   bench_webdav_namespace [--members N] [--scripts DIR]
// Prints both times, ours/curl, and the peak-memory growth in KiB for N and
// for N/10 members.  Each time is the best of three runs.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "BenchTiming.h"
#include "support/EngineSession.h"
#include "support/ScriptedOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavOps.h"

#ifndef TOVRI_SOURCE_DIR
#define TOVRI_SOURCE_DIR "."
#endif


int main(int argc, char** argv) {
  int members = 10000;
  std::string scripts = TOVRI_SOURCE_DIR "/scripts";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string word = argv[i];
    if (word == "--members") members = std::atoi(argv[i + 1]);
    else if (word == "--scripts") scripts = argv[i + 1];
  }
  {
    // The shipped dictionaries lie beside the programs.
    const std::string self = argv[0];
    if (self.find('/') != std::string::npos) setenv("KAPPDIR", self.substr(0, self.rfind('/')).c_str(), 0);
  }
  char pattern[] = "/tmp/bench-davns-XXXXXX";
  const std::string work = mkdtemp(pattern);
  chmod(work.c_str(), 0711);
  const std::string apache = work + "/apache";
  std::string url = RunCommand(scripts + "/dav-apache start " + apache);
  url.erase(url.find_last_not_of("\r\n") + 1);

  // Two collections, N/10 and N members, planted behind the server's back.
  const int sizes[] = {members / 10, members};
  for (int size : sizes) {
    const std::string dir = apache + "/data/l" + std::to_string(size);
    mkdir(dir.c_str(), 0777);
    for (int i = 0; i < size; ++i) std::ofstream(dir + "/member-" + std::to_string(i)) << i;
  }
  if (getuid() == 0) RunCommand("chown -R www-data " + apache + "/data 2>/dev/null || true");

  KSyncConfig config;
  testsupport::ConfigureEngine(config, {});
  auto ops = std::make_shared<KWebDavOps>(url, url, nullptr, KFileOps::COPY_SLAVE, config);
  if (ops->Initialize(testsupport::NoShutdownList()) != 0) {
    std::fprintf(stderr, "the endpoint did not initialise\n");
    return 1;
  }
  std::printf("%-10s %10s %10s %8s %14s\n", "members", "ours s", "curl s", "ratio", "peak growth KiB");
  for (int size : sizes) {
    const std::string name = "l" + std::to_string(size);
    auto info = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, name);
    const long before = PeakKiB();
    int64_t seen = 0;
    const double ours = BestSeconds(3, [&] {
      seen = 0;
      KOpResultGetDirectoryListing::Ptr listed = ops->CreateSession(info)->GetDirectoryListing(
          [&seen](const std::string&, const SyncObjectInfo::Ptr&) { ++seen; }, KFileOpSession::NOT_FOUND_OK_OFF,
          KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_ON, KFileOpSession::INCLUDE_PROPS_ON,
          KFileOpSession::COMPRESS_OFF);
      return listed->GetSuccess() && seen == size;
    });
    const long growth = PeakKiB() - before;
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><propfind xmlns=\"DAV:\"><allprop/><include>"
        "<sha1_hash xmlns=\"http://apache.org/dav/props/\"/><used xmlns=\"http://apache.org/dav/props/\"/>"
        "</include></propfind>";
    const double curl = BestSeconds(3, [&] {
      return std::system(("curl -sS -o /dev/null -X PROPFIND -H 'Depth: 1' -H 'Content-Type: application/xml' "
                          "--data '" + body + "' " + url + name + "/")
                             .c_str()) == 0;
    });
    std::printf("%-10d %10.3f %10.3f %8.2f %14ld\n", size, ours, curl, ours / curl, growth);
  }
  RunCommand(scripts + "/dav-apache stop " + apache);
  RunCommand("rm -rf " + work);
  return 0;
}
