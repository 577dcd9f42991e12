"""Starts the real corvane binary in a fresh temporary directory and talks HTTP to it."""

import json
import os
import re
import socket
import sys
import time
from pathlib import Path

import pytest

# The launcher and the cookie sealer, shared with the benchmarks and the browser tests.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import launcher  # noqa: E402
import postgres  # noqa: E402
from authenticator import Browser, assert_success  # noqa: E402
from launcher import BINARY, REPO, SECRET, free_port  # noqa: E402,F401 (tests import them from here)

# The administrator's address of the shared `server` and of most modules' own servers.
ADMIN = "admin@example.test"

STRUCTURED = re.compile(r'^\{"level":"(panic|fatal|error|warning|info|debug|trace)","msg":.*,"time":"[^"]+"\}$')
PLAIN = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*$")


class Corvane(launcher.Corvane):
    """One process of the service under test, in its own working directory. With `databases`
    (PostgreSQL's, see Databases) its store is a database there instead of the SQLite file."""

    def __init__(self, workdir: Path, databases=None):
        super().__init__(workdir)
        self.databases = databases
        self.database = None  # the PostgreSQL database's name, once started on one
        self.db_path = workdir / "corvane.db"

    def command(self):
        # Read at each start: a test may put a wrapper script in its place.
        return [str(BINARY)]

    def start(self, config=None, env=None, port="auto", wait=True, web=None):
        if web is not None:
            for rel, content in web.items():
                path = self.workdir / "web" / rel
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(content if isinstance(content, bytes) else content.encode())
        # The tests read a request's log lines as soon as its answer is in; without a linger
        # they are written before the answer. test_log_writer.py runs the lingering writer.
        env = {"LOG_LINGER": os.environ.get("LOG_LINGER", "0"), **(env or {})}
        path = env["DATABASE_PATH"] if "DATABASE_PATH" in env else os.environ.get("DATABASE_PATH")
        self.db_path = self.workdir / ("corvane.db" if path is None else path)
        if self.databases is not None and env.get("DATABASE_URL") is None:
            # A test that points a second process at the first one's file means "the same
            # store": the file's path names the database.
            self.database, env["DATABASE_URL"] = self.databases.for_path(self.db_path)
        return super().start(config=config, env=env, port=port, wait=wait)


# ---------------------------------------------------------------- the store's two engines
#
# A module that marks itself `pytestmark = pytest.mark.both_engines` runs each of its tests
# that starts the service once on SQLite and once on PostgreSQL (ids end in [sqlite] and
# [postgres]). Every other module stays on SQLite. `--engine sqlite` or `--engine postgres`
# narrows the marked modules to one.

ENGINES = ("sqlite", "postgres")


def pytest_addoption(parser):
    parser.addoption("--engine", choices=ENGINES + ("both",), default="both",
                     help="the store engine(s) for modules marked both_engines")


def pytest_generate_tests(metafunc):
    if "engine" not in metafunc.fixturenames or not metafunc.definition.get_closest_marker("both_engines"):
        return
    chosen = metafunc.config.getoption("engine")
    engines = [e for e in ENGINES if chosen in ("both", e)]
    # Module-wide, so that a module's shared server is started once per engine.
    metafunc.parametrize("engine", engines, indirect=True, scope="module")


