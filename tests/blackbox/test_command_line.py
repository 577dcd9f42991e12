"""The command line: --version and --help answer and exit; --check-config judges the
configuration without opening the store or a port; --sign-in-link prints a one-time link for an
account, on either store engine and whether the service runs or not; anything else is refused
with the usage, and none of them starts the service."""

import json
import os
import re
import subprocess

import pytest

from authenticator import Browser, unique_email
from conftest import ADMIN, BINARY, SECRET, db_rows, log_mark, structured_since

pytestmark = pytest.mark.both_engines

USAGE = r"Usage: corvane \[--version \| --help \| --check-config \| --sign-in-link ADDRESS\]\n"


def run(tmp_path, *arguments, env=None):
    return subprocess.run([str(BINARY), *arguments], cwd=tmp_path, capture_output=True,
                          timeout=30, env={"PATH": "/usr/bin:/bin", "PORT": "1", **(env or {})})


@pytest.mark.parametrize("arguments, status, out, err", [
    (["--version"], 0, r"corvane \d+\.\d+\.\d+\n", r""),
    (["-V"], 0, r"corvane \d+\.\d+\.\d+\n", r""),
    (["-v"], 0, r"corvane \d+\.\d+\.\d+\n", r""),
    (["--help"], 0, USAGE + r"(.|\n)*--help, -h +print this text", r""),
    (["-h"], 0, r"Usage: corvane ", r""),
    (["--bogus"], 2, r"", r"corvane: unknown argument --bogus\n" + USAGE),
    (["serve"], 2, r"", r"corvane: unknown argument serve\nUsage: corvane "),
    (["--version", "--help"], 2, r"", r"corvane: one argument at most\nUsage: corvane "),
    ([""], 2, r"", r"corvane: unknown argument \nUsage: corvane "),
    (["--sign-in-link"], 2, r"", r"corvane: --sign-in-link needs one address\nUsage: corvane "),
    (["--sign-in-link", "a@example.test", "b@example.test"], 2, r"", r"corvane: --sign-in-link needs one"),
    (["--sign-in-link", "--version"], 2, r"", r"corvane: --sign-in-link needs one address\n"),
])
def test_arguments_answer_without_starting(tmp_path, arguments, status, out, err):
    done = run(tmp_path, *arguments)
    assert done.returncode == status, done
    assert re.match(out, done.stdout.decode()) if out else done.stdout == b""
    assert re.match(err, done.stderr.decode()) if err else done.stderr == b""
    # Nothing of the service's own: no database file, no log line, in the working directory.
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------- --check-config

SHORT_SECRET = ("session_secret (SESSION_SECRET) is 5 bytes; 16 or more are required, generate one with: "
                "openssl rand -base64 32")
VALID = "The configuration is valid: the service would start.\n"
INVALID = "The configuration has errors: the service would not start.\n"


@pytest.mark.parametrize("config, env, status, lines", [
    (None, {}, 0, []),
    ("auth:\n  require_approval: false\n", {}, 0, []),
    ("auth:\n  require_aproval: false\n", {}, 0,
     ["warning: Unknown configuration key auth.require_aproval (line 2) is ignored; "
      "did you mean auth.require_approval?"]),
    ("webauthn:\n  rp_orgins: [https://a.example.com]\n", {}, 0,
     ["warning: Unknown configuration key webauthn.rp_orgins (line 2) is ignored; "
      "did you mean webauthn.rp_origins?"]),
    ("autth:\n  admin_email: a@example.test\n", {}, 0,
     ["warning: Unknown configuration key autth (line 1) is ignored; did you mean auth?"]),
    ("auth:\n  Cookie-Domain: example.com\n  colour: blue\n", {}, 0,
     ["warning: Unknown configuration key auth.Cookie-Domain (line 2) is ignored; "
      "did you mean auth.cookie_domain?",
      "warning: Unknown configuration key auth.colour (line 3) is ignored"]),
    (None, {"SESSION_SECRET": "short"}, 1,
     ["error: " + SHORT_SECRET]),
    (None, {"SESSION_SECRET": "sixteen-bytes-ab"}, 0,
     ["warning: session_secret (SESSION_SECRET) is 16 bytes; 32 or more are recommended, generate one "
      "with: openssl rand -base64 32"]),
    ("log:\n  level: loud\n", {}, 1, ["error: invalid log.level \"loud\": want debug, info, warning or error"]),
    ("auth: [\n", {}, 1, ["error: yaml: line 2: end of sequence flow not found"]),
    # Every error and warning at once, not only the first.
    ("auth:\n  colour: blue\naccess:\n  default: block\nnotify:\n  webhook_format: morse\n",
     {"SESSION_SECRET": "short"}, 1,
     ["warning: Unknown configuration key auth.colour (line 2) is ignored",
      "error: " + SHORT_SECRET,
      "error: invalid access.default \"block\": want allow or deny",
      "error: invalid notify.webhook_format \"morse\": want json, ntfy or slack"]),
], ids=["defaults", "valid file", "misspelt key", "misspelt list key", "misspelt section",
        "letter case and unknown", "short secret", "weak secret", "bad level", "syntax", "several"])
