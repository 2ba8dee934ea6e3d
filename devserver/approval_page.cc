/*
 * Builds the HTML of the device login as strings, one function for each page, plus the stylesheet
 * they link to. Each page function assembles a body and hands it to layout(), which adds the
 * shared head and frame. Two forms drive the login: the code form sends user_code by GET, and the
 * confirmation form posts the code, the page token and the decision. Nothing here keeps state
 * between calls.
 */
#include "approval_page.h"

#include "text.h"

namespace devserver {
namespace {

// Escapes the title but inserts body as it is, because body is markup. Each caller must therefore
// pass outside text through htmlEscape() before it gets here.
std::string layout(std::string_view title, std::string_view body) {
  std::string page;
  page += "<!doctype html>\n<html lang=\"en\">\n<head>\n";
  page += "<meta charset=\"utf-8\">\n";
  page +=
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n";
  // Keep this equal to the Referrer-Policy that sendPage() sets. This element would override the
  // header, and the Origin that sameSite() compares depends on the policy.
  page += "<meta name=\"referrer\" content=\"same-origin\">\n";
  page += "<title>" + htmlEscape(title) + " · Kavlin Agents</title>\n";
  // A linked file, not a style element: the Content-Security-Policy of sendPage() admits styles
  // from the same origin only, so inline styles would be ignored.
  page += "<link rel=\"stylesheet\" href=\"/device.css\">\n";
  page += "</head>\n<body>\n<main class=\"card\">\n";
  page += "<p class=\"brand\">Kavlin Agents <span>local stand-in</span></p>\n";
  page += body;
  page += "</main>\n</body>\n</html>\n";
  return page;
}

std::string minutesLeft(Millis left) {
  // Rounds up to whole minutes: 60,001 ms gives 120,000 / 60,000 = 2, while 60,000 ms gives 1. The
  // test for 1 or less also covers a grant whose time has just run out, where left is zero or
  // negative.
  Millis minutes = (left + 59'999) / 60'000;
  if (minutes <= 1) return "in less than a minute";
  return "in " + std::to_string(minutes) + " minutes";
}

}  // namespace

std::string codeEntryPage(std::string_view typed) {
  std::string body;
  body += "<h1>Connect a device</h1>\n";
  body +=
      "<p>Enter the code that <code>kavlin-agent auth login</code> printed "
      "in your terminal.</p>\n";
  // On a first visit typed is empty and no notice appears. Otherwise it is request input going
  // back into the page and has to be escaped.
  if (!typed.empty()) {
    body += "<p class=\"notice\" role=\"alert\">“" + htmlEscape(typed) +
            "” is not a code that is waiting for approval. Check it and try "
            "again.</p>\n";
  }
  // GET puts the code in the query, so handleApprovalPage() sees the submission as another visit
  // to /device, now with user_code, and answers with the confirmation page or a refusal. Only the
  // later post carries a decision.
  body += "<form method=\"get\" action=\"/device\">\n";
  body += "<label for=\"user_code\">Code</label>\n";
  // maxlength bounds what can be typed into the field, not what a URL written by hand can carry,
  // so the route still cuts the text it shows back.
  body +=
      "<input id=\"user_code\" name=\"user_code\" class=\"code-input\" "
      "autocomplete=\"off\" autocapitalize=\"characters\" spellcheck=\"false\" "
      "placeholder=\"ABCD-EFGH\" maxlength=\"12\" required autofocus>\n";
  body += "<button type=\"submit\" class=\"primary\">Continue</button>\n";
  body += "</form>\n";
  return layout("Connect a device", body);
}

// Every grant field is escaped, also inside the hidden inputs, where a bare quote would end the
// attribute value. The caller passes now, and the remaining time is worked out from it when the
// page is built; without a script it does not count down.
std::string confirmPage(const PageGrant& grant, Millis now) {
  std::string body;
  body += "<h1>Allow this device?</h1>\n";
  body +=
      "<p>A program asked to sign in to your account. Allow it only if you "
      "started it yourself and the code below matches your terminal.</p>\n";
  body += "<p class=\"code\" id=\"user-code\">" + htmlEscape(grant.userCode) +
          "</p>\n";
  body += "<dl>\n";
  body += "<dt>Device</dt><dd id=\"hostname\">" + htmlEscape(grant.hostname) +
          "</dd>\n";
  body += "<dt>Program</dt><dd id=\"client\">" + htmlEscape(grant.client) +
          "</dd>\n";
  body += "<dt>Code expires</dt><dd id=\"expires\">" +
          htmlEscape(clockTime(grant.expiresAt)) + " (" +
          minutesLeft(grant.expiresAt - now) + ")</dd>\n";
  body +=
      "<dt>Access</dt><dd>list your agents, send Run Now messages, read "
      "their progress</dd>\n";
  body += "</dl>\n";
  body += "<form method=\"post\" action=\"/device\" class=\"actions\">\n";
  // The post has to name its grant again, since nothing else links it to this page. decide()
  // refuses a post with an empty page_token and hands both values to State.
  body += "<input type=\"hidden\" name=\"user_code\" value=\"" +
          htmlEscape(grant.userCode) + "\">\n";
  body += "<input type=\"hidden\" name=\"page_token\" value=\"" +
          htmlEscape(grant.pageToken) + "\">\n";
  // Both buttons share the name decision, and the browser sends the value of the one pressed. The
  // values must stay "deny" and "allow", the only two that decide() accepts.
  body +=
      "<button type=\"submit\" name=\"decision\" value=\"deny\" "
      "id=\"deny\" class=\"secondary\">Deny</button>\n";
  body +=
      "<button type=\"submit\" name=\"decision\" value=\"allow\" "
      "id=\"allow\" class=\"primary\">Allow</button>\n";
  body += "</form>\n";
  return layout("Allow this device?", body);
}

std::string decidedPage(bool allowed, std::string_view userCode) {
  std::string body;
  if (allowed) {
    body += "<h1 id=\"outcome\">Device allowed</h1>\n";
    body += "<p>The device with code <strong>" + htmlEscape(userCode) +
            "</strong> is signed in. You can close this page and return to "
            "your terminal.</p>\n";
  } else {
    body += "<h1 id=\"outcome\">Sign-in denied</h1>\n";
    body += "<p>The device with code <strong>" + htmlEscape(userCode) +
            "</strong> was not signed in. If you did not start this sign-in, "
            "nothing else needs to be done.</p>\n";
  }
  return layout(allowed ? "Device allowed" : "Sign-in denied", body);
}

// One text serves all three causes, so the page does not tell a visitor which of them applies.
std::string unknownCodePage() {
  std::string body;
  body += "<h1 id=\"outcome\">Code not valid</h1>\n";
  body +=
      "<p>This code is unknown, was already used, or has expired. Run "
      "<code>kavlin-agent auth login</code> again to get a new one.</p>\n";
  body += "<p><a href=\"/device\">Enter another code</a></p>\n";
  return layout("Code not valid", body);
}

std::string staleFormPage() {
  std::string body;
  body += "<h1 id=\"outcome\">Please confirm again</h1>\n";
  body +=
      "<p>This form has expired or did not come from this page. Nothing was "
      "changed.</p>\n";
  body += "<p><a href=\"/device\">Start over</a></p>\n";
  return layout("Please confirm again", body);
}

std::string stylesheet() {
  // text-transform on .code-input changes only how the letters look; the form sends them as typed.
  // On narrow screens .actions stacks the buttons in reverse, so Allow, second in the markup, is
  // on top; from 36rem on they form a row in markup order.
  return R"css(:root {
  color-scheme: light;
  --ink: #1c2333;
  --muted: #5b6475;
  --line: #dde2ec;
  --accent: #2456d6;
  --accent-ink: #ffffff;
  --bg: #f3f5f9;
}
* { box-sizing: border-box; }
body {
  margin: 0;
  min-height: 100vh;
  background: var(--bg);
  color: var(--ink);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans",
    sans-serif;
  display: flex;
  align-items: flex-start;
  justify-content: center;
}
.card {
  width: 100%;
  max-width: 30rem;
  margin: 0;
  padding: 1.5rem 1.25rem 2rem;
  background: #fff;
}
@media (min-width: 36rem) {
  body { padding: 3rem 1rem; }
  .card {
    border: 1px solid var(--line);
    border-radius: 14px;
    box-shadow: 0 6px 24px rgba(28, 35, 51, 0.08);
    padding: 2rem 2.25rem 2.25rem;
  }
}
.brand {
  margin: 0 0 1.25rem;
  font-weight: 600;
  letter-spacing: 0.01em;
}
.brand span {
  font-weight: 400;
  color: var(--muted);
  font-size: 0.85rem;
  margin-left: 0.4rem;
}
h1 { font-size: 1.5rem; line-height: 1.25; margin: 0 0 0.75rem; }
p { margin: 0 0 1rem; }
code {
  font-family: ui-monospace, "DejaVu Sans Mono", monospace;
  background: var(--bg);
  padding: 0.1rem 0.3rem;
  border-radius: 4px;
}
.code {
  font-family: ui-monospace, "DejaVu Sans Mono", monospace;
  font-size: 2rem;
  letter-spacing: 0.12em;
  text-align: center;
  padding: 0.75rem;
  margin: 1.25rem 0;
  border: 2px dashed var(--line);
  border-radius: 10px;
}
dl {
  display: grid;
  grid-template-columns: max-content 1fr;
  gap: 0.4rem 1rem;
  margin: 0 0 1.5rem;
}
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
label { display: block; font-weight: 600; margin-bottom: 0.4rem; }
.code-input {
  width: 100%;
  font: 1.4rem ui-monospace, "DejaVu Sans Mono", monospace;
  letter-spacing: 0.1em;
  text-transform: uppercase;
  padding: 0.6rem 0.75rem;
  border: 1px solid var(--line);
  border-radius: 8px;
  margin-bottom: 1rem;
}
button {
  font: inherit;
  font-weight: 600;
  padding: 0.75rem 1.25rem;
  border-radius: 8px;
  border: 1px solid var(--accent);
  cursor: pointer;
  width: 100%;
}
.primary { background: var(--accent); color: var(--accent-ink); }
.secondary { background: #fff; color: var(--accent); }
button:focus-visible, input:focus-visible, a:focus-visible {
  outline: 3px solid #9db7f5;
  outline-offset: 2px;
}
.actions { display: flex; flex-direction: column-reverse; gap: 0.75rem; }
@media (min-width: 36rem) {
  .actions { flex-direction: row; justify-content: flex-end; }
  .actions button { width: auto; min-width: 8rem; }
}
.notice {
  background: #fff4e5;
  border: 1px solid #f5c27a;
  border-radius: 8px;
  padding: 0.6rem 0.8rem;
}
a { color: var(--accent); }
)css";
}

}  // namespace devserver
