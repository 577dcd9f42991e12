"""The oidc section at start: a client the registry refuses stops the start with one line naming
the key, `corvane --check-config` reports the same line, a good section starts (a plain-http
issuer elsewhere than loopback with a warning), and no client secret reaches a log line."""

import subprocess

import pytest

from conftest import BINARY, SECRET

WIKI_SECRET = "wiki-secret-7f3a9c1e5b2d8f4a6c0e9b7d5f3a1c8e"
VALID = "The configuration is valid: the service would start.\n"
INVALID = "The configuration has errors: the service would not start.\n"


def section(*clients, issuer=None):
    """An oidc section holding `clients`, each a block of YAML lines under its "- "."""
    text = "oidc:\n"
    if issuer is not None:
        text += f"  issuer: {issuer}\n"
    text += "  clients:\n"
    for client in clients:
        lines = client.strip("\n").split("\n")
        text += "    - " + lines[0] + "\n" + "".join("      " + line + "\n" for line in lines[1:])
    return text


WIKI = """\
client_id: wiki
name: The Wiki
redirect_uris: ["https://wiki.example.org/oidc/callback"]
secret_file: wiki.secret
allow: {groups: [staff]}
"""
APP = """\
client_id: app
public: true
redirect_uris: ["com.example.app:/callback", "http://127.0.0.1:7000/cb"]
"""


def check_config(workdir):
    return subprocess.run([str(BINARY), "--check-config"], cwd=workdir, capture_output=True,
                          timeout=30, env={"PATH": "/usr/bin:/bin", "SESSION_SECRET": SECRET})


REFUSALS = {
    "an unknown key": (
        section(WIKI + "secret: x\n"),
        'yaml: line 8: unknown key "secret" in oidc.clients[0]: want client_id, name, '
        "redirect_uris, post_logout_redirect_uris, public, secret_file, "
        "token_endpoint_auth_method, scopes, allow, consent, require_pkce, signing_alg or "
        "offline_access"),
    "a wrong type": (
        section(APP, WIKI + "offline_access: often\n"),
        "yaml: line 11: oidc.clients[1].offline_access: cannot unmarshal !!str `often` into bool"),
    "a plain-http redirect elsewhere": (
        section(APP, WIKI.replace("https://wiki", "http://wiki")),
        'oidc.clients[1].redirect_uris[0]: "http://wiki.example.org/oidc/callback": want https, '
        "or http only on a loopback host"),
    "a public client with a secret": (
        section(APP + "secret_file: wiki.secret\n"),
        "oidc.clients[0].secret_file: a public client has no secret"),
    "a missing secret file": (
        section(WIKI.replace("wiki.secret", "gone.secret")),
        'oidc.clients[0].secret_file: client "wiki": cannot read "gone.secret": no such file or '
        "directory"),
    "a short secret": (
        section(WIKI.replace("wiki.secret", "short.secret")),
        'oidc.clients[0].secret_file: client "wiki": the secret in "short.secret" is shorter than '
        "32 bytes"),
    "a malformed issuer": (
        section(APP, issuer='"https://id.example.org/?tenant=1"'),
        'invalid oidc.issuer "https://id.example.org/?tenant=1": want no query or fragment'),
}


def write_secrets(workdir):
    (workdir / "wiki.secret").write_text(WIKI_SECRET + "\r\n")
    (workdir / "short.secret").write_text("wiki-short-7f3a\n")


@pytest.mark.parametrize("config, text", REFUSALS.values(), ids=REFUSALS.keys())
def test_a_refused_section_stops_the_start_and_check_config_says_the_same(corvane, config, text):
    inst = corvane()
    write_secrets(inst.workdir)
    inst.start(config=config, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert lines[0].endswith("Failed to load config: " + text), lines[0]
    # Refused before the store: nothing was created beside the files the test wrote.
    assert not inst.db_path.exists()

    checked = check_config(inst.workdir)
    assert checked.returncode == 1
    assert checked.stdout.decode() == "error: " + text + "\n" + INVALID
    for output in (inst.stderr(), checked.stdout.decode(), checked.stderr.decode()):
        assert WIKI_SECRET not in output and "wiki-short-7f3a" not in output


def test_a_good_section_starts_warns_of_a_plain_http_issuer_and_logs_no_secret(corvane):
    inst = corvane()
    write_secrets(inst.workdir)
    warning = ('oidc.issuer (OIDC_ISSUER) "http://id.example.org" is neither https nor on a '
               "loopback host: codes and tokens reach the apps in the clear, and many apps "
               "refuse such an issuer")
    inst.start(config=section(WIKI, APP, issuer="http://id.example.org"))
    warnings = [l["msg"] for l in inst.structured() if l["level"] == "warning"]
    assert warnings == [warning]

    checked = check_config(inst.workdir)
    assert checked.returncode == 0
    assert checked.stdout.decode() == "warning: " + warning + "\n" + VALID
    inst.stop()
    for output in (inst.stderr(), checked.stdout.decode(), checked.stderr.decode()):
        assert WIKI_SECRET not in output


def test_the_variable_sets_the_issuer_and_loopback_http_is_quiet(corvane):
    inst = corvane()
    write_secrets(inst.workdir)
    inst.start(config=section(WIKI), env={"OIDC_ISSUER": "http://localhost:9000"})
    assert [l for l in inst.structured() if l["level"] == "warning"] == []
    inst.stop()
    assert WIKI_SECRET not in inst.stderr()


def test_without_clients_the_section_turns_nothing_on(corvane):
    inst = corvane()
    # Neither the issuer's warning nor a secret file's reading: the provider is off.
    inst.start(config="oidc:\n  issuer: http://id.example.org\n  clients: []\n")
    assert [l for l in inst.structured() if l["level"] == "warning"] == []
    assert not any("oidc" in line for line in inst.stderr_lines())
