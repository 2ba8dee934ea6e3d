// A real proxy between the program and the service. Everything runs in a
// network and mount namespace of the test's own: the service on a test
// address of the namespace's loopback under a test host name (a hosts file
// bind-mounted over the system's), the system's tinyproxy, and a relay in
// front of it that records every byte the program sends to the proxy. The
// program must use the proxy the environment names, send it nothing but
// the tunnel request in clear, and fail at once when the proxy is down.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "isolation.h"
#include "loopback_relay.h"

namespace testing_kavlin {
namespace {

const char* kHost = "service.test";
const char* kAddress = "10.77.0.1";

// Accepts connections and pipes each to the proxy, keeping a copy of what
// the client sent.
class Relay {
 public:
  explicit Relay(int proxyPort)
      : relay_(proxyPort, [this](int, bool down, std::string_view bytes) {
          if (!down) {
            std::lock_guard<std::mutex> l(mu_);
            sent_.append(bytes);
          }
          return LoopbackRelay::Then::kPass;
        }) {}
  int port() const { return relay_.port(); }
  std::string sent() {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    sent_.clear();
  }

 private:
  std::mutex mu_;
  std::string sent_;
  LoopbackRelay relay_;  // last: its threads append to sent_
};

// What one run showed, recorded inside the namespace for the parent.
struct Seen {
  int exitCode = -1;
  long elapsedMs = 0;
  std::string err;
  std::string out;
  std::string relayed;        // what reached the proxy
  size_t requests = 0;        // what reached the service
  std::string authorization;  // the first request's header
};

// A length prefix, as in "5:a b\nc", lets the text hold spaces, newlines and colons without any
// escaping.
std::string field(const std::string& s) {
  std::ostringstream o;
  o << s.size() << ':' << s;
  return o.str();
}

// Three numbers, then four fields, with nothing between records. Exit code 0 after 35 ms with one
// request, an empty err and the out text "a1\tn\tidle\n" starts as "0 35 1 0:10:a1". decode must
// read in this same order.
std::string encode(const std::vector<Seen>& all) {
  std::ostringstream o;
  for (const Seen& s : all) {
    o << s.exitCode << ' ' << s.elapsedMs << ' ' << s.requests << ' '
      << field(s.err) << field(s.out) << field(s.relayed)
      << field(s.authorization);
  }
  return o.str();
}

std::string readField(std::istream& in) {
  size_t n = 0;
  char colon;
  in >> n >> colon;
  // The stream now stands right after the colon. Unformatted read takes exactly n bytes, where >>
  // would skip leading whitespace and stop at the next space.
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  return s;
}

std::vector<Seen> decode(const std::string& text) {
  std::istringstream in(text);
  std::vector<Seen> all;
  Seen s;
  // Reading the exit code fails at the end of the text, and that ends the loop.
  while (in >> s.exitCode >> s.elapsedMs >> s.requests) {
    in.get();
    s.err = readField(in);
    s.out = readField(in);
    s.relayed = readField(in);
    s.authorization = readField(in);
    all.push_back(s);
  }
  return all;
}

// Inside the namespace (a forked child with no other threads): sets up
// the address, the names, the proxy and the service, and runs each case.
std::string runInNamespace(
    const std::string& dir,
    const std::vector<std::map<std::string, std::string>>& cases,
    std::string& failure) {
  auto fail = [&](const char* step) {
    failure = step;
    return std::string();
  };
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return fail("unshare");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("mount private");
  }
  if (std::system(("ip link set lo up && ip addr add " + std::string(kAddress) +
                   "/32 dev lo")
                      .c_str()) != 0) {
    return fail("ip");
  }
  writeFile(dir + "/hosts", "127.0.0.1 localhost\n" + std::string(kAddress) +
                                " " + kHost + "\n");
  if (mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND,
            nullptr) != 0 ||
      !makeTrustDirectory(dir + "/ca.pem", dir + "/certs") ||
      mount((dir + "/certs").c_str(), kSystemCertDir, nullptr, MS_BIND,
            nullptr) != 0) {
    return fail("bind mounts");
  }
  int proxyPort = 0;
  int probe = listenLoopback(proxyPort);
  close(probe);
  writeFile(dir + "/tinyproxy.conf",
            "Port " + std::to_string(proxyPort) +
                "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                "LogLevel Info\nLogFile \"" +
                dir + "/tinyproxy.log\"\n");
  pid_t proxy = fork();
  if (proxy == 0) {
    execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c",
          (dir + "/tinyproxy.conf").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits until the proxy takes connections.
  bool up = false;
  for (int i = 0; i < 3000 && !up; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(proxyPort));
    up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (!up) usleep(10000);
  }
  if (!up) {
    kill(proxy, SIGTERM);
    waitpid(proxy, nullptr, 0);
    return fail("tinyproxy start");
  }
  std::vector<Seen> all;
  {
    TlsSetup tls;
    tls.certFile = dir + "/good.pem";
    tls.keyFile = dir + "/good.key";
    tls.host = kHost;
    tls.bindAddress = kAddress;
    FakeService svc(tls);
    svc.onReply("GET", "/api/v1/agents",
                makeReply(200, R"({"agents":[{"id":"a1","name":"n",)"
                               R"("mission_state":"idle"}]})"));
    Relay relay(proxyPort);
    int downPort = 0;
    close(listenLoopback(downPort));  // a port nothing listens on
    for (auto env : cases) {  // NOLINT(performance-for-range-copy): edited
      for (auto& [k, v] : env) {
        if (v == "RELAY")
          v = "http://127.0.0.1:" + std::to_string(relay.port());
        if (v == "DOWN") v = "http://127.0.0.1:" + std::to_string(downPort);
      }
      relay.clear();
      svc.clearRequests();
      RunOptions o;
      o.env = env;
      o.env["HOME"] = dir;
      o.env["KAVLIN_AGENT_CONFIG"] = dir + "/config.json";
      o.env["KAVLIN_AGENT_URL"] = svc.origin();
      o.env["KAVLIN_AGENT_API_KEY"] = kTestKey;
      o.timeout = std::chrono::milliseconds(20000);
      RunResult r = runProgram({"agents"}, o);
      Seen s;
      s.exitCode = r.exitCode;
      s.elapsedMs = static_cast<long>(r.elapsed.count());
      s.err = r.err;
      s.out = r.out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s.relayed = relay.sent();
      auto requests = svc.requests();
      s.requests = requests.size();
      if (!requests.empty())
        s.authorization = requests[0].header("authorization");
      all.push_back(s);
    }
  }
  kill(proxy, SIGTERM);
  waitpid(proxy, nullptr, 0);
  return encode(all);
}

