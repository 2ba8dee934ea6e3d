// A TCP relay on loopback: each connection accepted on its port is piped to
// 127.0.0.1 at an upstream port. A watcher sees every chunk once it has
// been passed on and may hold the connection: from then on it passes
// nothing either way and stays open, as a middlebox that forgot it would.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_kavlin {

class LoopbackRelay {
 public:
  enum class Then { kPass, kHold };
  // `connection` counts accepted connections from 0; `down` is true for
  // bytes towards the client. Called on the connection's own thread.
  using Watch =
      std::function<Then(int connection, bool down, std::string_view bytes)>;

  // Told when a connection ends, on its own thread: `byClient` when the
  // client's end closed first, else the upstream's.
  using Closed = std::function<void(int connection, bool byClient)>;

  LoopbackRelay(int upstreamPort, Watch watch, Closed closed = nullptr);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  int port() const { return port_; }
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }

 private:
  void acceptLoop();
  void pipe(int client, int connection);

  int upstreamPort_;
  Watch watch_;
  Closed closed_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> pipes_;
};

}  // namespace testing_kavlin
