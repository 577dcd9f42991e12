"""Faults around a running server: killed in the middle of sign-ups, its database unwritable,
moved away, damaged, or locked by another process. Each request gets the answer of the step
concerned, the process never dies of it, and a restart finds every acknowledged sign-up intact."""

import os
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from contextlib import closing
from pathlib import Path

import pytest
import requests

import conftest
from authenticator import Browser, assert_error, assert_success, unique_email
from conftest import ADMIN, Corvane, check_log_shapes, log_mark, structured_since

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "load"))
import load_test  # noqa: E402

LOCKED = "database is locked (5) (SQLITE_BUSY)"


def errors_since(inst, mark):
    return [line["msg"] for line in structured_since(inst, mark) if line["level"] == "error"]


def integrity(db_path):
    with closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as conn:
        return conn.execute("PRAGMA integrity_check").fetchall()


def rows(db_path, sql, params=()):
    with closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as conn:
        return conn.execute(sql, params).fetchall()


def asan_options(extra):
    current = os.environ.get("ASAN_OPTIONS", "")
    return f"{current}:{extra}" if current else extra


# ---------------------------------------------------------------- killed while signing users up

def test_killed_in_the_middle_of_sign_ups_restarts_with_every_acknowledged_user(corvane):
    config = "auth:\n  require_approval: false\n"
    first = corvane().start(config=config, env={"ADMIN_EMAIL": load_test.ADMIN})
    db_path = first.workdir / "corvane.db"
    admin_cookie = load_test.signed_in_admin(first.url)
    flows = load_test.Flows()
    stop = threading.Event()
    threads = [threading.Thread(target=load_test.registrant,
                                args=(first.url, admin_cookie, time.monotonic() + 60, flows, stop))
               for _ in range(16)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + 30
    while len(flows.registered) < 40 and time.monotonic() < deadline:
        time.sleep(0.05)
    first.proc.send_signal(signal.SIGKILL)  # mid-flight: sixteen clients are in some step
    first.proc.wait(10)
    stop.set()
    for t in threads:
        t.join(60)
    acknowledged = dict(flows.registered)
    assert len(acknowledged) >= 40

    second = corvane().start(config=config, env={"ADMIN_EMAIL": load_test.ADMIN, "DATABASE_PATH": str(db_path)})
    assert integrity(db_path) == [("ok",)]
    stored = load_test.check_store(db_path, flows)
    assert (stored["missing"], stored["wrong_credential"]) == ([], [])
    print(f"{len(acknowledged)} sign-ups acknowledged before the kill; "
          f"{len(stored['without_credential'])} users left without a credential")

    # The credentials work: a sample of the acknowledged users signs in on the restarted server.
    for email in sorted(acknowledged)[::max(1, len(acknowledged) // 10)]:
        browser = Browser(second.url, flows.authenticators[email])
        _, finish = browser.login(email)
        assert finish.status_code == 200, (email, finish.content)
        assert browser.auth().headers["X-Auth-User"] == email


SHIM = r"""
/* Dies by SIGKILL just before the statement whose text begins with $KILL_BEFORE_SQL runs: a
   crash at an exact point between two statements of one request. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct sqlite3_stmt;
extern const char *sqlite3_sql(struct sqlite3_stmt *);

int sqlite3_step(struct sqlite3_stmt *stmt) {
  static int (*real)(struct sqlite3_stmt *);
  if (!real) real = (int (*)(struct sqlite3_stmt *))dlsym(RTLD_NEXT, "sqlite3_step");
  const char *prefix = getenv("KILL_BEFORE_SQL");
  const char *sql = sqlite3_sql(stmt);
  if (prefix && sql && strncmp(sql, prefix, strlen(prefix)) == 0) kill(getpid(), SIGKILL);
  return real(stmt);
}
"""


@pytest.fixture
def kill_shim(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        pytest.skip("no C compiler to build the statement-level crash shim")
    source = tmp_path / "kill_shim.c"
    source.write_text(SHIM)
    library = tmp_path / "kill_shim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source), "-ldl"], check=True)
    return library


def test_crash_between_the_user_and_its_credential_leaves_no_half_made_account(corvane, kill_shim):
    first = corvane().start(env={
        "LD_PRELOAD": str(kill_shim), "KILL_BEFORE_SQL": "INSERT INTO credentials",
        "ASAN_OPTIONS": asan_options("verify_asan_link_order=0")})
    db_path = first.workdir / "corvane.db"
    email = unique_email("crash")
    browser = Browser(first.url)
    begin = browser.begin_registration(email, "Crash Test")
    assert begin.status_code == 200
    with pytest.raises(requests.ConnectionError):
        browser.finish_registration(browser.authenticator.create(begin.json()))
    assert first.proc.wait(10) == -signal.SIGKILL, "the crash was not injected"

    second = corvane().start(env={"DATABASE_PATH": str(db_path)})
    assert integrity(db_path) == [("ok",)]
    # The request never answered, so either outcome is fine: no trace of it, or all of it.
    users = rows(db_path, "SELECT id FROM users WHERE email = ?", (email,))
    credentials = rows(db_path, "SELECT c.id FROM credentials c JOIN users u ON u.id = c.user_id "
                                "WHERE u.email = ?", (email,))
    assert users == [] or credentials != [], "a user without a credential was left behind"
    again = Browser(second.url)
    assert_success(again.register(email, "Crash Test")[1])


# ---------------------------------------------------------------- unwritable, moved or removed store

NOBODY = 65534


def make_unwritable(path: Path):
    """Makes path unwritable in a way that binds the server. Returns how ("attr" or "mode"), or
    None when this process is root and the file system refuses the immutable attribute: then
    only a server that runs as another user is bound, by the permission bits."""
    if os.geteuid() != 0:
        path.chmod(path.stat().st_mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
        return "mode"
    if shutil.which("chattr") and subprocess.run(["chattr", "+i", str(path)],
                                                 capture_output=True).returncode == 0:
        return "attr"
    return None


def make_writable(path: Path, how):
    if how == "attr":
        subprocess.run(["chattr", "-i", str(path)], check=True)
    elif how == "mode":
        path.chmod(path.stat().st_mode | stat.S_IWUSR)


def as_nobody_wrapper(directory: Path):
    """A start script that runs the server as nobody, for root on a file system without
    chattr +i; None when that is not possible here."""
    setpriv = shutil.which("setpriv")
    binary = Path(conftest.BINARY).resolve()
    if setpriv is None:
        return None
    probe = subprocess.run([setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                            "test", "-x", str(binary)])
    if probe.returncode != 0:
        return None
    wrapper = directory / "as-nobody"
    wrapper.write_text(f"#!/bin/sh\nexec {setpriv} --reuid={NOBODY} --regid={NOBODY} --clear-groups "
                       f"-- '{binary}' \"$@\"\n")
    wrapper.chmod(0o755)
    return wrapper


class Store:
    """A server with an administrator, one waiting user and a database in its own directory."""

    def __init__(self, inst, data):
        self.inst = inst
        self.data = data
        self.db = data / "corvane.db"

    def populate(self):
        self.admin = Browser(self.inst.url)
        assert_success(self.admin.register(ADMIN, "The Admin")[1])
        self.waiting = unique_email("waiting")
        assert_success(Browser(self.inst.url).register(self.waiting, "Waiting")[1])
        ((self.waiting_id,),) = rows(self.db, "SELECT id FROM users WHERE email = ?", (self.waiting,))

    def moved_to(self, inst):
        self.inst = inst
        self.admin.base_url = inst.url


def writes_fail_with(store, texts):
    """Every writing step answers its failure and logs the store's text, one of `texts` and the
    same each time; reads still work."""
    inst, admin = store.inst, store.admin
    mark = log_mark(inst)
    newcomer = Browser(inst.url)
    begin = newcomer.begin_registration(unique_email("new"), "Newcomer")
    assert begin.status_code == 200
    assert_error(newcomer.finish_registration(newcomer.authenticator.create(begin.json())), 500,
                 "Failed to create user")
    signing_in = Browser(inst.url, admin.authenticator)
    _, finish = signing_in.login(ADMIN)
    # A sign-in the store cannot record is refused: its challenge must be spent to be once-only.
    assert_error(finish, 503, "Service temporarily unavailable")
    assert admin.users().status_code == 200
    assert_error(admin.approve(store.waiting_id), 500, "Failed to approve user")
    assert_error(admin.create_user({"email": unique_email("made"), "display_name": "Made"}), 500,
                 "Failed to create user")
    assert_error(admin.delete_user(store.waiting_id), 500, "Failed to delete user")
    assert admin.status().status_code == 200
    assert admin.auth().status_code == 200
    lines = errors_since(inst, mark)
    text = lines[0].split(": ", 1)[-1] if lines else None
    assert text in texts, lines
    assert lines == [
        f"Failed to create user: {text}", f"Failed to record the sign-in: {text}",
        f"Failed to approve user: {text}", f"Failed to create user: {text}", f"Failed to delete user: {text}"]
    assert inst.proc.poll() is None


@pytest.mark.parametrize("target, texts", [
    ("file", {"attempt to write a readonly database (8)"}),
    # No room for the rollback journal: found when it is created (immutable directory), or
    # already when the database is opened (permission bits).
    ("directory", {"unable to open database file (14)", "attempt to write a readonly database (1544)"}),
], ids=["file", "directory"])
def test_unwritable_store_answers_every_write_with_its_failure(corvane, target, texts, monkeypatch):
    first = corvane()
    data = first.workdir / "data"
    data.mkdir()
    env = {"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(data / "corvane.db")}
    first.start(env=env)
    store = Store(first, data)
    store.populate()
    first.stop()

    path = store.db if target == "file" else data
    how = make_unwritable(path)
    try:
        if how is None:
            # Root ignores permission bits; a server running as nobody does not.
            outside = Path(tempfile.mkdtemp(prefix="corvane-unwritable-"))
            try:
                wrapper = as_nobody_wrapper(outside)
                if wrapper is None:
                    pytest.skip("running as root where chattr +i is refused and the server cannot be "
                                "run as another user, so nothing can make the file unwritable to it")
                shutil.copytree(data, outside / "data")
                outside.chmod(0o755)
                (outside / "data").chmod(0o777 if target == "file" else 0o755)
                (outside / "data" / "corvane.db").chmod(0o644 if target == "file" else 0o666)
                monkeypatch.setattr(conftest, "BINARY", wrapper)
                second = Corvane(outside)
                try:
                    second.start(env=dict(env, DATABASE_PATH=str(outside / "data" / "corvane.db")))
                    store.moved_to(second)
                    writes_fail_with(store, texts)
                finally:
                    second.stop()
                    check_log_shapes(second.stderr())
            finally:
                shutil.rmtree(outside, ignore_errors=True)
            return
        second = corvane().start(env=env)
        store.moved_to(second)
        writes_fail_with(store, texts)
    finally:
        make_writable(path, how)
    if target == "directory":
        # The connections themselves were opened for writing: once the journal has room again,
        # writes go through without a restart.
        assert_success(Browser(second.url).register(unique_email("later"), "Later")[1])
        assert store.admin.approve(store.waiting_id).status_code == 200


@pytest.mark.parametrize("fault", ["file moved away", "directory removed"])
def test_store_taken_away_while_serving_fails_writes_and_the_server_goes_on(corvane, fault):
    inst = corvane()
    data = inst.workdir / "data"
    data.mkdir()
    inst.start(env={"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(data / "corvane.db")})
    store = Store(inst, data)
    store.populate()
    if fault == "file moved away":
        store.db.rename(inst.workdir / "elsewhere.db")
        store.db = inst.workdir / "elsewhere.db"
    else:
        shutil.rmtree(data)
    writes_fail_with(store, {"attempt to write a readonly database (1032)"})
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200


# ---------------------------------------------------------------- damaged store

def test_file_that_is_no_database_is_fatal_at_start(corvane):
    inst = corvane()
    (inst.workdir / "corvane.db").write_bytes(b"not a database, just text\n" * 200)
    inst.start(wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1 and conftest.PLAIN.match(lines[0])
    assert lines[0].endswith(" Failed to initialize database: file is not a database (26)")


NAMED_ERROR_LINE = re.compile(
    r"^Failed to (list users|create user|save credential|cleanup user after credential save failure|"
    r"delete user|approve user|begin login|finish login|record the sign-in|read user|begin registration|"
    r"finish registration): .+$")


def test_damaged_store_gets_the_answers_of_failing_steps_never_a_crash(corvane):
    config = "auth:\n  require_approval: false\n"
    first = corvane().start(config=config, env={"ADMIN_EMAIL": ADMIN})
    db_path = first.workdir / "corvane.db"
    admin = Browser(first.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    people = []
    for i in range(120):
        email = unique_email("damaged")
        browser = Browser(first.url)
        assert_success(browser.register(email, "Person " * 30)[1])
        people.append((email, browser.authenticator))
    first.stop()

    data = bytearray(db_path.read_bytes())
    page = 4096
    for offset in range(3 * page, len(data), 2 * page):  # every other page after the schema
        data[offset + 100:offset + 400] = b"\xa5" * 300
    db_path.write_bytes(bytes(data))

    second = corvane().start(config=config, env={"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(db_path)},
                             wait=False)
    try:
        second.wait_healthy()
    except AssertionError:
        # Refusing to start is an answer too, as long as it is the start-up line.
        assert second.wait_exit() == 1
        assert re.search(r" Failed to initialize database: .+ \(\d+\)$", second.stderr_lines()[-1])
        return
    admin.base_url = second.url
    mark = log_mark(second)

    def answer(r):
        try:
            return r.status_code, r.json().get("error") if r.status_code >= 400 else None
        except ValueError:
            return r.status_code, r.content

    seen = Counter()
    seen[("list", answer(admin.users()))] += 1
    for email, authenticator in people[::6]:
        browser = Browser(second.url, authenticator)
        begin = browser.begin_login(email)
        seen[("login/begin", answer(begin))] += 1
        if begin.status_code == 200:
            seen[("login/finish", answer(browser.finish_login(authenticator.get(begin.json()))))] += 1
    for _ in range(5):
        newcomer = Browser(second.url)
        begin = newcomer.begin_registration(unique_email("after"), "After")
        seen[("register/begin", answer(begin))] += 1
        if begin.status_code == 200:
            finish = newcomer.finish_registration(newcomer.authenticator.create(begin.json()))
            seen[("register/finish", answer(finish))] += 1
    for user_id in (2, 30, 60, 90):
        seen[("delete", answer(admin.delete_user(user_id)))] += 1

    allowed = {
        "list": {(200, None), (500, "Failed to list users")},
        "login/begin": {(200, None), (404, "User not found"), (500, "Failed to begin login"),
                        (503, "Service temporarily unavailable")},
        "login/finish": {(200, None), (404, "User not found"), (401, "Authentication failed"),
                         (503, "Service temporarily unavailable")},
        "register/begin": {(200, None)},
        "register/finish": {(200, None), (409, "User already exists"), (500, "Failed to create user"),
                            (500, "Failed to save credential")},
        "delete": {(200, None), (500, "Failed to delete user")},
    }
    print(dict(seen))
    for (step, got), _ in seen.items():
        assert got in allowed[step], (step, got)
    for line in errors_since(second, mark):
        assert NAMED_ERROR_LINE.match(line), line
    assert requests.get(second.url + "/health", timeout=5).status_code == 200
    assert admin.auth().status_code == 200
    assert second.proc.poll() is None


# ---------------------------------------------------------------- locked by another process

class Scene:
    """A server and, prepared before the lock is taken, one of every request that touches the
    store: a registration and a sign-in waiting for their finish, a waiting user to approve or
    delete, and the administrator's signed-in browser."""

    def __init__(self, inst):
        self.inst = inst
        self.db = inst.workdir / "corvane.db"
        self.admin = Browser(inst.url)
        assert_success(self.admin.register(ADMIN, "The Admin")[1])
        waiting = unique_email("waiting")
        assert_success(Browser(inst.url).register(waiting, "Waiting")[1])
        ((self.waiting_id,),) = rows(self.db, "SELECT id FROM users WHERE email = ?", (waiting,))
        self.registering = Browser(inst.url)
        self.registering_email = unique_email("pending")
        begin = self.registering.begin_registration(self.registering_email, "Pending")
        self.attestation = self.registering.authenticator.create(begin.json())
        self.signing_in = Browser(inst.url, self.admin.authenticator)
        self.assertion = self.signing_in.authenticator.get(self.signing_in.begin_login(ADMIN).json())

    def as_admin(self):
        """A browser of its own holding the administrator's cookie, one per concurrent request."""
        browser = Browser(self.inst.url)
        browser.set_cookie("auth-session", self.admin.cookie("auth-session"))
        return browser

    def requests(self):
        admin = self.as_admin
        return {
            "register/begin": lambda: Browser(self.inst.url).begin_registration(unique_email("b"), "B"),
            "register/finish": lambda: self.registering.finish_registration(self.attestation),
            "login/begin": lambda: Browser(self.inst.url).begin_login(ADMIN),
            "login/finish": lambda: self.signing_in.finish_login(self.assertion),
            "list": lambda: admin().users(),
            "create": lambda: admin().create_user({"email": unique_email("made"), "display_name": "Made"}),
            "approve": lambda: admin().approve(self.waiting_id),
            "delete": lambda: admin().delete_user(self.waiting_id),
            "status": lambda: admin().status(),
            "auth": lambda: admin().auth(),
            "health": lambda: requests.get(self.inst.url + "/health", timeout=30),
        }


def hold_lock(db_path, begin, held, release):
    conn = sqlite3.connect(str(db_path), isolation_level=None, timeout=10)
    try:
        conn.execute(begin)
        held.set()
        release.wait(60)
        conn.execute("ROLLBACK")
    finally:
        conn.close()


# (step) -> (status, error message or None, error line or None) while the lock is held.
UNAVAILABLE = "Service temporarily unavailable"  # the store failed: try again, not "no account"
EXCLUSIVE = {  # nobody may even read
    "register/begin": (200, None, None),  # a failed look-up lets the registration go on
    "register/finish": (500, "Failed to create user", f"Failed to create user: {LOCKED}"),
    "login/begin": (503, UNAVAILABLE, f"Failed to begin login: {LOCKED}"),
    "login/finish": (503, UNAVAILABLE, f"Failed to read user: {LOCKED}"),
    "list": (500, "Failed to list users", f"Failed to list users: {LOCKED}"),
    "create": (500, "Failed to create user", f"Failed to create user: {LOCKED}"),
    "approve": (503, UNAVAILABLE, f"Failed to approve user: {LOCKED}"),
    "delete": (500, "Failed to delete user", f"Failed to delete user: {LOCKED}"),
    "status": (503, UNAVAILABLE, f"Failed to get user: {LOCKED}"),
    "auth": (200, None, None),
    "health": (200, None, None),
}
IMMEDIATE = {  # another writer is in the middle of a transaction; reads go on
    "register/begin": (200, None, None),
    "register/finish": (500, "Failed to create user", f"Failed to create user: {LOCKED}"),
    "login/begin": (200, None, None),
    "login/finish": (503, UNAVAILABLE, f"Failed to record the sign-in: {LOCKED}"),
    "list": (200, None, None),
    "create": (500, "Failed to create user", f"Failed to create user: {LOCKED}"),
    "approve": (500, "Failed to approve user", f"Failed to approve user: {LOCKED}"),
    "delete": (500, "Failed to delete user", f"Failed to delete user: {LOCKED}"),
    "status": (200, None, None),
    "auth": (200, None, None),
    "health": (200, None, None),
}
NO_STORE = {"auth", "health"}  # answered without the database


@pytest.mark.parametrize("begin, expected", [("BEGIN EXCLUSIVE", EXCLUSIVE), ("BEGIN IMMEDIATE", IMMEDIATE)],
                         ids=["exclusive", "immediate"])
def test_store_locked_beyond_the_busy_timeout(corvane, begin, expected):
    """Every request that needs the store waits out the 5 s busy timeout, then gets its step's
    answer; the ones that do not need it are not held up. All run at once, under one lock."""
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    scene = Scene(inst)
    held, release = threading.Event(), threading.Event()
    locker = threading.Thread(target=hold_lock, args=(scene.db, begin, held, release))
    locker.start()
    assert held.wait(10)
    mark = log_mark(inst)
    try:
        def timed(send):
            started = time.monotonic()
            response = send()
            return response, time.monotonic() - started

        with ThreadPoolExecutor(len(expected)) as pool:
            futures = {step: pool.submit(timed, send) for step, send in scene.requests().items()}
            results = {step: f.result(60) for step, f in futures.items()}
    finally:
        release.set()
        locker.join(30)

    lines = []
    for step, (status, message, line) in expected.items():
        response, took = results[step]
        if message is None:
            assert response.status_code == status, (step, response.status_code, response.content)
        else:
            assert_error(response, status, message)
        if line:
            lines.append(line)
        if step in NO_STORE:
            assert took < 4, f"{step} waited {took:.1f} s for a store it does not use"
        elif (status, message) != (200, None) or line:
            assert took >= 4.5, f"{step} gave up after {took:.1f} s, before the busy timeout"
    assert Counter(errors_since(inst, mark)) == Counter(lines)

    # Once the lock is gone, the same requests go through: the failures left nothing behind.
    assert_success(scene.registering.finish_registration(scene.attestation))
    assert scene.admin.approve(scene.waiting_id).status_code == 200
    assert inst.proc.poll() is None


def test_store_locked_within_the_busy_timeout_only_delays_the_answer(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    scene = Scene(inst)
    held, release = threading.Event(), threading.Event()
    locker = threading.Thread(target=hold_lock, args=(scene.db, "BEGIN EXCLUSIVE", held, release))
    locker.start()
    assert held.wait(10)
    threading.Timer(2, release.set).start()
    started = time.monotonic()
    try:
        finish = scene.registering.finish_registration(scene.attestation)
    finally:
        release.set()
        locker.join(30)
    assert_success(finish)
    assert time.monotonic() - started >= 1.5
    assert rows(scene.db, "SELECT COUNT(*) FROM credentials c JOIN users u ON u.id = c.user_id "
                          "WHERE u.email = ?", (scene.registering_email,)) == [(1,)]
