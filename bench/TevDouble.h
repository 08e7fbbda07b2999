// The Tev double (tests/tev/tev_server.py) for the benchmarks: started over
// HTTPS with the test CA in `dir` (its state folder `dir`/state, the CA in
// `dir`/ca), stopped by its process id when the object goes.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "BenchTiming.h"

struct TevDouble {
  explicit TevDouble(const std::string& dir) : state(dir + "/state"), ca(dir + "/ca") {
    RunCommand("bash " TOVRI_SOURCE_DIR "/tests/dav/test-ca.sh '" + ca + "'");
    RunCommand("mkdir -p '" + state + "/script'");
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the benchmark, however it ends
      freopen("/dev/null", "w", stdout);  // its address line
      // The system's python3 (version-manager shims cost seconds a start).
      const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
      execlp(python, "python3", TOVRI_SOURCE_DIR "/tests/tev/tev_server.py", "--state", state.c_str(), "--cert",
             (ca + "/server.pem").c_str(), "--key", (ca + "/server.key").c_str(), "--port-file",
             (dir + "/port").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && port.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(dir + "/port");
      std::getline(in, port);
    }
    if (port.empty()) {
      std::fprintf(stderr, "the Tev double did not start\n");
      std::exit(1);
    }
  }
  ~TevDouble() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  TevDouble(const TevDouble&) = delete;
  TevDouble& operator=(const TevDouble&) = delete;

  std::string state;  // the double's state folder
  std::string ca;     // the test CA's folder (ca.pem, server.pem, server.key)
  pid_t pid;
  std::string port;
};
