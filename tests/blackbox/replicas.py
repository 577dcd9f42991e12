"""Several processes of the service on one PostgreSQL database and one session secret, and nginx
in front of them with an upstream of all of them: the pieces test_replicas.py puts together."""

import os
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import Corvane, check_log_shapes, free_port
from test_proxy import wait_listening


class Replica(Corvane):
    """One replica in its own working directory. It keeps its port across a kill and a start,
    since nginx's upstream names it, and each run writes a log of its own."""

    def __init__(self, workdir: Path, env: dict, config: str):
        super().__init__(workdir)
        self.env = env
        self.runs = 0
        (workdir / "config.yaml").write_text(config)

    def launch(self):
        self.runs += 1
        self.stderr_path = self.workdir / f"stderr-{self.runs}.log"
        return self.start(env=self.env, port=str(self.port) if self.port else "auto")

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def kill(self):
        """SIGKILL, as a machine lost at once would leave it: no shutdown of any kind."""
        self.stop()

    def check_logs(self):
        for run in range(1, self.runs + 1):
            check_log_shapes((self.workdir / f"stderr-{run}.log").read_text(errors="replace"))


# What the proxy does when a replica is gone. `error timeout` moves a request to the next
# replica when its connection is refused or breaks before an answer's header arrived, and when
# a connection or an answer takes longer than the timeouts below. nginx does that for a POST
# only once told `non_idempotent`: a POST whose request already went out may have been carried
# out. Here it is safe, and better than a 502: the begin steps write nothing; a sign-up's finish
# writes its user and passkey in one transaction under a unique address and credential id, so a
# repeat of one that committed is answered "User already exists" and writes nothing (the person
# holds the passkey and signs in with it), and a repeat of one that did not commit simply
# completes it; a sign-in's finish repeated verifies the same assertion again, and its counter,
# not being higher, leaves the stored one as it is. What no retry can do is tell the client
# whether a lost first attempt was carried out. The read timeout stays well above the longest a
# live replica takes to answer (the store's 5 s statement and connect timeouts), so that a
# slow request is never sent a second time while the first still runs.
# max_fails=1 fail_timeout=2s: one refused connection takes a replica out of the rotation for
# 2 s, after which one request tries it again; a restarted replica is back within 2 s.
UPSTREAM_SETTINGS = """
    upstream corvane {{
        zone corvane 64k;
{servers}
        keepalive 32;
        keepalive_timeout 50s;
    }}
"""
LOCATION_SETTINGS = """
            proxy_pass http://corvane;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $host;
            proxy_next_upstream error timeout non_idempotent;
            proxy_next_upstream_tries 3;
            proxy_connect_timeout 1s;
            proxy_send_timeout 30s;
            proxy_read_timeout 30s;
"""


class Nginx:
    """nginx on a free loopback port in front of `replicas`; stopped by its pid. Its access log
    has one line per request: the time, the request, its status and every upstream tried."""

    def __init__(self, workdir: Path, replicas):
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        if not Path(binary).exists():
            pytest.fail("nginx is not installed (scripts/install-deps --test installs it)")
        workdir.mkdir(parents=True, exist_ok=True)
        self.workdir = workdir
        self.port = free_port()
        servers = "\n".join(f"        server {r.address} max_fails=1 fail_timeout=2s;" for r in replicas)
        temp = "\n".join(f"    {kind}_temp_path {workdir}/{kind};"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (workdir / "nginx.conf").write_text(f"""
worker_processes 1;
error_log {workdir}/error.log info;
events {{ worker_connections 512; }}
http {{
    log_format replicas '$msec $request_method $uri $status "$upstream_addr" "$upstream_status"';
    access_log {workdir}/access.log replicas;
{temp}
{UPSTREAM_SETTINGS.format(servers=servers)}
    server {{
        listen 127.0.0.1:{self.port};
        location / {{
{LOCATION_SETTINGS}
        }}
    }}
}}
""")
        stderr = workdir / "stderr.log"
        with open(stderr, "wb") as err:
            self.proc = subprocess.Popen(
                [binary, "-e", str(workdir / "error.log"), "-p", str(workdir), "-c",
                 str(workdir / "nginx.conf"), "-g", f"daemon off; pid {workdir}/nginx.pid;"],
                stdout=subprocess.DEVNULL, stderr=err)
        wait_listening(self.proc, self.port, stderr)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def access(self):
        """(time, method, path, status, [upstream addresses tried], [their statuses]) per line."""
        rows = []
        for line in (self.workdir / "access.log").read_text().splitlines():
            msec, method, path, status, upstreams, statuses = line.split(" ", 5)
            split = lambda text: [p.strip() for p in text.strip('"').replace(" : ", ", ").split(",")]
            rows.append((float(msec), method, path, int(status), split(upstreams), split(statuses)))
        return rows

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)

