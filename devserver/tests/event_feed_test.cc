// The event feed: live streams that resume after a cursor and keep the
// connection alive, pages, snapshots, and cursors that expire.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "server_process.h"

namespace devtest {
namespace {

const std::string kEvents = "/api/v1/agents/research-scout/events";

struct StreamRead {
  bool answered = false;  // false: no answer or the connection broke
  int status = 0;
  std::string text;
};

// Reads the stream until `enough` says so, or the stream ends.
StreamRead readStream(const ServerProcess& s, const std::string& path,
                      std::function<bool(const std::string&)> enough) {
  httplib::Client c = s.client();
  c.set_read_timeout(5, 0);
  StreamRead r;
  auto res = c.Get(
      path,
      {{"Authorization", "Bearer " + s.key()}, {"Accept", "text/event-stream"}},
      [&](const httplib::Response& resp) {
        r.status = resp.status;
        return true;
      },
      [&](const char* data, size_t n) {
        r.text.append(data, n);
        return !enough(r.text);
      });
  r.answered =
      static_cast<bool>(res) || res.error() == httplib::Error::Canceled;
  if (res) r.status = res->status;
  return r;
}

std::vector<std::string> eventIds(const std::string& stream) {
  std::vector<std::string> ids;
  std::regex id("\"event_id\":\"(evt_[0-9]+)\"");
  for (std::sregex_iterator it(stream.begin(), stream.end(), id), end;
       it != end; ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

bool hasReply(const std::string& text) {
  return text.find("\"type\":\"reply\"") != std::string::npos;
}

std::string submit(const ServerProcess& s, const std::string& id) {
  Answer a =
      call(s, "POST", "/api/v1/agents/research-scout/run-now", s.key(),
           nlohmann::json{{"message", "tidy up"}, {"request_id", id}}.dump());
  EXPECT_EQ(a.status, 202) << a.raw;
  return a.body.value("cursor", "");
}

TEST(DevServerFeed, StreamFollowsLiveEventsAndResumesAfterACursor) {
  ServerProcess s({"--pace", "150ms", "--keep-alive", "100ms"});
  ASSERT_TRUE(s.started());
  std::string start = submit(s, "r1");

  StreamRead live =
      readStream(s, kEvents + "?after=" + start + "&request_id=r1", hasReply);
  ASSERT_TRUE(live.answered);
  EXPECT_EQ(live.status, 200);
  // Opens with its position, then every step of the run in order, each as
  // "event: message" and one data line ending in a blank line.
  EXPECT_EQ(live.text.rfind(
                "event: cursor\ndata: {\"cursor\":\"" + start + "\"}\n\n", 0),
            0u)
      << live.text;
  std::vector<std::string> ids = eventIds(live.text);
  ASSERT_EQ(ids.size(), 5u) << live.text;
  EXPECT_NE(live.text.find("\n\nevent: message\ndata: {"), std::string::npos);
  // While the run waits between steps, comment lines keep the line busy.
  EXPECT_NE(live.text.find("\n: keep-alive\n\n"), std::string::npos);

  // Resuming after the second event replays exactly the rest.
  StreamRead resumed =
      readStream(s, kEvents + "?after=" + ids[1] + "&request_id=r1", hasReply);
  EXPECT_EQ(eventIds(resumed.text),
            std::vector<std::string>(ids.begin() + 2, ids.end()));

  // The JSON page holds the same events and says where it ended.
  Answer page =
      call(s, "GET", kEvents + "?after=" + ids[1] + "&limit=2", s.key());
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_EQ(page.body["events"].size(), 2u);
  EXPECT_EQ(page.body["cursor"], ids[3]);
  EXPECT_EQ(page.body["has_more"], true);
}

TEST(DevServerFeed, OldCursorsExpireAndTheSnapshotGivesANewOne) {
  ServerProcess s({"--pace", "10ms", "--retention", "1s"});
  ASSERT_TRUE(s.started());
  std::string start = submit(s, "old");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  submit(s, "new");

  Answer page = call(s, "GET", kEvents + "?after=" + start, s.key());
  EXPECT_EQ(page.status, 410) << page.raw;
  EXPECT_EQ(page.body.value("error", ""), "cursor_expired");
  StreamRead stream = readStream(s, kEvents + "?after=" + start,
                                 [](const std::string&) { return true; });
  EXPECT_EQ(stream.status, 410);
  EXPECT_NE(stream.text.find("cursor_expired"), std::string::npos);
  // A cursor the stand-in never handed out (as after a restart) expires too.
  EXPECT_EQ(call(s, "GET", kEvents + "?after=evt_999999", s.key())
                .body.value("error", ""),
            "cursor_expired");

  Answer snap =
      call(s, "GET", "/api/v1/agents/research-scout/snapshot", s.key());
  ASSERT_EQ(snap.status, 200) << snap.raw;
  std::string cursor = snap.body.value("cursor", "");
  ASSERT_FALSE(cursor.empty());
  EXPECT_EQ(call(s, "GET", kEvents + "?after=" + cursor, s.key()).status, 200);
  // Without a cursor the feed starts at the oldest kept event: none of the
  // expired request's.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Answer kept = call(s, "GET", kEvents, s.key());
  ASSERT_EQ(kept.status, 200);
  for (const auto& e : kept.body["events"]) EXPECT_EQ(e["request_id"], "new");
}

TEST(DevServerFeed, ChaosCutsStreamsBeforeTheirEnd) {
  ServerProcess s({"--pace", "10ms", "--chaos"});
  ASSERT_TRUE(s.started());
  // Chaos may refuse a submission with 503; the same identifier is retried.
  std::string start;
  for (int i = 0; i < 20 && start.empty(); ++i) {
    Answer a = call(s, "POST", "/api/v1/agents/research-scout/run-now", s.key(),
                    R"({"message":"m","request_id":"c1"})");
    if (a.status == 202) start = a.body.value("cursor", "");
  }
  ASSERT_FALSE(start.empty());
  // Every event of the run is there before the streams are read (chaos may
  // refuse a receipt too).
  std::string state;
  for (auto giveUp =
           std::chrono::steady_clock::now() + std::chrono::seconds(30);
       state != "completed" && std::chrono::steady_clock::now() < giveUp;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    Answer a =
        call(s, "GET", "/api/v1/agents/research-scout/requests/c1", s.key());
    if (a.status == 200) state = a.body["request"].value("state", "");
  }
  ASSERT_EQ(state, "completed");
  int cut = 0, refused = 0;
  for (int i = 0; i < 8; ++i) {
    StreamRead r = readStream(s, kEvents + "?after=" + start,
                              [](const std::string&) { return false; });
    if (r.status == 503) {
      ++refused;
      continue;
    }
    // Five events wait; a cut stream ends early and without its final chunk.
    ASSERT_EQ(r.status, 200);
    EXPECT_LE(eventIds(r.text).size(), 3u) << r.text;
    EXPECT_FALSE(hasReply(r.text));
    EXPECT_FALSE(r.answered) << "a cut stream has no proper end";
    ++cut;
  }
  EXPECT_GT(cut, 0) << refused << " refused";
}

}  // namespace
}  // namespace devtest
