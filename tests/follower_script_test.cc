// The follower on scripted connections, without HTTP: what it hands to its
// sink however the stream is cut into reads, where each connection starts,
// the pauses between connections, and the bounds of the seen-event set.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "event_blocks.h"
#include "fake_time.h"
#include "service/follower.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;
using testing_kavlin::FakeTime;

// ScriptedSource hands this to the follower through secret(); where a stream carries it, the sink
// must see "[credential]" instead.
const std::string kSecret = "oka.secret";

// One connection: refused with an error, or the chunks its reads deliver,
// then the end (or a dropped connection).
struct Connection {
  // When set, open() returns this error and the chunks are not used.
  std::optional<Error> refused;
  std::vector<std::string> chunks;
  bool drop = false;
};

Connection refused(Error e) { return Connection{std::move(e), {}, false}; }
Connection serving(std::vector<std::string> chunks, bool drop = false) {
  return Connection{std::nullopt, std::move(chunks), drop};
}
Error apiError(int64_t status, std::string code) {
  return Error::api(APIError{status, std::move(code), "x", 0s});
}

class ScriptedFeed final : public EventFeed {
 public:
  explicit ScriptedFeed(Connection c) : c_(std::move(c)) {}
  Result<size_t> read(char* buf, size_t n) override {
    // With the chunks used up, a read gives either an error or 0 bytes, which means a normal end.
    // Chunks must therefore not be empty: an empty one would also read as 0 and end the stream
    // early.
    if (next_ == c_.chunks.size()) {
      if (c_.drop) return Error("connection dropped");
      return size_t{0};
    }
    // A chunk larger than the reader's buffer takes several reads.
    const std::string& chunk = c_.chunks[next_];
    // Copies at most `n` bytes from where the last read stopped: a 10-byte chunk and a 4-byte
    // buffer give reads of 4, 4 and 2. A read does not run on into the next chunk, so the reader
    // meets the cuts just as the test made them.
    size_t k = chunk.copy(buf, n, at_);
    at_ += k;
    if (at_ == chunk.size()) {
      ++next_;
      at_ = 0;
    }
    return k;
  }

 private:
  Connection c_;
  size_t next_ = 0;
  size_t at_ = 0;
};

// Serves the connections in turn (the last one again and again), and the
// snapshot and receipt answers likewise; records where each connection
// started.
class ScriptedSource final : public FollowSource {
 public:
  // Must be filled before the follow starts, since pick() needs at least one entry.
  std::vector<Connection> connections;
  std::vector<Result<Json>> snapshots{Error("no snapshot")};
  // By default the request is still running, so the receipt does not end the follow.
  std::vector<Result<Json>> receipts{Json{{"request", {{"state", "running"}}}}};
  std::vector<std::string> opened;  // "after|request"
  size_t receiptReads = 0;

  Result<std::unique_ptr<EventFeed>> open(
      const ContextPtr&, const std::string& after,
      const std::string& requestID) override {
    // The index is taken before the push, so the first call gets entry 0. Refused connections are
    // recorded as well.
    const Connection& c = pick(connections, opened.size());
    opened.push_back(after + "|" + requestID);
    if (c.refused) return *c.refused;
    // The feed gets its own copy of the connection, so one that is served again starts from its
    // first chunk.
    return std::unique_ptr<EventFeed>(std::make_unique<ScriptedFeed>(c));
  }
  Result<Json> snapshot(const ContextPtr&) override {
    return pick(snapshots, snapshotReads_++);
  }
  Result<Json> receipt(const ContextPtr&, const std::string&) override {
    return pick(receipts, receiptReads++);
  }
  const std::string& secret() const override { return kSecret; }

 private:
  template <class T>
  static const T& pick(const std::vector<T>& all, size_t i) {
    // With three entries, calls 0 to 4 get entries 0, 1, 2, 2, 2. On an empty vector size() - 1
    // would wrap round and the index would be out of range.
    return all[std::min(i, all.size() - 1)];
  }
  size_t snapshotReads_ = 0;
};

// Writes down what the sink is given, one line per call.
class RecordingSink final : public FollowSink {
 public:
  std::vector<std::string> got;
  void message(const FollowedMessage& m) override {
    std::string line = "message " + std::string(m.id);
    // A message without text gets no " text=" part; the tests of the seen-event set rely on this
    // to pick out their few marked events.
    if (m.text) line += " text=" + std::string(*m.text);
    // The form the event came in: already encoded, or decoded.
    line += m.decoded ? " decoded=" + m.decoded->encode()
                      : " encoded=" + std::string(m.encoded);
    got.push_back(line);
  }
  void cursor(std::string_view c) override {
    got.push_back("cursor " + std::string(c));
  }
  void snapshot(const Json& s) override {
    got.push_back("snapshot " + encodeJSON(s));
  }
  void completed(const Json& r) override {
    got.push_back("completed " + encodeJSON(r));
  }
};

