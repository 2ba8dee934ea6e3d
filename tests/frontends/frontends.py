#!/usr/bin/python3
"""The program behind real frontends: Debian's nginx as a TLS frontend (HTTP/2
and HTTP/1.1, buffering off and on) in front of kavlin-devserver, Debian's
squid as a proxy with Basic authentication, frontend error answers, and
connections cut in the middle of a follow.

Each case runs in a network and mount namespace of its own: the names
agents.test and other.test resolve to the namespace's loopback through a
hosts file, and a test CA made here stands in for the system's trust store
(both bind-mounted over the system's files inside the namespace only: the
CA as a directory like the system's store, its bundle file and the link
named for its subject's hash that the program looks it up by).

    frontends.py --client BIN --short-silence BIN --server BIN --case NAME

Exit 0 on success, 1 on a failed check, 77 (skipped, with the reason) where
namespaces are not allowed or a package is missing.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SKIPPED = 77
NGINX = "/usr/sbin/nginx"
SQUID = "/usr/sbin/squid"
SQUID_AUTH = "/usr/lib/squid/basic_ncsa_auth"
IPTABLES = "/usr/sbin/iptables"
CERT_DIR = "/etc/ssl/certs"
PUBLIC = "https://agents.test:8443"
KEY_FIELDS = re.compile(r"^[a-z]{3}\.[0-9a-f]{32}\.[0-9a-f]{64}$")
UNREACHABLE = ("web service unreachable; keep the request identifier and "
               "retry reading\n")
failures = []
# Texts that no output of the program may hold.
SECRETS = []


def check(condition, what, detail=""):
    if condition:
        print(f"ok   {what}", flush=True)
    else:
        failures.append(what)
        print(f"FAIL {what}" + (f"\n     {detail!r}" if detail else ""),
              flush=True)
    return condition


def skip(why):
    print(f"skipped: {why}", flush=True)
    sys.exit(SKIPPED)


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True,
                          text=True, **kw)


# --- the namespace -------------------------------------------------------

def enter_namespace(case_needs):
    """Re-runs this script inside new network and mount namespaces."""
    if os.environ.get("KAVLIN_FRONTEND_NS") == "1":
        return
    for path, package in case_needs:
        if not os.path.exists(path):
            skip(f"{path} is missing (Debian package {package}; "
                 "scripts/install-deps.sh installs it)")
    if not shutil.which("unshare"):
        skip("unshare(1) is not installed")
    probe = subprocess.run(
        ["unshare", "-n", "-m", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs none /mnt && ip link set lo up"],
        capture_output=True)
    if probe.returncode != 0:
        skip("this process may not make network and mount namespaces or "
             "mount in them; run as root outside a restricted container")
    env = dict(os.environ, KAVLIN_FRONTEND_NS="1")
    os.execvpe("unshare", ["unshare", "-n", "-m", "--propagation", "private",
                           sys.executable, *sys.argv], env)


def set_up_names_and_trust(work):
    sh("ip", "link", "set", "lo", "up")
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n127.0.0.1 agents.test other.test\n")
    sh("mount", "--bind", hosts, "/etc/hosts")
    script = f"""set -e
cd '{work}'
ec='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2'
openssl req -x509 $ec -keyout ca.key -out ca.pem -subj '/CN=Frontend Test CA' \
  -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
