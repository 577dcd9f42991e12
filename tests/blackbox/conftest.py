"""Starts the real corvane binary in a fresh temporary directory and talks HTTP to it."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest
import requests

REPO = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("CORVANE_BIN", REPO / "build" / "test" / "src" / "corvane"))
SECRET = "blackbox-test-secret-0123456789abcdef"

STRUCTURED = re.compile(r'^\{"level":"(panic|fatal|error|warning|info|debug|trace)","msg":.*,"time":"[^"]+"\}$')
PLAIN = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*$")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Corvane:
    """One process of the service under test, in its own working directory."""

    def __init__(self, workdir: Path):
        self.workdir = workdir
        self.proc = None
        self.port = None
        self.stderr_path = workdir / "stderr.log"

    def start(self, config=None, env=None, port="auto", wait=True, web=None):
        if config is not None:
            (self.workdir / "config.yaml").write_text(config)
        if web is not None:
            for rel, content in web.items():
                path = self.workdir / "web" / rel
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(content if isinstance(content, bytes) else content.encode())
        full_env = {k: v for k, v in os.environ.items() if k not in ("PORT", "CONFIG_PATH")}
        full_env.setdefault("SESSION_SECRET", SECRET)
        # The tests read a request's log lines as soon as its answer is in; without a linger
        # they are written before the answer. test_log_writer.py runs the lingering writer.
        full_env.setdefault("LOG_LINGER", "0")
        full_env["TZ"] = full_env.get("TZ", "UTC")
        if port == "auto":
            self.port = free_port()
            full_env["PORT"] = str(self.port)
        elif port is not None:
            self.port = int(port) if str(port).isdigit() else None
            full_env["PORT"] = str(port)
        else:
            self.port = 8080
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([str(BINARY)], cwd=self.workdir, env=full_env,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr)
        if wait:
            self.wait_healthy()
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def wait_healthy(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"corvane exited with {self.proc.returncode}:\n{self.stderr()}")
            try:
                if requests.get(self.url + "/health", timeout=1).status_code == 200:
                    return
            except requests.ConnectionError:
                pass
            time.sleep(0.05)
        raise AssertionError("corvane did not become healthy:\n" + self.stderr())

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def stderr_lines(self):
        return [line for line in self.stderr().split("\n") if line]

    def structured(self):
        return [json.loads(line) for line in self.stderr_lines() if line.startswith("{")]

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)
        if getattr(self, "_stderr", None):
            self._stderr.close()


@pytest.fixture
def corvane(tmp_path):
    instances = []

    def make():
        workdir = tmp_path / f"run{len(instances)}"
        workdir.mkdir()
        inst = Corvane(workdir)
        instances.append(inst)
        return inst

    yield make
    for inst in instances:
        inst.stop()
        check_log_shapes(inst.stderr())


def check_log_shapes(text):
    """Every line on standard error is a structured line or a plain line; a plain message may
    span lines (a YAML error lists each mismatch on its own indented line)."""
    if "AddressSanitizer" in text or "runtime error:" in text or "LeakSanitizer" in text:
        raise AssertionError("sanitizer report:\n" + text)
    previous = None
    for line in text.split("\n"):
        if not line:
            continue
        if STRUCTURED.match(line):
            previous = "structured"
        elif PLAIN.match(line):
            previous = "plain"
        elif previous == "plain" and line.startswith("  "):
            pass  # continuation of a multi-line plain message
        else:
            raise AssertionError(f"unexpected stderr line: {line!r}")


def raw_request(port, data: bytes, timeout=5.0, read_all=True):
    """Sends raw bytes and returns everything the server answers until it closes or times out."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
                if not read_all:
                    break
        except socket.timeout:
            pass
        return b"".join(chunks)


# ---------------------------------------------------------------- ceremonies and administration

@pytest.fixture(scope="module")
def corvane_shared(tmp_path_factory):
    """Like `corvane`, but the servers live for a whole module, so a table of cases can share
    one process; cases keep apart by using their own addresses and browsers."""
    base = tmp_path_factory.mktemp("shared")
    instances = []

    def make():
        workdir = base / f"run{len(instances)}"
        workdir.mkdir()
        inst = Corvane(workdir)
        instances.append(inst)
        return inst

    yield make
    for inst in instances:
        inst.stop()
        check_log_shapes(inst.stderr())


def log_mark(inst):
    """A position in the server's standard error; see structured_since."""
    return len(inst.stderr_lines())


def structured_since(inst, mark, audit=False):
    """The structured lines after `mark`. The audit trail's lines (test_audit.py) come on top of
    the others and are left out unless asked for, so each suite still sees exactly its own."""
    lines = [json.loads(line) for line in inst.stderr_lines()[mark:] if line.startswith("{")]
    return [line for line in lines if audit or line.get("audit") is not True]


def messages_since(inst, mark, level=None):
    return [l["msg"] for l in structured_since(inst, mark) if level is None or l["level"] == level]


def db_rows(inst, sql, params=()):
    """Reads the service's database file read-only, as an operator's tool would."""
    import sqlite3
    from contextlib import closing
    path = inst.workdir / "corvane.db"
    with closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)) as conn:
        return conn.execute(sql, params).fetchall()


# ---------------------------------------------------------------- process figures (hardening suites)

def pytest_configure(config):
    config.addinivalue_line(
        "markers", "slow: waits out a server deadline of about a minute; part of the default run")


def proc_status_kib(pid, field):
    """One size line of /proc/<pid>/status, such as VmRSS or VmHWM, in KiB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


def proc_limit(pid, name):
    """(soft, hard) of one row of /proc/<pid>/limits, such as "Max open files"; None is unlimited."""
    for line in Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith(name + " "):
            soft, hard = line[len(name):].split()[:2]
            return tuple(None if v == "unlimited" else int(v) for v in (soft, hard))
    raise KeyError(name)


def open_descriptors(pid, kind=None):
    """How many descriptors the process holds; with kind ("socket", "anon_inode", ...) only
    those whose link names that kind."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed meanwhile
        if kind is None or target.startswith(kind + ":"):
            count += 1
    return count


def only_fatal_line(inst):
    """The one plain line a start-up refusal writes, after the process exited with status 1."""
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert PLAIN.match(lines[0])
    return lines[0]
