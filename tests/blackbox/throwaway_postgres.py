"""A throwaway PostgreSQL 15 server: initdb into a fresh temporary directory, a Unix socket
there and no TCP port, run as `nobody` when started as root (the server refuses root, and CI
runs as root), stopped by its postmaster's pid. Shared by the black-box tests (through the
fixture in postgres.py), the browser tests (`throwaway_postgres.py <database>`, below) and the
benchmarks, so it needs nothing beyond the standard library.
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

BIN = Path("/usr/lib/postgresql/15/bin")
SUPERUSER = "postgres"


def installed():
    return os.access(BIN / "initdb", os.X_OK)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PostgresServer:
    """`tls=True` also listens on 127.0.0.1 (self.port) with a self-signed certificate, for
    the connections that ask for TLS; the socket stays for the harness's own tools.

    Tests trade durability for speed (no fsync); `durable=True` keeps the server's own
    defaults, as a production server has them, for the benchmarks. `settings` are more
    `name=value` server settings, and `cpus` pins the server to those CPUs."""

    def __init__(self, tls=False, durable=False, settings=(), cpus=None):
        # Short on purpose: the socket's path must fit in sun_path (108 bytes).
        self.dir = Path(tempfile.mkdtemp(prefix="corvane-pg-"))
        self.data = self.dir / "data"
        self.log = self.dir / "server.log"
        self.proc = None
        self.user = None
        self.tls = tls
        self.durable = durable
        self.settings = list(settings)
        self.cpus = cpus
        self.port = _free_port() if tls else 5432
        if os.geteuid() == 0:
            self.user = self._server_user()
            os.chown(self.dir, self.user.pw_uid, self.user.pw_gid)
        os.chmod(self.dir, 0o755)
        self._run([BIN / "initdb", "-D", self.data, "-U", SUPERUSER, "--auth=trust", "--no-sync",
                   "--encoding=UTF8", "--locale=C"], as_server=True)
        if tls:
            self._make_certificate()

    def _make_certificate(self):
        # In the data directory, readable by the server's user only, as the server insists.
        self._run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                   "-keyout", self.data / "server.key", "-out", self.data / "server.crt"],
                  as_server=True)
        os.chmod(self.data / "server.key", 0o600)

    def _listen_settings(self):
        if not self.tls:
            return ["-c", "listen_addresses="]
        return ["-c", "listen_addresses=127.0.0.1", "-c", f"port={self.port}", "-c", "ssl=on",
                "-c", "ssl_cert_file=server.crt", "-c", "ssl_key_file=server.key"]

    def tcp_url(self, database, sslmode):
        return f"postgres://{SUPERUSER}@127.0.0.1:{self.port}/{database}?sslmode={sslmode}"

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
        port = "" if self.port == 5432 else f"&port={self.port}"
        return (f"postgresql://{cred}@/{database}?host="
                + urllib.parse.quote(self.socket_dir, safe="") + port)

    def create_database(self, name):
        self._run([BIN / "createdb", "-h", self.socket_dir, "-p", self.port, "-U", SUPERUSER, name])
        return self.url(name)

    def psql(self, database, sql):
        """Rows printed unaligned without headers, one line each: for looking behind the service."""
        return self._run([BIN / "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                          "-h", self.socket_dir, "-p", self.port, "-U", SUPERUSER, "-d", database,
                          "-c", sql])

    def _server_settings(self):
        settings = [] if self.durable else ["fsync=off", "synchronous_commit=off",
                                            "full_page_writes=off"]
        return [arg for setting in settings + self.settings for arg in ("-c", setting)]

    def start(self, timeout=60):
        if self.proc is not None:
            return
        out = open(self.log, "ab")
        pin = None if self.cpus is None else (lambda: os.sched_setaffinity(0, self.cpus))
        self.proc = subprocess.Popen(
            self._command([BIN / "postgres", "-D", self.data, *self._listen_settings(),
                           "-c", f"unix_socket_directories={self.socket_dir}",
                           *self._server_settings()],
                          as_server=True),
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, preexec_fn=pin)
        out.close()
        deadline = time.monotonic() + timeout
        while subprocess.run([BIN / "pg_isready", "-q", "-h", self.socket_dir,
                              "-p", str(self.port)]).returncode != 0:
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


def serve(database):
    """For the browser tests: a server with one database, its URL on the first line of
    standard output, stopped and removed once standard input closes."""
    server = PostgresServer()
    try:
        server.start()
        print(server.create_database(database), flush=True)
        sys.stdin.read()
    finally:
        server.remove()


if __name__ == "__main__":
    serve(sys.argv[1])
