// Large answers through the real binary: whatever the answer's form (the
// writer's own, or members out of order with spaces), the program's peak
// memory, read from outside as it exits, stays within two and a half times
// a 16 MiB answer, and what it prints is the writer's form to the byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

constexpr size_t kMiB16 = 16u * 1024 * 1024;

// Many small agent objects, as a long list arrives: in the writer's form,
// or (`spaced`) with members out of order and spaces, as many services send
// them. Answers of about 16 MiB: 186,000 objects in the writer's form,
// 174,000 in the other.
std::string agentList(bool spaced, size_t count) {
  std::string s = spaced ? "{\"agents\": [" : "{\"agents\":[";
  char item[160];
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) s += spaced ? ", " : ",";
    std::snprintf(item, sizeof item,
                  spaced
                      ? "{\"name\": \"Agent number %08zu of the list\", "
                        "\"mission_state\": \"idle\", \"id\": \"agent-%08zu\"}"
                      : "{\"id\":\"agent-%08zu\",\"mission_state\":\"idle\","
                        "\"name\":\"Agent number %08zu of the list\"}",
                  i, i);
    s += item;
  }
  return s + "]}";
}

// One long reply text with line ends, which the writer escapes.
std::string longReply() {
  std::string head = R"({"request":{"id":"r1","reply":")";
  std::string tail = R"(","state":"completed"}})";
  std::string s = head;
  while (s.size() + 80 + tail.size() < kMiB16) {
    s.append(78, 'x');
    s += "\\n";
  }
  return s + tail;
}

TEST(JSONMemory, SixteenMebibyteAnswersOfAnyFormStayWithinTwoAndAHalfTimes) {
#ifdef KAVLIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::vector<std::string> args;
    std::string want;  // printed, without the line end; the body if empty
  };
  const Case cases[] = {
      {"small objects",
       "/api/v1/agents",
       agentList(false, 186000),
       {"agents", "--json"},
       ""},
      {"small objects, other form",
       "/api/v1/agents",
       agentList(true, 174000),
       {"agents", "--json"},
       agentList(false, 174000)},
      {"one long text",
       "/api/v1/agents/a1/requests/r1",
       longReply(),
       {"request", "--agent", "a1", "--request-id", "r1", "--json"},
       ""},
  };
  for (const Case& c : cases) {
    TempDir home;
    FakeService svc;
    svc.onReply("GET", c.path, makeReply(200, c.body));
    RunOptions opts = againstService(svc.origin(), home);
    opts.measurePeak = true;
    RunResult r = runProgram(c.args, opts);
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    ASSERT_LE(c.body.size(), kMiB16) << c.name;
    EXPECT_TRUE(r.out == (c.want.empty() ? c.body : c.want) + "\n")
        << c.name << ": output differs";
    ASSERT_GT(r.peakKiB, 0) << c.name << ": no figure";
    EXPECT_LE(r.peakKiB * 1024,
              static_cast<long>(5 * kMiB16 / 2) + (memoryAllowanceMiB() << 20))
        << c.name << ": peak " << r.peakKiB / 1024 << " MiB";
  }
}

}  // namespace
}  // namespace testing_kavlin

namespace testing_kavlin {
namespace {

// One event of 16 MiB made of small values, not in the writer's form, so the
// follower cannot copy it as it came: its peak stays under six times its
// size.
TEST(JSONMemory, SixteenMebibyteEventOfSmallValuesStaysUnderSixTimes) {
#ifdef KAVLIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
  std::string data = R"({"event_id":"e1","items":[)";
  const std::string tail = R"(],"request_id":"r1","type":"reply"})";
  for (size_t i = 0; data.size() + 40 + tail.size() < kMiB16; ++i) {
    if (i > 0) data += ", ";
    data += "{\"n\":" + std::to_string(i) + "}";
  }
  data += tail;
  std::string stream = "event: message\n";
  for (size_t at = 0; at < data.size(); at += 200000) {
    stream += "data: " + data.substr(at, 200000) + "\n";
  }
  stream += "\n";

  TempDir home;
  FakeService svc;
  svc.onStream("GET", "/api/v1/agents/a1/events",
               [&](const Recorded&, StreamWriter& w) { w.write(stream); });
  RunOptions opts = againstService(svc.origin(), home);
  opts.measurePeak = true;
  RunResult r = runProgram(
      {"events", "--agent", "a1", "--request-id", "r1", "--follow", "--jsonl"},
      opts);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The line as the writer writes it: the same text without the spaces.
  std::string written = data;
  std::erase(written, ' ');
  EXPECT_TRUE(r.out == written + "\n") << "output differs";
  ASSERT_GT(r.peakKiB, 0) << "no figure";
  EXPECT_LE(r.peakKiB * 1024,
            static_cast<long>(6 * data.size()) + (memoryAllowanceMiB() << 20))
      << "peak " << r.peakKiB / 1024 << " MiB";
}

}  // namespace
}  // namespace testing_kavlin
