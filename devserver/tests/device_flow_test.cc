// The device login from both ends: the program's polls and the person's
// approval page, over real HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "server_process.h"

namespace devtest {
namespace {

using namespace std::chrono_literals;

// Contains the five characters that HTML needs escaped. The host name comes from whoever starts a
// login and is shown on the approval page, so it must appear there as text and never as markup.
const std::string kHostile = "lab<script>alert(1)</script>&\"'";

struct Login {
  std::string deviceCode, userCode, uri;
  nlohmann::json answer;
};

// Uses EXPECT because the ASSERT macros work only in functions returning void. A missing field
// becomes an empty string and is left for the caller's checks to catch.
Login startLogin(const ServerProcess& s) {
  Answer a = call(
      s, "POST", "/api/v1/auth/device", "",
      nlohmann::json{{"client", "kavlin-agent-cli"}, {"hostname", kHostile}}
          .dump());
  EXPECT_EQ(a.status, 200) << a.raw;
  return {a.body.value("device_code", ""), a.body.value("user_code", ""),
          a.body.value("verification_uri", ""), a.body};
}

// The device code is all that identifies the caller here. Polls are timed by the server, so each
// call affects whether the next one counts as too fast.
Answer poll(const ServerProcess& s, const Login& l) {
  return call(s, "POST", "/api/v1/auth/device/token", "",
              nlohmann::json{{"device_code", l.deviceCode}}.dump());
}

std::string errorOf(const Answer& a) { return a.body.value("error", ""); }

std::string retryAfter(const Answer& a) {
  auto it = a.headers.find("Retry-After");
  return it == a.headers.end() ? "" : it->second;
}

// Relies on the name attribute standing directly before value in the form. No match gives an empty
// token, which the server refuses with 403.
std::string pageToken(const std::string& html) {
  std::smatch m;
  std::regex re("name=\"page_token\" value=\"([0-9a-f]+)\"");
  return std::regex_search(html, m, re) ? m[1].str() : "";
}

// Posts the approval form as a browser on the page's own origin would.
Answer decide(const ServerProcess& s, const std::string& userCode,
              const std::string& token, const std::string& decision,
              const std::string& origin) {
  // The fields go in without form encoding, which works because codes, tokens and decisions
  // consist of letters, digits and dashes.
  return call(s, "POST", "/device", "",
              "user_code=" + userCode + "&page_token=" + token +
                  "&decision=" + decision,
              "application/x-www-form-urlencoded", {{"Origin", origin}});
}

TEST(DevServerDevice, ApprovalPageIssuesACredential) {
  // A one-second interval keeps the waits between polls short.
  ServerProcess s({"--device-interval", "1"});
  ASSERT_TRUE(s.started());
  Login l = startLogin(s);
  EXPECT_TRUE(std::regex_match(l.deviceCode, std::regex("[0-9a-f]{64}")));
  // The alphabet leaves out I, O, 0 and 1, which are easily confused when a person copies the
  // code.
  EXPECT_TRUE(std::regex_match(
      l.userCode, std::regex("[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}")));
  EXPECT_EQ(l.uri, s.origin() + "/device");
  std::string text = l.answer.dump();
  // First and last position agree only if the code occurs once, so it cannot also be part of a
  // link in the same answer.
  EXPECT_EQ(text.find(l.deviceCode), text.rfind(l.deviceCode))
      << "the device code appears only as itself";
  EXPECT_EQ(l.answer["expires_in"], 600);
  EXPECT_EQ(l.answer["interval"], 1);

  Answer entry = call(s, "GET", "/device", "");
  EXPECT_EQ(entry.status, 200);
  EXPECT_NE(entry.raw.find("name=\"user_code\""), std::string::npos);

  // A person types the code in lower case with a space; the page finds it.
  std::string typed = l.userCode;
  for (char& c : typed) c = static_cast<char>(std::tolower(c));
  // Index 4 is the dash, so a code like ABCD-2345 is looked up as "abcd 2345".
  typed.replace(4, 1, " ");
  Answer page = call(s, "GET", "/device?user_code=" + typed, "");
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_NE(page.raw.find(l.userCode), std::string::npos);
  EXPECT_NE(page.raw.find("lab&lt;script&gt;alert(1)&lt;/script&gt;&amp;"
                          "&quot;&#39;"),
            std::string::npos);
  EXPECT_EQ(page.raw.find("<script"), std::string::npos);
  // The device code is what redeems the credential, so it stays with the polling program and out
  // of the browser.
  EXPECT_EQ(page.raw.find(l.deviceCode), std::string::npos);
  httplib::Headers h = page.headers;
  ASSERT_EQ(h.count("Content-Security-Policy"), 1u);
  EXPECT_NE(h.find("Content-Security-Policy")
                ->second.find("frame-ancestors "
                              "'none'"),
            std::string::npos);
  std::string token = pageToken(page.raw);
  ASSERT_FALSE(token.empty());

  // Posts that did not come from this page change nothing.
  EXPECT_EQ(decide(s, l.userCode, "", "allow", s.origin()).status, 403);
  // A token of the right length and alphabet but the wrong value, so a check of its form alone
  // would not do.
  EXPECT_EQ(
      decide(s, l.userCode, std::string(64, 'a'), "allow", s.origin()).status,
      403);
  EXPECT_EQ(
      decide(s, l.userCode, token, "allow", "https://elsewhere.example").status,
      403);
  // Slightly longer than the interval, so the poll is not answered with slow_down. The pending
  // answer then proves that none of the three refused posts decided the login.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(errorOf(poll(s, l)), "authorization_pending");

  // The same token still works, so the refused posts did not use it up.
  Answer allowed = decide(s, l.userCode, token, "allow", s.origin());
  EXPECT_EQ(allowed.status, 200);
  EXPECT_NE(allowed.raw.find("Device allowed"), std::string::npos);
  // The page token was for one decision only.
  EXPECT_EQ(decide(s, l.userCode, token, "deny", s.origin()).status, 404);

  std::this_thread::sleep_for(1100ms);
  Answer issued = poll(s, l);
  ASSERT_EQ(issued.status, 200) << issued.raw;
  std::string credential = issued.body.value("access_token", "");
  EXPECT_TRUE(std::regex_match(credential,
                               std::regex(std::string(KAVLIN_SCHEME_TAG) +
                                          "\\.[0-9a-f]{32}\\.[0-9a-f]{64}")));
  EXPECT_EQ(issued.body["credential"]["kind"], "device");
  // JSON carries the host name exactly as sent; escaping belongs to the HTML page alone.
  EXPECT_EQ(issued.body["credential"]["hostname"], kHostile);
  Answer me = call(s, "GET", "/api/v1/auth/me", credential);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["credential"]["id"], issued.body["credential"]["id"]);
  // A device code redeems once.
  std::this_thread::sleep_for(1100ms);
  // A redeemed code gets the same error as one the server never issued.
  EXPECT_EQ(errorOf(poll(s, l)), "expired_token");
}

TEST(DevServerDevice, DenialAndExpiryEndTheLogin) {
  // The denial on codes that outlive any slow run; the expiry on a stand-in
  // whose codes last two seconds.
  ServerProcess s({"--device-interval", "1"});
  ASSERT_TRUE(s.started());
  ServerProcess brief({"--device-interval", "1", "--device-expiry", "2s"});
  ASSERT_TRUE(brief.started());
  Login denied = startLogin(s);
  Login other = startLogin(s);
  EXPECT_NE(denied.userCode, other.userCode);
  Login expiring = startLogin(brief);

  Answer page = call(s, "GET", "/device?user_code=" + denied.userCode, "");
  Answer no =
      decide(s, denied.userCode, pageToken(page.raw), "deny", s.origin());
  EXPECT_EQ(no.status, 200);
  EXPECT_NE(no.raw.find("Sign-in denied"), std::string::npos);
  std::this_thread::sleep_for(1100ms);
  // The denial is reported once and ends the login. The next poll follows without a pause and
  // still gets expired_token, not slow_down.
  EXPECT_EQ(errorOf(poll(s, denied)), "access_denied");
  EXPECT_EQ(errorOf(poll(s, denied)), "expired_token");

  // Polled at the interval until the code has expired.
  std::string polled = "authorization_pending";
  // At least 2.2 seconds have passed since this login began when the first poll goes out, so one
  // round normally suffices. Thirty rounds are the upper bound, and an answer other than pending
  // ends the loop at once.
  for (int i = 0; i < 30 && polled == "authorization_pending"; ++i) {
    std::this_thread::sleep_for(1100ms);
    polled = errorOf(poll(brief, expiring));
  }
  EXPECT_EQ(polled, "expired_token");
  Answer gone =
      call(brief, "GET", "/device?user_code=" + expiring.userCode, "");
  EXPECT_EQ(gone.status, 404);
  EXPECT_NE(gone.raw.find("Code not valid"), std::string::npos);
}

TEST(DevServerDevice, PollingFasterThanTheIntervalSlowsDown) {
  ServerProcess s({"--device-interval", "1"});
  ASSERT_TRUE(s.started());
  Login l = startLogin(s);
  // Right on the interval: fine.
  std::this_thread::sleep_for(1050ms);
  EXPECT_EQ(errorOf(poll(s, l)), "authorization_pending");
  // At once again: too fast, and the interval grows by five seconds each
  // time, announced in Retry-After.
  Answer fast = poll(s, l);
  EXPECT_EQ(fast.status, 400);
  EXPECT_EQ(errorOf(fast), "slow_down");
  // The one-second interval plus five gives 6. The increase stays with the login, so the next
  // early poll makes it 6 + 5 = 11.
  EXPECT_EQ(retryAfter(fast), "6");
  Answer faster = poll(s, l);
  EXPECT_EQ(errorOf(faster), "slow_down");
  EXPECT_EQ(retryAfter(faster), "11");
}

}  // namespace
}  // namespace devtest
