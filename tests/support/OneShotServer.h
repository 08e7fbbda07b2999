// Loopback servers for the HTTP client tests: a one-shot server that answers
// one request with a canned response and records what it received, and a
// silent one that takes connections and never answers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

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
    char buffer[65536];
    size_t need = std::string::npos;
    while (need == std::string::npos || mRequest.size() < need) {
      const ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      mRequest.append(buffer, static_cast<size_t>(got));
      const size_t end = mRequest.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        size_t body = 0;
        const size_t at = mRequest.find("Content-Length: ");
        if (at != std::string::npos && at < end) body = std::stoul(mRequest.substr(at + 16));
        need = end + 4 + body;
      }
    }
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

// A whole answer: status line text ("404 Not Found"), a body, closing.
inline std::string Answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace testsupport
