// The program's output held against a reference implementation of its
// output convention (oracle/oracle.go: Go's encoding/json and fmt, which
// nobody here wrote). Generated answers go through the real program
// against a loopback service, through request (JSON), agents (plain) and
// events --follow --jsonl, and its bytes must be the reference's; an
// answer the reference cannot decode must be refused as the program's
// rules say. A fixed seed and a few hundred answers by default;
// KAVLIN_ORACLE_ANSWERS and KAVLIN_ORACLE_SEED ask for another run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

// Answers of every kind: objects nested in objects and arrays, keys that
// need sorting or repeat, strings with every escape and raw invalid UTF-8,
// numbers in many spellings, white space, and texts that are not one
// object. A compact answer is written as the program's writer would write
// it, where its parts allow, so that the writer's-form copy is held too.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // One answer; `forStream` keeps to what one event-stream data line can
  // carry (no line feed, no white space but JSON's own).
  std::string answer(bool forStream) {
    stream_ = forStream;
    compact_ = chance(40);
    stray_ = chance(10);
    if (!forStream && chance(8)) return notAnObject();
    if (!forStream && chance(50)) {
      return space() + object(0, {{"agents", agentList()}}) + space();
    }
    return space() + object(0, {}) + space();
  }

  // An event: the answer's object with its event_id among its members.
  std::string event(const std::string& eventID) {
    stream_ = true;
    compact_ = chance(50);
    if (chance(6)) return notAnObject();
    return object(0, {{"event_id", "\"" + eventID + "\""}});
  }

 private:
  using Members = std::vector<std::pair<std::string, std::string>>;

  size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <size_t N>
  const char* pick(const char* const (&pool)[N]) {
    return pool[below(N)];
  }

  std::string space() {
    if (compact_ || chance(50)) return "";
    static const char* const kJson[] = {" ", "\t", "\r", "  \t ", "\r\t"};
    static const char* const kLines[] = {"\n", "\r\n", " \n\t"};
    if (!stream_ && chance(30)) return pick(kLines);
    // Not JSON's white space: refused wherever it stands.
    static const char* const kOther[] = {"\v", "\f", "\xC2\xA0", "\xE2\x80\xA8",
                                         "\xEF\xBB\xBF"};
    if (!stream_ && stray_ && chance(10)) return pick(kOther);
    return pick(kJson);
  }

  std::string key() {
    static const char* const kPlain[] = {"a",   "b",        "B",
                                         "id",  "name",     "mission_state",
                                         "z",   "x1",       "x10",
                                         "x2",  "",         "ab",
                                         "a b", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                         "~",   "Z"};
    if (compact_ || chance(70)) return std::string("\"") + pick(kPlain) + "\"";
    return stringLiteral();
  }

  std::string stringPart() {
    static const char* const kPlain[] = {"x",
                                         "hello world",
                                         "\xC3\xA9t\xC3\xA9",
                                         "\xE4\xB8\xAD",
                                         "\xF0\x9F\x98\x80",
                                         "0",
                                         "[credential",
                                         "~!#$%^*()"};
    static const char* const kEscapes[] = {"\\\"",
                                           "\\\\",
                                           "\\/",
                                           "\\b",
                                           "\\f",
                                           "\\n",
                                           "\\r",
                                           "\\t",
                                           "\\u0000",
                                           "\\u001f",
                                           "\\u0008",
                                           "\\u000c",
                                           "\\u0041",
                                           "\\u00e9",
                                           "\\u00E9",
                                           "\\u2028",
                                           "\\u2029",
                                           "\\u003c",
                                           "\\u0026",
                                           "\\ufffd",
                                           "\\ud83d\\ude00",
                                           "\\uD83D\\uDE00",
                                           "\\ud800",
                                           "\\udfff",
                                           "\\ude00\\ud83d",
                                           "\\ud83d\\ud83d\\ude00",
                                           "\\ud83dx",
                                           "\\u007f",
                                           "\\u0080",
                                           "\\uffff"};
    static const char* const kRaw[] = {"<",
                                       ">",
                                       "&",
                                       "\xE2\x80\xA8",
                                       "\xE2\x80\xA9",
                                       "\x7F",
                                       "\xFF",
                                       "\xC0\xAF",
                                       "\xED\xA0\x80",
                                       "\xE2\x82",
                                       "\xF4\x90\x80\x80",
                                       "\xC3",
                                       "\xEF\xBB\xBF"};
    if (compact_) return chance(85) ? pick(kPlain) : pick(kRaw);
    switch (below(4)) {
      case 0:
        return pick(kPlain);
      case 1:
      case 2:
        return pick(kEscapes);
      default:
        // A raw control byte is not JSON: rarely, so most answers pass.
        if (chance(3)) return stream_ ? "\x01" : "\n";
        return pick(kRaw);
    }
  }

  std::string stringLiteral() {
    std::string s = "\"";
    for (size_t n = below(5); n > 0; --n) s += stringPart();
    return s + "\"";
  }

  std::string number() {
    static const char* const kSpellings[] = {"0",
                                             "-0",
                                             "1",
                                             "-1",
                                             "42",
                                             "1000000",
                                             "123456",
                                             "9007199254740992",
                                             "9007199254740993",
                                             "18446744073709551615",
                                             "18446744073709551616",
                                             "-9223372036854775808",
                                             "-9223372036854775809",
                                             "749016663069248128",
                                             "749016663069248100",
                                             "7.490166630692481e+17",
                                             "1.2345678901234567e+20",
                                             "123456789012345670000",
                                             "123456789012345678901234567890",
                                             "1000000000000000000000",
                                             "999999999999999999999",
                                             "999999999999999900000",
                                             "1e21",
                                             "1e+21",
                                             "1E21",
                                             "1e20",
                                             "0.1",
                                             "0.25",
                                             "-1.5",
                                             "1.0",
                                             "1.50",
                                             "0.000001",
                                             "1e-6",
                                             "0.0000009999",
                                             "1e-7",
                                             "1E-7",
                                             "1e-07",
                                             "-0.0",
                                             "0e10",
                                             "0.0e-5",
                                             "-0e-0",
                                             "1.7976931348623157e308",
                                             "5e-324",
                                             "4.9e-324",
                                             "2.4703282292062327e-324",
                                             "2.2250738585072014e-308",
                                             "2.225073858507201e-308",
                                             "1e-400",
                                             "-1e-400",
                                             "1e400",
                                             "-1e400",
                                             "1.7976931348623159e308",
                                             "100e-2",
                                             "0.30000000000000004",
                                             "123456789.125",
                                             "1e-5",
                                             "0.0001",
                                             "12345678.9",
                                             "3.0e2"};
    static const char* const kNotNumbers[] = {"01", "1.",   ".5",  "+1", "1e",
                                              "-",  "0x10", "NaN", "1e+"};
    if (!compact_ && chance(2)) return pick(kNotNumbers);
    char buf[600];
    switch (below(5)) {
      case 0:
      case 1:
        return pick(kSpellings);
      case 2: {
        // Any finite double, in a spelling of its own.
        double d;
        do {
          const uint64_t bits = rng_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        static const char* const kForms[] = {"%.17g", "%.*e", "%.*g", "%.*E"};
        const char* form = pick(kForms);
        if (form[1] == '.' && form[2] == '1') {
          std::snprintf(buf, sizeof buf, form, d);
        } else {
          std::snprintf(buf, sizeof buf, form, static_cast<int>(below(18)), d);
        }
        return buf;
      }
      case 3: {
        // Integers and fractions of every length, around 2^53 and 1e21.
        std::string s = chance(30) ? "-" : "";
        s += static_cast<char>('1' + below(9));
        for (size_t n = below(26); n > 0; --n) {
          s += static_cast<char>('0' + below(10));
        }
        if (chance(30)) {
          s += ".";
          for (size_t n = 1 + below(20); n > 0; --n) {
            s += static_cast<char>('0' + below(10));
          }
        }
        if (chance(20))
          s += "e" + std::to_string(static_cast<int>(below(60)) - 30);
        return s;
      }
      default: {
        // Long digit strings.
        std::string s = chance(50) ? "0." : "1";
        for (size_t n = 100 + below(500); n > 0; --n) {
          s += static_cast<char>('0' + below(10));
        }
        if (chance(50)) s += "e-" + std::to_string(below(600));
        return s;
      }
    }
  }

  std::string value(int depth) {
    const size_t kind = below(depth > 4 ? 6 : 9);
    switch (kind) {
      case 0:
        return "null";
      case 1:
        return chance(50) ? "true" : "false";
      case 2:
      case 3:
        return number();
      case 4:
      case 5:
        return stringLiteral();
      case 6:
      case 7:
        return object(depth + 1, {});
      default:
        return array(depth + 1);
    }
  }

  std::string array(int depth) {
    std::string s = "[" + space();
    for (size_t n = below(5), i = 0; i < n; ++i) {
      if (i > 0) s += space() + "," + space();
      s += value(depth);
    }
    return s + space() + "]";
  }

  std::string agentList() {
    std::string s = "[";
    for (size_t n = 1 + below(3), i = 0; i < n; ++i) {
      if (i > 0) s += ",";
      if (chance(10)) {
        s += value(2);
        continue;
      }
      Members fields;
      for (const char* name : {"id", "name", "mission_state"}) {
        if (chance(85))
          fields.push_back({"\"" + std::string(name) + "\"", value(2)});
      }
      s += object(1, fields);
    }
    return s + "]";
  }

  // An object with `forced` among its members (names already quoted, or
  // bare ones to be quoted). Compact objects have their members sorted
  // and unique, as the writer writes them.
  std::string object(int depth, const Members& forced) {
    Members members;
    for (auto& [name, v] : forced) {
      members.push_back(
          {name.starts_with("\"") ? name : "\"" + name + "\"", v});
    }
    for (size_t n = below(depth > 3 ? 3 : 6); n > 0; --n) {
      members.push_back({key(), value(depth)});
    }
    if (compact_) {
      std::sort(members.begin(), members.end());
      members.erase(std::unique(members.begin(), members.end(),
                                [](const auto& a, const auto& b) {
                                  return a.first == b.first;
                                }),
                    members.end());
    } else {
      for (size_t i = members.size(); i > 1; --i) {
        std::swap(members[i - 1], members[below(i)]);
      }
      // A repeated name: the later member counts.
      // (Not the event's identifier, which must stay the event's.)
      if (!members.empty() && chance(10)) {
        const std::string& name = members[below(members.size())].first;
        if (name != "\"event_id\"") members.push_back({name, value(depth)});
      }
    }
    std::string s = "{" + space();
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) s += space() + "," + space();
      s += members[i].first + space() + ":" + space() + members[i].second;
    }
    return s + space() + "}";
  }

  std::string notAnObject() {
    static const char* const kTexts[] = {"",
                                         " ",
                                         "[1,2]",
                                         "1",
                                         "\"x\"",
                                         "true",
                                         "null",
                                         "{}{}",
                                         "{} x",
                                         "{\"a\":1,}",
                                         "{\"a\" 1}",
                                         "{\"a\":1",
                                         "{'a':1}",
                                         "{\"a\":01}",
                                         "[{}]",
                                         "{\"a\":[1,]}",
                                         "{\"a\":\"\\x\"}",
                                         "{\"a\":\"\\u12\"}",
                                         "\xEF\xBB\xBF{}",
                                         "{}\xEF\xBB\xBF",
                                         "{\"a\":nul}",
                                         "{\"a\":tRue}"};
    if (chance(50)) {
      // A generated object cut short.
      std::string s = object(0, {});
      return s.substr(0, below(s.size()));
    }
    return pick(kTexts);
  }

  std::mt19937_64 rng_;
  bool compact_ = false;
  bool stream_ = false;
  bool stray_ = false;  // white space that JSON does not allow may come up
};

