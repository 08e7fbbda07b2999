// The daemon's HTTP transport, one request on a borrowed connection.
//
//   http get|post URL [--body F] [--out F] [--header LINE]... [--timeout S]
//        [--verify 0|1] [--proxy P [--proxyauth S]] [--interrupt-after S]
//     GET into memory, GET into the file F (--out), or POST of the bytes of
//     F (--body; none: an empty body). The preferences are set first
//     (verify peer 1 by default; progress lines on, into the filed messages
//     of the test home); --interrupt-after interrupts the request from
//     another thread after S seconds (fractions allowed). Prints
//       status=N text="..." http=N bytes=M
//     (the transport status and its text, the answer's HTTP status, -1 when
//     none, and the bytes received: the answer's, or the file's size) and
//     exits 0 whatever the status. Standard error gets "request took S s"
//     (the request alone, without the program's start).
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "TestTool.h"
#include "ZarazOvevOridari/network/Zuravazid.h"

namespace {

const char kUsage[] =
    "http get|post URL [--body F] [--out F] [--header LINE]... [--timeout S] [--verify 0|1] "
    "[--proxy P [--proxyauth S]] [--interrupt-after S]";

struct Request {
  bool post = false;
  std::string url, bodyFile, outFile, proxy, proxyAuth;
  Zuravazid::HeaderList headers;
  int timeout = 0;
  bool verify = true;
  double interruptAfter = -1;
};

bool ReadArgs(const testtool::Args& args, Request& request) {
  if (args.size() < 2 || (args[0] != "get" && args[0] != "post")) return false;
  request.post = args[0] == "post";
  request.url = args[1];
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "--body") request.bodyFile = value;
    else if (option == "--out") request.outFile = value;
    else if (option == "--header") request.headers.push_back(value);
    else if (option == "--timeout") request.timeout = std::stoi(value);
    else if (option == "--verify") request.verify = value != "0";
    else if (option == "--proxy") request.proxy = value;
    else if (option == "--proxyauth") request.proxyAuth = value;
    else if (option == "--interrupt-after") request.interruptAfter = std::stod(value);
    else return false;
  }
  return !(request.post && !request.outFile.empty());
}

// Interrupts the connection after the delay unless the request ended first.
class Interrupter {
 public:
  Interrupter(Zuravazid::RemoteConnection* connection, double seconds) {
    if (seconds < 0) return;
    mThread = std::thread([this, connection, seconds] {
      std::unique_lock<std::mutex> lock(mMutex);
      if (!mDone.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return mFinished; }))
        connection->Interrupt();
    });
  }
  ~Interrupter() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFinished = true;
    }
    mDone.notify_all();
    if (mThread.joinable()) mThread.join();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mFinished = false;
  std::thread mThread;
};

}  // namespace

TESTTOOL_COMMAND(http, kUsage) {
  Request request;
  if (!ReadArgs(args, request)) return testtool::Usage(kUsage);
  auto body = std::make_shared<Zuravazid::Buffer>();
  if (!request.bodyFile.empty()) {
    std::ifstream in(request.bodyFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "http: cannot read %s\n", request.bodyFile.c_str());
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    body->Append(text.data(), text.size());
  }
  Zuravazid::_SetPreferences(request.proxy, request.proxyAuth, true, request.verify);
  Zuravazid::RemoteConnection* connection = nullptr;
  Zuravazid::_BorrowConnection(&connection);
  auto response = std::make_shared<Zuravazid::Buffer>();
  Zuravazid::Status status;
  const auto start = std::chrono::steady_clock::now();
  {
    Interrupter interrupter(connection, request.interruptAfter);
    if (request.post) status = connection->PostHttp(request.url, body, request.headers, response, request.timeout);
    else if (!request.outFile.empty())
      status = connection->GetHttpFile(request.url, request.headers, request.outFile, request.timeout);
    else status = connection->GetHttp(request.url, request.headers, response, request.timeout);
  }
  std::fprintf(stderr, "request took %.3f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  size_t bytes = response->length;
  struct stat info;
  if (!request.outFile.empty()) bytes = ::stat(request.outFile.c_str(), &info) == 0 ? info.st_size : 0;
  std::printf("status=%d text=\"%s\" http=%d bytes=%zu\n", static_cast<int>(status), Zuravazid::ErrorString(status),
              connection->LastHttpResult(), bytes);
  Zuravazid::_ReturnConnection(connection);
  return 0;
}
