/*
 * Listens on a loopback port and passes bytes both ways between each accepted client and the
 * upstream port. One thread accepts, and each connection gets its own thread, number and upstream
 * socket. The watch callback sees each piece after it is passed on and can freeze its connection;
 * the closed callback learns which end finished. Callbacks run on the connection threads, so state
 * they share needs its own locking.
 */
#include "loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "harness.h"

namespace testing_kavlin {

LoopbackRelay::LoopbackRelay(int upstreamPort, Watch watch, Closed closed)
    : upstreamPort_(upstreamPort),
      watch_(std::move(watch)),
      closed_(std::move(closed)) {
  fd_ = listenLoopback(port_);
  thread_ = std::thread([this] { acceptLoop(); });
}

LoopbackRelay::~LoopbackRelay() {
  stop_ = true;
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  thread_.join();
  // Walked only after the accepting thread has ended, since that thread appends to this list.
  for (auto& t : pipes_) t.join();
}

void LoopbackRelay::acceptLoop() {
  for (int n = 0; !stop_; ++n) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    pipes_.emplace_back([this, c, n] { pipe(c, n); });
  }
}

void LoopbackRelay::pipe(int client, int connection) {
  int up = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
  if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(client);
    close(up);
    return;
  }
  pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
  char buf[65536];
  bool held = false;
  int closedBy = -1;  // 0 the client, 1 upstream
  while (!stop_) {
    if (held) {  // keeps both ends, passes nothing
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // The 100 ms limit lets an idle connection notice stop_.
    if (poll(fds, 2, 100) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !held; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) {
        // A failed read blames the end read from, a short or failed write the other one.
        closedBy = n <= 0 ? i : 1 - i;
        done = true;
        break;
      }
      if (watch_ && watch_(connection, i == 1,
                           std::string_view(buf, static_cast<size_t>(n))) ==
                        Then::kHold) {
        held = true;
      }
    }
    if (done) break;
  }
  close(client);
  close(up);
  // When the relay itself is stopped, closedBy stays -1 and nothing is reported.
  if (closedBy >= 0 && closed_) closed_(connection, closedBy == 0);
}

}  // namespace testing_kavlin