openssl req $ec -keyout site.key -out site.csr -subj /CN=agents.test
printf 'subjectAltName=DNS:agents.test,DNS:other.test\\n' > site.ext
openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -days 2 -extfile site.ext -out site.pem
mkdir certs
cp ca.pem certs/ca-certificates.crt
openssl rehash certs
"""
    subprocess.run(["sh", "-c", script], check=True, capture_output=True)
    sh("mount", "--bind", os.path.join(work, "certs"), CERT_DIR)


class Process:
    def __init__(self, args, log, **kw):
        self.log = open(log, "w")
        self.proc = subprocess.Popen(args, stderr=self.log, **kw)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def wait_until(ready, timeout=30):
    """True once ready() holds; False when it still does not after the
    timeout, which only bounds a failure."""
    end = time.monotonic() + timeout
    while not ready():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def wait_for_port(port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class StandIn(Process):
    def __init__(self, binary, work, pace="300ms"):
        super().__init__([binary, "--port", "0", "--pace", pace,
                          "--public-origin", PUBLIC],
                         os.path.join(work, "devserver.log"),
                         stdout=subprocess.PIPE, text=True)
        self.origin = self.proc.stdout.readline().strip()
        self.key = self.proc.stdout.readline().strip()
        if not self.origin.startswith("http://127.0.0.1:"):
            raise SystemExit("the stand-in did not start")
        self.port = int(self.origin.rsplit(":", 1)[1])

    def receipt(self, request_id, agent="research-scout"):
        req = urllib.request.Request(
            f"{self.origin}/api/v1/agents/{agent}/requests/{request_id}",
            headers={"Authorization": "Bearer " + self.key})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(req, timeout=5) as res:
                return json.load(res).get("request", {})
        except Exception:  # noqa: BLE001 - not there yet
            return {}


def proxy_block(upstream_port, extra=""):
    return f"""
    location / {{
      proxy_pass http://127.0.0.1:{upstream_port};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      {extra}
    }}"""


class Nginx(Process):
    """nginx with the given server blocks; each listens with TLS on the
    test names."""

    def __init__(self, work, servers):
        self.work = work
        conf = os.path.join(work, "nginx.conf")
        temp = "".join(f"  {k}_temp_path {work}/{k};\n" for k in
                       ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        blocks = ""
        for listen, body in servers:
            blocks += f"""
  server {{
    listen {listen};
    server_name agents.test other.test;
    ssl_certificate {work}/site.pem;
    ssl_certificate_key {work}/site.key;
{body}
  }}"""
        with open(conf, "w") as f:
            f.write(f"""daemon off;