using testing_kavlin::block;
using testing_kavlin::message;

struct Outcome {
  Result<void> result = ok();
  std::vector<std::string> got;
  std::vector<std::chrono::milliseconds> sleeps;
};

Outcome follow(ScriptedSource& source, const std::string& requestID,
               const std::string& after = "") {
  RecordingSink sink;
  // Pauses return at once and are only recorded, so the growing waits cost no real time.
  FakeTime time;
  // A real deadline that bounds a follow which keeps reconnecting: FakeTime's sleepUntil() returns
  // false once the context is done.
  auto ctx = Context::withTimeout(Context::background(), 20s);
  Outcome r;
  r.result = followEvents(ctx, source, {requestID, after, &time}, sink);
  r.got = sink.got;
  r.sleeps = time.sleeps();
  return r;
}

std::string errorText(const Outcome& r) {
  return r.result ? std::string("success") : r.result.error().message();
}

TEST(ScriptedFollow, SinkGetsTheSameWhateverTheReadsCut) {
  const std::string stream =
      ": comment\n\n" + block("cursor", R"({"cursor":"c1"})") +
      message("e1", "r1", "progress", "one") +
      // Not in the writer's form (keys out of order, an escape): decoded.
      block("message",
            R"({"type":"progress","event_id":"e2","text":"t\u0077o"})") +
      // The secret split over two data lines, and a repeat of e1.
      "event: message\r\ndata: {\"event_id\":\"e3\",\"text\":\"oka.\r\n"
      "data: secret\"}\r\n\r\n" +
      message("e1", "r1", "progress", "one again") +
      message("e4", "r1", "reply", "done");
  // The comment line and the repeated e1 leave nothing here. The secret in e3 is hidden although a
  // line break cuts it in the stream, and the reply e4 ends the follow.
  const std::vector<std::string> want = {
      "cursor c1",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split for width
      "message e1 text=one encoded={\"event_id\":\"e1\",\"request_id\":\"r1\","
      "\"text\":\"one\",\"type\":\"progress\"}",
      "message e2 text=two decoded={\"event_id\":\"e2\",\"text\":\"two\","
      "\"type\":\"progress\"}",
      "message e3 text=[credential] encoded={\"event_id\":\"e3\","
      "\"text\":\"[credential]\"}",
      "message e4 text=done encoded={\"event_id\":\"e4\",\"request_id\":\"r1\","
      "\"text\":\"done\",\"type\":\"reply\"}"};
  std::vector<std::string> bytes;
  // One byte per read puts a cut at every position, including inside a CRLF, an escape and the
  // secret.
  for (char c : stream) bytes.emplace_back(1, c);
  for (const auto& chunks : {std::vector<std::string>{stream}, bytes}) {
    ScriptedSource source;
    source.connections = {serving(chunks)};
    Outcome r = follow(source, "r1");
    ASSERT_TRUE(r.result) << errorText(r);
    EXPECT_EQ(r.got, want) << chunks.size() << " chunks";
    // The reply came on the first connection, so there was no pause before another.
    EXPECT_TRUE(r.sleeps.empty());
  }
}

TEST(ScriptedFollow, ReconnectsFromTheCursorAfterGrowingPauses) {
  ScriptedSource source;
  // Seven connections, each followed by one receipt read. The last one repeats e1, which is
  // dropped because the seen events outlive a reconnect, and brings a reply to r2, which does not
  // end a follow of r1. The seventh receipt does.
  source.connections = {
      serving({message("e1", "r1", "progress")}, /*drop=*/true),
      refused(apiError(503, "unavailable")),
      refused(Error("web service unreachable")),
      refused(apiError(410, "cursor_expired")),
      serving({block("cursor", "{}")}),
      refused(apiError(429, "slow_down")),
      serving({message("e1", "r1", "progress") + message("e2", "r2", "reply")}),
  };
  source.snapshots = {Json{{"cursor", "s1"}, {"x", 1}}};
  const Json done = {{"request", {{"reply", "all"}, {"state", "completed"}}}};
  Json running = {{"request", {{"state", "running"}}}};
  source.receipts = {
      running, apiError(500, "oops"), running, running, running, running, done};
  Outcome r = follow(source, "r1", "a0");
  ASSERT_TRUE(r.result) << errorText(r);
  // The start moves from the given a0 to the last event e1, stays there through the refusals,
  // jumps to the snapshot's s1 after the 410, and becomes empty after the cursor event without a
  // cursor.
  EXPECT_EQ(source.opened,
            (std::vector<std::string>{"a0|r1", "e1|r1", "e1|r1", "e1|r1",
                                      "s1|r1", "|r1", "|r1"}));
  // Six pauses between seven connections, doubling from 500 ms up to 8 s; the connection that only
  // brought a cursor does not reset them. FakeTime rounds to milliseconds, so a wait of 499.8 ms,
  // shortened by real time passing, still counts as 500.
  EXPECT_EQ(r.sleeps, (std::vector<std::chrono::milliseconds>{
                          500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms}));
  EXPECT_EQ(source.receiptReads, 7u);
  EXPECT_EQ(
      r.got,
      (std::vector<std::string>{
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split for width
          "message e1 encoded={\"event_id\":\"e1\",\"request_id\":"
          "\"r1\",\"type\":\"progress\"}",
          "snapshot {\"cursor\":\"s1\",\"x\":1}", "cursor ",
          "message e2 encoded={\"event_id\":\"e2\",\"request_id\":"
          "\"r2\",\"type\":\"reply\"}",
          "completed " + encodeJSON(done)}));
}

