// Temporaries a killed save left behind (they may hold a credential): a save
// removes those older than a minute, both logouts remove all of them, and
// nothing else (other names, links, directories) is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "auth_fixture.h"
#include "store/private_store.h"

namespace testing_kavlin {
namespace {

// Sets the item's modification time `age` seconds into the past (the item
// itself, not a link's target).
void ageBy(const std::string& path, long age) {
  timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = std::time(nullptr) - age;
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ASSERT_EQ(lutimes(path.c_str(), tv), 0) << path;
}

// A directory as a killed save might leave it, plus look-alikes that are
// not the program's temporaries.
struct Leftovers {
  explicit Leftovers(const std::string& d) : dir(d) {
    ::mkdir(dir.c_str(), 0700);
    for (const char* name : {".credential-123", ".credential-0"}) {
      writePrivate(dir + "/" + name, "{\"token\":\"old\"}");
      ageBy(dir + "/" + name, 120);
    }
    writePrivate(dir + "/.credential-4294967295", "{\"token\":\"fresh\"}");
    writePrivate(outside, "not ours");
    // The fixture is the point of the test: a link it could not make would
    // let the test pass without looking at a link at all.
    EXPECT_EQ(::symlink(outside.c_str(), (dir + "/.credential-77").c_str()), 0);
    ageBy(dir + "/.credential-77", 120);
    ::mkdir((dir + "/.credential-5").c_str(), 0700);
    ageBy(dir + "/.credential-5", 120);
    for (const char* name :
         {".credential-12x", ".credential-4294967296", ".credential-",
          "credential-9", ".credential-0123456789a", ".credential-007"}) {
      writePrivate(dir + "/" + name, "x");
      ageBy(dir + "/" + name, 120);
    }
  }
  // What must stay whatever runs.
  std::vector<std::string> others() const {
    // A number with a leading zero is never drawn: std::to_string writes
    // none.
    return {".credential-",
            ".credential-007",
            ".credential-0123456789a",
            ".credential-12x",
            ".credential-4294967296",
            ".credential-5",
            ".credential-77",
            "credential-9"};
  }
  std::string dir;
  TempDir elsewhere;
  std::string outside = elsewhere.file("target");
};

std::vector<std::string> plus(std::vector<std::string> names,
                              const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LeftoverTemporaries, ASaveRemovesOnlyThoseOlderThanAMinute) {
  TempDir home;
  Leftovers l(home.file("cfg"));
  ASSERT_TRUE(kavlin::savePrivateJSON(home.file("cfg/config.json"),
                                      {{"token", "new"}}));
  EXPECT_EQ(listDir(l.dir),
            plus(l.others(), {".credential-4294967295", "config.json"}));
  EXPECT_EQ(readFileOr(l.outside, ""), "not ours");

  kavlin::removeLeftoverTemps(l.dir, 0);
  EXPECT_EQ(listDir(l.dir), plus(l.others(), {"config.json"}));
  EXPECT_EQ(readFileOr(l.outside, ""), "not ours");
}

TEST_F(AuthTest, EveryLogoutRemovesLeftoverTemporaries) {
  env.service.onReply("POST", kRevokePath, makeReply(204, ""));
  const std::vector<std::vector<std::string>> logouts = {
      {"logout"}, {"auth", "logout"}, {"auth", "logout", "--local-only"}};
  for (const auto& args : logouts) {
    Leftovers l(env.home.file("cfg"));
    writePrivate(env.configPath(), "{\"url\":\"" + env.service.origin() +
                                       "\",\"token\":\"" + kKey + "\"}");
    auto r = env.run(args);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << r.err;
    auto left = listDir(l.dir);
    left.erase(std::remove(left.begin(), left.end(), "config.json"),
               left.end());
    EXPECT_EQ(left, plus(l.others(), {})) << ::testing::PrintToString(args);
    EXPECT_EQ(readFileOr(l.outside, ""), "not ours");
    std::filesystem::remove_all(l.dir);
  }
}

}  // namespace
}  // namespace testing_kavlin
