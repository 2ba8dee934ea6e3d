// The configuration file, the credential format and the choice of origin
// and credential, on real files selected through the environment.
#include "store/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/build_info.h"
#include "harness.h"
#include "store/private_store.h"

namespace kavlin {
namespace {

using testing_kavlin::readFileOr;
using testing_kavlin::TempDir;
using testing_kavlin::writeFile;

// A credential of the right shape whose hex digits are all `c`.
std::string key(char c, const std::string& tag = kSchemeTag) {
  // Builds tag, dot, 32 copies of `c`, dot, 64 copies of `c`. Nothing checks that `c` is a hex
  // digit, so key('g') gives a text of the right length that must still be refused.
  return tag + "." + std::string(32, c) + "." + std::string(64, c);
}

// Each variable that a test in this file sets. SetUp and TearDown walk this list, so a test that
// sets another variable must add it here, or its value leaks into the tests that run after it.
const char* const kVars[] = {"KAVLIN_AGENT_CONFIG", "KAVLIN_AGENT_URL",
                             "KAVLIN_AGENT_API_KEY", "XDG_CONFIG_HOME", "HOME"};

// Points the configuration at a temp file and puts the process environment
// back afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  // Clears all the variables before setting one, so that the configuration and credentials of
  // whoever runs the tests cannot reach a test.
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // The value is copied before unsetenv, since the pointer from getenv need not outlive a
      // change to the environment. A variable that was not set gets no entry, which keeps "unset"
      // apart from "set to an empty string".
      if (old) saved_[v] = old;
      unsetenv(v);
    }
    // Only the name is formed here. The directory `conf` must not exist yet: one test calls mkdir
    // on it and expects success, and another expects saveConfig to make it.
    path_ = tmp_.file("conf/config.json");
    setenv("KAVLIN_AGENT_CONFIG", path_.c_str(), 1);
  }
  // Walks kVars and not saved_, so a variable that was unset before the test is unset again even
  // when the test gave it a value.
  void TearDown() override {
    for (const char* v : kVars) {
      auto it = saved_.find(v);
      if (it == saved_.end()) {
        unsetenv(v);
      } else {
        setenv(v, it->second.c_str(), 1);
      }
    }
  }
  // Writes the configuration file as a save would leave it (mode 0600).
  void writeConfig(const std::string& content) {
    // The mode is set by hand after the write because loadConfig refuses a file with group or
    // other permission bits. Without it a table case could fail for its mode instead of its
    // content.
    writeFile(path_, content);
    chmod(path_.c_str(), 0600);
  }

  TempDir tmp_;
  std::string path_;
  std::map<std::string, std::string> saved_;
};

// The valid rows fix what may vary: hex digits of either case, also mixed within a field. The
// others each break one rule: an empty text, an extra or empty fourth field, a non-hex digit, a
// wrong, shortened or lengthened tag, a field one digit off, or a space at either end.
TEST(CredentialFormat, ValidTokenTable) {
  std::string k = key('a');
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {k, true},
      {key('F'), true},
      {kSchemeTag + std::string(".") + std::string(16, 'a') +
           std::string(16, 'B') + "." + std::string(64, '9'),
       true},
      {"", false},
      {k + ".", false},
      {k + ".a", false},
      {key('g'), false},
      {key('a', "xyz"), false},
      {key('a', std::string(kSchemeTag).substr(0, 2)), false},
      {key('a', std::string(kSchemeTag) + "x"), false},
      {kSchemeTag + std::string(".") + std::string(31, 'a') + "." +
           std::string(64, 'a'),
       false},
      {kSchemeTag + std::string(".") + std::string(33, 'a') + "." +
           std::string(64, 'a'),
       false},
      {kSchemeTag + std::string(".") + std::string(32, 'a') + "." +
           std::string(63, 'a'),
       false},
      {" " + k, false},
      {k + " ", false},
  };
  std::string upperTag = kSchemeTag;
  for (char& c : upperTag) c = static_cast<char>(std::toupper(c));
  // A tag without lower-case letters would equal its upper-case form, and the check would then
  // demand that a valid credential be refused. The guard keeps the test right if kSchemeTag
  // changes.
  if (upperTag != kSchemeTag) {
    EXPECT_FALSE(validToken(key('a', upperTag))) << "the tag is case-exact";
  }
  for (const auto& c : cases) {
    EXPECT_EQ(validToken(c.text), c.valid) << c.text;
  }
  // Pins the whole length: 32 + 64 hex digits and two dots make 98, which leaves three characters
  // for the tag. LoadTableLeavesTheFileAsItWas relies on it when it cuts a credential to 100
  // characters.
  EXPECT_EQ(k.size(), 101u);
}