TEST(ScriptedFollow, OneConnectionForgetsItsOldestIdentifiersPast16384) {
  std::string stream;
  // Fills the set exactly, with e0 to e16383. These events have no text and belong to r2, so they
  // neither show up in `texts` nor end the follow.
  for (int i = 0; i < 16384; ++i) {
    stream += message("e" + std::to_string(i), "r2", "progress");
  }
  // The repeat of e0 is dropped without making it newer, so e16384 still pushes it out. Printing
  // e0 again stores it anew and pushes out e1, which is then printed too. The reply to r1 ends the
  // follow.
  stream += message("e0", "r2", "progress", "still known") +
            message("e16384", "r2", "progress", "pushes e0 out") +
            message("e0", "r2", "progress", "forgotten, so printed") +
            message("e16384", "r2", "progress", "recent, so not printed") +
            message("e1", "r2", "progress", "forgotten too") +
            message("x", "r1", "reply");
  ScriptedSource source;
  source.connections = {serving(
      {stream.substr(0, stream.size() / 2), stream.substr(stream.size() / 2)})};
  Outcome r = follow(source, "r1");
  ASSERT_TRUE(r.result) << errorText(r);
  std::vector<std::string> texts;
  for (const std::string& line : r.got) {
    auto at = line.find(" text=");
    if (at != std::string::npos) {
      // Takes what lies between " text=" (6 characters) and " encoded=". In "message e0 text=still
      // encoded=..." these start at 10 and 21, so 21 - 10 - 6 = 5 characters are taken. It counts
      // on the events arriving in encoded form.
      texts.push_back(line.substr(at + 6, line.find(" encoded=") - at - 6));
    }
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"pushes e0 out", "forgotten, so printed",
                                      "forgotten too"}));
  // The 16384 events of the filling, the three printed texts and the final reply.
  EXPECT_EQ(r.got.size(), 16384u + 4u);
}

// Identifiers longer than 1 KiB meet the window's byte bound (16 MiB)
// before its count: 8192 of 2 KiB fill it, and one more pushes the oldest
// out.
TEST(ScriptedFollow, OneConnectionForgetsItsOldestIdentifiersPast16MiB) {
  auto longId = [](int i) {
    std::string id = "e" + std::to_string(i);
    // Pads with dots to 2048 bytes; the number in front keeps the identifiers distinct.
    id.resize(2048, '.');
    return id;
  };
  std::string stream;
  // 8192 × 2048 bytes is exactly 16 MiB, while the count is only half of 16384, so just the byte
  // bound can push anything out.
  for (int i = 0; i < 8192; ++i) {
    stream += message(longId(i), "r2", "progress");
  }
  // Identifier 8192 pushes out 0, and 0 coming back pushes out 1. Identifier 2 must still be
  // known, which shows that each newcomer removes only as much as it needs.
  stream += message(longId(0), "r2", "progress", "still known") +
            message(longId(8192), "r2", "progress", "pushes the first out") +
            message(longId(0), "r2", "progress", "forgotten, so printed") +
            message(longId(2), "r2", "progress", "still known") +
            message("x", "r1", "reply");
  ScriptedSource source;
  source.connections = {serving({stream})};
  Outcome r = follow(source, "r1");
  ASSERT_TRUE(r.result) << errorText(r);
  std::vector<std::string> texts;
  for (const std::string& line : r.got) {
    auto at = line.find(" text=");
    if (at != std::string::npos) {
      texts.push_back(line.substr(at + 6, line.find(" encoded=") - at - 6));
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"pushes the first out",
                                             "forgotten, so printed"}));
}

}  // namespace
}  // namespace kavlin