user root;
worker_processes 1;
worker_shutdown_timeout 1s;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log info;
events {{ worker_connections 256; }}
http {{
  log_format line '$server_port $server_protocol $request_method $uri $status $request_uri $connection';
  access_log {work}/access.log line;
{temp}{blocks}
}}
""")
        self.conf = conf
        super().__init__([NGINX, "-c", conf, "-p", work],
                         os.path.join(work, "nginx.out"))
        for listen, _ in servers:
            wait_for_port(int(listen.split()[0]))

    def access(self):
        with open(os.path.join(self.work, "access.log")) as f:
            return f.read().splitlines()

    def reload(self):
        sh(NGINX, "-c", self.conf, "-p", self.work, "-s", "reload")


class Client:
    def __init__(self, binary, work, name="home"):
        self.binary = binary
        home = os.path.join(work, name)
        os.makedirs(home, mode=0o700, exist_ok=True)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": home,
                    "KAVLIN_AGENT_CONFIG": os.path.join(home, "config.json")}

    def run(self, *args, stdin=None, env=None, timeout=120):
        r = subprocess.run([self.binary, *args], input=stdin, text=True,
                           env=dict(self.env, **(env or {})),
                           capture_output=True, timeout=timeout)
        for secret in SECRETS:
            if secret in r.stdout or secret in r.stderr:
                check(False, "no secret in the output of " + " ".join(args))
        return r.returncode, r.stdout, r.stderr


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def plain_follow(agent_name, message):
    return ("{0} accepted the request.\nReading the mission notes.\n"
            "Working on: {1}\nChecking the result.\n"
            "{0} finished \"{1}\": all checks passed.\n").format(
                agent_name, message)


def follow_events_once(lines, request_id, events_expected=5):
    """The message events of one request, each once and in order, ending
    with the reply, or, when the request ended while the follow could not
    see it, ending with the completed receipt."""
    events = [l for l in lines if "event_id" in l]
    ids = [l["event_id"] for l in events]
    ordered = len(ids) == len(set(ids)) and ids == sorted(
        ids, key=lambda i: int(i.split("_")[-1]))
    mine = all(l.get("request_id") == request_id for l in events)
    if not (ordered and mine and lines):
        return False
    if events and events[-1] is lines[-1]:
        return len(events) == events_expected and events[-1]["type"] == "reply"
    return lines[-1].get("request", {}).get("state") == "completed"


# --- cases ---------------------------------------------------------------

def case_nginx(args, work):
    """The whole job through nginx over HTTP/2, then follows over HTTP/1.1
    with buffering off and with nginx's default buffering."""
    stand_in = StandIn(args.server, work)
    tls = "ssl_protocols TLSv1.2 TLSv1.3;"
    nginx = Nginx(work, [
        ("8443 ssl http2", tls + proxy_block(
            stand_in.port, "proxy_buffering off; proxy_read_timeout 60s;")),
        ("8444 ssl", tls + proxy_block(
            stand_in.port, "proxy_buffering off; proxy_read_timeout 60s;")),
        ("8445 ssl", tls + proxy_block(stand_in.port)),
        ("8451 ssl http2", tls + proxy_block(
            stand_in.port, "proxy_buffering off; proxy_read_timeout 60s;")),
    ])
    try:
        client = Client(args.client, work)
        SECRETS.append(stand_in.key)

        code, out, err = client.run("login", "--url", PUBLIC,
                                    stdin=stand_in.key + "\n")
        check(code == 0, "login with the API key through the frontend",
              f"{code} {out} {err}")
        code, out, err = client.run("agents")
        check(code == 0 and out.startswith(
            "research-scout\tResearch Scout\tactive\n"),
            "agents through the frontend", out + err)

        msg = "Compare the last two releases"
        code, out, err = client.run(
            "run-now", "--agent", "research-scout", "--request-id", "fe-plain",
            "--message", msg, "--follow")
        check(code == 0 and out == "Run Now accepted: fe-plain\n" +
              plain_follow("Research Scout", msg),
              "run-now --follow shows each step once, then the reply",
              f"{code} {out} {err}")

        # One run, one connection: the post, the stream and its end share
        # the connection nginx keeps open.
        code, out, err = client.run(
            "run-now", "--agent", "research-scout", "--request-id", "fe-conn",
            "--message", msg, "--follow",
            env={"KAVLIN_AGENT_URL": "https://agents.test:8451",
                 "KAVLIN_AGENT_API_KEY": stand_in.key})
        conns = {l.split()[-1] for l in nginx.access()
                 if l.startswith("8451 ")}
        print(f"     run-now --follow used {len(conns)} connection(s)",
              flush=True)
        check(code == 0 and len(conns) == 1,
              "run-now --follow makes one connection", (code, err, conns))

        code, out, err = client.run(
            "run-now", "--agent", "research-scout", "--request-id", "fe-jsonl",
            "--message", msg, "--follow", "--jsonl")
        lines = json_lines(out)
        check(code == 0 and follow_events_once(lines, "fe-jsonl"),
              "run-now --follow --jsonl: each event once, in order", out + err)

        code, out, err = client.run(
            "run-now", "--agent", "release-captain", "--request-id",
            "fe-resume", "--message", "Prepare the checklist", "--json")
        cursor = json_lines(out)[0].get("cursor", "") if code == 0 else ""
        check(cursor != "", "run-now without --follow gives a cursor", out)
        code, out, err = client.run(
            "events", "--agent", "release-captain", "--request-id",
            "fe-resume", "--after", cursor, "--follow", "--jsonl")
        check(code == 0 and follow_events_once(json_lines(out), "fe-resume"),
              "events --follow --after resumes from the cursor", out + err)
        code, out, err = client.run(
            "request", "--agent", "release-captain", "--request-id",
            "fe-resume")
        got = json_lines(out)[0] if code == 0 and out else {}
        check(got.get("request", {}).get("state") == "completed",
              "request reads the receipt", out + err)

        # A device login, approved on the page through the frontend.
        device = Client(args.client, work, "device-home")
        code, out, err = device.run("auth", "login", "--no-wait",
                                    env={"KAVLIN_AGENT_URL": PUBLIC})
        pending = json_lines(out)[0] if code == 0 and out else {}
        check(pending.get("verification_uri") == PUBLIC + "/device",
              "the device link names the public origin", out + err)
        # Approved while the program polls: its polls share one connection.
        finishing = subprocess.Popen(
            [args.client, "auth", "finish", "--wait", "60s"],
            env=dict(device.env, KAVLIN_AGENT_URL=PUBLIC),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(6)
        approve(pending.get("user_code", ""))
        out, err = finishing.communicate(timeout=60)
        code = finishing.returncode
        polls = [l.split()[-1] for l in nginx.access()
                 if " /api/v1/auth/device/token " in l]
        check(len(polls) >= 2 and len(set(polls)) == 1,
              "auth finish polls over one connection", polls)
        result = json_lines(out)[0] if code == 0 and out else {}
        check(result.get("credential_source") == "device",
              "auth finish after approval through the page", out + err)
        try:
            with open(device.env["KAVLIN_AGENT_CONFIG"]) as f:
                SECRETS.append(json.load(f)["device_token"])
        except (OSError, KeyError, ValueError):
            check(False, "the device credential is saved")
        # The page was opened by this script's own HTTP/1.1 client.
        protocols = {l.split()[1] for l in nginx.access()
                     if l.startswith("8443 ") and " /api/" in l}
        check(protocols == {"HTTP/2.0"}, "the client spoke HTTP/2 to nginx",
              protocols)

        # HTTP/1.1 with buffering off, and nginx's default buffering, which
        # the stand-in's X-Accel-Buffering turns off for its streams: the
        # first event shows long before the reply.
        for port in (8444, 8445):
            key_client = Client(args.client, work, f"h1-{port}")
            env = {"KAVLIN_AGENT_URL": f"https://agents.test:{port}",
                   "KAVLIN_AGENT_API_KEY": stand_in.key}
            timed = timed_follow(key_client, env, f"fe-h1-{port}", msg)
            check(timed["code"] == 0 and
                  follow_events_once(timed["lines"], f"fe-h1-{port}"),
                  f"HTTP/1.1 follow on :{port}", timed)
            gap = timed["last"] - timed["first"]
            check(gap > 0.6, f"events arrive as they happen on :{port} "
                  f"({gap:.2f}s between first and last)", timed)
        h1 = {l.split()[1] for l in nginx.access()
              if l.startswith(("8444 ", "8445 "))}
        check(h1 == {"HTTP/1.1"}, "HTTP/1.1 on the other ports", h1)
        code, out, err = device.run("auth", "status")
        check(code == 0 and json_lines(out)[0].get("authenticated") is True,
              "auth status through the frontend", out + err)
        code, out, err = device.run("auth", "logout")
        check(code == 0 and json_lines(out)[0].get("server_revoked") is True,
              "auth logout revokes through the frontend", out + err)
        code, out, err = client.run("auth", "logout")
        check(code == 0, "the key's logout", out + err)

    finally:
        nginx.stop()
        stand_in.stop()


def tls_context():
    return ssl.create_default_context(cafile=CERT_DIR + "/ca-certificates.crt")


def approve(user_code):
    """Opens the page and presses Allow as a browser on the public origin
    would."""
    ctx = tls_context()
    opener = urllib.request.build_opener(
        urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=ctx))
    with opener.open(f"{PUBLIC}/device?user_code={user_code}",
                     timeout=10) as res:
        page = res.read().decode()
    token = re.search(r'name="page_token" value="([0-9a-f]+)"', page)
    form = urllib.parse.urlencode({
        "user_code": user_code, "page_token": token.group(1) if token else "",
        "decision": "allow"}).encode()
    req = urllib.request.Request(
        f"{PUBLIC}/device", data=form, method="POST",
        headers={"Origin": PUBLIC, "Sec-Fetch-Site": "same-origin",
                 "Content-Type": "application/x-www-form-urlencoded"})
    try:
        with opener.open(req, timeout=10) as res:
            ok = res.status == 200 and "Device allowed" in res.read().decode()
    except urllib.error.HTTPError as e:
        ok = False
        page = str(e.code)
    check(ok, "Allow pressed on the page through the frontend", page[:200])


