"""Three replicas on one PostgreSQL database behind nginx behave as one service: people sign
up and sign in through the proxy while a replica is killed and restarted and PostgreSQL itself
restarts; afterwards every acknowledged sign-up is in the database with its passkey, nothing is
half-written, every replica serves again, and a revocation through one replica reaches the
others within a second."""

import json
import threading
import time
from collections import Counter

import pytest
import requests

from authenticator import Browser, assert_success, unique_email
from postgres import postgres_server  # noqa: F401 (a fixture)
from replicas import Nginx, Replica
from conftest import ADMIN, SECRET

CLIENTS = 20
LOAD_SECONDS = 60
KILL_AT, KILLED_FOR = 12, 5  # seconds into the load; long enough for nginx to probe it again
POSTGRES_RESTART_AT, POSTGRES_DOWN_FOR = 35, 2
# The outage counts until a second after the server accepts sessions again: a replica learns
# that a session the restart ended is gone only when it next lends it.
SETTLE = 1.0


@pytest.fixture(scope="module")
def replicas(postgres_server, tmp_path_factory):
    base = tmp_path_factory.mktemp("replicas")
    env = {"DATABASE_URL": postgres_server.create_database("replicas"), "SESSION_SECRET": SECRET,
           "ADMIN_EMAIL": ADMIN}
    config = "auth:\n  require_approval: false\n"
    group = []
    for n in range(3):
        (base / f"replica{n}").mkdir()
        group.append(Replica(base / f"replica{n}", env, config))
    try:
        # Started together: the schema is created under a lock, whoever comes first.
        starters = [threading.Thread(target=r.launch) for r in group]
        for t in starters:
            t.start()
        for t in starters:
            t.join()
        for replica in group:
            replica.wait_healthy()
        proxy = Nginx(base / "nginx", group)
        yield group, proxy, postgres_server
        proxy.stop()
    finally:
        for replica in group:
            replica.stop()
        for replica in group:
            replica.check_logs()


@pytest.fixture(scope="module")
def admin(replicas):
    group, _, _ = replicas
    browser = Browser(group[0].url)
    assert_success(browser.register(ADMIN, "The Admin")[1])
    return browser


def auth(replica, cookie):
    return requests.get(replica.url + "/auth", cookies={"auth-session": cookie}, timeout=5).status_code


def rows(server, sql):
    return [line.split("|") for line in server.psql("replicas", sql).splitlines() if line]


# ---------------------------------------------------------------- the load

class Record:
    __slots__ = ("start", "end", "method", "path", "status", "body", "failure")

    def __init__(self, start, end, method, path, status=None, body=b"", failure=None):
        self.start, self.end, self.method, self.path = start, end, method, path
        self.status, self.body, self.failure = status, body, failure

    def overlaps(self, start, end):
        return self.start <= end and self.end >= start

    def __repr__(self):
        return (f"{self.method} {self.path} at {self.start:.3f}-{self.end:.3f}: "
                f"{self.status or self.failure} {self.body[:120]!r}")


class RecordingBrowser(Browser):
    """A browser that notes every request it sends and what became of it."""

    def __init__(self, base_url, records):
        super().__init__(base_url, timeout=60)
        self.records = records
        self.last = None

    def request(self, method, path, **kwargs):
        start = time.time()
        try:
            r = super().request(method, path, **kwargs)
        except requests.RequestException as e:
            self.last = Record(start, time.time(), method, path, failure=type(e).__name__)
            self.records.append(self.last)
            raise
        self.last = Record(start, time.time(), method, path, r.status_code, r.content)
        self.records.append(self.last)
        return r


