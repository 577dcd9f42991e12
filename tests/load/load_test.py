#!/usr/bin/env python3
"""Bounded load on a real server.

Many kept-alive connections ask /auth with a signed-in cookie, the way a reverse proxy does for
every request it lets through, while a few clients sign users up through the API with the
software authenticator, have the administrator approve them, sign them in and out. When the
time is up every answer has been checked, and every user whose registration answered success
must be in the database with its credential.

Standalone (starts its own server in a temporary directory):

    tests/load/load_test.py [--binary PATH] [--duration 60] [--connections 500] [--registrants 20]

The black-box suite runs a shortened pass of the same code through run_load().
"""

import argparse
import asyncio
import json
import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from array import array
from collections import Counter
from contextlib import closing
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tests" / "blackbox"))
sys.path.insert(0, str(REPO / "tests" / "support"))

from authenticator import SUCCESS, Browser, unique_email  # noqa: E402
from launcher import Corvane, NotHealthy  # noqa: E402

ADMIN = "load-admin@example.test"
REQUEST_TIMEOUT = 30.0  # per request; a server that stalls this long counts a time-out

# 5xx answers the API gives for a failing step; anything else with a 5xx status is a fault.
NAMED_5XX = {
    "register/begin": {"Failed to begin registration", "Failed to save session"},
    "register/finish": {"Failed to finish registration", "Failed to create user",
                        "Failed to save credential", "Failed to save auth session"},
    "approve": {"Failed to approve user"},
    "login/begin": {"Failed to begin login", "Failed to save session"},
    "login/finish": {"Failed to save auth session"},
    "status": {"Failed to get session"},
    "list": {"Failed to list users"},
}


# ---------------------------------------------------------------- /auth hammer (child process)

def _content_length(head: bytes) -> int:
    for line in head.split(b"\r\n"):
        if line[:15].lower() == b"content-length:":
            return int(line[15:].strip())
    return 0


async def _hammer_connection(port, request, expect, deadline, stats, latencies):
    reader = writer = None
    first = False
    while time.monotonic() < deadline:
        if writer is None:
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", port), REQUEST_TIMEOUT)
                stats["connects"] += 1
                first = True
            except asyncio.TimeoutError:
                stats["timeouts"] += 1
                continue
            except OSError as e:
                stats["errors"][type(e).__name__] += 1
                await asyncio.sleep(0.1)
                continue
        started = time.perf_counter()
        try:
            writer.write(request)
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), REQUEST_TIMEOUT)
            length = _content_length(head)
            if length:
                await asyncio.wait_for(reader.readexactly(length), REQUEST_TIMEOUT)
        except asyncio.TimeoutError:
            stats["timeouts"] += 1
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError) as e:
            stats["errors"][type(e).__name__] += 1
        else:
            took = time.perf_counter() - started
            if first:  # includes the server's accept of a connection made a moment ago
                stats["first_request_max_ms"] = max(stats["first_request_max_ms"], round(took * 1000, 1))
                first = False
            else:
                latencies.append(took)
            status = int(head[9:12])
            stats["statuses"][status] += 1
            if status == 200 and expect not in head:
                stats["wrong_identity"] += 1
            if b"\r\nconnection: close" not in head.lower():
                continue
        writer.close()
        writer = None
    if writer is not None:
        writer.close()


def hammer(port, cookie, connections, duration, expect_user):
    """Runs in a child process; prints one JSON object with what it saw."""
    request = (f"GET /auth HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Cookie: auth-session={cookie}\r\nUser-Agent: load-test\r\n\r\n").encode()
    expect = f"\r\nX-Auth-User: {expect_user}\r\n".encode()
    stats = {"connects": 0, "timeouts": 0, "wrong_identity": 0, "first_request_max_ms": 0.0,
             "statuses": Counter(), "errors": Counter()}
    latencies = array("d")
    deadline = time.monotonic() + duration

    async def main():
        await asyncio.gather(*(_hammer_connection(port, request, expect, deadline, stats, latencies)
                               for _ in range(connections)))

    asyncio.run(main())
    ordered = sorted(latencies)

    def pct(p):
        return round(ordered[min(len(ordered) - 1, int(p * len(ordered)))] * 1000, 2) if ordered else None

    stats["latency_ms"] = {"p50": pct(0.50), "p99": pct(0.99), "max": pct(1.0)}
    stats["statuses"] = {str(k): v for k, v in stats["statuses"].items()}
    stats["errors"] = dict(stats["errors"])
    print(json.dumps(stats))


# ---------------------------------------------------------------- API clients (threads)

