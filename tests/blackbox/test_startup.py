"""Start-up order, fatal lines and exit status, the listening port."""

import re
import socket

import pytest
import requests

from conftest import PLAIN


def plain_lines(inst):
    return [l for l in inst.stderr_lines() if not l.startswith("{")]


def test_starts_on_defaults_and_logs_the_port(corvane):
    inst = corvane()
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", 8080)) == 0:
            pytest.skip("port 8080 is taken on this machine")
    inst.start(port=None)
    info = [l for l in inst.structured() if l["level"] == "info"]
    assert info[0]["msg"] == "Starting server on port 8080"
    assert list(info[0].keys()) == ["level", "msg", "time"]
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200


def test_port_in_use_logs_info_then_fails(corvane):
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as taken:
        taken.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        taken.bind(("::", 0))
        taken.listen()
        port = taken.getsockname()[1]
        inst = corvane().start(port=str(port), wait=False)
        assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert lines[0].startswith("{") and f'"msg":"Starting server on port {port}"' in lines[0]
    assert PLAIN.match(lines[1])
    assert lines[1].endswith(f"Server failed to start: listen tcp :{port}: bind: address already in use")
    assert len(lines) == 2


@pytest.mark.parametrize("port", ["not-a-port", "70000"])
def test_bad_port_fails_after_the_info_line(corvane, port):
    inst = corvane().start(port=port, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert f"Starting server on port {port}" in lines[0]
    assert "Server failed to start: listen tcp :" + port in lines[1]


@pytest.mark.parametrize("config_path, reason", [
    ("../config.yaml", "path traversal not allowed"),
    ("sub/../../config.yaml", "path traversal not allowed"),
    ("settings..yaml", "path traversal not allowed"),
    ("config.json", "only .yaml and .yml files are allowed"),
    ("config.YAML", "only .yaml and .yml files are allowed"),
    ("config", "only .yaml and .yml files are allowed"),
    ("OUTSIDE", "config file must be in current directory or subdirectories"),
])
def test_refused_config_paths_are_fatal(corvane, tmp_path, config_path, reason):
    if config_path == "OUTSIDE":
        config_path = str(tmp_path / "elsewhere.yaml")
    inst = corvane().start(env={"CONFIG_PATH": config_path}, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert PLAIN.match(lines[0])
    assert lines[0].endswith("Failed to load config: invalid config path: " + reason)


def test_accepted_config_path_in_a_subdirectory(corvane):
    inst = corvane()
    (inst.workdir / "conf").mkdir()
    (inst.workdir / "conf" / "service.yml").write_text('auth:\n  default_email: "sub@example.com"\n')
    inst.start(env={"CONFIG_PATH": "sub/../conf/service.yml"})
    assert requests.get(inst.url + "/api/config", timeout=5).json() == {"default_email": "sub@example.com"}


def test_yaml_type_errors_are_reported_together(corvane):
    config = (
        "webauthn:\n"
        "  rp_origins: http://localhost:8080\n"
        "auth:\n"
        "  require_approval: maybe\n"
        "  admin_email: [a, b]\n"
    )
    inst = corvane().start(config=config, wait=False)
    assert inst.wait_exit() == 1
    text = inst.stderr()
    assert "Failed to load config: yaml: unmarshal errors:\n" in text
    assert "\n  line 2: cannot unmarshal !!str `http://...` into " in text
    assert "\n  line 4: cannot unmarshal !!str `maybe` into bool" in text
    assert "\n  line 5: cannot unmarshal !!seq into string" in text
    assert text.index("line 2:") < text.index("line 4:") < text.index("line 5:")


def test_yaml_syntax_error_names_the_line(corvane):
    inst = corvane().start(config="auth:\n  admin_email: a\n bad: [\n", wait=False)
    assert inst.wait_exit() == 1
    line = inst.stderr_lines()[0]
    assert PLAIN.match(line)
    assert "Failed to load config: yaml: line " in line


def test_quoted_true_is_not_a_boolean(corvane):
    inst = corvane().start(config='auth:\n  require_approval: "true"\n', wait=False)
    assert inst.wait_exit() == 1
    assert "line 2: cannot unmarshal !!str `true` into bool" in inst.stderr()


def test_environment_overrides_the_file(corvane):
    config = 'auth:\n  default_email: "file@example.com"\n'
    inst = corvane().start(config=config, env={"DEFAULT_EMAIL": "env@example.com"})
    assert requests.get(inst.url + "/api/config", timeout=5).json() == {"default_email": "env@example.com"}


def test_empty_variable_counts_as_unset(corvane):
    config = 'auth:\n  default_email: "file@example.com"\n'
    inst = corvane().start(config=config, env={"DEFAULT_EMAIL": "", "CONFIG_PATH": ""})
    assert requests.get(inst.url + "/api/config", timeout=5).json() == {"default_email": "file@example.com"}


def test_unreadable_config_file_is_fatal(corvane):
    inst = corvane()
    (inst.workdir / "config.yaml").mkdir()
    inst.start(wait=False)
    assert inst.wait_exit() == 1
    assert "Failed to load config: read config.yaml: is a directory" in inst.stderr()


def test_database_file_is_created_in_the_working_directory(corvane):
    inst = corvane().start()
    assert (inst.workdir / "corvane.db").is_file()


def test_database_path_override(corvane):
    inst = corvane().start(env={"DATABASE_PATH": "data.sqlite"})
    assert (inst.workdir / "data.sqlite").is_file()
    assert not (inst.workdir / "corvane.db").exists()


def test_database_in_a_missing_directory_is_fatal(corvane):
    inst = corvane().start(env={"DATABASE_PATH": "no/such/dir/corvane.db"}, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1
    assert PLAIN.match(lines[0])
    assert lines[0].endswith("Failed to initialize database: unable to open database file (14)")


@pytest.mark.parametrize("config, reason", [
    ("webauthn:\n  rp_origins: []\n", "must provide at least one value to the 'RPOrigins' field"),
    ('webauthn:\n  rp_display_name: ""\n  rp_id: ""\n',
     "the field 'RPDisplayName' must be configured but it is empty"),
    ('webauthn:\n  rp_id: ""\n', "the field 'RPID' must be configured but it is empty"),
])
def test_relying_party_settings_are_checked_at_start(corvane, config, reason):
    inst = corvane().start(config=config, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1
    assert PLAIN.match(lines[0])
    assert lines[0].endswith("Failed to initialize WebAuthn: error occurred validating the configuration: " + reason)


# ---------------------------------------------------------------- the session signing key

SHORT_KEY_WARNING = ("session_secret (SESSION_SECRET) is {} bytes; 32 or more are recommended, "
                     "generate one with: openssl rand -base64 32")


def test_a_session_secret_under_16_bytes_is_fatal(corvane):
    inst = corvane().start(env={"SESSION_SECRET": "s" * 15}, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert PLAIN.match(lines[0])
    assert lines[0].endswith("Failed to load config: session_secret (SESSION_SECRET) is 15 bytes; "
                             "16 or more are required, generate one with: openssl rand -base64 32")
    assert "s" * 15 not in lines[0]


def test_a_short_session_secret_from_the_file_is_fatal_too(corvane):
    inst = corvane().start(config='auth:\n  session_secret: "four"\n', env={"SESSION_SECRET": None},
                           wait=False)
    assert inst.wait_exit() == 1
    assert "Failed to load config: session_secret (SESSION_SECRET) is 4 bytes;" in inst.stderr()


@pytest.mark.parametrize("length, warned", [(16, True), (31, True), (32, False), (44, False)])
def test_session_secret_lengths_that_start(corvane, length, warned):
    inst = corvane().start(env={"SESSION_SECRET": "k" * length})
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200
    warnings = [l["msg"] for l in inst.structured() if l["level"] == "warning"]
    assert warnings == ([SHORT_KEY_WARNING.format(length)] if warned else [])


def test_no_session_secret_draws_a_key_without_a_warning(corvane):
    inst = corvane().start(env={"SESSION_SECRET": None})
    assert [l for l in inst.structured() if l["level"] == "warning"] == []


@pytest.mark.parametrize("config, said", [
    (None, "No access rules: every approved, signed-in person passes /auth"),
    ("access:\n  default: deny\n  rules:\n    - policy: bypass\n      paths: [/health]\n",
     "Access rules loaded: 1 rule, default deny"),
    ("access:\n  rules:\n    - {policy: deny, hosts: [a.example.com]}\n    - {policy: bypass, paths: [/x]}\n",
     "Access rules loaded: 2 rules, default allow"),
])
def test_the_start_names_the_version_and_the_access_rules(corvane, config, said):
    inst = corvane().start(config=config)
    messages = [line["msg"] for line in inst.structured()]
    listening = next(i for i, m in enumerate(messages) if m.startswith("Listening on "))
    assert re.fullmatch(r"corvane \d+\.\d+\.\d+ is serving", messages[listening + 1])
    assert messages[listening + 2] == said