def test_check_config_judges_without_opening_anything(tmp_path, config, env, status, lines):
    if config is not None:
        (tmp_path / "config.yaml").write_text(config)
    full_env = {"SESSION_SECRET": SECRET, **env}
    done = run(tmp_path, "--check-config", env=full_env)
    out = done.stdout.decode()
    assert done.returncode == status, (out, done.stderr)
    assert out == "".join(line + "\n" for line in lines) + (VALID if status == 0 else INVALID)
    assert done.stderr == b""
    # Neither the store nor the log: only the file the test wrote is there.
    assert sorted(p.name for p in tmp_path.iterdir()) == (["config.yaml"] if config is not None else [])


def test_the_start_logs_each_unknown_key_as_the_check_prints_it(corvane):
    inst = corvane().start(config="auth:\n  require_aproval: false\nautth: {}\n",
                           env={"LOG_LEVEL": "warning"})
    warnings = [line["msg"] for line in structured_since(inst, 0) if line["level"] == "warning"]
    assert "Unknown configuration key auth.require_aproval (line 2) is ignored; did you mean " \
           "auth.require_approval?" in warnings
    assert "Unknown configuration key autth (line 3) is ignored; did you mean auth?" in warnings


# ---------------------------------------------------------------- --sign-in-link


def link_command(inst, address, extra_env=None):
    """The command as an operator runs it beside the service: same directory, same settings."""
    env = {"SESSION_SECRET": SECRET, "ADMIN_EMAIL": ADMIN, **(extra_env or {})}
    if inst.database is not None:
        env["DATABASE_URL"] = inst.databases.for_path(inst.db_path)[1]
    return run(inst.workdir, "--sign-in-link", address, env=env)


def token_of(url):
    assert re.fullmatch(r"http://localhost:8080/enrol#[A-Za-z0-9_-]{43}", url), url
    return url.split("#", 1)[1]


def enrol(inst, token):
    person = Browser(inst.url)
    begin = person.post("/api/enrol/begin", json={"token": token})
    assert begin.status_code == 200, begin.content
    finish = person.post_raw("/api/enrol/finish",
                             json.dumps(person.authenticator.create(begin.json())).encode())
    assert finish.status_code == 200, finish.content
    return person


def audit_lines(stderr):
    return [json.loads(l) for l in stderr.decode().splitlines() if l.startswith("{") and '"audit":true' in l]


@pytest.mark.parametrize("running", [True, False], ids=["service running", "service stopped"])
def test_a_printed_link_enrols_a_new_passkey_on_the_same_account(corvane, running):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    address = unique_email("lost")
    first = Browser(inst.url)
    first.register(address)
    (uid,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (address,))[0]
    if not running:
        inst.stop()
    done = link_command(inst, address)
    assert done.returncode == 0, done.stderr
    url = done.stdout.decode().strip()
    token = token_of(url)
    (line,) = audit_lines(done.stderr)
    assert (line["event"], line["outcome"], line["subject_id"], line["subject_email"], line["actor_id"]) == \
        ("enrolment_link_create", "success", uid, address, None)
    if not running:
        inst.start(env={"ADMIN_EMAIL": ADMIN})
    enrol(inst, token)
    assert db_rows(inst, "SELECT count(*) FROM credentials WHERE user_id = ?", (uid,)) == [(2,)]


def test_the_administrators_account_is_made_when_missing(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    done = link_command(inst, ADMIN)
    assert done.returncode == 0, done.stderr
    assert db_rows(inst, "SELECT email, approved FROM users") == [(ADMIN, 1)]
    owner = enrol(inst, token_of(done.stdout.decode().strip()))
    assert owner.status().json()["user"]["is_admin"] is True


@pytest.mark.parametrize("address", ["nobody@example.test", "ADMIN@example.test", ""],
                         ids=["unknown", "another letter case", "empty"])
def test_an_unknown_address_exits_1_and_writes_nothing(corvane, address):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    before = db_rows(inst, "SELECT count(*) FROM users")
    done = link_command(inst, address) if address else run(inst.workdir, "--sign-in-link", address)
    assert done.returncode == (1 if address else 2)
    assert done.stdout == b""
    if address:
        assert f"corvane: Failed to issue a sign-in link: no account uses the address {address}\n" \
            in done.stderr.decode()
        assert audit_lines(done.stderr) == []
    assert db_rows(inst, "SELECT count(*) FROM users") == before


def test_a_configuration_that_would_not_start_issues_no_link(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    done = link_command(inst, ADMIN, {"LOG_LEVEL": "loud"})
    assert done.returncode == 1
    assert done.stdout == b""
    assert 'corvane: Failed to load config: invalid log.level "loud"' in done.stderr.decode()
    assert db_rows(inst, "SELECT count(*) FROM users") == [(0,)]