def timed_follow(client, env, request_id, msg, binary=None, cut=None):
    """run-now --follow --jsonl with the time each line arrived; `cut` is
    called once, when the first event has arrived."""
    proc = subprocess.Popen(
        [binary or client.binary, "run-now", "--agent", "research-scout",
         "--request-id", request_id, "--message", msg, "--follow", "--jsonl",
         "--timeout", "120"],
        env=dict(client.env, **env), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    lines, times = [], []
    cut_done = False
    for line in proc.stdout:
        lines.append(json.loads(line))
        times.append(time.monotonic())
        if cut and not cut_done and "event_id" in lines[-1]:
            cut_done = True
            threading.Thread(target=cut, args=(proc.pid,), daemon=True).start()
    err = proc.stderr.read()
    code = proc.wait()
    event_times = [t for l, t in zip(lines, times) if "event_id" in l]
    return {"code": code, "lines": lines, "err": err,
            "first": event_times[0] if event_times else 0,
            "last": event_times[-1] if event_times else 0,
            "end": time.monotonic()}


def frontend_for_follows(stand_in, work, extra_servers=()):
    return Nginx(work, [("8443 ssl http2", proxy_block(
        stand_in.port, "proxy_buffering off; proxy_read_timeout 60s;"))] +
        list(extra_servers))


def case_squid(args, work):
    """squid with Basic authentication between the program and the
    frontend."""
    stand_in = StandIn(args.server, work)
    nginx = frontend_for_follows(stand_in, work)
    password = "p@ss:w/rd#?%"
    encoded = urllib.parse.quote(password, safe="")
    hashed = sh("openssl", "passwd", "-apr1", password).stdout.strip()
    with open(os.path.join(work, "passwd"), "w") as f:
        f.write(f"kav:{hashed}\n")
    os.chmod(os.path.join(work, "passwd"), 0o644)
    logs = os.path.join(work, "squid-logs")
    os.makedirs(logs)
    os.chmod(logs, 0o777)
    conf = os.path.join(work, "squid.conf")
    with open(conf, "w") as f:
        f.write(f"""http_port 127.0.0.1:3128
auth_param basic program {SQUID_AUTH} {work}/passwd
auth_param basic realm kavlin-test
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all
cache deny all
access_log stdio:{logs}/access.log
cache_log {logs}/cache.log
pid_filename none
coredump_dir {logs}
shutdown_lifetime 0 seconds
""")
    squid = Process([SQUID, "-N", "-f", conf], os.path.join(work, "squid.log"))
    try:
        if not check(wait_for_port(3128, 30), "squid listens"):
            return
        SECRETS.extend([stand_in.key, password, encoded])
        client = Client(args.client, work)
        base = {"KAVLIN_AGENT_URL": PUBLIC,
                "KAVLIN_AGENT_API_KEY": stand_in.key}

        def access():
            path = os.path.join(logs, "access.log")
            return open(path).read() if os.path.exists(path) else ""

        code, out, err = client.run("agents", env=dict(
            base, HTTPS_PROXY=f"http://kav:{encoded}@127.0.0.1:3128"))
        check(code == 0 and out.startswith("research-scout\t"),
              "agents through squid with a percent-encoded password",
              f"{code} {out} {err}")
        # squid writes the line when the tunnel has closed.
        wait_until(lambda: re.search(r"CONNECT agents\.test:8443 kav ",
                                     access()))
        check(re.search(r"CONNECT agents\.test:8443 kav ", access()),
              "squid saw the tunnel under the user's name", access())
        before = access()

        code, out, err = client.run("agents", env=dict(
            base, https_proxy="http://kav:wrong%40pass@127.0.0.1:3128"))
        check(code == 2 and out == "" and err == UNREACHABLE,
              "a wrong proxy password: exit 2 and the transport line",
              f"{code} {out} {err}")
        wait_until(lambda: "TCP_DENIED/407" in access()[len(before):])
        check("TCP_DENIED/407" in access()[len(before):],
              "squid refused the wrong password", access())
        before = access()

        code, out, err = client.run("agents", env=dict(
            base, HTTPS_PROXY=f"http://kav:{encoded}@127.0.0.1:3128",
            NO_PROXY="example.org,agents.test"))
        # A tunnel that squid has logged since shows that anything the run
        # before it sent through squid would be in the log by now.
        marker, _, _ = client.run("agents", env=dict(
            base, HTTPS_PROXY=f"http://kav:{encoded}@127.0.0.1:3128"))
        wait_until(lambda: "CONNECT" in access()[len(before):])
        since = access()[len(before):].splitlines()
        check(code == 0 and marker == 0 and len(since) == 1 and
              "CONNECT agents.test:8443 kav " in since[0],
              "NO_PROXY names the host: squid is not used",
              f"{code} {err} {since}")
    finally:
        squid.stop()
        nginx.stop()
        stand_in.stop()


def case_answers(args, work):
    """Answers of the frontend itself: 502, 504, a redirect to another host
    and an HTML page."""
    stand_in = StandIn(args.server, work)
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))
    dead_port = dead.getsockname()[1]
    dead.close()  # nothing listens there
    mute = socket.socket()
    mute.bind(("127.0.0.1", 0))
    mute.listen(16)  # takes connections, never answers
    mute_port = mute.getsockname()[1]
    nginx = Nginx(work, [
        ("8446 ssl", proxy_block(dead_port)),
        ("8447 ssl", proxy_block(mute_port, "proxy_read_timeout 1s;")),
        ("8448 ssl", "location / { return 301 "
                     "https://other.test:8449$request_uri; }"),
        ("8449 ssl", "location / { return 200 '{}'; }"),
        ("8450 ssl", "location / { default_type text/html; return 200 "
                     "'<!doctype html><html><body>Welcome</body></html>'; }"),
    ])
    try:
        SECRETS.append(stand_in.key)
        client = Client(args.client, work)
        cases = [(8446, "http_502: Bad Gateway\n"),
                 (8447, "http_504: Gateway Timeout\n"),
                 (8448, "http_301: Moved Permanently\n"),
                 (8450, "invalid web response\n")]
        for port, line in cases:
            env = {"KAVLIN_AGENT_URL": f"https://agents.test:{port}",
                   "KAVLIN_AGENT_API_KEY": stand_in.key}
            code, out, err = client.run("agents", env=env)
            check(code == 2 and out == "" and err == line,
                  f"agents behind :{port}: exit 2, {line.strip()}",
                  f"{code} {out} {err}")
        env = {"KAVLIN_AGENT_URL": "https://agents.test:8448",
               "KAVLIN_AGENT_API_KEY": stand_in.key}
        code, out, err = client.run("run-now", "--agent", "research-scout",
                                    "--message", "hi", env=env)
        check(code == 2 and err.endswith("http_301: Moved Permanently\n"),
              "run-now behind a redirect: exit 2", f"{code} {out} {err}")
        check(not [l for l in nginx.access() if l.startswith("8449 ")],
              "nothing was sent to the redirect's target", nginx.access())
    finally:
        mute.close()
        nginx.stop()
        stand_in.stop()


