// Loopback peers for the WinHTTP transport's tests in this process: a
// listener, a service that keeps its connections, a proxy that refuses.
#pragma once

// clang-format off
#include "platform/winhttp_calls.h"
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace loopback_peers {

using std::chrono::milliseconds;

// ---- A loopback server ---------------------------------------------------

class Listener {
 public:
  Listener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() { closesocket(fd_); }
  int port() const { return port_; }
  // The next connection, or INVALID_SOCKET after `ms`.
  SOCKET accept(int ms = 10000) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd_, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) <= 0) return INVALID_SOCKET;
    return ::accept(fd_, nullptr, nullptr);
  }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  int port_ = 0;
};

// Reads up to the end of a request's head.
inline std::string readHead(SOCKET c) {
  std::string head;
  char ch;
  while (head.find("\r\n\r\n") == std::string::npos &&
         recv(c, &ch, 1, 0) == 1) {
    head.push_back(ch);
  }
  return head;
}

inline void sendText(SOCKET c, const std::string& s) {
  send(c, s.data(), static_cast<int>(s.size()), 0);
}

inline bool waitFor(const std::function<bool()>& cond, milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(5);
  }
  return true;
}

// A proxy that answers 407 to a request, closes the connection, and keeps
// what it was sent. (Wine's WinHTTP, unlike Windows', waits on a connection
// kept open after a refused tunnel until the exchange's time runs out.)
struct RefusingProxy {
  Listener server;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::string received;
  std::thread peer;
  // `scheme`: what the proxy asks for ("Basic realm=\"corp\"", "Negotiate").
  explicit RefusingProxy(std::string scheme = "Basic realm=\"corp\"") {
    peer = std::thread([this, scheme] {
      while (!stop) {
        SOCKET c = server.accept(100);
        if (c == INVALID_SOCKET) continue;
        std::string head;
        while (!(head = readHead(c)).empty()) {
          {
            std::lock_guard<std::mutex> l(mu);
            received += head;
          }
          sendText(c,
                   "HTTP/1.1 407 Proxy Authentication Required\r\n"
                   "Proxy-Authenticate: " +
                       scheme +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          break;
        }
        closesocket(c);
      }
    });
  }
  ~RefusingProxy() {
    stop = true;
    peer.join();
  }
  std::string sent() {
    std::lock_guard<std::mutex> l(mu);
    return received;
  }
};

// Answers every request on a connection with a small JSON body and keeps
// the connection open; a request for /stream gets a chunked answer that
// never ends. Counts the connections it accepted.
struct KeepAliveServer {
  Listener server;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::vector<std::thread> peers;
  std::thread acceptor;
  KeepAliveServer() {
    acceptor = std::thread([this] {
      while (!stop) {
        SOCKET c = server.accept(100);
        if (c == INVALID_SOCKET) continue;
        ++accepted;
        peers.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~KeepAliveServer() {
    stop = true;
    acceptor.join();
    for (auto& t : peers) t.join();
  }
  void serve(SOCKET c) {
    DWORD wait = 200;
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&wait),
               sizeof wait);
    std::string head;
    while (!stop) {
      char ch;
      int n = recv(c, &ch, 1, 0);
      if (n == 0) break;
      if (n < 0) {
        if (WSAGetLastError() == WSAETIMEDOUT) continue;
        break;
      }
      head.push_back(ch);
      if (head.find("\r\n\r\n") == std::string::npos) continue;
      bool stream = head.find(" /stream ") != std::string::npos;
      head.clear();
      if (!stream) {
        sendText(c,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                 "Content-Length: 2\r\n\r\n{}");
        continue;
      }
      sendText(c,
               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
               "Transfer-Encoding: chunked\r\n\r\n6\r\ndata:1\r\n"
               "6\r\ndata:2\r\n");
    }
    closesocket(c);
  }
  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
};

// Reads an answer to its end; false on a failure.
inline bool readToEnd(platform::HttpResponse& answer) {
  char buf[256];
  while (true) {
    auto n = answer.read(buf, sizeof buf);
    if (!n) return false;
    if (*n == 0) return true;
  }
}

inline platform::HttpRequest get(const std::string& url) {
  return platform::HttpRequest{
      "GET", url, {{"Accept", "application/json"}}, std::nullopt};
}

}  // namespace loopback_peers