class Load:
    """`clients` threads, each in a loop: sign up a new address through the proxy, sign in
    with the new passkey, check the cookie at /auth."""

    def __init__(self, base_url, clients):
        self.base_url = base_url
        self.stop = threading.Event()
        self.records = []  # list.append is atomic
        self.attempted = set()
        self.acknowledged = {}  # address -> credential id (hex) of every sign-up answered success
        self.sign_ins = 0
        self.threads = [threading.Thread(target=self.client, daemon=True) for _ in range(clients)]

    def client(self):
        while not self.stop.is_set():
            browser = RecordingBrowser(self.base_url, self.records)
            address = unique_email("load")
            self.attempted.add(address)
            try:
                begin = browser.begin_registration(address, "Load")
                if begin.status_code != 200:
                    continue
                finish = browser.finish_registration(browser.authenticator.create(begin.json()))
                if finish.status_code != 200:
                    continue
                self.acknowledged[address] = browser.authenticator.last_created.id.hex()
                begin = browser.begin_login(address)
                if begin.status_code != 200:
                    continue
                finish = browser.finish_login(browser.authenticator.get(begin.json()))
                if finish.status_code != 200:
                    continue
                self.sign_ins += 1
                browser.auth()
            except requests.RequestException:
                pass
            finally:
                if browser.last is not None and browser.last.status != 200:
                    time.sleep(0.05)  # no busy loop while the store is away

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=90)
        assert not any(t.is_alive() for t in self.threads)


def json_error(body):
    try:
        return set(json.loads(body)) == {"error"}
    except ValueError:
        return False


def unexpected(records, kill, outage):
    """The answers the failures do not explain. Outside the outage every request succeeds, save
    one: a sign-up's finish in flight when the replica died, retried elsewhere after its first
    attempt committed, is refused as existing. During the outage, a 5xx must be the service's
    own clear answer (a JSON error: 500 for a failed write, 503 "Service temporarily
    unavailable" where a sign-in's lookup or its record fails), never a proxy's 502 or 504, and
    no request may fail outright."""
    odd = []
    for r in records:
        if r.failure is not None:
            odd.append(r)
        elif r.overlaps(*outage):
            if r.status >= 500 and (r.status not in (500, 503) or not json_error(r.body)):
                odd.append(r)
        elif r.status != 200:
            retried = (r.path == "/api/register/finish" and r.overlaps(kill, kill)
                       and r.body == b'{"error":"User already exists"}\n')
            if not retried:
                odd.append(r)
    return odd


def test_twenty_clients_through_a_replica_kill_and_a_postgresql_restart(replicas, admin):
    group, proxy, server = replicas
    pids = [r.proc.pid for r in group]
    load = Load(proxy.url, CLIENTS)
    began = time.time()
    load.start()

    time.sleep(KILL_AT)
    victim = group[1]
    kill = time.time()
    victim.kill()
    time.sleep(KILLED_FOR)
    victim.launch()
    back = time.time()
    pids[1] = victim.proc.pid

    time.sleep(max(0.0, began + POSTGRES_RESTART_AT - time.time()))
    down = time.time()
    server.stop()
    # /auth answers from the cookie and the snapshot alone, so the protected sites stay open
    # to those signed in while the store is away.
    outage_auth = []
    while time.time() < down + POSTGRES_DOWN_FOR:
        outage_auth += [auth(r, admin.cookie("auth-session")) for r in group]
        time.sleep(0.1)
    server.start()
    up = time.time()

    time.sleep(max(0.0, began + LOAD_SECONDS - time.time()))
    load.finish()

    odd = unexpected(load.records, kill, (down, up + SETTLE))
    during = [r for r in load.records if r.overlaps(down, up + SETTLE)]
    print(f"\n{len(load.records)} requests, {len(load.acknowledged)} sign-ups and {load.sign_ins} "
          f"sign-ins acknowledged; PostgreSQL down {up - down:.2f} s, "
          f"{sum(r.status == 500 for r in during)} answers 500 meanwhile")
    print("  refused meanwhile:", dict(Counter(f"{r.path} {r.status} {r.body.decode().strip()}"
                                           for r in during if r.status != 200)))
    assert odd == [], odd[:20]
    assert set(outage_auth) == {200}
    assert len(load.acknowledged) > CLIENTS and load.sign_ins > CLIENTS

    # What the database holds: every acknowledged sign-up with the passkey its client made, no
    # account without a passkey, no account nobody asked for.
    stored = dict(rows(server, "SELECT u.email, encode(c.id, 'hex') FROM users u "
                               "JOIN credentials c ON c.user_id = u.id"))
    missing = {a: c for a, c in load.acknowledged.items() if stored.get(a) != c}
    assert missing == {}
    assert rows(server, "SELECT u.email FROM users u WHERE NOT EXISTS "
                        "(SELECT 1 FROM credentials c WHERE c.user_id = u.id)") == []
    assert set(stored) <= load.attempted | {ADMIN}

    # Every replica alive in the process it was (the killed one in the process it was started
    # again in), healthy, and able to read and write the store again.
    assert [r.proc.pid for r in group] == pids
    for replica in group:
        assert replica.proc.poll() is None
        assert requests.get(replica.url + "/health", timeout=5).status_code == 200
        browser = Browser(replica.url)
        address = unique_email("after")
        assert_success(browser.register(address, "After")[1])
        assert browser.login(address)[1].status_code == 200

    # Each refresher noticed the outage once and came back by itself.
    for replica in group:
        messages = [line["msg"] for line in replica.structured()]
        lost = [m for m in messages if m.startswith("Failed to refresh session revocations")]
        assert (len(lost), messages.count("Session revocations refreshed again")) == (1, 1)

    # nginx moved requests off the dead replica and took the restarted one back.
    access = proxy.access()
    served_again = [row for row in access if row[0] > back and row[4][-1] == victim.address]
    assert served_again
    retried = [row for row in access if len(row[4]) > 1]
    print(f"{len(retried)} requests retried on another replica "
          f"({dict(Counter(row[1] + ' ' + row[2] for row in retried))}); the restarted one served "
          f"{len(served_again)} requests after its start")