// What the reference makes of an answer.
struct Reference {
  bool decoded = false;  // one JSON object (or null)
  std::string written;   // the answer written again, with its line end
  std::string listing;   // the plain agent listing
};

// Runs the reference over `answers`, all in one process.
std::vector<Reference> askReference(const std::vector<std::string>& answers) {
  TempDir dir;
  {
    std::ofstream in(dir.file("in"), std::ios::binary);
    for (const std::string& a : answers) in << a.size() << "\n" << a;
  }
  const std::string command = std::string("'") + KAVLIN_ORACLE_BINARY + "' <'" +
                              dir.file("in") + "' >'" + dir.file("out") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream out(dir.file("out"), std::ios::binary);
  std::vector<Reference> refs;
  for (size_t i = 0; i < answers.size(); ++i) {
    std::string status;
    size_t jsonLen = 0, plainLen = 0;
    out >> status >> jsonLen >> plainLen;
    out.get();
    Reference r;
    r.decoded = status == "ok";
    r.written.resize(jsonLen);
    out.read(r.written.data(), static_cast<std::streamsize>(jsonLen));
    r.listing.resize(plainLen);
    out.read(r.listing.data(), static_cast<std::streamsize>(plainLen));
    if (!out) {
      ADD_FAILURE() << "the reference answered " << i << " of "
                    << answers.size();
      break;
    }
    refs.push_back(std::move(r));
  }
  return refs;
}

