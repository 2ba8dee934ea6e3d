/*
 * Serves the browser pages on which a person allows or denies a device login. A GET of /device
 * shows the code form or, for a code with a grant, the confirmation page; a POST goes to decide,
 * which checks the sender and the fields before State settles the grant. Apart from the stylesheet
 * and the redirect, each answer leaves through sendPage and so carries the same headers.
 */
#include "approval_routes.h"

#include <algorithm>
#include <map>

#include "approval_page.h"
#include "http_answers.h"
#include "secrets.h"
#include "text.h"

namespace devserver {
namespace {

void sendPage(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // 'self' admits just the stylesheet and the form post; scripts and inline styles stay blocked.
  // No site may frame the page, which keeps the Allow button from being shown inside another one.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'self'; form-action 'self'; "
                 "frame-ancestors 'none'; base-uri 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-Content-Type-Options", "nosniff");
  // Not "no-referrer": under it browsers send "Origin: null" with the form
  // post, and the post could no longer be told from a cross-site one.
  res.set_header("Referrer-Policy", "same-origin");
  res.set_content(html, "text/html; charset=utf-8");
}

// application/x-www-form-urlencoded: '+' is a space, %XX a byte. A
// malformed escape leaves the field out.
std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Moves on before pair is used; pair views the same buffer and stays valid. After the last
    // pair body is empty, which ends the loop.
    body = amp == std::string_view::npos ? "" : body.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    std::string raw(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Must come before the decoding, or an escaped plus would turn into a space: "a+b%2Bc" becomes
    // "a b+c".
    for (char& c : raw) {
      if (c == '+') c = ' ';
    }
    std::string value;
    // emplace keeps the first value when a key is repeated. Keys are compared as sent, without
    // decoding.
    if (decodePathSegment(raw, &value)) fields.emplace(key, value);
  }
  return fields;
}

// A form post counts only from our own page: a browser that names the
// sending site must name ours, under one of the names it is served at
// (127.0.0.1, localhost, the public origin of a frontend).
bool sameSite(const httplib::Request& req,
              const std::vector<std::string>& origins) {
  std::string from = req.get_header_value("Origin");
  if (!from.empty() &&
      std::find(origins.begin(), origins.end(), from) == origins.end()) {
    return false;
  }
  std::string site = req.get_header_value("Sec-Fetch-Site");
  // Browsers send "none" when the user started the request, not a site.
  return site.empty() || site == "same-origin" || site == "none";
}

void decide(State& state, const std::vector<std::string>& origins,
            const httplib::Request& req, httplib::Response& res) {
  if (req.body.size() > 4096) return sendPage(res, 413, staleFormPage());
  auto form = parseForm(req.body);
  // A missing field reads as an empty string, because operator[] inserts one. Those insertions do
  // not move other entries, so the reference to decision stays valid.
  std::string code = normaliseUserCode(form["user_code"]);
  const std::string& decision = form["decision"];
  if (!sameSite(req, origins) || form["page_token"].empty() ||
      (decision != "allow" && decision != "deny")) {
    return sendPage(res, 403, staleFormPage());
  }
  if (code.empty()) return sendPage(res, 404, unknownCodePage());
  bool allow = decision == "allow";
  switch (state.decide(code, form["page_token"], allow)) {
    case State::Decided::kDone:
      return sendPage(res, 200, decidedPage(allow, code));
    case State::Decided::kBadToken:
      return sendPage(res, 403, staleFormPage());
    case State::Decided::kGone:
      return sendPage(res, 404, unknownCodePage());
  }
}

}  // namespace

void handleApprovalPage(State& state, const std::vector<std::string>& origins,
                        const httplib::Request& req, httplib::Response& res) {
  std::string path = rawPath(req);
  if (path == "/device.css" && req.method == "GET") {
    res.set_header("Cache-Control", "max-age=3600");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(stylesheet(), "text/css; charset=utf-8");
    return;
  }
  if (path == "/" && req.method == "GET") {
    // 303 makes the browser fetch /device with GET.
    res.set_redirect("/device", 303);
    return;
  }
  if (path != "/device") {
    return sendPage(res, 404, unknownCodePage());
  }
  if (req.method == "POST") return decide(state, origins, req, res);
  if (req.method != "GET") {
    res.set_header("Allow", "GET, POST");
    return sendPage(res, 405, staleFormPage());
  }
  if (!req.has_param("user_code")) return sendPage(res, 200, codeEntryPage(""));
  std::string typed = req.get_param_value("user_code");
  std::string code = normaliseUserCode(typed);
  if (code.empty()) {
    // The typed text is echoed, cut to 40 bytes so that a long query cannot fill the page.
    return sendPage(res, 200, codeEntryPage(typed.substr(0, 40)));
  }
  auto grant = state.pageGrant(code);
  if (!grant) return sendPage(res, 404, unknownCodePage());
  sendPage(res, 200, confirmPage(*grant, nowMillis()));
}

}  // namespace devserver