// Walks down the order of choice by removing one source at a time: the explicit path, then
// XDG_CONFIG_HOME, then HOME, then an error.
TEST_F(ConfigTest, PathFromEnvironmentOrUserConfigDirectory) {
  setenv("KAVLIN_AGENT_CONFIG", "sub/../my.json", 1);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  auto rel = configPath();
  ASSERT_TRUE(rel);
  // A relative name is joined to the working directory and its dot segments are folded: in /w,
  // "sub/../my.json" becomes "/w/my.json".
  EXPECT_EQ(*rel, std::string(cwd) + "/my.json");

  // Set but empty counts as unset, so the choice falls through to XDG_CONFIG_HOME. The slash at
  // the end of "/x/cfg/" must not be doubled in the result.
  setenv("KAVLIN_AGENT_CONFIG", "", 1);
  setenv("XDG_CONFIG_HOME", "/x/cfg/", 1);
  EXPECT_EQ(*configPath(), "/x/cfg/kavlin-agent/config.json");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*configPath(), "/home/u/.config/kavlin-agent/config.json");
  unsetenv("HOME");
  // KAVLIN_AGENT_CONFIG is still empty here and both directories are unset, so no source is left.
  auto none = configPath();
  ASSERT_FALSE(none);
  // The same error stops loading and saving.
  ASSERT_FALSE(loadConfig());
  EXPECT_EQ(loadConfig().error().message(), none.error().message());
  EXPECT_EQ(saveConfig("https://a", "", "").error().message(),
            none.error().message());
}

// SetUp names a file that nobody has written, so a first run without a configuration has to
// succeed with empty members and not report an error.
TEST_F(ConfigTest, MissingFileIsAnEmptyRecord) {
  auto c = loadConfig();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->URL, "");
  EXPECT_EQ(c->Token, "");
  EXPECT_EQ(c->DeviceToken, "");
}

