"""What the structured log lets through: secrets of protected requests, oversized values, the
threshold chosen by log.level / LOG_LEVEL."""

import pytest
import requests

from authenticator import Browser, unique_email
from conftest import PLAIN, log_mark, messages_since

CUT_MARK = "\u2026[cut: {} bytes]"


@pytest.fixture(scope="module")
def server(corvane_shared):
    return corvane_shared().start()


def auth_header_lines(inst, mark):
    return [m for m in messages_since(inst, mark) if m.startswith("AuthCheck headers: ")]


def test_secret_headers_and_forwarded_queries_are_redacted(server):
    inst = server
    mark = log_mark(inst)
    secrets = {"X-Api-Key": "api-key-8f2a", "X-Csrf-Token": "csrf-77e1",
               "X-Auth-Request-Access-Token": "bearer-c0ffee", "X-Client-Secret": "client-s3cr3t"}
    headers = dict(secrets)
    headers["X-Original-Uri"] = "/app/reset?token=query-t0k3n&next=/"
    headers["X-Forwarded-Uri"] = "/app/plain"
    headers["X-Probe"] = "probe-3"
    assert requests.get(inst.url + "/auth", headers=headers, timeout=5).status_code == 401
    (line,) = auth_header_lines(inst, mark)
    text = inst.stderr()
    for value in list(secrets.values()) + ["query-t0k3n", "next=/"]:
        assert value not in text
    for name in secrets:
        assert f"{name}:[[redacted]]" in line
    assert "X-Original-Uri:[/app/reset?[redacted]]" in line
    assert "X-Forwarded-Uri:[/app/plain]" in line
    assert "X-Probe:[probe-3]" in line


def test_a_mebibyte_finish_body_is_logged_cut(server):
    inst = server
    browser = Browser(inst.url)
    assert browser.begin_registration(unique_email("cut"), "Cut").status_code == 200
    body = b"\x01" * (1 << 20)
    mark = log_mark(inst)
    size_before = inst.stderr_path.stat().st_size
    browser.post_raw("/api/register/finish", body)
    (msg,) = [m for m in messages_since(inst, mark)
              if m.startswith("Received credential response body: ")]
    assert msg == "Received credential response body: " + "\x01" * 4096 + CUT_MARK.format(1 << 20)
    # Each 0x01 is six bytes once JSON-escaped: the whole exchange stays far below one copy.
    assert inst.stderr_path.stat().st_size - size_before < 64 * 1024


def test_a_long_header_on_auth_is_logged_cut(server):
    inst = server
    mark = log_mark(inst)
    requests.get(inst.url + "/auth", headers={"X-Long": "L" * 30000}, timeout=5)
    (line,) = auth_header_lines(inst, mark)
    assert "X-Long:[" + "L" * 4096 + CUT_MARK.format(30000) + "]" in line


@pytest.mark.parametrize("config, env, debug, info", [
    (None, {}, True, True),
    ("log:\n  level: info\n", {}, False, True),
    ("log:\n  level: debug\n", {"LOG_LEVEL": "warning"}, False, False),
    (None, {"LOG_LEVEL": "error"}, False, False),
])
def test_log_level_sets_the_threshold(corvane, config, env, debug, info):
    inst = corvane().start(config=config, env=env)
    requests.get(inst.url + "/auth", timeout=5)
    levels = {line["level"] for line in inst.structured()}
    assert ("debug" in levels) == debug
    assert ("info" in levels) == info


@pytest.mark.parametrize("config, env, value", [
    (None, {"LOG_LEVEL": "verbose"}, "verbose"),
    ("log:\n  level: Debug\n", {}, "Debug"),
    ("log:\n  level: trace\n", {}, "trace"),
])
def test_a_wrong_log_level_refuses_to_start(corvane, config, env, value):
    inst = corvane().start(config=config, env=env, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert PLAIN.match(lines[0])
    assert lines[0].endswith(
        f'Failed to load config: invalid log.level "{value}": want debug, info, warning or error')
