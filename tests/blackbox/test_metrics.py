"""The metrics listener: its own address, the exposition's numbers after real traffic, start-up
refusals, and a public port that neither serves the metrics nor feels a flood on their port."""

import os
import socket
import subprocess
import time
from pathlib import Path

import pytest
import requests

from authenticator import Browser, assert_success, b64url, unique_email
from conftest import ADMIN, BINARY, PLAIN, db_rows, free_port

CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"


def start_with_metrics(corvane, **env):
    port = free_port()
    inst = corvane().start(env={"METRICS_ADDRESS": f"127.0.0.1:{port}", **env})
    inst.metrics_url = f"http://127.0.0.1:{port}/metrics"
    return inst


def scrape(url):
    r = requests.get(url, timeout=5)
    assert r.status_code == 200, r.text
    samples = {}
    for line in r.text.splitlines():
        if line and not line.startswith("#"):
            series, value = line.rsplit(" ", 1)
            assert series not in samples, series
            samples[series] = float(value)
    return r, samples


def listening_sockets(pid):
    """The TCP sockets the process listens on, from /proc: its socket inodes in LISTEN state."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for row in Path(table).read_text().splitlines()[1:]:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:
                count += 1
    return count


def test_off_by_default(corvane):
    inst = corvane().start()
    assert listening_sockets(inst.proc.pid) == 1
    assert not any("metrics" in line for line in inst.stderr_lines())


def test_counts_follow_the_traffic(corvane):
    inst = start_with_metrics(corvane, ADMIN_EMAIL=ADMIN)
    assert listening_sockets(inst.proc.pid) == 2
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    newcomer_address = unique_email("newcomer")
    newcomer = Browser(inst.url)
    assert_success(newcomer.register(newcomer_address, "New")[1])
    (row,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (newcomer_address,))
    assert newcomer.auth().status_code == 401  # waiting for approval: not signed in
    assert admin.approve(row[0]).status_code == 200
    assert admin.login(ADMIN)[1].status_code == 200
    # A signature over another challenge: the ceremony fails.
    assert admin.login(ADMIN, challenge=b64url(b"\x01" * 32))[1].status_code != 200
    for _ in range(3):
        assert admin.auth().status_code == 200
    assert requests.get(inst.url + "/auth", timeout=5).status_code == 401
    assert requests.get(inst.url + "/no/such/file.txt", timeout=5).status_code == 404
    assert requests.delete(inst.url + "/api/users/424242", timeout=5).status_code == 403  # not signed in

    r, m = scrape(inst.metrics_url)
    assert r.headers["Content-Type"] == CONTENT_TYPE
    want = {
        'corvane_auth_requests_total{outcome="allowed"}': 3,
        'corvane_auth_requests_total{outcome="unauthenticated"}': 2,
        'corvane_auth_requests_total{outcome="forbidden"}': 0,
        'corvane_ceremonies_total{kind="registration",outcome="success"}': 2,
        'corvane_ceremonies_total{kind="registration",outcome="failure"}': 0,
        'corvane_ceremonies_total{kind="login",outcome="success"}': 1,
        'corvane_ceremonies_total{kind="login",outcome="failure"}': 1,
        'corvane_http_requests_total{route="/api/register/finish",code="2xx"}': 2,
        'corvane_http_requests_total{route="/api/login/finish",code="2xx"}': 1,
        'corvane_http_requests_total{route="/api/login/finish",code="4xx"}': 1,
        'corvane_http_requests_total{route="/api/users/{id}",code="2xx"}': 1,
        'corvane_http_requests_total{route="/api/users/{id}",code="4xx"}': 1,
        'corvane_http_requests_total{route="/auth",code="2xx"}': 3,
        'corvane_http_requests_total{route="/auth",code="4xx"}': 2,
        'corvane_http_requests_total{route="/*",code="4xx"}': 1,
        'corvane_store_operation_duration_seconds_count{operation="approve_user"}': 1,
        'corvane_store_operation_duration_seconds_bucket{operation="approve_user",le="+Inf"}': 1,
        'corvane_store_operation_duration_seconds_count{operation="create_user_with_credential"}': 2,
        # The one sign-in wrote once: its challenge, sign count and last use in one transaction.
        'corvane_store_operation_duration_seconds_count{operation="record_sign_in"}': 1,
        'corvane_store_operation_duration_seconds_count{operation="spend_challenge"}': 0,
        'corvane_store_operation_duration_seconds_count{operation="update_credential_sign_count"}': 0,
        'corvane_store_operation_duration_seconds_count{operation="record_passkey_use"}': 0,
    }
    assert {k: m.get(k) for k in want} == want
    assert "424242" not in r.text  # the path's id never becomes a label value
    assert m['corvane_store_operation_duration_seconds_count{operation="get_user_by_email"}'] >= 3
    version = subprocess.run([str(BINARY), "--version"], capture_output=True, text=True).stdout.split()[1]
    assert m[f'corvane_build_info{{version="{version}"}}'] == 1
    assert time.time() - 600 < m["process_start_time_seconds"] <= time.time()
    assert m["process_open_fds"] >= 3
    assert m["process_resident_memory_bytes"] > 1 << 20


def test_connections_gauge_follows_open_connections(corvane):
    inst = start_with_metrics(corvane)
    held = [socket.create_connection(("127.0.0.1", inst.port)) for _ in range(5)]
    try:
        deadline = time.monotonic() + 10
        while scrape(inst.metrics_url)[1]["corvane_http_connections"] != 5:
            assert time.monotonic() < deadline, "the gauge never reached 5"
            time.sleep(0.05)
    finally:
        for s in held:
            s.close()
    deadline = time.monotonic() + 10
    while scrape(inst.metrics_url)[1]["corvane_http_connections"] != 0:
        assert time.monotonic() < deadline, "the gauge never came back to 0"
        time.sleep(0.05)


def test_the_public_port_never_serves_metrics(corvane):
    inst = start_with_metrics(corvane)
    for path in ("/metrics", "/metrics/"):
        r = requests.get(inst.url + path, timeout=5)
        assert r.status_code == 404
        assert r.text == "404 page not found\n"
    base = inst.metrics_url.removesuffix("/metrics")
    for method, path in [("GET", "/"), ("GET", "/health"), ("GET", "/auth"), ("POST", "/metrics"),
                         ("GET", "/api/config")]:
        r = requests.request(method, base + path, timeout=5)
        assert (r.status_code, r.text) == (404, "404 page not found\n"), (method, path)


def test_yaml_setting_and_the_start_line(corvane):
    port = free_port()
    inst = corvane().start(config=f"metrics:\n  address: \"127.0.0.1:{port}\"\n")
    assert requests.get(f"http://127.0.0.1:{port}/metrics", timeout=5).status_code == 200
    assert any(s["level"] == "info" and s["msg"] == f"Serving metrics on 127.0.0.1:{port}/metrics"
               for s in inst.structured())


@pytest.mark.parametrize("address", ["nonsense", "127.0.0.1:99999", "::1:9464", "127.0.0.1:"])
def test_a_malformed_address_stops_start_up(corvane, address):
    inst = corvane().start(env={"METRICS_ADDRESS": address}, wait=False)
    assert inst.wait_exit() == 1
    last = inst.stderr_lines()[-1]
    assert PLAIN.match(last)
    assert last.endswith(f'Failed to start metrics listener: invalid metrics address "{address}": '
                         "want host:port, such as 127.0.0.1:9464")


def test_a_port_in_use_stops_start_up(corvane):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        inst = corvane().start(env={"METRICS_ADDRESS": f"127.0.0.1:{port}"}, wait=False)
        assert inst.wait_exit() == 1
    last = inst.stderr_lines()[-1]
    assert last.endswith(f"Failed to start metrics listener: listen tcp 127.0.0.1:{port}: bind: "
                         "address already in use")
    assert not any("Starting server" in line for line in inst.stderr_lines())


def test_a_flood_on_the_metrics_port_leaves_the_public_port_alone(corvane):
    inst = start_with_metrics(corvane)
    metrics_port = int(inst.metrics_url.split(":")[2].split("/")[0])
    # Stalled scrapers: connections that send half a request and wait, far more than the
    # listener serves at once.
    flood = []
    try:
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", metrics_port))
            s.sendall(b"GET /metrics HTTP/1.1\r\n")
            flood.append(s)
        for _ in range(20):
            assert requests.get(inst.url + "/health", timeout=2).status_code == 200
            assert requests.get(inst.url + "/auth", timeout=2).status_code == 401
    finally:
        for s in flood:
            s.close()
    # Once the stalled connections are gone the listener serves again.
    deadline = time.monotonic() + 15
    while True:
        try:
            assert scrape(inst.metrics_url)[1]['corvane_auth_requests_total{outcome="unauthenticated"}'] == 20
            break
        except requests.RequestException:
            assert time.monotonic() < deadline, "the listener did not recover"
            time.sleep(0.1)


def test_idle_connections_do_not_starve_a_scrape(corvane):
    """As many idle connections as the listener serves at once, the way a client that renews
    them would hold them: a scrape still gets its answer, and every idle one is closed soon
    after, having sent no request."""
    inst = start_with_metrics(corvane)
    metrics_port = int(inst.metrics_url.split(":")[2].split("/")[0])
    idle = [socket.create_connection(("127.0.0.1", metrics_port)) for _ in range(8)]
    idle[-1].sendall(b"GET /metrics HTTP/1.1\r\n")  # half a request is no request
    try:
        r = requests.get(inst.metrics_url, timeout=2)
        assert r.status_code == 200
        assert r.headers["Content-Type"] == CONTENT_TYPE
        for s in idle:
            s.settimeout(3)  # under the 5 s a whole exchange may take: closed for sending nothing
            assert s.recv(1) == b""
    finally:
        for s in idle:
            s.close()


EVERY_ADDRESS_WARNING = ('metrics.address (METRICS_ADDRESS) "{address}" listens on every address: '
                         "anyone who reaches this host can read the metrics and take the "
                         "listener's few connections; give a loopback or private address such "
                         "as 127.0.0.1:9464")


@pytest.mark.parametrize("host,warned", [("0.0.0.0", True), ("127.0.0.1", False)])
def test_a_listener_on_every_address_is_warned_of(corvane, host, warned):
    address = f"{host}:{free_port()}"
    inst = corvane().start(env={"METRICS_ADDRESS": address})
    assert requests.get(f"http://127.0.0.1:{address.rsplit(':', 1)[1]}/metrics",
                        timeout=5).status_code == 200
    warnings = [l["msg"] for l in inst.structured() if l["level"] == "warning"]
    assert [m for m in warnings if m.startswith("metrics.address")] == (
        [EVERY_ADDRESS_WARNING.format(address=address)] if warned else [])
