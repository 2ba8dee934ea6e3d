// Saves that fail or are killed part way, on the real binary under strace:
// each target call is found in a trace of a clean run (never a fixed count),
// then the same run is repeated with that call failed or the process killed
// as it enters it. A failed save keeps the old file byte for byte and leaves
// no temporary; a killed one leaves the old or the new file, and the next
// save or logout clears what it left.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "auth_fixture.h"

namespace testing_kavlin {
namespace {

const char* kStrace = "/usr/bin/strace";
const char* kTraced = "trace=openat,fchmod,write,fsync,close,rename,unlink";

// One system call of the program's main thread, as strace wrote it.
struct Call {
  std::string name;
  std::string line;
  int nth = 0;  // 1 for the first call of this name in the thread
};

bool straceUsable() {
  if (!exists(kStrace)) return false;
  RunOptions o;
  o.wrapper = {kStrace, "-qq", "-o", "/dev/null"};
  return runProgram({"--version"}, o).exitCode == 0;
}

// The main thread's calls from an `strace -f -o` file, in order. Threads
// (name resolution) are counted apart by strace itself, so only the main
// thread's numbering matters.
std::vector<Call> mainThreadCalls(const std::string& traceFile) {
  std::istringstream in(readFileOr(traceFile, ""));
  std::vector<Call> calls;
  std::map<std::string, int> counts;
  std::string mainPid;
  static const std::regex entry(R"(^(\d+) +([a-z0-9_]+)\((.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    if (mainPid.empty()) mainPid = m[1];
    if (m[1] != mainPid) continue;
    Call c;
    c.name = m[2];
    c.line = m[3];
    c.nth = ++counts[c.name];
    calls.push_back(c);
  }
  return calls;
}

// The calls of the save that ends in a rename onto `target`: from the
// exclusive creation of its temporary to the rename, then the directory's
// sync and close.
struct Save {
  std::vector<Call> steps;
  size_t open = 0, chmod = 0, write = 0, sync = 0, rename = 0;
  bool found = false;
};

Save findSave(const std::vector<Call>& calls, const std::string& target) {
  Save s;
  size_t renameAt = calls.size();
  std::string temp;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.name != "rename") continue;
    if (c.line.find("\"" + target + "\"") == std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(c.line, m,
                          std::regex(R"re("([^"]*/\.credential-\d+)")re"))) {
      temp = m[1];
      renameAt = i;
    }
  }
  if (temp.empty()) return s;
  size_t openAt = calls.size();
  std::string fd;
  for (size_t i = 0; i < renameAt; ++i) {
    if (calls[i].name == "openat" &&
        calls[i].line.find("\"" + temp + "\"") != std::string::npos) {
      openAt = i;
      std::smatch m;
      std::regex_search(calls[i].line, m, std::regex(R"(= (\d+)$)"));
      fd = m[1];
    }
  }
  if (openAt == calls.size() || fd.empty()) return s;
  for (size_t i = openAt; i < calls.size() && i <= renameAt + 3; ++i) {
    const Call& c = calls[i];
    // Standard error and the HTTP connection are not part of the save.
    bool onTemp =
        c.line.rfind(fd + ",", 0) == 0 || c.line.rfind(fd + ")", 0) == 0;
    if (i == openAt) s.open = s.steps.size();
    // After the rename the same number may name the directory.
    const bool ofTemp = onTemp && i < renameAt;
    if (c.name == "fchmod" && ofTemp) s.chmod = s.steps.size();
    if (c.name == "write" && ofTemp && !s.write) s.write = s.steps.size();
    if (c.name == "fsync" && ofTemp) s.sync = s.steps.size();
    if (i == renameAt) s.rename = s.steps.size();
    if (c.name == "write" && !onTemp) continue;
    s.steps.push_back(c);
  }
  s.found = s.chmod && s.write && s.sync && s.rename;
  return s;
}

// A command that saves the configuration, with the set-up that makes it
// reach the save, and what it prints when the save fails.
struct Scenario {
  const char* name;
  std::vector<std::string> args;
  std::function<void(AuthEnv&)> prepare;
  std::string failedMessage;  // a regular expression for standard error
};

std::vector<Scenario> scenarios() {
  return {
      {"login",
       {"login", "--api-key", kIssued},
       [](AuthEnv& e) {
         e.service.onReply("GET", "/api/v1/agents",
                           makeReply(200, R"({"agents":[]})"));
         e.writeConfig(kKey);
       },
       ""},
      {"auth finish",
       {"auth", "finish"},
       [](AuthEnv& e) {
         e.service.onReply(
             "POST", kTokenPath,
             jsonReply(200, {{"access_token", kIssued},
                             {"credential", {{"id", "cred_1"}}}}));
         e.service.onReply("POST", kRevokePath, makeReply(204, ""));
         e.writeConfig(kKey);
         e.writePending(e.pendingRecord(std::chrono::seconds(300),
                                        std::chrono::seconds(-1)));
       },
       "could not save device credential; start a new login after "
       "checking the website\n"},
  };
}

class SaveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!straceUsable()) GTEST_SKIP() << "strace cannot trace here";
  }
};

