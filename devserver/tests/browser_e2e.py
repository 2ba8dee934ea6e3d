#!/usr/bin/python3
"""End to end through a real browser: kavlin-agent signs in against
kavlin-devserver by the device login, a headless Chromium approves (and in a
second round denies) on the verification page, and the signed-in client lists
agents, follows a Run Now request, resumes a follow from its cursor and signs
out, after which the stand-in refuses the credential.

Exit 0 on success, 1 on a failed check, 77 when the browser packages are
missing (scripts/install-browser-deps.sh installs them).
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIPPED = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# The longest wait for a page to show what a test looks for next. Generous,
# since it only bounds a failure: a page that is ready ends the wait at once.
PAGE_WAIT_SECONDS = 30


class CheckFailed(Exception):
    pass


def check(condition, what, detail=""):
    if not condition:
        raise CheckFailed(what + (f"\n{detail}" if detail else ""))
    print(f"ok   {what}")


def expected_hostname():
    # The name kavlin-agent sends: unusual characters become "_", at most 80.
    name = socket.gethostname() or "unknown-host"
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name)[:80]


class StandIn:
    def __init__(self, binary, workdir):
        self.log = open(os.path.join(workdir, "devserver.log"), "w")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--pace", "700ms"],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.origin = self.proc.stdout.readline().strip()
        self.proc.stdout.readline()  # its API key; this run signs in by device
        if not self.origin.startswith("http://127.0.0.1:"):
            raise CheckFailed("the stand-in did not print its origin")

    def me(self, credential):
        req = urllib.request.Request(
            self.origin + "/api/v1/auth/me",
            headers={"Authorization": "Bearer " + credential})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(req, timeout=10) as res:
                return res.status, json.load(res)
        except urllib.error.HTTPError as e:
            return e.code, json.load(e)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                return self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return self.proc.returncode


class Client:
    def __init__(self, binary, home, origin):
        self.binary = binary
        self.config = os.path.join(home, "config", "kavlin-agent", "config.json")
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "KAVLIN_AGENT_CONFIG": self.config,
            "KAVLIN_AGENT_URL": origin,
            "NO_PROXY": "127.0.0.1",
            "no_proxy": "127.0.0.1",
        }

    def run(self, *args, timeout=90):
        r = subprocess.run([self.binary, *args], env=self.env, text=True,
                           capture_output=True, timeout=timeout)
        return r.returncode, r.stdout, r.stderr

    def saved(self):
        with open(self.config) as f:
            return json.load(f)


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def browser(workdir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu",
                 "--disable-quic", "--no-first-run",
                 "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=900,860",
                 "--user-data-dir=" + os.path.join(workdir, "chromium")):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def wait_for(driver, element_id):
    """The element of that id, once the page shows it (a submit or a click
    returns before the next page has loaded)."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(driver, PAGE_WAIT_SECONDS).until(
        expected_conditions.presence_of_element_located((By.ID, element_id)))


def open_confirmation(driver, login):
    """Opens the verification link, types the user code as a person would
    and returns once the confirmation page is shown."""
    from selenium.webdriver.common.by import By

    driver.get(login["verification_uri"])
    field = wait_for(driver, "user_code")
    field.send_keys(login["user_code"].lower().replace("-", " "))
    field.submit()
    shown = wait_for(driver, "user-code").text
    check(shown == login["user_code"], "the page shows the user code",
          f"page: {shown!r}")
    host = driver.find_element(By.ID, "hostname").text
    check(host == expected_hostname(), "the page shows the host that asked",
          f"page: {host!r}, expected {expected_hostname()!r}")
    expires = driver.find_element(By.ID, "expires").text
    check("UTC" in expires, "the page shows when the code expires")


def start_login(client):
    code, out, err = client.run("auth", "login", "--no-wait")
    check(code == 0, "auth login --no-wait exits 0", err)
    lines = json_lines(out)
    check(len(lines) == 1 and lines[0]["status"] == "pending",
          "auth login prints one pending JSON line", out)
    return lines[0]


