/*
 * Turns JSON values and ApiErrors into HTTP responses, with sendError() ending in sendJson() so
 * that errors are marked no-store too, and reads the path and the Accept header of a request.
 */
#include "http_answers.h"

#include "text.h"

namespace devserver {

std::string toJsonText(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(toJsonText(body), "application/json");
}

void sendError(httplib::Response& res, const ApiError& e) {
  // Zero is sent as well; only a negative value leaves the header out.
  if (e.retryAfter >= 0) {
    res.set_header("Retry-After", std::to_string(e.retryAfter));
  }
  if (e.status == 401) {
    res.set_header("WWW-Authenticate",
                   "Bearer realm=\"kavlin\", error=\"" + e.code + "\"");
  }
  sendJson(res, e.status, {{"error", e.code}, {"message", e.message}});
}

std::string rawPath(const httplib::Request& req) {
  // Without a '?', find() gives npos and substr() keeps the whole target.
  return req.target.substr(0, req.target.find('?'));
}

bool acceptsEventStream(const httplib::Request& req) {
  return asciiLower(req.get_header_value("Accept")).find("text/event-stream") !=
         std::string::npos;
}

}  // namespace devserver
