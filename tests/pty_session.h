// The real binary on a fresh pseudo-terminal, for what only a terminal
// shows: hidden prompts, terminal modes, and what is written to a screen.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_kavlin {

// The binary run on a fresh pseudo-terminal as its controlling terminal.
// The test keeps its own descriptor on the terminal to watch its modes.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    std::string name = ptsname(master_);
    watch_ = open(name.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(watch_, &initial_);
    std::string bin = KAVLIN_BINARY;
    std::vector<std::string> argStore = {bin};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = env;
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int tty = open(name.c_str(), O_RDWR);  // becomes the controlling tty
      if (tty < 0) _exit(126);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      signal(SIGINT, SIG_DFL);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (watch_ >= 0) close(watch_);
    if (master_ >= 0) close(master_);
  }

  // Collects output until `text` has appeared or the time is up.
  bool waitForOutput(
      const std::string& text,
      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      drain(20);
    }
    return true;
  }
  // True once the terminal's echo is off (the program reads hidden).
  bool waitForEchoOff(
      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      termios t;
      if (tcgetattr(watch_, &t) == 0 && !(t.c_lflag & ECHO)) return true;
      drain(5);
    }
    return false;
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Waits for the exit and returns the wait status.
  int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (!exited_) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << "the program did not end; output: " << output_;
        return -1;
      }
      drain(10);
    }
    drain(0);
    return status;
  }
  // The terminal's local modes are as they were before the program ran.
  bool modesRestored() const {
    termios now;
    if (tcgetattr(watch_, &now) != 0) return false;
    return now.c_lflag == initial_.c_lflag && now.c_iflag == initial_.c_iflag;
  }
  void sendSignal(int sig) const { kill(pid_, sig); }
  const std::string& output() const { return output_; }
  bool started() const { return pid_ > 0 && watch_ >= 0; }

 private:
  void drain(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
      char buf[1024];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      output_.append(buf, static_cast<size_t>(n));
      timeoutMs = 0;
    }
  }

  int master_ = -1;
  int watch_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios initial_{};
  std::string output_;
};

}  // namespace testing_kavlin
