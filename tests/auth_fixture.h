// Shared set-up for the auth command tests: a private home in a temp
// directory, a scripted service, the secrets that must never be printed, and
// helpers to lay down configuration and pending files as earlier runs would.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/auth_flow.h"
#include "core/clock.h"
#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {

using Json = nlohmann::json;
using std::chrono::milliseconds;

// A saved API key, the credential the service issues, and a device code.
inline const std::string kKey = kTestKey;
inline const std::string kIssued =
    "oka.fedcba9876543210fedcba9876543210."
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
inline const std::string kDevice =
    "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

inline const char* kTokenPath = "/api/v1/auth/device/token";
inline const char* kRevokePath = "/api/v1/auth/revoke";

// "now + offset" as RFC 3339 UTC text with whole seconds.
inline std::string utcIn(std::chrono::seconds offset) {
  std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) +
      offset.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Writes a file with owner-only access in an owner-only directory, the
// way the program's own private files are kept.
inline void writePrivate(const std::string& path, const std::string& text) {
  std::string dir = path.substr(0, path.rfind('/'));
  ::mkdir(dir.c_str(), 0700);
  writeFile(path, text);
  ::chmod(path.c_str(), 0600);
}

// Every file and directory under a root with its content, to show that a
// refused command left the disk as it was.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string p = e.path().string();
    if (e.is_symlink()) {
      items[p] = "link:" + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      items[p] = "dir";
    } else {
      items[p] = readFileOr(p, "<unreadable>");
    }
  }
  return items;
}

struct AuthEnv {
  TempDir home;
  FakeService service;

  std::string configPath() const { return home.file("cfg/config.json"); }
  std::string pendingPath() const { return configPath() + ".pending"; }

  RunOptions opts() const {
    RunOptions o;
    o.env["HOME"] = home.path();
    o.env["XDG_CONFIG_HOME"] = home.file("xdg");
    o.env["KAVLIN_AGENT_CONFIG"] = configPath();
    o.env["KAVLIN_AGENT_URL"] = service.origin();
    o.secrets = {kKey, kIssued, kDevice};
    return o;
  }
  RunResult run(const std::vector<std::string>& args) const {
    return runProgram(args, opts());
  }

  // {"url":origin,"token":token[,"device_token":device]}
  void writeConfig(const std::string& token = "",
                   const std::string& device = "",
                   const std::string& origin = "") const {
    std::string text = "{\"url\":\"" +
                       (origin.empty() ? service.origin() : origin) +
                       "\",\"token\":\"" + token + "\"";
    if (!device.empty()) text += ",\"device_token\":\"" + device + "\"";
    writePrivate(configPath(), text + "}");
  }
  std::string config() const { return readFileOr(configPath(), "<none>"); }
  std::string pending() const { return readFileOr(pendingPath(), "<none>"); }

  // A pending record as `auth login` leaves it, with times relative to now.
  std::string pendingRecord(std::chrono::seconds expiresIn,
                            std::chrono::seconds nextPollIn,
                            int interval = 5) const {
    return "{\"url\":\"" + service.origin() + "\",\"device_code\":\"" +
           kDevice + "\",\"expires_at\":\"" + utcIn(expiresIn) +
           "\",\"interval\":" + std::to_string(interval) +
           ",\"next_poll_at\":\"" + utcIn(nextPollIn) + "\"}";
  }
  void writePending(const std::string& text) const {
    writePrivate(pendingPath(), text);
  }

  // The secrets may rest only in the two private files.
  void expectSecretsOnlyInPrivateFiles() const {
    for (const std::string& secret : {kKey, kIssued, kDevice}) {
      for (const std::string& f : filesContaining(home.path(), secret)) {
        EXPECT_TRUE(f == configPath() || f == pendingPath())
            << "a secret was written to " << f;
      }
    }
  }
};

// A test with one AuthEnv that checks the secrets on disk when it ends.
class AuthTest : public ::testing::Test {
 protected:
  void TearDown() override { env.expectSecretsOnlyInPrivateFiles(); }
  AuthEnv env;
};

// The poll loop of `auth finish` run in this process on `env`'s files and
// service, pausing on `time`: pacing checked without waiting for it.
struct Finished {
  int exitCode;
  std::string out;
  std::string err;
};
inline Finished finishInProcess(
    const AuthEnv& env, kavlin::Timekeeper& time,
    std::chrono::nanoseconds wait = std::chrono::seconds(600)) {
  ::setenv("KAVLIN_AGENT_CONFIG", env.configPath().c_str(), 1);
  ::unsetenv("KAVLIN_AGENT_API_KEY");
  kavlin::StringOutput out, err;
  kavlin::ExitCode code = kavlin::exitCodeOf(
      err,
      kavlin::authFinish(kavlin::Context::background(),
                         {env.service.origin(), env.configPath(), wait, &time},
                         out, err));
  return {static_cast<int>(code), out.data, err.data};
}

inline Reply jsonReply(
    int status, const Json& body,
    std::vector<std::pair<std::string, std::string>> headers = {}) {
  return makeReply(status, body.dump(), std::move(headers));
}

inline Reply errorReply(
    int status, const std::string& code,
    std::vector<std::pair<std::string, std::string>> headers = {}) {
  return jsonReply(status, {{"error", code}, {"message", "ignored " + code}},
                   std::move(headers));
}

}  // namespace testing_kavlin
