#include "sse_stream.h"

#include "http_answers.h"

namespace devserver {

std::string cursorBlock(uint64_t seq) {
  return "event: cursor\ndata: " +
         toJsonText(nlohmann::json{{"cursor", cursorFor(seq)}}) + "\n\n";
}

std::string messageBlock(const Event& e) {
  // The JSON text has no raw line breaks, so one data line carries it.
  return "event: message\ndata: " + toJsonText(e.toJson()) + "\n\n";
}

void streamEvents(httplib::Response& res, State& state,
                  const std::string& agentId, const std::string& requestId,
                  uint64_t start, Millis keepAlive, int cutAfter) {
  res.status = 200;
  // A frontend must pass each block on as it comes, neither holding the
  // stream in its buffers nor keeping a copy.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream", [&state, agentId, requestId, start, keepAlive,
                            cutAfter](size_t, httplib::DataSink& sink) {
        auto send = [&sink](const std::string& text) {
          return sink.write(text.data(), text.size());
        };
        uint64_t position = start;
        int sent = 0;
        if (!send(cursorBlock(position))) return false;
        while (true) {
          StreamBatch batch =
              state.streamWait(agentId, position, requestId, keepAlive);
          if (batch.stopping) {
            sink.done();
            return true;
          }
          // Returning false closes the connection without the final chunk:
          // the client sees a dropped stream and resumes from its cursor.
          if (batch.lost) return false;
          if (batch.events.empty()) {
            if (!send(kKeepAliveComment)) return false;
            continue;
          }
          for (const Event& e : batch.events) {
            if (!send(messageBlock(e))) return false;
            position = e.seq;
            if (cutAfter > 0 && ++sent >= cutAfter) return false;
          }
        }
      });
}

}  // namespace devserver