size_t answerCount() {
  if (const char* n = std::getenv("KAVLIN_ORACLE_ANSWERS")) {
    return std::strtoul(n, nullptr, 10);
  }
  // Each answer starts the program twice, and under Wine a start is slower.
  return underWine() ? 150 : 300;
}

uint64_t seed() {
  const char* s = std::getenv("KAVLIN_ORACLE_SEED");
  return s ? std::strtoull(s, nullptr, 10) : 20270102;
}

// The rows the reference was first found to differ on, then generated ones.
std::vector<std::string> answers() {
  std::vector<std::string> out = {
      R"({"a":7.490166630692481e+17})",
      R"({"a":1.2345678901234567e+20})",
      R"({"a":-0})",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00x"})",
      "\xEF\xBB\xBF{}",
      std::string(10000, '[') + std::string(10000, ']'),
      "{\"a\":" + std::string(9999, '[') + std::string(9999, ']') + "}",
      "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
  };
  Generator g(seed());
  for (size_t n = answerCount(); out.size() < n;)
    out.push_back(g.answer(false));
  return out;
}

// A short, printable account of an answer for a failure message.
std::string shown(const std::string& text) {
  std::string s = ::testing::PrintToString(text.substr(0, 300));
  return text.size() > 300 ? s + "..." : s;
}

