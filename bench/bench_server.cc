// A loopback stand-in for the service, fast enough that the benchmark
// measures the client: a small agent list, a receipt, and large answers of
// two shapes for the memory measurement. Prints its port, then serves until
// killed.
#include <httplib.h>

#include <cstdio>
#include <string>

namespace {

// About `size` bytes of agents, each a small object: the shape of a real
// list, with a parsed form much larger than its text.
std::string agentList(size_t size) {
  std::string s = "{\"agents\":[";
  for (size_t i = 0; s.size() + 120 < size; ++i) {
    if (i > 0) s += ',';
    char item[160];
    std::snprintf(item, sizeof item,
                  "{\"id\":\"agent-%08zu\",\"mission_state\":\"idle\","
                  "\"name\":\"Agent number %08zu of the benchmark list\"}",
                  i, i);
    s += item;
  }
  s += "]}";
  return s;
}

// Exactly `size` bytes: one object holding one long text.
std::string oneText(size_t size) {
  std::string s = "{\"reply\":\"";
  s.append(size - s.size() - 2, 'x');
  s += "\"}";
  return s;
}

}  // namespace

int main() {
  constexpr size_t kMiB16 = 16u * 1024 * 1024;
  const std::string small = agentList(600);
  const std::string receipt =
      R"({"request":{"id":"R","reply":"done","state":"completed"}})";
  const std::string bigText = oneText(kMiB16);
  const std::string bigList = agentList(kMiB16);

  httplib::Server svr;
  auto serve = [](const std::string& body) {
    return [&body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    };
  };
  svr.Get("/api/v1/agents", serve(small));
  svr.Get("/api/v1/agents/A/requests/R", serve(receipt));
  svr.Get("/big-text", serve(bigText));
  svr.Get("/big-list", serve(bigList));
  int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  svr.listen_after_bind();
  return 0;
}