// Two errors are told apart. "Unreadable" is for content that is no JSON object, has a member of
// the wrong type, or is too large; "invalid" is for a well-formed object whose origin or
// credential breaks the rules.
TEST_F(ConfigTest, LoadTableLeavesTheFileAsItWas) {
  const std::string k = key('a'), d = key('b');
  const char* invalid = "invalid private configuration; run login";
  const char* unreadable = "could not read private configuration";
  struct Case {
    std::string content;
    std::string error;  // empty: loads
    std::string url, token, device;
  };
  // These two helpers keep each row to what matters: `loads` leaves the error empty, which the
  // loop takes as success, and `fails` leaves the expected members empty, since they are not
  // looked at.
  auto loads = [](std::string content, std::string url, std::string token,
                  std::string device) {
    return Case{std::move(content), "", std::move(url), std::move(token),
                std::move(device)};
  };
  auto fails = [](std::string content, std::string error) {
    return Case{std::move(content), std::move(error), "", "", ""};
  };
  // Some rows show leniency: the slash after the origin is dropped, an unknown member such as
  // "other" is ignored, and a null token reads as empty. The row with a NUL byte shows that the
  // content is judged by its full length, so garbage behind the NUL is not overlooked. In the last
  // row 1048576 bytes of padding plus 28 bytes of JSON around them pass the mebibyte.
  const Case cases[] = {
      loads(R"({"url":"https://h.example/","token":")" + k +
                R"(","device_token":")" + d + R"(","other":[1]})",
            "https://h.example", k, d),
      loads(R"({"url":"http://127.0.0.1:8080","token":""})",
            "http://127.0.0.1:8080", "", ""),
      loads(R"({"url":"https://h","token":")" + key('A') + R"("})", "https://h",
            key('A'), ""),
      loads(R"({"url":"https://h","token":null})", "https://h", "", ""),
      fails("{}", invalid),
      fails(R"({"url":""})", invalid),
      fails(R"({"url":"http://h.example"})", invalid),
      fails(R"({"url":"https://h/path"})", invalid),
      fails(R"({"url":"https://h","token":")" + key('a', "zzz") + R"("})",
            invalid),
      fails(R"({"url":"https://h","token":")" + k + R"(.a"})", invalid),
      fails(R"({"url":"https://h","token":")" + k.substr(0, 100) + R"("})",
            invalid),
      fails(R"({"url":"https://h","device_token":"x"})", invalid),
      fails("", unreadable),
      fails("not json", unreadable),
      fails("[]", unreadable),
      fails("\"https://h\"", unreadable),
      fails(R"({"url":1})", unreadable),
      fails(R"({"url":"https://h","token":true})", unreadable),
      fails(R"({"url":"https://h","device_token":{}})", unreadable),
      fails(R"({"url":"https://h")", unreadable),
      fails(R"({"url":"https://h"})" + std::string(1, '\0') + "{garbage",
            unreadable),
      // Well past the pending file's limit is still read; a file past a
      // mebibyte is not.
      loads(R"({"url":"https://h","pad":")" + std::string(40000, 'p') + R"("})",
            "https://h", "", ""),
      fails(
          R"({"url":"https://h","pad":")" + std::string(1 << 20, 'p') + R"("})",
          unreadable),
  };
  for (const auto& c : cases) {
    // The trace is cut to 120 characters because one row is over a mebibyte long.
    SCOPED_TRACE(c.content.substr(0, 120));
    writeConfig(c.content);
    auto r = loadConfig();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->URL, c.url);
      EXPECT_EQ(r->Token, c.token);
      EXPECT_EQ(r->DeviceToken, c.device);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(readFileOr(path_, "<gone>"), c.content);
  }
}

TEST_F(ConfigTest, RefusesItemsThatAreNotPrivateRegularFiles) {
  // Content that loads without error, so that each refusal below can only come from the kind or
  // mode of the item.
  std::string good = R"({"url":"https://h","token":""})";
  writeFile(tmp_.file("real.json"), good);
  chmod(tmp_.file("real.json").c_str(), 0600);
  ASSERT_EQ(mkdir(tmp_.file("conf").c_str(), 0700), 0);

  // The target is a regular file with mode 0600 and good content; the link itself is what gets
  // refused.
  ASSERT_EQ(symlink(tmp_.file("real.json").c_str(), path_.c_str()), 0);
  auto link = loadConfig();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), kNotPrivateFile);
  // Each item is removed once checked, because the next one is created under the same name and its
  // creation would fail if something were still there.
  unlink(path_.c_str());

  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  auto dir = loadConfig();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), kNotPrivateFile);
  rmdir(path_.c_str());

  // Nobody ever writes to this FIFO. A plain blocking open for reading would wait forever, so a
  // loader that opens before it checks would show up here as a hang.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  auto fifo = loadConfig();
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), kNotPrivateFile);
  unlink(path_.c_str());

  // Readable or writable by others: refused, and left as it is.
  for (unsigned mode : {0644u, 0620u, 0604u}) {
    writeFile(path_, good);
    chmod(path_.c_str(), mode);
    auto open = loadConfig();
    ASSERT_FALSE(open) << std::oct << mode;
    EXPECT_EQ(open.error().message(), kNotPrivateFile);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The loader reports the loose mode and does not tighten it, so the mode read back must be the
    // one set above.
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  // The owner's write bit is not required; the file left by the last round of the loop loads once
  // only its owner can read it.
  chmod(path_.c_str(), 0400);
  EXPECT_TRUE(loadConfig());

  // A file where a directory of the path should be is not "missing".
  setenv("KAVLIN_AGENT_CONFIG",
         (tmp_.file("real.json") + "/config.json").c_str(), 1);
  // The path runs through a regular file, which the system reports as ENOTDIR. Only a path that is
  // truly absent, as in the check after this one, may be taken for an empty record.
  auto blocked = loadConfig();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "run kavlin-agent login first");
  setenv("KAVLIN_AGENT_CONFIG", tmp_.file("no/such/dir/config.json").c_str(),
         1);
  EXPECT_TRUE(loadConfig());
}

