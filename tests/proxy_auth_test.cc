// Proxies that the program cannot get through, through the real binary:
// this file also runs against the Windows program under Wine, so both
// programs are held to the same output. With a proxy the service's host is
// never resolved, so the origin can be a name no resolver knows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace testing_kavlin {
namespace {

const std::string kKey =
    "oka.0123456789abcdef0123456789abcdef."
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kUnreachable =
    "web service unreachable; keep the request identifier and retry reading\n";

// A proxy on loopback that answers every request it is sent with 407 and
// closes the connection, and records what it was sent. (Wine's WinHTTP,
// unlike Windows', waits on a connection kept open after a refused tunnel
// until the exchange's time runs out.)
class RefusingProxy {
 public:
  RefusingProxy() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~RefusingProxy() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string received() {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }

 private:
  void acceptLoop() {
    std::vector<std::thread> conns;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) conns.emplace_back([this, c] { serve(c); });
    }
    for (auto& t : conns) t.join();
  }
  void serve(int c) {
    std::string pending;
    char buf[4096];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      {
        std::lock_guard<std::mutex> l(mu_);
        received_.append(buf, static_cast<size_t>(n));
      }
      if (pending.find("\r\n\r\n") != std::string::npos) {
        const std::string answer =
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"corp\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n";
        if (::write(c, answer.data(), answer.size()) < 0) break;
        close(c);
        return;
      }
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string received_;
};

RunOptions options(const TempDir& home) {
  RunOptions o;
  o.env["HOME"] = home.path();
  o.env["KAVLIN_AGENT_CONFIG"] = home.file("config.json");
  o.env["KAVLIN_AGENT_URL"] = "https://service.test";
  o.env["KAVLIN_AGENT_API_KEY"] = kKey;
  o.secrets = {kKey};
  return o;
}

TEST(ProxyAuth, AProxyThatRefusesTheCredentialsIsUnreachable) {
  TempDir home;
  RefusingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  const std::string password = "s3cr@t:pw";
  RunOptions o = options(home);
  o.env["HTTPS_PROXY"] = "http://corp%5Cuser:s3cr%40t%3Apw@127.0.0.1:" +
                         std::to_string(proxy.port());
  auto r = runProgram({"agents"}, o);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUnreachable);
  for (const std::string& secret : {password, std::string("s3cr%40t")}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  std::string sent = proxy.received();
  EXPECT_EQ(sent.rfind("CONNECT service.test:443 ", 0), 0u) << sent;
  if (!underWine()) {
    // The service's credential never goes to the proxy in clear. (Wine's
    // WinHTTP copies the request's own headers onto the tunnel request;
    // Windows' sends only its own there.)
    EXPECT_EQ(sent.find(kKey), std::string::npos) << sent;
    // Wine's WinHTTP sends no proxy credentials on a tunnel request; the
    // Windows layer's tests prove that the program hands them over.
    EXPECT_NE(sent.find("Proxy-Authorization: Basic "
                        "Y29ycFx1c2VyOnMzY3JAdDpwdw=="),
              std::string::npos)
        << sent;
  }
}

TEST(ProxyAuth, AProxyOfAnotherKind) {
  TempDir home;
  RunOptions o = options(home);
  // Nothing listens there: the Linux program fails to reach it.
  o.env["HTTPS_PROXY"] = "socks5h://127.0.0.1:1";
  auto r = runProgram({"agents"}, o);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // The Windows program cannot speak SOCKS, and says so rather than going
  // direct.
  EXPECT_EQ(r.err, underWine()
                       ? "unsupported proxy: only an http:// proxy can be "
                         "used on Windows\n"
                       : kUnreachable);
}

TEST(InternationalHost, IsRefusedAlikeOnBothSystems) {
  TempDir home;
  for (const std::string origin : {"https://b\xc3\xbc"
                                   "cher.test",
                                   "https://b%C3%BCcher.test"}) {
    RunOptions o = options(home);
    o.env["KAVLIN_AGENT_URL"] = origin;
    auto r = runProgram({"agents"}, o);
    EXPECT_EQ(r.exitCode, 2) << origin;
    EXPECT_EQ(r.err, "invalid request\n") << origin;
  }
}

}  // namespace
}  // namespace testing_kavlin