TEST(Proxy, EnvironmentProxyIsUsedAndSeesNoCredential) {
  std::string why;
  if (!namespacesAllowed("-n -m", why)) GTEST_SKIP() << why;
  if (!exists("/usr/bin/tinyproxy"))
    GTEST_SKIP() << "tinyproxy is not installed";
  TempDir dir;
  ASSERT_TRUE(makeCertificates(dir.path(), kHost))
      << readFileOr(dir.file("openssl.log"), "");
  const std::vector<std::map<std::string, std::string>> cases = {
      {{"HTTPS_PROXY", "RELAY"}},
      {{"https_proxy", "RELAY"}},
      {{"HTTPS_PROXY", "RELAY"}, {"NO_PROXY", kHost}},
      {{"https_proxy", "RELAY"}, {"no_proxy", "example.org,service.test"}},
      {{"HTTPS_PROXY", "DOWN"}},
  };
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string failure;
    std::string text = runInNamespace(dir.path(), cases, failure);
    if (!failure.empty()) text = "!" + failure;
    (void)!write(report[1], text.data(), text.size());
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(report[0]);
  waitpid(child, nullptr, 0);
  ASSERT_FALSE(text.empty() || text[0] == '!') << "namespace set-up: " << text;
  auto seen = decode(text);
  ASSERT_EQ(seen.size(), cases.size());
  const std::string secret = kTestKey.substr(kTestKey.rfind('.') + 1);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("through the proxy, case " + std::to_string(i));
    const Seen& s = seen[i];
    EXPECT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(s.out, "a1\tn\tidle\n");
    EXPECT_EQ(s.relayed.rfind("CONNECT service.test:", 0), 0u) << s.relayed;
    EXPECT_EQ(s.relayed.find("Authorization"), std::string::npos);
    EXPECT_EQ(s.relayed.find("authorization"), std::string::npos);
    EXPECT_EQ(s.relayed.find(secret), std::string::npos);
    EXPECT_EQ(s.relayed.find(secret.substr(0, 16)), std::string::npos);
    EXPECT_EQ(s.requests, 1u);
    EXPECT_EQ(s.authorization, "Bearer " + kTestKey);
  }
  for (size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE("NO_PROXY names the host, case " + std::to_string(i));
    EXPECT_EQ(seen[i].exitCode, 0) << seen[i].err;
    EXPECT_EQ(seen[i].relayed, "");
    EXPECT_EQ(seen[i].requests, 1u);
  }
  const Seen& down = seen[4];
  EXPECT_EQ(down.exitCode, 2);
  EXPECT_EQ(down.err,
            "web service unreachable; keep the request identifier and retry "
            "reading\n");
  EXPECT_LT(down.elapsedMs, 3000);
  EXPECT_EQ(down.requests, 0u);
}

}  // namespace
}  // namespace testing_kavlin
