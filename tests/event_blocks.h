// Event-stream blocks as the service writes them, for the follower's tests.
#pragma once

#include <string>

#include "core/json.h"

namespace testing_kavlin {

inline std::string block(const std::string& event, const std::string& data) {
  return "event: " + event + "\ndata: " + data + "\n\n";
}

// A message event; `text` is left out when empty.
inline std::string message(const std::string& id, const std::string& request,
                           const std::string& type,
                           const std::string& text = "") {
  kavlin::Json m{{"event_id", id}, {"request_id", request}, {"type", type}};
  if (!text.empty()) m["text"] = text;
  return block("message", kavlin::encodeJSON(m));
}

}  // namespace testing_kavlin
