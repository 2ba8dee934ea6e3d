/*
 * Checks the two stages that turn command-line words into settings: normalizeCLIArgs moves leading
 * global options behind the command, and parseOptions reads options into values, a help flag and
 * leftover words. Each stage is tested on its own, mostly by tables, and no test passes the output
 * of one to the other. The duration tests also call parseDuration directly, to tie a refused
 * option to its value.
 */
#include "commands/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/number_syntax.h"

namespace kavlin {
namespace {

using Args = std::vector<std::string>;

// Serves failure messages only. The separator depends on the text so far, so a leading empty
// argument leaves no trace: {"", "x"} prints as "x".
std::string join(const Args& a) {
  std::string s;
  for (const auto& x : a) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(NormalizeCLIArgs, Table) {
  struct Case {
    Args in;
    std::optional<Args> want;  // nullopt: "missing global option"
  };
  // Only exact --url and --api-key before the command are moved, in their order; later ones stay
  // put, so U comes before V when both are given. The value is taken whatever it looks like: in
  // {"--url", "auth", "login"} the URL is "auth" and the command is login. The word after auth is
  // joined on with a hyphen, even "-h" or "", but auth alone, or followed by help or --help,
  // becomes a bare --help and drops the rest.
  const Case cases[] = {
      {{}, Args{}},
      {{"agents", "--json"}, Args{"agents", "--json"}},
      {{"--url", "U", "agents", "--json"},
       Args{"agents", "--url", "U", "--json"}},
      {{"--api-key=K", "--url", "U", "run-now", "--agent", "A"},
       Args{"run-now", "--api-key=K", "--url", "U", "--agent", "A"}},
      {{"--url=U", "--api-key", "K", "auth", "status"},
       Args{"auth-status", "--url=U", "--api-key", "K"}},
      {{"--url", "U", "agents", "--url", "V"},
       Args{"agents", "--url", "U", "--url", "V"}},
      {{"--url"}, std::nullopt},
      {{"--url", "U", "--api-key"}, std::nullopt},
      {{"--url", "U"}, Args{}},
      {{"--api-key=", "agents"}, Args{"agents", "--api-key="}},
      {{"--url", "auth", "login"}, Args{"login", "--url", "auth"}},
      {{"--url", "U", "--version"}, Args{"--version", "--url", "U"}},
      {{"--url", "U", "help"}, Args{"help", "--url", "U"}},
      {{"auth"}, Args{"--help"}},
      {{"--url", "U", "auth"}, Args{"--help"}},
      {{"auth", "--help"}, Args{"--help"}},
      {{"auth", "help", "x"}, Args{"--help"}},
      {{"auth", "login", "--no-wait"}, Args{"auth-login", "--no-wait"}},
      {{"--url", "U", "auth", "login", "--no-wait"},
       Args{"auth-login", "--url", "U", "--no-wait"}},
      {{"auth", "-h"}, Args{"auth--h"}},
      {{"auth", ""}, Args{"auth-"}},
      {{"auth", "login", "help"}, Args{"auth-login", "help"}},
      {{"-url", "U", "agents"}, Args{"-url", "U", "agents"}},
      {{"--URL", "U", "agents"}, Args{"--URL", "U", "agents"}},
      {{"--url-x", "agents"}, Args{"--url-x", "agents"}},
      {{"--api-keyX", "agents"}, Args{"--api-keyX", "agents"}},
      {{"--url", "-x", "agents"}, Args{"agents", "--url", "-x"}},
      {{"help", "auth"}, Args{"help", "auth"}},
  };
  for (const auto& c : cases) {
    auto got = normalizeCLIArgs(c.in);
    if (!c.want) {
      ASSERT_FALSE(got) << join(c.in);
      EXPECT_EQ(got.error().message(), "missing global option");
    } else {
      ASSERT_TRUE(got) << join(c.in);
      EXPECT_EQ(*got, *c.want) << join(c.in) << " -> " << join(*got);
    }
  }
}

// An overflow anywhere in the sum, or in one term's multiplication, makes the
// whole option invalid rather than a wrapped, shorter wait.
TEST(ParseOptions, DurationOverflowIsAnInvalidOption) {
  // Several rows would look valid if they wrapped: 9223372036854775808ns twice is 2^64, which is 0
  // in 64 bits and would leave just 5s. A leading minus covers the whole sum, so
  // -9223372036854775808ns1ns has magnitude 2^63 + 1 and is refused, instead of coming back into
  // range by adding 1.
  const char* overflowing[] = {
      "9223372036854775808ns9223372036854775808ns5s",
      "9223372036854775808ns9223372036854775808ns",
      "9223372036854775807ns1ns",
      "2562047h47m16.854775808s",
      "2562047h48m",
      "1h2562047h",
      "9223372036855ms",
      "9223372036854776us",
      "153722867281m",
      "2562048h",
      "-9223372036854775808ns1ns",
      "-2562047h2562047h",
      "18446744073709551616ns",
  };
  for (const char* v : overflowing) {
    EXPECT_FALSE(parseOptions({"--wait", v})) << v;
    EXPECT_FALSE(parseDuration(v)) << v;
  }
  // The largest sum that still fits: 9223372036854775806 + 1 is exactly INT64_MAX, so the check
  // must not refuse the limit itself.
  auto edge = parseOptions({"--wait", "9223372036854775806ns1ns"});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->options.wait.count(), INT64_MAX);
}

TEST(ParseOptions, Table) {
  struct Case {
    Args in;
    enum { kOk, kHelp, kError } want;
    Args leftover = {};
  };
  // Arguments are read left to right and the first decisive one wins: --bogus before --help is an
  // error, --help before --bogus is help. A boolean takes a value only after "=", so in {"--json",
  // "false"} the second word is left over. An option that needs a value takes the next word even
  // if it looks like an option, so --agent swallows --json. "--" ends the options and is dropped,
  // while a lone "-" is kept as a leftover.
  const Case cases[] = {
      {{}, Case::kOk},
      {{"--json"}, Case::kOk},
      {{"-json"}, Case::kOk},
      {{"--json=false"}, Case::kOk},
      {{"--json", "false"}, Case::kOk, {"false"}},
      {{"--json=yes"}, Case::kError},
      {{"--json="}, Case::kError},
      {{"--bogus"}, Case::kError},
      {{"--bogus", "--help"}, Case::kError},
      {{"--help", "--bogus"}, Case::kHelp},
      {{"-h"}, Case::kHelp},
      {{"--help=x"}, Case::kHelp},
      {{"-help"}, Case::kHelp},
      {{"---json"}, Case::kError},
      {{"--=x"}, Case::kError},
      {{"-=x"}, Case::kError},
      {{"--agent"}, Case::kError},
      {{"--agent", "--json"}, Case::kOk},
      {{"--", "--json"}, Case::kOk, {"--json"}},
      {{"-", "x"}, Case::kOk, {"-", "x"}},
      {{"extra"}, Case::kOk, {"extra"}},
      {{"--timeout", "1e3"}, Case::kError},
      {{"--wait", "600"}, Case::kError},
      {{"--timeout=0x10"}, Case::kOk},
      {{"--Agent", "x"}, Case::kError},
  };
  for (const auto& c : cases) {
    auto got = parseOptions(c.in);
    if (c.want == Case::kError) {
      EXPECT_FALSE(got) << join(c.in);
      continue;
    }
    ASSERT_TRUE(got) << join(c.in);
    // Help is a successful parse with a flag, not an error, so ordinary rows must also show that
    // the flag stays false.
    EXPECT_EQ(got->help, c.want == Case::kHelp) << join(c.in);
    EXPECT_EQ(got->leftover, c.leftover) << join(c.in);
  }
}

TEST(ParseOptions, ValuesDefaultsAndLastWins) {
  auto d = parseOptions({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->options.timeout, 300);
  EXPECT_EQ(d->options.wait, std::chrono::seconds(600));
  EXPECT_EQ(d->options.client, "all");

  // Repeated options are placed apart so that the last must win: --url ends as B, and --follow is
  // turned off by the closing --follow=0. The text is split at the first "=" only, which leaves
  // "a=b" as the message, and 010 is octal 8.
  auto p = parseOptions({"--agent",
                         "-x",
                         "-message=a=b",
                         "--request-id=",
                         "--after",
                         "C",
                         "--follow",
                         "--jsonl=1",
                         "--json=T",
                         "--timeout",
                         "010",
                         "--url",
                         "A",
                         "--url=B",
                         "--api-key",
                         "K",
                         "--no-wait=true",
                         "--wait=1h30m",
                         "--local-only",
                         "--client",
                         "codex",
                         "--skills-dir",
                         "/d",
                         "--follow=0"});
  ASSERT_TRUE(p);
  const Options& o = p->options;
  EXPECT_EQ(o.agent, "-x");
  EXPECT_EQ(o.message, "a=b");
  EXPECT_EQ(o.requestId, "");
  EXPECT_EQ(o.after, "C");
  EXPECT_FALSE(o.follow);
  EXPECT_TRUE(o.jsonl);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.timeout, 8);
  EXPECT_EQ(o.url, "B");
  EXPECT_EQ(o.apiKey, "K");
  EXPECT_TRUE(o.noWait);
  EXPECT_EQ(o.wait, std::chrono::minutes(90));
  EXPECT_TRUE(o.localOnly);
  EXPECT_EQ(o.client, "codex");
  EXPECT_EQ(o.skillsDir, "/d");
  // An empty leftover shows that each separate value, even "-x", was consumed by its option.
  EXPECT_TRUE(p->leftover.empty());
}

}  // namespace
}  // namespace kavlin
