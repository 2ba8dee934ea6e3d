/*
 * Runs a server binary as a child process for tests and talks HTTP to it. spawn() starts the child
 * with its output on two pipes, readLines() collects what it prints and waitExit() reaps it;
 * ServerProcess and runToFailure() are both built from these three. A ServerProcess takes its
 * origin, and the key when expected, from the first lines of standard output, and call() sends
 * requests to that origin.
 */
#include "server_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace devtest {
namespace {

struct Child {
  int pid = -1;
  int out = -1;
  int err = -1;
};

// The argument vector is built before fork(): the child only calls
// async-signal-safe functions.
Child spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = {KAVLIN_DEVSERVER_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, so `all` must not change or go away before
  // execv().
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    return {};
  }
  int pid = fork();
  if (pid == 0) {
    // dup2() leaves close-on-exec off on descriptors 1 and 2, so they survive execv() while the
    // pipe descriptors themselves close.
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent gives up its write ends; while it held them, readLines() would not see end of file
  // when the child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

// Reads `fd` until `lines` line ends arrived, it closed, or `ms` passed.
std::string readLines(int fd, size_t lines, int ms) {
  std::string text;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Text is read in blocks, so the result can hold more than the lines asked for, or a partial
  // line when time runs out.
  while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) <
         lines) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Polls with WNOHANG so that the wait can end. Returns the exit status 0 to 255, -1 when a signal
// ended the child, or -2 when it was not reaped in time.
int waitExit(int pid, int seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    int r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -2;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args, bool expectKey) {
  std::vector<std::string> all = {"--port", "0", "--quiet"};
  all.insert(all.end(), args.begin(), args.end());
  Child c = spawn(all);
  if (c.pid < 0) {
    ADD_FAILURE() << "cannot start the stand-in";
    return;
  }
  pid_ = c.pid;
  close(c.err);
  std::string out = readLines(c.out, expectKey ? 2 : 1, 5000);
  close(c.out);
  std::istringstream lines(out);
  std::getline(lines, origin_);
  if (expectKey) std::getline(lines, key_);
  if (!origin_.starts_with("http://127.0.0.1:") ||
      (expectKey && key_.empty())) {
    ADD_FAILURE() << "the stand-in printed: " << out;
    // An empty origin makes started() false; pid_ stays set, since the child may still be running.
    origin_.clear();
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && stop(SIGTERM) < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int ServerProcess::stop(int signal, int seconds) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int code = waitExit(pid_, seconds);
  // After a timeout pid_ is kept, because the child is still to be reaped. Otherwise it is
  // cleared, so a second stop() returns -1 without signalling a number the system may have reused.
  if (code != -2) pid_ = -1;
  return code < 0 ? -1 : code;
}

httplib::Client ServerProcess::client() const {
  httplib::Client c(origin_);
  c.set_read_timeout(10, 0);
  c.set_connection_timeout(5, 0);
  return c;
}

StartFailure runToFailure(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--port", "0", "--quiet"};
  all.insert(all.end(), args.begin(), args.end());
  Child c = spawn(all);
  StartFailure f;
  if (c.pid < 0) return f;
  close(c.out);
  f.err = readLines(c.err, 1, 5000);
  close(c.err);
  f.exitCode = waitExit(c.pid, 5);
  // exitCode stays -2, which tells a child that kept running from one that exited.
  if (f.exitCode == -2) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  return f;
}

Answer call(const ServerProcess& s, const std::string& method,
            const std::string& path, const std::string& token,
            const std::string& body, const std::string& contentType,
            const httplib::Headers& extra) {
  httplib::Client c = s.client();
  httplib::Headers headers = extra;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto send = [&]() -> httplib::Result {
    if (method == "POST") return c.Post(path, headers, body, contentType);
    if (method == "DELETE") return c.Delete(path, headers);
    return c.Get(path, headers);
  };
  httplib::Result r = send();
  Answer a;
  if (!r) {
    ADD_FAILURE() << method << " " << path << ": no answer";
    return a;
  }
  a.status = r->status;
  a.raw = r->body;
  a.headers = r->headers;
  a.body = nlohmann::json::parse(r->body, nullptr, false);
  return a;
}

TempDir::TempDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "devserver-test.XXXXXX")
          .string();
  // mkdtemp() replaces the X's in place, so path_ is taken from tmpl afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace devtest