def approve_round(client, stand_in, driver, screenshot):
    from selenium.webdriver.common.by import By

    login = start_login(client)
    open_confirmation(driver, login)
    if screenshot:
        driver.save_screenshot(screenshot)
        print(f"     screenshot saved to {screenshot}")
    # The same page at a phone's width needs no sideways scrolling.
    driver.set_window_size(390, 844)
    wide = driver.execute_script(
        "return document.documentElement.scrollWidth > window.innerWidth")
    check(not wide, "the page fits a phone's width")
    check(driver.find_element(By.ID, "allow").is_displayed(),
          "Allow is visible on a phone")
    driver.set_window_size(900, 860)
    driver.find_element(By.ID, "allow").click()
    outcome = wait_for_outcome(driver)
    check(outcome == "Device allowed", "Allow confirms the sign-in", outcome)

    code, out, err = client.run("auth", "finish", "--wait", "60s")
    check(code == 0, "auth finish exits 0 after approval", err)
    result = json_lines(out)[0]
    check(result["authenticated"] is True and
          result["credential_source"] == "device",
          "auth finish reports a device credential", out)
    credential = client.saved().get("device_token", "")
    check(credential != "", "the device credential is saved")

    code, out, err = client.run("agents")
    check(code == 0 and "research-scout\tResearch Scout\tactive" in out,
          "agents lists the stand-in's agents", out + err)

    code, out, err = client.run(
        "run-now", "--agent", "research-scout", "--request-id", "e2e-follow",
        "--message", "Compare the last two releases", "--follow", "--jsonl")
    lines = json_lines(out)
    check(code == 0, "run-now --follow --jsonl exits 0", err)
    check(lines[-1].get("type") == "reply" and
          lines[-1].get("request_id") == "e2e-follow",
          "the follow ends with the reply", out)
    check(any(l.get("type") == "progress" for l in lines),
          "progress events come before the reply", out)

    code, out, err = client.run(
        "run-now", "--agent", "release-captain", "--request-id", "e2e-resume",
        "--message", "Prepare the release checklist", "--json")
    check(code == 0, "run-now without --follow exits 0", err)
    cursor = json_lines(out)[0]["cursor"]

    code, out, err = client.run(
        "events", "--agent", "release-captain", "--request-id", "e2e-resume",
        "--after", cursor, "--follow", "--jsonl", "--timeout", "1")
    check(code == 3 and "Waiting ended; request e2e-resume continues." in err,
          "events --follow with a short timeout exits 3", f"{code}: {err}")
    seen = [l["event_id"] for l in json_lines(out) if "event_id" in l]
    check(seen, "the short follow printed the first events", out)
    code, out, err = client.run(
        "events", "--agent", "release-captain", "--request-id", "e2e-resume",
        "--after", seen[-1], "--follow", "--jsonl", "--timeout", "30")
    lines = json_lines(out)
    check(code == 0 and lines[-1].get("type") == "reply",
          "events --follow --after CURSOR resumes to the reply",
          f"{code}: {out}{err}")
    resumed = [l["event_id"] for l in lines if "event_id" in l]
    check(not set(resumed) & set(seen),
          "the resumed follow starts after the cursor", f"{seen} {resumed}")

    code, out, err = client.run("auth", "logout")
    result = json_lines(out)[0] if out else {}
    check(code == 0 and result.get("server_revoked") is True,
          "auth logout confirms the revocation", out + err)
    status, body = stand_in.me(credential)
    check(status == 401 and body.get("error") == "invalid_token",
          "the stand-in refuses the revoked credential", f"{status} {body}")


def wait_for_outcome(driver):
    """The answer page's verdict, once the form post has been answered."""
    return wait_for(driver, "outcome").text


def deny_round(client, driver):
    from selenium.webdriver.common.by import By

    login = start_login(client)
    open_confirmation(driver, login)
    driver.find_element(By.ID, "deny").click()
    outcome = wait_for_outcome(driver)
    check(outcome == "Sign-in denied", "Deny refuses the sign-in", outcome)
    code, out, err = client.run("auth", "finish", "--wait", "60s")
    check(code == 2 and err.strip() == "access_denied; run auth login",
          "auth finish reports the denial", f"{code}: {err}")
    check("device_token" not in client.saved(), "nothing was saved")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--screenshot", default="")
    args = parser.parse_args()
    try:
        import selenium  # noqa: F401
    except ImportError:
        selenium = None
    if selenium is None or not (os.access(CHROMIUM, os.X_OK) and
                                os.access(CHROMEDRIVER, os.X_OK)):
        print("chromium, chromium-driver or python3-selenium missing; run "
              "scripts/install-browser-deps.sh")
        return SKIPPED

    workdir = tempfile.mkdtemp(prefix="devserver-e2e.")
    stand_in = driver = None
    try:
        stand_in = StandIn(args.server, workdir)
        home = os.path.join(workdir, "home")
        os.makedirs(home)
        client = Client(args.client, home, stand_in.origin)
        driver = browser(workdir)
        approve_round(client, stand_in, driver, args.screenshot)
        deny_round(client, driver)
        driver.quit()
        driver = None
        check(stand_in.stop() == 0, "the stand-in stops cleanly on SIGTERM")
        return 0
    except CheckFailed as e:
        print(f"FAIL {e}")
        if stand_in:
            with open(os.path.join(workdir, "devserver.log")) as log:
                print("--- stand-in log ---\n" + log.read()[-4000:])
        return 1
    finally:
        if driver:
            driver.quit()
        if stand_in:
            stand_in.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