class Flows:
    """What the API clients saw, shared by their threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answers = Counter()      # (step, status)
        self.unexpected = []          # (step, status, body) of every answer that was not the success
        self.unnamed_5xx = []         # the subset with a 5xx the API does not give for that step
        self.timeouts = Counter()     # step -> count
        self.errors = Counter()       # (step, exception name)
        self.registered = {}          # e-mail -> credential id, for each registration answered success
        self.authenticators = {}      # e-mail -> the authenticator holding that credential
        self.approved = set()
        self.logins = 0
        self.flows = 0

    def record(self, step, response, ok):
        with self.lock:
            self.answers[(step, response.status_code)] += 1
            if ok:
                return True
            body = response.content[:300]
            self.unexpected.append((step, response.status_code, body.decode(errors="replace")))
            if response.status_code >= 500:
                try:
                    message = json.loads(response.content).get("error")
                except (ValueError, AttributeError):
                    message = None
                if message not in NAMED_5XX.get(step, set()):
                    self.unnamed_5xx.append((step, response.status_code, body.decode(errors="replace")))
            return False


def _call(flows, step, send, check):
    import requests
    try:
        response = send()
    except requests.Timeout:
        with flows.lock:
            flows.timeouts[step] += 1
        return None
    except requests.RequestException as e:
        with flows.lock:
            flows.errors[(step, type(e).__name__)] += 1
        return None
    return response if flows.record(step, response, check(response)) else None


def one_flow(url, admin_cookie, flows, list_users=False):
    """Sign-up, approval, sign-in, status and sign-out of one new user. Stops at the first
    answer that is not the success answer."""
    browser = Browser(url, timeout=REQUEST_TIMEOUT)
    admin = Browser(url, timeout=REQUEST_TIMEOUT)
    admin.set_cookie("auth-session", admin_cookie)
    email = unique_email("load")
    with flows.lock:
        flows.flows += 1

    begin = _call(flows, "register/begin", lambda: browser.begin_registration(email, "Load Tester"),
                  lambda r: r.status_code == 200)
    if begin is None:
        return
    attestation = browser.authenticator.create(begin.json())
    finish = _call(flows, "register/finish", lambda: browser.finish_registration(attestation),
                   lambda r: (r.status_code, r.content) == (200, SUCCESS))
    if finish is None:
        return
    with flows.lock:
        flows.registered[email] = browser.authenticator.last_created.id
        flows.authenticators[email] = browser.authenticator

    gate = _call(flows, "auth", browser.auth,
                 lambda r: r.status_code == 200 and r.headers.get("X-Auth-User") == email)
    if gate is None:
        return
    user_id = gate.headers["X-Auth-User-Id"]
    if _call(flows, "approve", lambda: admin.approve(user_id), lambda r: r.status_code == 200) is None:
        return
    with flows.lock:
        flows.approved.add(email)

    again = Browser(url, browser.authenticator, timeout=REQUEST_TIMEOUT)
    begin = _call(flows, "login/begin", lambda: again.begin_login(email), lambda r: r.status_code == 200)
    if begin is None:
        return
    assertion = again.authenticator.get(begin.json())
    finish = _call(flows, "login/finish", lambda: again.finish_login(assertion),
                   lambda r: r.status_code == 200 and r.json().get("user", {}).get("email") == email)
    if finish is None:
        return
    with flows.lock:
        flows.logins += 1
    status = _call(flows, "status", again.status,
                   lambda r: r.status_code == 200 and r.json()["user"]["approved"] is True)
    if status is None:
        return
    if list_users:
        _call(flows, "list", admin.users,
              lambda r: r.status_code == 200 and any(u["email"] == email for u in r.json()))
    _call(flows, "logout", again.logout, lambda r: (r.status_code, r.content) == (200, SUCCESS))


def registrant(url, admin_cookie, deadline, flows, stop):
    n = 0
    while time.monotonic() < deadline and not stop.is_set():
        one_flow(url, admin_cookie, flows, list_users=(n % 25 == 24))
        n += 1


# ---------------------------------------------------------------- the run

def rss_sampler(pid, samples, stop, every=0.5):
    started = time.monotonic()
    while not stop.wait(every):
        try:
            for line in Path(f"/proc/{pid}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    samples.append((round(time.monotonic() - started, 1), int(line.split()[1])))
        except OSError:
            return


def proc_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return None


def database_descriptors(pid, db_path):
    """Descriptors the server holds on the database file: one per pooled connection."""
    target = str(Path(db_path).resolve())
    count = 0
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            count += os.readlink(fd) == target
        except OSError:
            pass
    return count


def signed_in_admin(url):
    """Registers the administrator address (approved and signed in at once); its cookie."""
    admin = Browser(url, timeout=REQUEST_TIMEOUT)
    begin, finish = admin.register(ADMIN, "Load Admin")
    if (finish.status_code, finish.content) != (200, SUCCESS):
        raise RuntimeError(f"administrator registration failed: {finish.status_code} {finish.content!r}")
    return admin.cookie("auth-session")


def check_store(db_path, flows):
    """Reads the database file as an operator's tool would, after the load."""
    with closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=30)) as conn:
        integrity = conn.execute("PRAGMA integrity_check").fetchall()
        rows = conn.execute("SELECT u.email, u.approved, c.id FROM users u "
                            "LEFT JOIN credentials c ON c.user_id = u.id").fetchall()
        users = conn.execute("SELECT COUNT(*) FROM users").fetchone()[0]
        credentials = conn.execute("SELECT COUNT(*) FROM credentials").fetchone()[0]
    stored = {}
    for email, approved, cred in rows:
        stored.setdefault(email, (approved, set()))[1].add(bytes(cred) if cred is not None else None)
    missing = sorted(e for e in flows.registered if e not in stored)
    without_credential = sorted(e for e, (_, creds) in stored.items() if creds == {None})
    wrong_credential = sorted(e for e, cred in flows.registered.items()
                              if e in stored and cred not in stored[e][1])
    not_approved = sorted(e for e in flows.approved if e in stored and stored[e][0] != 1)
    return {"integrity": [r[0] for r in integrity], "users": users, "credentials": credentials,
            "missing": missing, "without_credential": without_credential,
            "wrong_credential": wrong_credential, "not_approved": not_approved}


