"""A throwaway PostgreSQL 15 server for the black-box tests: initdb into a fresh temporary
directory, a Unix socket there and no TCP port, run as `nobody` when the tests run as root
(the server refuses root, and CI runs as root), stopped by its postmaster's pid.

    from postgres import postgres_server  # the fixture, module-wide
    def test_x(postgres_server):
        url = postgres_server.create_database("x")
"""

import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path

import pytest

BIN = Path("/usr/lib/postgresql/15/bin")
SUPERUSER = "postgres"


def installed():
    return os.access(BIN / "initdb", os.X_OK)


class PostgresServer:
    def __init__(self):
        # Short on purpose: the socket's path must fit in sun_path (108 bytes).
        self.dir = Path(tempfile.mkdtemp(prefix="corvane-pg-"))
        self.data = self.dir / "data"
        self.log = self.dir / "server.log"
        self.proc = None
        self.user = None
        if os.geteuid() == 0:
            self.user = self._server_user()
            os.chown(self.dir, self.user.pw_uid, self.user.pw_gid)
        os.chmod(self.dir, 0o755)
        self._run([BIN / "initdb", "-D", self.data, "-U", SUPERUSER, "--auth=trust", "--no-sync",
                   "--encoding=UTF8", "--locale=C"], as_server=True)

    @staticmethod
    def _server_user():
        try:
            return pwd.getpwnam("nobody")
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", "corvane-pgtest"], check=True)
            return pwd.getpwnam("corvane-pgtest")

    def _command(self, argv, as_server):
        argv = [str(a) for a in argv]
        if as_server and self.user is not None:
            return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                    "--clear-groups", "--"] + argv
        return argv

    def _run(self, argv, as_server=False):
        done = subprocess.run(self._command(argv, as_server), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {done.stdout}{done.stderr}")
        return done.stdout

    @property
    def socket_dir(self):
        return str(self.dir)

    def url(self, database, user=SUPERUSER, password=None):
        cred = urllib.parse.quote(user, safe="")
        if password is not None:
            cred += ":" + urllib.parse.quote(password, safe="")
        return (f"postgresql://{cred}@/{database}?host="
                + urllib.parse.quote(self.socket_dir, safe=""))

    def create_database(self, name):
        self._run([BIN / "createdb", "-h", self.socket_dir, "-U", SUPERUSER, name])
        return self.url(name)

    def psql(self, database, sql):
        """Rows printed unaligned without headers, one line each: for looking behind the service."""
        return self._run([BIN / "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                          "-h", self.socket_dir, "-U", SUPERUSER, "-d", database, "-c", sql])

    def start(self, timeout=60):
        if self.proc is not None:
            return
        out = open(self.log, "ab")
        self.proc = subprocess.Popen(
            self._command([BIN / "postgres", "-D", self.data, "-c", "listen_addresses=",
                           "-c", f"unix_socket_directories={self.socket_dir}", "-c", "fsync=off",
                           "-c", "synchronous_commit=off", "-c", "full_page_writes=off"],
                          as_server=True),
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        deadline = time.monotonic() + timeout
        while subprocess.run([BIN / "pg_isready", "-q", "-h", self.socket_dir]).returncode != 0:
            if self.proc.poll() is not None:
                self.proc = None
                raise RuntimeError("postgres exited at start:\n" + self.log.read_text())
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("postgres did not become ready:\n" + self.log.read_text())
            time.sleep(0.02)
        if self.postmaster_pid() != self.proc.pid:
            raise RuntimeError("postmaster.pid names another process than the one started")

    def postmaster_pid(self):
        try:
            return int((self.data / "postmaster.pid").read_text().split("\n", 1)[0])
        except (FileNotFoundError, ValueError):
            return None

    def stop(self):
        """Fast shutdown: open sessions end with an administrator-shutdown error."""
        if self.proc is None:
            return
        pid = self.postmaster_pid() or self.proc.pid
        os.kill(pid, signal.SIGINT)
        self.proc.wait()
        self.proc = None

    def restart(self):
        self.stop()
        self.start()

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="module")
def postgres_server():
    if not installed():
        if os.environ.get("CI"):
            pytest.fail(f"PostgreSQL 15 is not installed ({BIN}/initdb); "
                        "scripts/install-deps --test installs it")
        pytest.skip(f"PostgreSQL 15 is not installed ({BIN}/initdb); "
                    "scripts/install-deps --test installs it")
    server = PostgresServer()
    try:
        server.start()
        yield server
    finally:
        server.remove()
