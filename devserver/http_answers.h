// How the stand-in writes its answers: JSON bodies, error objects with
// Retry-After, and the headers every answer carries.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api_error.h"

namespace devserver {

// Compact JSON; text that is not valid UTF-8 is replaced rather than thrown
// at.
std::string toJsonText(const nlohmann::json& j);
void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// {"error": code, "message": text} with the error's status and Retry-After.
void sendError(httplib::Response& res, const ApiError& e);
// The raw path of the request, before '?', escapes kept.
std::string rawPath(const httplib::Request& req);
// True when the request's Accept header asks for an event stream.
bool acceptsEventStream(const httplib::Request& req);

}  // namespace devserver