// Runs the scenario in a fresh home under strace with `straceArgs`.
RunResult runTraced(AuthEnv& env, const Scenario& s,
                    std::vector<std::string> straceArgs) {
  RunOptions o = env.opts();
  o.wrapper = {kStrace, "-f", "-qq"};
  o.wrapper.insert(o.wrapper.end(), straceArgs.begin(), straceArgs.end());
  o.timeout = std::chrono::milliseconds(20000);
  return runProgram(s.args, o);
}

Save cleanSave(const Scenario& s) {
  AuthEnv env;
  s.prepare(env);
  std::string trace = env.home.file("trace");
  RunResult r = runTraced(env, s, {"-o", trace, "-s", "512", "-e", kTraced});
  EXPECT_EQ(r.exitCode, 0) << s.name << ": " << r.err;
  Save save = findSave(mainThreadCalls(trace), env.configPath());
  EXPECT_TRUE(save.found) << s.name << ": no save in the trace";
  return save;
}

std::vector<std::string> temporaries(const AuthEnv& env) {
  std::vector<std::string> found;
  for (const auto& name : listDir(env.home.file("cfg"))) {
    if (name.rfind(".credential-", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST_F(SaveFaults, AFailedStepKeepsTheOldFileAndNoTemporary) {
  for (const Scenario& s : scenarios()) {
    Save save = cleanSave(s);
    if (!save.found) continue;
    auto nth = [&](size_t step) {
      return std::to_string(save.steps[step].nth);
    };
    struct Fault {
      const char* what;
      std::string inject;
      std::string reason;  // how the command's one line ends, where it shows it
    };
    const std::string written = "could not write private configuration\n";
    const std::vector<Fault> faults = {
        {"create", "openat:error=ENOSPC:when=" + nth(save.open),
         "no space left on device\n"},
        {"chmod", "fchmod:error=EPERM:when=" + nth(save.chmod), written},
        {"write", "write:error=ENOSPC:when=" + nth(save.write), written},
        // A write that takes nothing without a cause is a failure, not a
        // reason to try again (for ever, were it to go on).
        {"write takes nothing", "write:retval=0:when=" + nth(save.write),
         written},
        {"sync", "fsync:error=EIO:when=" + nth(save.sync), written},
        {"rename", "rename:error=EXDEV:when=" + nth(save.rename),
         "invalid cross-device link\n"},
        // Every name drawn exists already: the save gives up in bounded
        // time instead of drawing for ever.
        {"every name exists",
         "openat:error=EEXIST:when=" + nth(save.open) + "+", "file exists\n"},
    };
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(s.name) + ", " + f.what);
      AuthEnv env;
      s.prepare(env);
      const std::string before = env.config();
      RunResult r =
          runTraced(env, s, {"-o", "/dev/null", "-e", "inject=" + f.inject});
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 2) << r.err;
      if (s.failedMessage.empty()) {
        // The one line ends with the cause (the platform's error names the
        // random temporary, so only its end is fixed).
        EXPECT_TRUE(r.err.ends_with(f.reason)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else {
        EXPECT_EQ(r.err, s.failedMessage);
      }
      EXPECT_EQ(env.config(), before);
      EXPECT_EQ(temporaries(env), std::vector<std::string>{});
      EXPECT_EQ(r.out, "");
    }
  }
}

// The new name is made durable: after the rename the directory that holds
// it is opened and synced.
TEST_F(SaveFaults, TheDirectoryIsSyncedAfterTheRename) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    AuthEnv env;
    s.prepare(env);
    std::string trace = env.home.file("trace");
    RunResult r = runTraced(env, s, {"-o", trace, "-s", "512", "-e", kTraced});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Call> calls = mainThreadCalls(trace);
    const std::string dir = "\"" + env.home.file("cfg") + "\"";
    size_t at = 0;
    while (at < calls.size() &&
           !(calls[at].name == "rename" &&
             calls[at].line.find("\"" + env.configPath() + "\"") !=
                 std::string::npos)) {
      ++at;
    }
    ASSERT_LT(at, calls.size()) << "no rename onto the configuration";
    std::string fd;
    bool synced = false;
    for (++at; at < calls.size() && !synced; ++at) {
      const Call& c = calls[at];
      std::smatch m;
      if (c.name == "openat" && c.line.find(dir) != std::string::npos &&
          c.line.find("O_DIRECTORY") != std::string::npos &&
          std::regex_search(c.line, m, std::regex(R"(= (\d+)$)"))) {
        fd = m[1];
      }
      synced =
          !fd.empty() && c.name == "fsync" && c.line.rfind(fd + ")", 0) == 0;
    }
    EXPECT_TRUE(synced) << "no sync of " << dir << " after the rename";
  }
}

// The process is killed as it enters each call of the save in turn.
TEST_F(SaveFaults, AKillAtAnyStepLeavesOldOrNewAndIsClearedLater) {
  for (const Scenario& s : scenarios()) {
    Save save = cleanSave(s);
    // Create, mode, write, sync, close, rename, and the directory's sync.
    EXPECT_GE(save.steps.size(), 7u) << s.name;
    for (size_t step = 0; step < save.steps.size(); ++step) {
      const Call& call = save.steps[step];
      SCOPED_TRACE(std::string(s.name) + ", killed entering " + call.name +
                   "(" + call.line.substr(0, 60));
      AuthEnv env;
      s.prepare(env);
      const std::string before = env.config();
      RunResult r = runTraced(env, s,
                              {"-o", "/dev/null", "-e",
                               "inject=" + call.name + ":signal=KILL:when=" +
                                   std::to_string(call.nth)});
      EXPECT_TRUE(r.signal == SIGKILL || r.exitCode == 128 + SIGKILL)
          << r.exitCode << " " << r.err;
      const std::string after = env.config();
      const bool renamed = step > save.rename;
      if (renamed) {
        EXPECT_NE(after, before);
        EXPECT_NE(after.find(kIssued), std::string::npos) << after;
      } else {
        EXPECT_EQ(after, before);
      }
      // Every other step clears through a logout, the rest through a later
      // save once the leftover is over a minute old.
      if (step % 2 == 0) {
        EXPECT_EQ(env.run({"logout"}).exitCode, 0);
      } else {
        for (const auto& name : temporaries(env)) {
          timeval tv[2] = {{std::time(nullptr) - 120, 0},
                           {std::time(nullptr) - 120, 0}};
          lutimes(env.home.file("cfg/" + name).c_str(), tv);
        }
        env.service.onReply("GET", "/api/v1/agents",
                            makeReply(200, R"({"agents":[]})"));
        EXPECT_EQ(env.run({"login", "--api-key", kKey}).exitCode, 0);
      }
      EXPECT_EQ(temporaries(env), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace testing_kavlin