def run_load(url, port, pid, db_path, duration=60.0, connections=500, registrants=20, hammers=None):
    """Loads the server at url for `duration` seconds and returns the figures and findings.
    The server must run with require_approval off, ADMIN_EMAIL set to ADMIN and an empty store."""
    admin_cookie = signed_in_admin(url)
    hammers = hammers or max(1, min(8, connections // 100))
    per = [connections // hammers + (1 if i < connections % hammers else 0) for i in range(hammers)]
    children = [subprocess.Popen([sys.executable, str(Path(__file__).resolve()), "hammer", str(port),
                                  admin_cookie, str(n), str(duration), ADMIN],
                                 stdout=subprocess.PIPE, text=True) for n in per if n]
    flows = Flows()
    stop = threading.Event()
    samples = []
    sampler = threading.Thread(target=rss_sampler, args=(pid, samples, stop), daemon=True)
    sampler.start()
    rss_start = proc_kib(pid, "VmRSS")
    started = time.monotonic()
    deadline = started + duration
    threads = [threading.Thread(target=registrant, args=(url, admin_cookie, deadline, flows, stop))
               for _ in range(registrants)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(duration + 4 * REQUEST_TIMEOUT)
    auth = {"connects": 0, "timeouts": 0, "wrong_identity": 0, "statuses": Counter(), "errors": Counter(),
            "latency_ms": [], "first_request_max_ms": 0.0}
    for child in children:
        out, _ = child.communicate(timeout=duration + 4 * REQUEST_TIMEOUT)
        part = json.loads(out)
        for key in ("connects", "timeouts", "wrong_identity"):
            auth[key] += part[key]
        auth["statuses"].update(part["statuses"])
        auth["errors"].update(part["errors"])
        auth["latency_ms"].append(part["latency_ms"])
        auth["first_request_max_ms"] = max(auth["first_request_max_ms"], part["first_request_max_ms"])
    elapsed = time.monotonic() - started
    stop.set()
    sampler.join()

    alive = Path(f"/proc/{pid}").exists()
    db_connections = database_descriptors(pid, db_path) if alive else None
    peak = proc_kib(pid, "VmHWM") if alive else None
    rss_end = proc_kib(pid, "VmRSS") if alive else None
    served = sum(auth["statuses"].values())
    api_requests = sum(flows.answers.values())
    return {
        "seconds": round(elapsed, 1),
        "connections": connections,
        "registrants": registrants,
        "server_alive": alive,
        "auth": {
            "requests": served,
            "per_second": round(served / elapsed),
            "statuses": dict(auth["statuses"]),
            "not_200": served - auth["statuses"].get("200", 0),
            "wrong_identity": auth["wrong_identity"],
            "timeouts": auth["timeouts"],
            "errors": dict(auth["errors"]),
            "reconnects": auth["connects"] - connections,
            "latency_ms_per_process": auth["latency_ms"],
            "first_request_max_ms": auth["first_request_max_ms"],
        },
        "api": {
            "requests": api_requests,
            "flows": flows.flows,
            "registered": len(flows.registered),
            "approved": len(flows.approved),
            "logins": flows.logins,
            "answers": {f"{s} {c}": n for (s, c), n in sorted(flows.answers.items())},
            "unexpected": flows.unexpected[:50],
            "unexpected_count": len(flows.unexpected),
            "unnamed_5xx": flows.unnamed_5xx[:50],
            "timeouts": dict(flows.timeouts),
            "errors": {f"{s} {e}": n for (s, e), n in flows.errors.items()},
        },
        "database_connections": db_connections,
        "memory_kib": {"rss_start": rss_start, "rss_end": rss_end, "peak_rss": peak,
                       "rss_samples": samples[:: max(1, len(samples) // 12)]},
        "store": check_store(db_path, flows),
    }


def problems(report):
    """Everything in a report that counts as a failure of the server."""
    found = []
    if not report["server_alive"]:
        found.append("the server is gone")
    a, p, s = report["auth"], report["api"], report["store"]
    if a["not_200"] or a["wrong_identity"]:
        found.append(f"/auth answered otherwise than 200 with the signed-in user: {a['statuses']}, "
                     f"{a['wrong_identity']} with a wrong identity")
    if a["timeouts"] or a["errors"]:
        found.append(f"/auth time-outs {a['timeouts']}, connection errors {a['errors']}")
    if p["unnamed_5xx"]:
        found.append(f"5xx answers the API does not give: {p['unnamed_5xx']}")
    if p["unexpected_count"]:
        found.append(f"{p['unexpected_count']} API answers were not the success answer: {p['unexpected'][:5]}")
    if p["timeouts"] or p["errors"]:
        found.append(f"API time-outs {p['timeouts']}, connection errors {p['errors']}")
    if s["integrity"] != ["ok"]:
        found.append(f"integrity_check: {s['integrity']}")
    for key in ("missing", "without_credential", "wrong_credential", "not_approved"):
        if s[key]:
            found.append(f"store: {len(s[key])} users {key.replace('_', ' ')}: {s[key][:5]}")
    return found


# ---------------------------------------------------------------- standalone

def stderr_findings(path):
    """Sanitizer reports and lines that are neither structured nor plain log lines."""
    import re
    plain = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
    found = []
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b'{"level":') or plain.match(line) or line.strip() == b"":
                continue
            found.append(line.decode(errors="replace").rstrip())
            if len(found) >= 40:
                break
    return found


def default_binary():
    if os.environ.get("CORVANE_BIN"):
        return Path(os.environ["CORVANE_BIN"])
    return REPO / "build" / "test" / "src" / "corvane"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", type=Path, default=default_binary())
    parser.add_argument("--duration", type=float, default=60.0)
    parser.add_argument("--connections", type=int, default=500)
    parser.add_argument("--registrants", type=int, default=20)
    parser.add_argument("--hammers", type=int, default=None, help="processes sharing the connections")
    parser.add_argument("--keep", action="store_true", help="keep the working directory")
    parser.add_argument("--json", action="store_true", help="print the whole report as JSON")
    args = parser.parse_args(argv)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    if not args.binary.is_file():
        sys.exit(f"no server binary at {args.binary}; build one or pass --binary")
    workdir = Path(tempfile.mkdtemp(prefix="corvane-load-"))
    server = Corvane(workdir, binary=args.binary.resolve())
    stderr_path = server.stderr_path
    try:
        try:
            server.start(config="auth:\n  require_approval: false\n", env={"ADMIN_EMAIL": ADMIN})
        except NotHealthy as failure:
            sys.exit(str(failure)[-2000:])
        report = run_load(server.url, server.port, server.proc.pid, workdir / "corvane.db",
                          args.duration, args.connections, args.registrants, args.hammers)
    finally:
        server.stop()
    report["binary"] = args.binary.name
    report["stderr_findings"] = stderr_findings(stderr_path)
    report["stderr_bytes"] = stderr_path.stat().st_size
    found = problems(report) + [f"stderr: {line}" for line in report["stderr_findings"][:10]]

    if args.json:
        print(json.dumps(report, indent=2, default=str))
    else:
        a, p, m, s = report["auth"], report["api"], report["memory_kib"], report["store"]
        print(f"{report['seconds']} s, {args.connections} keep-alive connections on /auth, "
              f"{args.registrants} API clients")
        print(f"/auth: {a['requests']} answers ({a['per_second']}/s), statuses {a['statuses']}, "
              f"time-outs {a['timeouts']}, reconnects {a['reconnects']}, latency {a['latency_ms_per_process']}")
        print(f"API: {p['requests']} answers, {p['registered']} registered, {p['approved']} approved, "
              f"{p['logins']} signed in; time-outs {p['timeouts']}")
        print(f"store: integrity {s['integrity']}, {s['users']} users, {s['credentials']} credentials")
        print(f"memory: VmRSS {m['rss_start']} -> {m['rss_end']} KiB, peak (VmHWM) {m['peak_rss']} KiB; "
              f"{report['database_connections']} database connections open")
        print("findings: " + ("none" if not found else "\n  " + "\n  ".join(found)))
    if args.keep:
        print(f"working directory kept: {workdir}")
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "hammer":
        port, cookie, connections, duration, expect_user = sys.argv[2:7]
        hammer(int(port), cookie, int(connections), float(duration), expect_user)
    else:
        sys.exit(main())
