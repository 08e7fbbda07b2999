// Loopback servers for the HTTP client tests: a one-shot server that answers
// one request with a canned response and records what it received, one that
// answers successive connections from a list (or drops them), and a silent
// one that takes connections and never answers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A socket listening on a free loopback port, and that port.
inline int ListenOnLoopback(unsigned& port, int backlog) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  listen(listener, backlog);
  return listener;
}

// Takes connections (the kernel completes them) and never reads or answers:
// a request to it, or a TLS handshake, waits for ever.
class SilentServer {
 public:
  SilentServer() : mListener(ListenOnLoopback(mPort, 8)) {}
  ~SilentServer() { close(mListener); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  unsigned Port() const { return mPort; }

 private:
  unsigned mPort = 0;
  int mListener;
};

// Reads one request (headers and a Content-Length body) from `connection`.
inline std::string ReadRequest(int connection) {
  std::string request;
  char buffer[65536];
  size_t need = std::string::npos;
  while (need == std::string::npos || request.size() < need) {
    const ssize_t got = read(connection, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
    const size_t end = request.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      size_t body = 0;
      const size_t at = request.find("Content-Length: ");
      if (at != std::string::npos && at < end) body = std::stoul(request.substr(at + 16));
      need = end + 4 + body;
    }
  }
  return request;
}

// Accepts one connection, reads one request (headers and a Content-Length
// body), answers `response` and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : mResponse(std::move(response)) {
    mListener = ListenOnLoopback(mPort, 1);
    mThread = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    mThread.join();
    close(mListener);
  }
  unsigned Port() const { return mPort; }
  // The request as it arrived (valid once the client has its answer).
  const std::string& Request() const { return mRequest; }

 private:
  void Serve() {
    const int connection = accept(mListener, nullptr, nullptr);
    if (connection < 0) return;
    mRequest = ReadRequest(connection);
    const std::string answer = mResponse;
    (void)!write(connection, answer.data(), answer.size());
    close(connection);
  }

  std::string mResponse;
  int mListener;
  unsigned mPort;
  std::thread mThread;
  std::string mRequest;
};

// Answers successive connections with successive responses, one request
// each, then closes; an empty response closes without an answer (a dropped
// connection). Answers that should close need "Connection: close" (Answer
// has it). Connections beyond the list are closed at once.
class SequenceServer {
 public:
  explicit SequenceServer(std::vector<std::string> responses) : mResponses(std::move(responses)) {
    mListener = ListenOnLoopback(mPort, 8);
    mThread = std::thread([this] { Serve(); });
  }
  ~SequenceServer() {
    shutdown(mListener, SHUT_RDWR);  // ends a waiting accept
    mThread.join();
    close(mListener);
  }
  SequenceServer(const SequenceServer&) = delete;
  SequenceServer& operator=(const SequenceServer&) = delete;
  unsigned Port() const { return mPort; }
  // The request lines received so far ("GET /p.zip HTTP/1.1").
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> lines;
    for (const std::string& request : mRequests) lines.push_back(request.substr(0, request.find("\r\n")));
    return lines;
  }
  // The requests received so far, headers and bodies, as they arrived.
  std::vector<std::string> Received() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
  }

 private:
  void Serve() {
    for (size_t next = 0;; ++next) {
      const int connection = accept(mListener, nullptr, nullptr);
      if (connection < 0) return;
      const std::string request = ReadRequest(connection);
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(request);
      }
      if (next < mResponses.size())
        for (size_t done = 0; done < mResponses[next].size();) {
          const ssize_t put =
              send(connection, mResponses[next].data() + done, mResponses[next].size() - done, MSG_NOSIGNAL);
          if (put <= 0) break;
          done += static_cast<size_t>(put);
        }
      close(connection);
    }
  }

  std::vector<std::string> mResponses;
  int mListener;
  unsigned mPort = 0;
  std::thread mThread;
  mutable std::mutex mMutex;
  std::vector<std::string> mRequests;
};

// A whole answer: status line text ("404 Not Found"), a body, closing.
inline std::string Answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace testsupport
