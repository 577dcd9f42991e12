"""Starts the installed service the way its systemd unit would, without systemd: the unit's
ExecStart in its WorkingDirectory, with its Environment and EnvironmentFile lines, its state
directory and umask, as its User; then checks /health, the front end and a passkey sign-up.

Usage: run_installed_unit.py UNIT_FILE PID_FILE
The process's pid goes to PID_FILE as soon as it exists, so the caller can end it whatever
happens here; it is stopped by that pid before this script returns."""

import grp
import json
import os
import pwd
import shlex
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
from contextlib import closing
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "blackbox"))
import requests  # noqa: E402
from authenticator import Browser, assert_success  # noqa: E402


def read_unit(path):
    """The [Service] section as (key, value) pairs in order; keys repeat."""
    pairs, section = [], None
    for raw in Path(path).read_text().splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line
            continue
        if section == "[Service]":
            key, _, value = line.partition("=")
            pairs.append((key.strip(), value.strip()))
    return pairs


def parse_environment_file(path):
    env = {}
    for raw in Path(path).read_text().splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        key, _, value = line.partition("=")
        env[key.strip()] = " ".join(shlex.split(value)) if value[:1] in "'\"" else value
    return env


def unit_environment(pairs):
    # systemd gives a service little more than PATH of its own environment.
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
    for key, value in pairs:
        if key == "Environment":
            for assignment in shlex.split(value):
                name, _, text = assignment.partition("=")
                env[name] = text
        elif key == "EnvironmentFile":
            optional = value.startswith("-")
            path = value.lstrip("-")
            if os.path.exists(path):
                env.update(parse_environment_file(path))
            elif not optional:
                raise SystemExit(f"run_installed_unit: EnvironmentFile {path} is missing")
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check(condition, what):
    if not condition:
        raise SystemExit(f"run_installed_unit: FAILED: {what}")
    print(f"run_installed_unit: {what}")


def main(unit_path, pid_file):
    pairs = read_unit(unit_path)
    single = {key: value for key, value in pairs}
    user, group = single["User"], single.get("Group", single["User"])
    uid, gid = pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid
    for name in single.get("StateDirectory", "").split():
        state = Path("/var/lib") / name
        state.mkdir(mode=0o755, exist_ok=True)
        os.chown(state, uid, gid)
        os.chmod(state, int(single.get("StateDirectoryMode", "0755"), 8))

    env = unit_environment(pairs)
    port = free_port()
    env["PORT"] = str(port)
    env["LISTEN_ADDRESS"] = "127.0.0.1"
    argv = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--init-groups", "--"]
    argv += shlex.split(single["ExecStart"])
    umask = int(single.get("UMask", "0022"), 8)
    log = tempfile.NamedTemporaryFile(prefix="corvane-package-check-", suffix=".log", delete=False)
    proc = subprocess.Popen(argv, cwd=single["WorkingDirectory"], env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, preexec_fn=lambda: os.umask(umask))
    Path(pid_file).write_text(f"{proc.pid}\n")
    try:
        base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 30
        healthy = None
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                healthy = requests.get(base + "/health", timeout=1)
                break
            except requests.ConnectionError:
                time.sleep(0.1)
        check(healthy is not None and healthy.status_code == 200
              and healthy.json() == {"status": "healthy"}, f"/health answers on {base}")

        page = requests.get(base + "/", timeout=5)
        check(page.status_code == 200 and
              page.text == Path(env["WEB_ROOT"], "index.html").read_text(),
              "the sign-in page is served from " + env["WEB_ROOT"])

        browser = Browser(base)
        email = "package-check@example.test"
        begin, finish = browser.register(email, "Package Check")
        assert_success(finish)
        database = env["DATABASE_PATH"]
        with closing(sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=10)) as db:
            rows = db.execute("SELECT email, approved FROM users").fetchall()
        check(rows == [(email, 0)], f"a passkey sign-up is stored in {database}, waiting for approval")
        owner = os.stat(database)
        check(owner.st_uid == uid and (owner.st_mode & 0o077) == 0,
              f"{database} belongs to {user} alone")
        check(browser.auth().status_code == 401, "/auth refuses the account until it is approved")
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        log.close()
        lines = Path(log.name).read_text(errors="replace").splitlines()
        os.unlink(log.name)
        if sys.exc_info()[0] is not None:
            print("run_installed_unit: the service's log:\n" + "\n".join(lines[-40:]))
    starts = [json.loads(l)["msg"] for l in lines if l.startswith("{")]
    check(f"Listening on 127.0.0.1:{port}, serving the front end from {env['WEB_ROOT']}" in starts,
          "the start-up lines name the address and the front end's directory")
    check(not any("AddressSanitizer" in l or "runtime error" in l for l in lines),
          "no sanitizer report")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