# ---------------------------------------------------------------- across replicas

def test_a_ceremony_begun_on_one_replica_finishes_on_another(replicas):
    """The ceremony's state travels in its signed cookie, so no replica needs to have seen the
    begin step of a finish it is sent."""
    group, _, server = replicas
    browser = Browser(group[0].url)
    address = unique_email("hop")
    begin = browser.begin_registration(address, "Hop")
    assert begin.status_code == 200
    browser.base_url = group[1].url
    assert_success(browser.finish_registration(browser.authenticator.create(begin.json())))
    assert rows(server, f"SELECT encode(c.id, 'hex') FROM users u JOIN credentials c "
                        f"ON c.user_id = u.id WHERE u.email = '{address}'") == \
        [[browser.authenticator.last_created.id.hex()]]
    begin = browser.begin_login(address)
    assert begin.status_code == 200
    browser.base_url = group[2].url
    finish = browser.finish_login(browser.authenticator.get(begin.json()))
    assert finish.status_code == 200, finish.content
    for replica in group:
        r = requests.get(replica.url + "/auth", cookies={"auth-session": browser.cookie("auth-session")},
                         timeout=5)
        assert (r.status_code, r.headers.get("X-Auth-User")) == (200, address)


# Who ends the sessions, and through which replica: the user's "sign out everywhere" and the
# administrator's revoke. After the load test (as the module runs) the second replica is the
# one killed and started again, and every replica has lived through the PostgreSQL restart.
@pytest.mark.parametrize("through, revoke", [
    (0, lambda member, uid, admin: member.post("/api/logout/all")),
    (1, lambda member, uid, admin: admin.post(f"/api/users/{uid}/sessions/revoke")),
], ids=["sign out everywhere", "administrator's revoke"])
def test_a_revocation_through_one_replica_refuses_the_cookie_at_the_others(replicas, admin, through,
                                                                             revoke):
    group, _, _ = replicas
    member = Browser(group[through].url)
    address = unique_email("revoked")
    assert_success(member.register(address, "Member")[1])
    signed_in = member.login(address)[1]
    assert signed_in.status_code == 200, signed_in.content
    uid = signed_in.json()["user"]["id"]
    cookie = member.cookie("auth-session")
    assert [auth(r, cookie) for r in group] == [200, 200, 200]

    by = Browser(group[through].url)
    by.set_cookie("auth-session", admin.cookie("auth-session"))
    r = revoke(member, uid, by)
    revoked = time.time()
    assert (r.status_code, r.content) == (200, b'{"status":"success"}\n')
    assert auth(group[through], cookie) == 401
    others = [replica for n, replica in enumerate(group) if n != through]
    delays = {}
    while len(delays) < len(others) and time.time() - revoked < 2:
        for replica in others:
            if replica.port not in delays and auth(replica, cookie) == 401:
                delays[replica.port] = time.time() - revoked
        time.sleep(0.01)
    print(f"\nrevoked through replica {through}: refused at the others after "
          + ", ".join(f"{delays.get(r.port, float('inf')) * 1000:.0f} ms" for r in others))
    assert sorted(delays) == sorted(r.port for r in others)
    assert max(delays.values()) <= 1.0