TEST_F(ConfigTest, SaveWritesMembersInOrderAndOmitsEmptyDeviceToken) {
  const std::string k = key('c');
  // `conf` does not exist yet, so this save also has to create the directory. The modes checked
  // below, 0700 for it and 0600 for the file, are compared with mask 07777 so that set-id and
  // sticky bits would show too.
  ASSERT_TRUE(saveConfig("https://h.example", "", ""));
  EXPECT_EQ(readFileOr(path_, ""), R"({"url":"https://h.example","token":""})");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(tmp_.file("conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The second save replaces the whole file. "token" is written even when empty, as the first save
  // showed, but "device_token" appears only with a value.
  ASSERT_TRUE(saveConfig("http://localhost:1", k, key('d')));
  EXPECT_EQ(readFileOr(path_, ""), R"({"url":"http://localhost:1","token":")" +
                                       k + R"(","device_token":")" + key('d') +
                                       R"("})");
  auto back = loadConfig();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->DeviceToken, key('d'));

  // Saving checks nothing and escapes like every other JSON the program
  // writes.
  ASSERT_TRUE(saveConfig("a<b>&\"", "", ""));
  EXPECT_EQ(readFileOr(path_, ""),
            R"({"url":"a\u003cb\u003e\u0026\"","token":""})");
}

TEST_F(ConfigTest, SaveUnderRelativeNameLandsInWorkingDirectory) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  setenv("KAVLIN_AGENT_CONFIG", "rel.json", 1);
  auto r = saveConfig("https://h", "", "");
  // The working directory belongs to the whole process, so it is put back before `r` is checked: a
  // failing ASSERT returns from the test and would leave later tests in the temp directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFileOr(tmp_.file("rel.json"), ""),
            R"({"url":"https://h","token":""})");
}

