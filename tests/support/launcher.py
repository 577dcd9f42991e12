"""Starts the real corvane binary for every harness: the black-box tests (conftest.py), the
benchmarks (bench/benchlib.py) and, through `launcher.py launch` below, the browser tests. It
writes the working directory's config.yaml, picks a free loopback port, sets the environment,
waits for /health and stops the process by its pid. Standard library only, since the
benchmarks and the browser tests run it without pytest."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("CORVANE_BIN", REPO / "build" / "test" / "src" / "corvane"))
SECRET = "blackbox-test-secret-0123456789abcdef"
# Settings of the shell the harness runs in that would move every run elsewhere: another
# port, another config file, another store.
OUTER_SETTINGS = ("PORT", "CONFIG_PATH", "DATABASE_URL")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def yaml_text(settings, indent=""):
    """config.yaml from nested dicts. Strings are always double-quoted (JSON's escapes are
    YAML's), so none is read as a boolean or a number; booleans and numbers stay plain."""
    lines = []
    for key, value in settings.items():
        if isinstance(value, dict):
            lines.append(f"{indent}{key}:\n" + yaml_text(value, indent + "  "))
        else:
            lines.append(f"{indent}{key}: {_yaml_scalar(value)}\n")
    return "".join(lines)


def _yaml_scalar(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_yaml_scalar(v) for v in value) + "]"
    return json.dumps(str(value), ensure_ascii=False)


def write_config(workdir, config):
    """`config` as config.yaml: text as it is (a test of the parser needs its exact bytes), a
    dict through yaml_text."""
    text = yaml_text(config) if isinstance(config, dict) else config
    (Path(workdir) / "config.yaml").write_text(text, encoding="utf-8")


def environment(inherit=True):
    """What the process starts from before its port and a run's own settings: the harness's
    shell without OUTER_SETTINGS, or only PATH for a benchmark, which measures the service
    alone; the known secret and UTC unless that says otherwise."""
    if inherit:
        env = {k: v for k, v in os.environ.items() if k not in OUTER_SETTINGS}
    else:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.setdefault("SESSION_SECRET", SECRET)
    env.setdefault("TZ", "UTC")
    return env


def health_status(port, timeout=1.0):
    """The status /health answers on a connection of its own, closed at once, so no start-up
    probe lingers among the sockets a test counts."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", "/health")
        return conn.getresponse().status
    finally:
        conn.close()


class NotHealthy(AssertionError):
    """The process exited, or /health did not answer 200 in time; the message holds its
    standard error."""


class Corvane:
    """One process of the service in its own working directory, its standard error in a file
    there (stderr.log unless `stderr_path` is set before a start)."""

    def __init__(self, workdir, binary=None):
        self.workdir = Path(workdir)
        self.binary = binary
        self.proc = None
        self.port = None
        self.stderr_path = self.workdir / "stderr.log"
        self.startup_ms = None
        self.full_env = None  # the environment of the last start
        self._stderr = None
        self._started_at = None

    def command(self):
        return [str(self.binary or BINARY)]

    def start(self, config=None, env=None, port="auto", wait=True, inherit=True, prefix=(),
              preexec_fn=None, timeout=20, poll=0.05):
        """`port`: "auto" picks a free one, None sets no PORT (the service's 8080), anything
        else is PORT as given. `env` comes last; a None value removes that variable. `prefix`
        runs the binary under another program (valgrind)."""
        if config is not None:
            write_config(self.workdir, config)
        full_env = environment(inherit)
        if port == "auto":
            self.port = free_port()
            full_env["PORT"] = str(self.port)
        elif port is not None:
            self.port = int(port) if str(port).isdigit() else None
            full_env["PORT"] = str(port)
        else:
            self.port = 8080
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        self.full_env = full_env
        self._stderr = open(self.stderr_path, "wb")
        self._started_at = time.monotonic()
        self.proc = subprocess.Popen([*prefix, *self.command()], cwd=self.workdir, env=full_env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._stderr,
                                     preexec_fn=preexec_fn)
        if wait:
            self.wait_healthy(timeout, poll)
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def wait_healthy(self, timeout=20, poll=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise NotHealthy(f"corvane exited with {self.proc.returncode}:\n{self.stderr()}")
            try:
                if health_status(self.port) == 200:
                    self.startup_ms = (time.monotonic() - self._started_at) * 1000
                    return
            except (OSError, http.client.HTTPException):
                pass
            time.sleep(poll)
        raise NotHealthy("corvane did not become healthy:\n" + self.stderr())

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def stderr_lines(self):
        return [line for line in self.stderr().split("\n") if line]

    def structured(self):
        return [json.loads(line) for line in self.stderr_lines() if line.startswith("{")]

    def stop(self, sig=signal.SIGKILL, timeout=10):
        """Ends the process by its pid (SIGKILL unless told otherwise: no shutdown of any
        kind); the working directory stays."""
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
            self.proc.wait(timeout=timeout)
        if self._stderr:
            self._stderr.close()


# ---------------------------------------------------------------- the browser tests' bridge

def launch(request):
    """`launcher.py launch '<json>'`: one process in a fresh directory, for the browser tests.
    The request holds `config` (a dict, or text) and `extra_config` (text appended to it),
    `env`, `port` (absent: a free one) and `link_web` (a link to the repository's web/).
    Prints one JSON line, {port, pid, dir, secret} or {error}; once standard input closes,
    stops the process and removes the directory."""
    workdir = Path(tempfile.mkdtemp(prefix="corvane-browser-"))
    inst = Corvane(workdir)
    try:
        if request.get("link_web", True):
            (workdir / "web").symlink_to(REPO / "web")
        config = request.get("config", "")
        text = (yaml_text(config) if isinstance(config, dict) else config) + request.get("extra_config", "")
        try:
            inst.start(config=text, env=request.get("env"), port=request.get("port", "auto"))
        except NotHealthy as failure:
            print(json.dumps({"error": str(failure)}), flush=True)
            return 1
        print(json.dumps({"port": inst.port, "pid": inst.proc.pid, "dir": str(workdir),
                          "secret": inst.full_env.get("SESSION_SECRET")}), flush=True)
        sys.stdin.read()
        return 0
    finally:
        inst.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "launch":
        sys.exit("usage: launcher.py launch '<json request>'")
    sys.exit(launch(json.loads(sys.argv[2])))