struct Env {
  TempDir home;
  FakeService service;
  RunResult run(const std::vector<std::string>& args) const {
    RunResult r = runProgram(args, againstService(service.origin(), home));
    // Now and then Wine fails to start a program at all: status 1, nothing
    // written, nothing sent (the program itself never exits 1). A run of
    // hundreds of starts would meet that often, so such a start is made
    // once more.
    if (underWine() && r.exitCode == 1 && r.out.empty() && r.err.empty()) {
      r = runProgram(args, againstService(service.origin(), home));
    }
    return r;
  }
};

// Serves `answers` one after the other on `path`: the n-th request gets
// the n-th answer.
void serveInTurn(FakeService& service, const std::string& path,
                 const std::vector<std::string>& answers,
                 const std::shared_ptr<std::atomic<size_t>>& next) {
  service.on("GET", path, [&answers, next](const Recorded&) {
    const size_t i = next->fetch_add(1);
    return makeReply(200, i < answers.size() ? answers[i] : "");
  });
}

TEST(Oracle, RequestWritesWhatTheReferenceWrites) {
  const std::vector<std::string> as = answers();
  const std::vector<Reference> refs = askReference(as);
  ASSERT_EQ(refs.size(), as.size());
  Env e;
  auto next = std::make_shared<std::atomic<size_t>>(0);
  serveInTurn(e.service, "/api/v1/agents/a/requests/r", as, next);
  size_t decoded = 0;
  for (size_t i = 0; i < as.size(); ++i) {
    ASSERT_EQ(next->load(), i);
    RunResult r = e.run({"request", "--agent", "a", "--request-id", "r"});
    if (refs[i].decoded) {
      ++decoded;
      EXPECT_EQ(r.exitCode, 0) << shown(as[i]) << "\n" << r.err;
      EXPECT_EQ(r.out, refs[i].written)
          << "answer " << i << ": " << shown(as[i]);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitCode, 2) << shown(as[i]) << "\n" << r.out;
      EXPECT_EQ(r.err, "invalid web response\n") << shown(as[i]);
      EXPECT_EQ(r.out, "");
    }
  }
  // The generator is worth its name only if both kinds come up often.
  EXPECT_GT(decoded, as.size() / 2);
  EXPECT_LT(decoded, as.size() - as.size() / 20);
}