class Databases:
    """Fresh databases on the session's PostgreSQL server, one per store path a test's
    processes name, so that each process has a store of its own unless pointed at another's."""

    def __init__(self, server):
        self.server = server
        self.by_path = {}
        self.created = 0

    def for_path(self, path):
        key = os.path.normpath(path)
        if key not in self.by_path:
            self.created += 1
            name = f"blackbox_{os.getpid()}_{self.created}"
            self.by_path[key] = (name, self.server.create_database(name))
        return self.by_path[key]

    def drop(self, names):
        for name in names:
            self.server.psql("postgres", f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")
        self.by_path = {k: v for k, v in self.by_path.items() if v[0] not in names}


@pytest.fixture(scope="session")
def session_postgres():
    """One PostgreSQL server for the whole run, started when the first test asks for it."""
    if not postgres.installed():
        message = (f"PostgreSQL 15 is not installed ({postgres.BIN}/initdb); "
                   "scripts/install-deps --test installs it")
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    server = postgres.PostgresServer()
    try:
        server.start()
        yield Databases(server)
    finally:
        server.remove()


@pytest.fixture(scope="module")
def engine(request):
    """"sqlite" or "postgres": the store engine of this module's service processes."""
    return getattr(request, "param", "sqlite")


def _instances(base, engine, request):
    """The factory behind `corvane` and `corvane_shared`, and its teardown."""
    databases = request.getfixturevalue("session_postgres") if engine == "postgres" else None
    instances = []

    def make():
        workdir = base / f"run{len(instances)}"
        workdir.mkdir()
        inst = Corvane(workdir, databases)
        instances.append(inst)
        return inst

    def finish():
        for inst in instances:
            inst.stop()
        if databases is not None:
            databases.drop({inst.database for inst in instances if inst.database})
        # A process that quietly fell back to SQLite would pass for PostgreSQL otherwise.
        strays = [str(inst.db_path) for inst in instances if inst.database and inst.db_path.exists()]
        assert not strays, f"SQLite files beside PostgreSQL: {strays}"
        for inst in instances:
            check_log_shapes(inst.stderr())

    return make, finish


@pytest.fixture
def corvane(tmp_path, engine, request):
    make, finish = _instances(tmp_path, engine, request)
    yield make
    finish()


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
def corvane_shared(tmp_path_factory, engine, request):
    """Like `corvane`, but the servers live for a whole module, so a table of cases can share
    one process; cases keep apart by using their own addresses and browsers."""
    make, finish = _instances(tmp_path_factory.mktemp("shared"), engine, request)
    yield make
    finish()


@pytest.fixture(scope="module")
def server(corvane_shared):
    """The module's shared server with ADMIN as its administrator; a module that needs other
    settings defines a `server` of its own, which `admin` then signs up on."""
    return corvane_shared().start(env={"ADMIN_EMAIL": ADMIN})


@pytest.fixture(scope="module")
def admin(server):
    """ADMIN signed up on the module's `server` (a stored user with a passkey), signed in in a
    browser of its own."""
    browser = Browser(server.url)
    assert_success(browser.register(ADMIN, "The Admin")[1])
    return browser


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
    """Reads the service's store behind its back, as an operator's tool would: the SQLite file
    read-only, or the PostgreSQL database through psql. `?` marks a parameter. Rows come as
    SQLite's module gives them whichever the engine, so one expectation serves both: booleans
    as 0 and 1, bytes as bytes, times as "YYYY-MM-DD HH:MM:SS" in UTC."""
    if inst.database is not None:
        return _postgres_rows(inst.databases.server, inst.database, sql, params)
    import sqlite3
    from contextlib import closing
    with closing(sqlite3.connect(f"file:{inst.db_path}?mode=ro", uri=True, timeout=10)) as conn:
        return conn.execute(sql, params).fetchall()


def db_write(inst, sql, params=()):
    """Changes the service's store behind its back, as an operator's tool would; `?` marks a
    parameter, as for db_rows."""
    if inst.database is not None:
        inst.databases.server.psql(inst.database, _inlined(sql, params))
        return
    import sqlite3
    from contextlib import closing
    with closing(sqlite3.connect(inst.db_path, timeout=10)) as conn:
        conn.execute(sql, params)
        conn.commit()


def _inlined(sql, params):
    pieces = sql.split("?")
    if len(pieces) != len(params) + 1:
        raise ValueError(f"{len(params)} parameters for {len(pieces) - 1} markers in {sql!r}")
    return pieces[0] + "".join(_sql_literal(p) + rest for p, rest in zip(params, pieces[1:]))


def _sql_literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return f"'\\x{bytes(value).hex()}'::bytea"
    return "'" + str(value).replace("'", "''") + "'"


def _postgres_rows(server, database, sql, params):
    inlined = _inlined(sql, params)
    # JSON keeps each value's kind and order; the column types tell bytes and times apart from
    # text that merely looks like them.
    out = server.psql(database, f"""
        SET TIME ZONE 'UTC';
        CREATE TEMPORARY VIEW q AS {inlined};
        SELECT json_build_array(
            (SELECT json_agg(format_type(atttypid, atttypmod) ORDER BY attnum) FROM pg_attribute
              WHERE attrelid = 'q'::regclass AND attnum > 0),
            (SELECT json_agg(q) FROM q))""")
    types, rows = json.loads(out, object_pairs_hook=list)
    return [tuple(_as_sqlite_gives(kind, value) for kind, (_, value) in zip(types, row))
            for row in rows or []]


def _as_sqlite_gives(kind, value):
    if value is None:
        return None
    if kind == "boolean":
        return int(value)
    if kind == "bytea":
        return bytes.fromhex(value[2:])
    if kind.startswith("timestamp"):  # "timestamp(0) with time zone" and the like
        return value[:19].replace("T", " ")
    return value


# ---------------------------------------------------------------- process figures (hardening suites)

def pytest_configure(config):
    config.addinivalue_line(
        "markers", "slow: waits out a server deadline of about a minute; part of the default run")
    config.addinivalue_line(
        "markers", "both_engines: the module's tests run on SQLite and on PostgreSQL")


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


def server_socket(pid, client, timeout=5.0):
    """The inode of the socket the process accepted for this client's connection, found by the
    pair of ports in the kernel's table; None when it never appeared. Watching one connection
    keeps other connections' comings and goings (a start-up probe closing late) out of a test."""
    port = client.getsockname()[1]
    server_port = client.getpeername()[1]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for table in ("tcp", "tcp6"):
            try:
                rows = open(f"/proc/{pid}/net/{table}").read().splitlines()[1:]
            except OSError:
                continue
            for row in rows:
                fields = row.split()
                local, remote, inode = fields[1], fields[2], fields[9]
                if int(local.rsplit(":", 1)[1], 16) == server_port and \
                        int(remote.rsplit(":", 1)[1], 16) == port and inode != "0":
                    if holds_socket(pid, inode):
                        return inode
        time.sleep(0.01)
    return None


def holds_socket(pid, inode):
    """Whether the process still holds the socket with this inode."""
    want = f"socket:[{inode}]"
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == want:
                return True
        except OSError:
            continue  # closed meanwhile
    return False


def only_fatal_line(inst):
    """The one plain line a start-up refusal writes, after the process exited with status 1."""
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert PLAIN.match(lines[0])
    return lines[0]
