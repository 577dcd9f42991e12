"""What the load scripts share: CPU sets, the signed auth-session cookie, starting corvane and
the nginx baseline on pinned CPUs, and reading a process's CPU time and peak memory."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
# The launcher and the cookie sealer the tests use; the tests' throwaway PostgreSQL server.
sys.path[:0] = [str(REPO / "tests" / "support"), str(REPO / "tests" / "blackbox")]

import launcher  # noqa: E402
from launcher import SECRET, free_port  # noqa: E402,F401 (the scripts import them from here)
from sealed_cookie import seal_cookie  # noqa: E402
from throwaway_postgres import PostgresServer  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def parse_cpus(text):
    """"0-4,7" -> [0, 1, 2, 3, 4, 7], as taskset reads a list."""
    cpus = []
    for part in text.split(","):
        if "-" in part:
            lo, hi = part.split("-")
            cpus.extend(range(int(lo), int(hi) + 1))
        else:
            cpus.append(int(part))
    return cpus


def auth_cookie(secret=SECRET, email="bench@example.org", user_id=7, extra=None):
    values = {"authenticated": True, "user_email": email, "user_id": user_id, **(extra or {})}
    payload = json.dumps(values, sort_keys=True, separators=(",", ":")).encode()
    return "auth-session=" + seal_cookie("auth-session", payload, secret.encode())


# ---------------------------------------------------------------- processes

def pinned(cpus):
    return lambda: os.sched_setaffinity(0, cpus)


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry))
    return found


def http_get(port, path, headers=(), timeout=1.0):
    """One request on a fresh connection; returns (status, raw answer)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        extra = "".join(f"{h}\r\n" for h in headers)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n{extra}Connection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    return status, data


class Corvane(launcher.Corvane):
    """One corvane process in a fresh working directory with a small front end, pinned to
    `cpus` and started from a bare environment, so that only the service is measured. Its port
    stays across a kill and a start."""

    def __init__(self, binary, cpus, config=None, static_bytes=1024, env=None):
        super().__init__(Path(tempfile.mkdtemp(prefix="corvane-bench-")), Path(binary).resolve())
        self.dir = self.workdir
        self.extra_env = env or {}
        self.cpus = cpus
        self.config = config
        (self.dir / "web").mkdir()
        (self.dir / "web" / "index.html").write_text("<!doctype html><title>bench</title>\n")
        (self.dir / "web" / "static.txt").write_bytes(b"x" * static_bytes)
        self.port = free_port()

    def start(self):
        env = {"DATABASE_PATH": str(self.dir / "corvane.db"), **self.extra_env}
        try:
            # A fine poll, since the start-up time is one of the figures.
            return super().start(config=self.config or None, env=env, port=self.port, inherit=False,
                                 preexec_fn=pinned(self.cpus), poll=0.0005)
        except launcher.NotHealthy:
            self.kill()
            raise

    def pids(self):
        return [self.proc.pid]

    def log_bytes(self):
        return self.stderr_path.stat().st_size

    def kill(self):
        """Ends the process by its pid; the working directory and its database stay."""
        super().stop()

    def stop(self):
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


NGINX_CONF = """\
daemon off;
master_process on;
worker_processes {workers};
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 8192; }}
http {{
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
{servers}
}}
"""

RETURN_200 = """\
  server {{
    listen 127.0.0.1:{port};
    location / {{ return 200; }}
  }}"""


class Nginx:
    """nginx answering `return 200` on every path, one worker per server CPU; or, given
    `servers` (the http block's servers, a template of `port`, the listening port, and of
    `fields`), whatever they answer."""

    def __init__(self, cpus, servers=RETURN_200, **fields):
        self.cpus = cpus
        self.dir = Path(tempfile.mkdtemp(prefix="nginx-bench-"))
        self.port = free_port()
        (self.dir / "nginx.conf").write_text(NGINX_CONF.format(workers=len(cpus), dir=self.dir,
                                                               servers=servers.format(port=self.port, **fields)))
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["nginx", "-c", str(self.dir / "nginx.conf"), "-p", str(self.dir)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=pinned(self.cpus))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if http_get(self.port, "/")[0] > 0 and len(self.pids()) > len(self.cpus):
                    return self
            except OSError:
                pass
            time.sleep(0.01)
        raise RuntimeError("nginx did not start")

    def pids(self):
        """The master and its workers."""
        return [self.proc.pid] + children(self.proc.pid)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


def cpu_user_system(pids):
    """(utime, stime) summed over every process given, all threads included, in clock ticks.
    A process that has just ended counts nothing."""
    user = system = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        user += int(fields[11])  # field 14 of the full line
        system += int(fields[12])  # field 15
    return user, system


def cpus_busy(cpus):
    """(busy, all) clock ticks so far, summed over the given CPUs, from /proc/stat; idle and
    I/O wait are not busy."""
    busy = total = 0
    wanted = {f"cpu{c}" for c in cpus}
    for line in Path("/proc/stat").read_text().splitlines():
        name, *fields = line.split()
        if name in wanted:
            ticks = [int(f) for f in fields[:8]]  # user nice system idle iowait irq softirq steal
            total += sum(ticks)
            busy += sum(ticks) - ticks[3] - ticks[4]
    return busy, total


def cpu_ticks(pids):
    return sum(cpu_user_system(pids))


def write_calls(pids):
    """write(2)-family calls made so far (`syscw` of /proc/<pid>/io), summed over the processes.
    Answers leave by sendmsg, which it does not count: for corvane this is the log's writes
    (and the rare eventfd wake-up of another event loop)."""
    total = 0
    for pid in pids:
        for line in Path(f"/proc/{pid}/io").read_text().splitlines():
            if line.startswith("syscw:"):
                total += int(line.split()[1])
    return total


def memory_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


# ---------------------------------------------------------------- PostgreSQL

def start_postgres(cpus, settings=()):
    """A throwaway PostgreSQL 15 on `cpus`, its durability at the server's defaults (fsync and
    synchronous commit on), as a production server keeps them, unless `settings` say otherwise.
    End it with remove()."""
    server = PostgresServer(durable=True, settings=settings, cpus=cpus)
    server.start()
    return server


def postgres_pids(server):
    """The postmaster and its children: the background workers and one backend per session."""
    return [server.proc.pid] + children(server.proc.pid)