TEST(Oracle, AgentsListsWhatTheReferencePrints) {
  const std::vector<std::string> as = answers();
  const std::vector<Reference> refs = askReference(as);
  ASSERT_EQ(refs.size(), as.size());
  Env e;
  auto next = std::make_shared<std::atomic<size_t>>(0);
  serveInTurn(e.service, "/api/v1/agents", as, next);
  size_t listed = 0;
  for (size_t i = 0; i < as.size(); ++i) {
    ASSERT_EQ(next->load(), i);
    RunResult r = e.run({"agents"});
    if (refs[i].decoded) {
      listed += !refs[i].listing.empty();
      EXPECT_EQ(r.exitCode, 0) << shown(as[i]) << "\n" << r.err;
      EXPECT_EQ(r.out, refs[i].listing)
          << "answer " << i << ": " << shown(as[i]);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitCode, 2) << shown(as[i]);
      EXPECT_EQ(r.err, "invalid web response\n") << shown(as[i]);
    }
  }
  EXPECT_GT(listed, as.size() / 5);
}

// Events in other spellings, and the same events as the reference writes
// them, which the program may copy as they came; an event the reference
// cannot decode ends a follow of its own with "invalid event stream".
TEST(Oracle, FollowWritesWhatTheReferenceWrites) {
  Generator g(seed() + 1);
  std::vector<std::string> firsts;
  for (size_t i = 0; i < answerCount(); ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "a%06zu", i);
    firsts.push_back(g.event(id));
  }
  const std::vector<Reference> firstRefs = askReference(firsts);
  ASSERT_EQ(firstRefs.size(), firsts.size());
  std::vector<std::string> good, refused;
  for (size_t i = 0; i < firsts.size(); ++i) {
    if (!firstRefs[i].decoded) {
      refused.push_back(firsts[i]);
      continue;
    }
    // The data null has no event identifier: another failure.
    if (firstRefs[i].written == "null\n") continue;
    good.push_back(firsts[i]);
    // The reference's own text, under another event identifier.
    std::string again = firstRefs[i].written;
    again.pop_back();
    const size_t at = again.find("\"event_id\":\"a");
    ASSERT_NE(at, std::string::npos) << again;
    again[at + 12] = 'b';
    good.push_back(again);
  }
  const std::vector<Reference> refs = askReference(good);
  ASSERT_EQ(refs.size(), good.size());

  const std::string kReply =
      R"({"event_id":"z","request_id":"rq","type":"reply"})";
  auto block = [](const std::string& data) {
    return "event: message\ndata: " + data + "\n\n";
  };
  const std::vector<std::string> follow = {
      "events", "--agent", "a", "--request-id", "rq", "--follow", "--jsonl"};
  Env e;
  e.service.onStream("GET", "/api/v1/agents/a/events",
                     [&](const Recorded&, StreamWriter& w) {
                       for (const std::string& d : good) w.write(block(d));
                       w.write(block(kReply));
                     });
  RunResult r = e.run(follow);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  for (size_t i = 0; i < good.size(); ++i) {
    if (!std::getline(lines, line)) {
      ADD_FAILURE() << "the follow ended before event " << i << ": "
                    << shown(good[i]);
      break;
    }
    EXPECT_EQ(line + "\n", refs[i].written)
        << "event " << i << ": " << shown(good[i]);
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, kReply);

  // A few of the refused, each ending a follow of its own.
  ASSERT_FALSE(refused.empty());
  for (size_t i = 0; i < refused.size() && i < 8; ++i) {
    const std::string& bad = refused[i];
    Env one;
    one.service.onStream("GET", "/api/v1/agents/a/events",
                         [&](const Recorded&, StreamWriter& w) {
                           w.write(block(bad));
                           w.write(block(kReply));
                         });
    RunResult got = one.run(follow);
    EXPECT_EQ(got.exitCode, 2) << shown(bad);
    EXPECT_EQ(got.err, "invalid event stream\n") << shown(bad);
    EXPECT_EQ(got.out, "") << shown(bad);
  }
}

}  // namespace
}  // namespace testing_kavlin
