"""A real Prometheus scrapes the metrics listener: the target is up (so every line parsed) and
a query through Prometheus' own HTTP API returns the /auth counts the test caused."""

import os
import shutil
import subprocess
import time

import pytest
import requests

from authenticator import Browser, assert_success
from conftest import ADMIN, free_port


CONFIG = """\
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: corvane
    static_configs:
      - targets: ["127.0.0.1:{port}"]
"""


@pytest.fixture
def prometheus_binary():
    binary = shutil.which("prometheus")
    if binary is None:
        if os.environ.get("CI") == "true":
            pytest.fail("prometheus is not installed (scripts/install-deps --test installs it)")
        pytest.skip("prometheus is not installed (scripts/install-deps --test installs it)")
    return binary


@pytest.fixture
def prometheus(prometheus_binary, tmp_path):
    """Starts Prometheus for one scrape target; yields a query function."""
    started = []

    def start(target_port):
        workdir = tmp_path / "prometheus"
        workdir.mkdir()
        (workdir / "prometheus.yml").write_text(CONFIG.format(port=target_port))
        port = free_port()
        log = open(workdir / "prometheus.log", "wb")
        proc = subprocess.Popen(
            [prometheus_binary, f"--config.file={workdir / 'prometheus.yml'}",
             f"--storage.tsdb.path={workdir / 'data'}", f"--web.listen-address=127.0.0.1:{port}"],
            cwd=workdir, stdout=log, stderr=subprocess.STDOUT)
        started.append((proc, log))
        return f"http://127.0.0.1:{port}", workdir / "prometheus.log"

    yield start
    for proc, log in started:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=10)
        log.close()


def poll(what, get, deadline_seconds=60):
    """get() until it returns something true; the last answer is in the failure."""
    deadline = time.monotonic() + deadline_seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = get()
            if last:
                return last
        except requests.RequestException as e:
            last = e
        time.sleep(0.2)
    raise AssertionError(f"{what}: still {last!r} after {deadline_seconds}s")


def query(base, promql):
    r = requests.get(base + "/api/v1/query", params={"query": promql}, timeout=5)
    r.raise_for_status()
    body = r.json()
    assert body["status"] == "success", body
    return {tuple(sorted(s["metric"].items())): s["value"][1] for s in body["data"]["result"]}


def test_prometheus_scrapes_the_auth_counts(corvane, prometheus):
    metrics_port = free_port()
    inst = corvane().start(env={"METRICS_ADDRESS": f"127.0.0.1:{metrics_port}", "ADMIN_EMAIL": ADMIN})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    assert admin.login(ADMIN)[1].status_code == 200
    for _ in range(3):
        assert admin.auth().status_code == 200
    for _ in range(4):
        assert requests.get(inst.url + "/auth", timeout=5).status_code == 401

    base, log = prometheus(metrics_port)

    def target_up():
        targets = requests.get(base + "/api/v1/targets", timeout=5).json()["data"]["activeTargets"]
        return targets if targets and targets[0]["health"] == "up" else None

    try:
        (target,) = poll("the scrape target", target_up)
        assert target["lastError"] == ""
        assert target["scrapeUrl"] == f"http://127.0.0.1:{metrics_port}/metrics"

        def auth_counts():
            counts = query(base, "corvane_auth_requests_total")
            by_outcome = {dict(labels)["outcome"]: value for labels, value in counts.items()}
            return by_outcome if by_outcome.get("allowed") == "3" else None

        counts = poll("corvane_auth_requests_total", auth_counts)
        assert counts["unauthenticated"] == "4"
        assert counts["forbidden"] == "0"
        assert all(dict(labels)["job"] == "corvane"
                   for labels in query(base, "corvane_auth_requests_total"))
        routed = query(base, 'corvane_http_requests_total{route="/auth"}')
        assert {dict(labels)["code"]: value for labels, value in routed.items()}["4xx"] == "4"
    except AssertionError:
        print(log.read_text(errors="replace")[-4000:])
        raise