// The precedence of origins and credentials, and the rule that a saved
// credential never travels to another origin.
TEST_F(ConfigTest, ResolveClientConfigTable) {
  const std::string saved = "https://saved.example";
  const std::string kSaved = key('1'), kDevice = key('2'), kEnv = key('3'),
                    kFlag = key('4');
  // Stored with a slash at the end, while `saved` has none, so rows that expect the saved key also
  // prove that origins are compared after tidying.
  const std::string both = R"({"url":"https://saved.example/","token":")" +
                           kSaved + R"(","device_token":")" + kDevice + R"("})";
  // With an empty "token" the device credential is used. When both are present, as in `both`, the
  // token wins.
  const std::string deviceOnly =
      R"({"url":"https://saved.example","token":"","device_token":")" +
      kDevice + R"("})";
  // An absent optional means no file or an unset variable; an empty string means the variable is
  // set to nothing. Rows with an error leave url, token and source empty, as those are not
  // checked.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string keyOpt, urlOpt;
    std::optional<std::string> envURL, envKey;
    std::string url, token, source, error;
  } const cases[] = {
      {"nothing at all", {}, "", "", {}, {}, kDefaultOrigin, "", "none", ""},
      {"saved origin and key",
       both,
       "",
       "",
       {},
       {},
       saved,
       kSaved,
       "config",
       ""},
      {"saved device credential",
       deviceOnly,
       "",
       "",
       {},
       {},
       saved,
       kDevice,
       "device",
       ""},
      {"same origin with slash",
       both,
       "",
       saved + "/",
       {},
       {},
       saved,
       kSaved,
       "config",
       ""},
      {"option names another origin",
       both,
       "",
       "https://other.example",
       {},
       {},
       "https://other.example",
       "",
       "none",
       ""},
      {"environment names another origin",
       both,
       "",
       "",
       "https://o.example",
       {},
       "https://o.example",
       "",
       "none",
       ""},
      {"host case differs",
       both,
       "",
       "https://SAVED.example",
       {},
       {},
       "https://SAVED.example",
       "",
       "none",
       ""},
      {"option origin beats environment",
       {},
       "",
       "https://a.example",
       "https://b.example",
       {},
       "https://a.example",
       "",
       "none",
       ""},
      {"empty environment origin is unset",
       both,
       "",
       "",
       "",
       {},
       saved,
       kSaved,
       "config",
       ""},
      {"environment key beats saved",
       both,
       "",
       "",
       {},
       kEnv,
       saved,
       kEnv,
       "environment",
       ""},
      {"flag beats environment",
       both,
       kFlag,
       "",
       {},
       kEnv,
       saved,
       kFlag,
       "flag",
       ""},
      {"empty environment key is unset",
       both,
       "",
       "",
       {},
       "",
       saved,
       kSaved,
       "config",
       ""},
      {"flag with another origin",
       both,
       kFlag,
       "http://localhost:9",
       {},
       {},
       "http://localhost:9",
       kFlag,
       "flag",
       ""},
      {"flag with trailing space",
       {},
       kFlag + " ",
       "",
       {},
       {},
       kDefaultOrigin,
       "",
       "",
       "invalid client access credential format"},
      {"environment key with four fields",
       {},
       "",
       "",
       {},
       kEnv + ".f",
       kDefaultOrigin,
       "",
       "",
       "invalid client access credential format"},
      {"origin error before credential error",
       {},
       "bad",
       "http://example.com",
       {},
       {},
       "",
       "",
       "",
       "HTTPS is required except on loopback"},
      {"origin with a path",
       {},
       "",
       "https://h/x",
       {},
       {},
       "",
       "",
       "",
       "provide a credential-free web origin"},
      {"damaged file beats both options",
       "{",
       kFlag,
       "https://h",
       {},
       {},
       "",
       "",
       "",
       "could not read private configuration"},
      {"invalid saved file beats both options",
       R"({"url":"ftp://h"})",
       kFlag,
       "https://h",
       {},
       {},
       "",
       "",
       "",
       "invalid private configuration; run login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path and one environment, so each round sets or clears the file and both
    // variables, or a value from the row before would decide the result. In the first round there
    // is no file and the failure of unlink does not matter.
    unlink(path_.c_str());
    if (c.file) writeConfig(*c.file);
    if (c.envURL) {
      setenv("KAVLIN_AGENT_URL", c.envURL->c_str(), 1);
    } else {
      unsetenv("KAVLIN_AGENT_URL");
    }
    if (c.envKey) {
      setenv("KAVLIN_AGENT_API_KEY", c.envKey->c_str(), 1);
    } else {
      unsetenv("KAVLIN_AGENT_API_KEY");
    }
    auto r = resolveClientConfig(c.keyOpt, c.urlOpt);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->URL, c.url);
      EXPECT_EQ(r->Token, c.token);
      EXPECT_EQ(r->Source, c.source);
    }
    EXPECT_EQ(readFileOr(path_, "<none>"), c.file.value_or("<none>"));
  }
}

}  // namespace
}  // namespace kavlin