def client_port(pid):
    out = sh("ss", "-tnpH", "state", "established", "dport", "=", ":8443").stdout
    for line in out.splitlines():
        if f"pid={pid}," in line:
            return line.split()[2].rsplit(":", 1)[1]
    return None


def case_cuts(args, work):
    """Streams cut in the middle of a follow: a reset, the link down for
    10 s, the server's side of the connections silently gone, an nginx
    reload. Every event shows once, and the follow ends soon after the
    request, on the copy whose silence limit is a few seconds."""
    stand_in = StandIn(args.server, work, pace="2500ms")
    nginx = frontend_for_follows(stand_in, work)
    rules = []

    def iptables(*rule):
        sh(IPTABLES, "-I", "INPUT", *rule)
        rules.append(rule)

    def drop_rules():
        while rules:
            sh(IPTABLES, "-D", "INPUT", *rules.pop())

    def reset(pid):
        # The client's next packet, the acknowledgement of the next event,
        # is answered with a reset.
        iptables("-p", "tcp", "--dport", "8443", "-j", "REJECT",
                 "--reject-with", "tcp-reset")
        time.sleep(3.5)
        drop_rules()

    def link_down(pid):
        sh("ip", "link", "set", "lo", "down")
        time.sleep(10)
        sh("ip", "link", "set", "lo", "up")

    def silent_loss(pid):
        port = client_port(pid)
        check(port is not None, "the follow's connection was found")
        if port:
            iptables("-p", "tcp", "--sport", port, "-j", "DROP")
            iptables("-p", "tcp", "--dport", port, "-j", "DROP")

    def reload(pid):
        nginx.reload()

    limit = args.silence_limit
    try:
        SECRETS.append(stand_in.key)
        client = Client(args.client, work)
        env = {"KAVLIN_AGENT_URL": PUBLIC, "KAVLIN_AGENT_API_KEY": stand_in.key}
        for name, cut in (("reset", reset), ("link-down", link_down),
                          ("silent-loss", silent_loss), ("reload", reload)):
            rid = "fe-cut-" + name
            completed = []

            def watch():
                while not completed:
                    if stand_in.receipt(rid).get("state") == "completed":
                        completed.append(time.monotonic())
                        return
                    time.sleep(0.1)

            watcher = threading.Thread(target=watch, daemon=True)
            watcher.start()
            r = timed_follow(client, env, rid, "Survive the " + name,
                             binary=args.short_silence, cut=cut)
            watcher.join(timeout=30)
            drop_rules()
            check(r["code"] == 0 and follow_events_once(r["lines"], rid),
                  f"{name}: every event once, in order, then the reply", r)
            # A stream from a later cursor than the first one: the follow
            # reconnected (nginx logs a request when it ends, and the cut
            # one may not have ended yet).
            time.sleep(0.5)
            first = r["lines"][1].get("cursor", "") if len(r["lines"]) > 1 else ""
            streams = [l for l in nginx.access()
                       if "/events?" in l and f"request_id={rid}" in l]
            by_receipt = r["lines"] and "request" in r["lines"][-1]
            check(by_receipt or
                  (first and any(f"after={first}&" not in l for l in streams)),
                  f"{name}: the follow noticed the cut (the stream opened "
                  "again from a later cursor, or the receipt read)",
                  (first, streams))
            # Negative when the follow saw the end before the watcher did.
            after = r["end"] - completed[0] if completed else limit + 99
            print(f"     {name}: the follow ended {after:.1f}s after the "
                  "request completed", flush=True)
            check(after <= limit + 15,
                  f"{name}: ended within the silence limit and 15 s of the "
                  "request's completion", after)
    finally:
        drop_rules()
        nginx.stop()
        stand_in.stop()


