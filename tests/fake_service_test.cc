// The fake service itself: what the other tests rely on it to do.
#include "fake_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace testing_kavlin {
namespace {

TEST(FakeService, RecordsRawRequestAndAnswersUnknownRoutesWith404) {
  FakeService svc;
  // The route key keeps %2F escaped, because the service compares the path as sent.
  svc.onReply("POST", "/a%2Fb", makeReply(201, "{}", {{"Retry-After", "7"}}));
  httplib::Client cli("127.0.0.1", svc.port());
  auto r = cli.Post("/a%2Fb?x=1&y=%26", {{"X-Test", "v"}}, "{\"k\":1}",
                    "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->get_header_value("Retry-After"), "7");
  auto missing = cli.Get("/nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto reqs = svc.requests();
  // The unknown route's request is recorded as well, so two are expected.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/a%2Fb");
  EXPECT_EQ(reqs[0].query, "x=1&y=%26");
  EXPECT_EQ(reqs[0].body, "{\"k\":1}");
  EXPECT_EQ(reqs[0].header("x-test"), "v");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // httplib adds this name to the headers itself; the service leaves it out of the record.
  EXPECT_FALSE(reqs[0].hasHeader("remote_addr"));
  EXPECT_EQ(reqs[1].path, "/nope");
}

TEST(FakeService, StreamsInPiecesAndDropsOnRequest) {
  FakeService svc;
  svc.onStream("GET", "/s", [](const Recorded&, StreamWriter& w) {
    w.write("event: a\n");
    w.sleepFor(std::chrono::milliseconds(20));
    w.write("data: 1\n\n");
  });
  svc.onStream("GET", "/cut", [](const Recorded&, StreamWriter& w) {
    w.write("partial");
    w.drop();
  });
  // Built by hand because makeReply cannot set a cut. The headers announce 100 bytes and only 10
  // follow.
  Reply truncated;
  truncated.body = std::string(100, 'x');
  truncated.dropAfterBytes = 10;
  svc.onReply("GET", "/short", truncated);

  httplib::Client cli("127.0.0.1", svc.port());
  auto r = cli.Get("/s");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "event: a\ndata: 1\n\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
  // Both answers start with status 200, yet httplib's client reports failure: one lacks its final
  // chunk, the other falls 90 bytes short.
  EXPECT_FALSE(cli.Get("/cut"));
  EXPECT_FALSE(cli.Get("/short"));
}

}  // namespace
}  // namespace testing_kavlin