def case_badlink(args, work):
    """A slow, lossy, reordering link (about 150 ms of round trip with
    jitter, 2 % of packets lost in each direction, packets overtaking one
    another) between the program and the frontend: a follow of 5,000 events
    shows each once and in order."""
    stand_in = StandIn(args.server, work, pace="0ms")
    nginx = frontend_for_follows(stand_in, work)
    link = None
    rules = []
    try:
        SECRETS.append(stand_in.key)
        # 1,000 requests of five events each, on the loopback, before the
        # link turns bad.
        start = post_json(stand_in, "/api/v1/agents/research-scout/run-now",
                          {"message": "first", "request_id": "bl-0"})
        after = start.get("cursor", "")
        for i in range(1, 1000):
            post_json(stand_in, "/api/v1/agents/research-scout/run-now",
                      {"message": f"step {i}", "request_id": f"bl-{i}"})
        deadline = time.monotonic() + 60
        while (stand_in.receipt("bl-999").get("state") !=
               "completed" and time.monotonic() < deadline):
            time.sleep(0.2)

        link = subprocess.Popen([args.lossy_link, "0", "75", "25", "20"],
                                stdout=subprocess.PIPE, text=True)
        check(link.stdout.readline().strip() == "ready", "the bad link runs")
        for rule in (["--dport", "8443"], ["--sport", "8443"]):
            full = ["OUTPUT", "-o", "lo", "-p", "tcp", *rule, "-j", "NFQUEUE",
                    "--queue-num", "0"]
            sh(IPTABLES, "-A", *full)
            rules.append(full)

        client = Client(args.client, work)
        env = dict(client.env, KAVLIN_AGENT_URL=PUBLIC,
                   KAVLIN_AGENT_API_KEY=stand_in.key)
        began = time.monotonic()
        proc = subprocess.Popen(
            [args.client, "events", "--agent", "research-scout", "--after",
             after, "--follow", "--jsonl", "--timeout", "120"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ids, first = [], None
        for line in proc.stdout:
            event = json.loads(line)
            if "event_id" in event:
                first = first or time.monotonic()
                ids.append(event["event_id"])
                if len(ids) >= 5000:
                    break
        took = time.monotonic() - began
        proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=30)
        ids += [json.loads(l)["event_id"] for l in rest.splitlines()
                if "event_id" in l]
        check(len(ids) == 5000 and len(set(ids)) == 5000 and
              ids == sorted(ids, key=lambda i: int(i.split("_")[-1])),
              f"5,000 events, each once and in order, over the bad link "
              f"({took:.1f}s)", (len(ids), len(set(ids)), err))
        check(proc.returncode == 3, "the follow ended by the interrupt",
              proc.returncode)
        if first:
            print(f"     first event {first - began:.2f}s after the start",
                  flush=True)
    finally:
        for full in rules:
            subprocess.run([IPTABLES, "-D", *full])
        if link:
            link.terminate()
            link.wait()
        nginx.stop()
        stand_in.stop()


def post_json(stand_in, path, body):
    req = urllib.request.Request(
        stand_in.origin + path, data=json.dumps(body).encode(), method="POST",
        headers={"Authorization": "Bearer " + stand_in.key,
                 "Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=10) as res:
        return json.load(res)


def case_bench(args, work):
    """Not a test: the CPU one `agents` costs over TLS through nginx and
    over loopback HTTP straight to the stand-in, and the first-event delay
    of run-now --follow over the bad link (when the link program is
    given)."""
    import resource
    stand_in = StandIn(args.server, work, pace="300ms")
    nginx = frontend_for_follows(stand_in, work)
    try:
        client = Client(args.client, work)
        for name, origin in (("loopback HTTP", stand_in.origin),
                             ("TLS via nginx", PUBLIC)):
            env = {"KAVLIN_AGENT_URL": origin,
                   "KAVLIN_AGENT_API_KEY": stand_in.key}
            for _ in range(5):
                client.run("agents", env=env)
            runs = 50
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            for _ in range(runs):
                code, _, err = client.run("agents", env=env)
                check(code == 0, "agents over " + name, err)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = ((after.ru_utime - before.ru_utime) +
                   (after.ru_stime - before.ru_stime)) / runs
            print(f"bench: agents over {name}: {cpu * 1000:.1f} ms CPU",
                  flush=True)
        if args.lossy_link:
            link = subprocess.Popen([args.lossy_link, "0", "75", "25", "0"],
                                    stdout=subprocess.PIPE, text=True)
            link.stdout.readline()
            rules = [["OUTPUT", "-o", "lo", "-p", "tcp", flag, "8443", "-j",
                      "NFQUEUE", "--queue-num", "0"]
                     for flag in ("--dport", "--sport")]
            for r in rules:
                sh(IPTABLES, "-A", *r)
            env = {"KAVLIN_AGENT_URL": PUBLIC,
                   "KAVLIN_AGENT_API_KEY": stand_in.key}
            for i in range(3):
                began = time.monotonic()
                r = timed_follow(client, env, f"bench-{i}", "Measure")
                print(f"bench: first event over a 150 ms link after "
                      f"{r['first'] - began:.2f}s (reply after "
                      f"{r['last'] - began:.2f}s)", flush=True)
            for r in rules:
                sh(IPTABLES, "-D", *r)
            link.terminate()
            link.wait()
    finally:
        nginx.stop()
        stand_in.stop()


args_global = None


def main():
    global args_global
    p = argparse.ArgumentParser()
    p.add_argument("--client", required=True)
    p.add_argument("--short-silence", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--silence-limit", type=float, default=3)
    p.add_argument("--lossy-link", default="")
    p.add_argument("--case", required=True,
                   choices=["nginx", "squid", "answers", "cuts", "badlink", "bench"])
    args = p.parse_args()
    args_global = args
    needs = [(NGINX, "nginx-core"), ("/usr/bin/openssl", "openssl"),
             ("/usr/sbin/ip", "iproute2")]
    if args.case == "squid":
        needs += [(SQUID, "squid"), (SQUID_AUTH, "squid")]
    if args.case == "badlink":
        if not args.lossy_link:
            skip("the bad link's program was not built (Debian package "
                 "libnetfilter-queue-dev; scripts/install-deps.sh installs it)")
        needs += [(IPTABLES, "iptables"), (args.lossy_link, "a build")]
    if args.case == "bench":
        needs += [(IPTABLES, "iptables")]
    if args.case == "cuts":
        needs += [(IPTABLES, "iptables"), ("/usr/bin/ss", "iproute2")]
    enter_namespace(needs)
    work = tempfile.mkdtemp(prefix="kavlin-frontend-")
    os.chmod(work, 0o755)
    try:
        set_up_names_and_trust(work)
        globals()["case_" + args.case](args, work)
    finally:
        if failures:
            for name in ("nginx-error.log", "devserver.log", "squid.log"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    print(f"--- {name}\n" + open(path).read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
