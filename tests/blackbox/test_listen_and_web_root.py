"""Where the service listens (LISTEN_ADDRESS, server.address) and which directory it serves at /
(WEB_ROOT, server.web_root)."""

import os
import socket
import subprocess
import time

import pytest
import requests

from conftest import REPO, only_fatal_line


def other_local_ipv4():
    """A non-loopback IPv4 address of this machine, or None."""
    try:
        out = subprocess.run(["ip", "-o", "-4", "addr", "show", "scope", "global"],
                             capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    for line in out.splitlines():
        fields = line.split()
        if "inet" in fields:
            return fields[fields.index("inet") + 1].split("/")[0]
    return None


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def real(path):
    return os.path.realpath(path)


def host_url(host, port):
    return f"http://[{host}]:{port}" if ":" in host else f"http://{host}:{port}"


def wait_answering(inst, host, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if inst.proc.poll() is not None:
            raise AssertionError(f"corvane exited with {inst.proc.returncode}:\n{inst.stderr()}")
        try:
            if requests.get(host_url(host, inst.port) + "/health", timeout=1).status_code == 200:
                return
        except requests.ConnectionError:
            pass
        time.sleep(0.05)
    raise AssertionError("corvane did not answer:\n" + inst.stderr())


def refuses(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(2)
        return s.connect_ex((host, port)) != 0


def listening_line(inst):
    return [l["msg"] for l in inst.structured() if l["msg"].startswith("Listening on ")]


def address_cases():
    other = other_local_ipv4()
    v6 = has_ipv6_loopback()
    skip_other = pytest.mark.skipif(other is None, reason="this machine has no non-loopback IPv4 address")
    skip_v6 = pytest.mark.skipif(not v6, reason="this machine has no IPv6 loopback")
    return [
        pytest.param("127.0.0.1", "127.0.0.1", other or "0.0.0.0", "127.0.0.1",
                     marks=skip_other, id="ipv4-loopback-not-the-lan-address"),
        pytest.param("127.0.0.1", "127.0.0.1", "::1", "127.0.0.1", marks=skip_v6,
                     id="ipv4-loopback-not-ipv6-loopback"),
        pytest.param("[::1]", "::1", "127.0.0.1", "[::1]", marks=skip_v6,
                     id="bracketed-ipv6-loopback-not-ipv4-loopback"),
        pytest.param("::1", "::1", "127.0.0.1", "[::1]", marks=skip_v6, id="bare-ipv6-loopback"),
    ]


@pytest.mark.parametrize("setting, answers_on, refused_on, named", address_cases())
def test_listens_only_on_the_configured_address(corvane, setting, answers_on, refused_on, named):
    inst = corvane().start(env={"LISTEN_ADDRESS": setting}, wait=False)
    wait_answering(inst, answers_on)
    assert refuses(refused_on, inst.port)
    assert listening_line(inst) == [
        f"Listening on {named}:{inst.port}, serving the front end from {real(inst.workdir)}/web"]
    # The first line stays what it always was.
    assert inst.structured()[0]["msg"] == f"Starting server on port {inst.port}"


def test_the_file_sets_the_address_and_the_environment_wins(corvane):
    inst = corvane().start(config='server:\n  address: "::1"\n',
                           env={"LISTEN_ADDRESS": "127.0.0.1"}, wait=False)
    wait_answering(inst, "127.0.0.1")
    assert listening_line(inst)[0].startswith(f"Listening on 127.0.0.1:{inst.port},")
    inst2 = corvane().start(config="server:\n  address: 127.0.0.1\n", wait=False)
    wait_answering(inst2, "127.0.0.1")
    assert listening_line(inst2)[0].startswith(f"Listening on 127.0.0.1:{inst2.port},")


def test_default_listens_on_every_interface(corvane):
    inst = corvane().start()
    assert listening_line(inst) == [
        f"Listening on :{inst.port}, serving the front end from {real(inst.workdir)}/web"]
    other = other_local_ipv4()
    if other is not None:
        assert requests.get(host_url(other, inst.port) + "/health", timeout=5).status_code == 200


@pytest.mark.parametrize("config, env, value", [
    (None, {"LISTEN_ADDRESS": "localhost"}, "localhost"),
    (None, {"LISTEN_ADDRESS": "127.0.0.1:8080"}, "127.0.0.1:8080"),
    ("server:\n  address: 10.0.0.300\n", {}, "10.0.0.300"),
    ("server:\n  address: \"[127.0.0.1]\"\n", {}, "[127.0.0.1]"),
])
def test_a_bad_address_stops_start_up(corvane, config, env, value):
    inst = corvane().start(config=config, env=env, wait=False)
    assert only_fatal_line(inst).endswith(
        f'Failed to load config: invalid server.address "{value}": want an IPv4 or IPv6 address '
        "such as 127.0.0.1 or ::1, or an empty value for every interface")


@pytest.mark.parametrize("family, host, setting, named", [
    (socket.AF_INET, "127.0.0.1", "127.0.0.1", "127.0.0.1"),
    pytest.param(socket.AF_INET6, "::1", "[::1]", "[::1]",
                 marks=pytest.mark.skipif(not has_ipv6_loopback(), reason="no IPv6 loopback")),
])
def test_an_address_in_use_is_named_in_the_failure(corvane, family, host, setting, named):
    with socket.socket(family, socket.SOCK_STREAM) as taken:
        taken.bind((host, 0))
        taken.listen()
        port = taken.getsockname()[1]
        inst = corvane().start(port=str(port), env={"LISTEN_ADDRESS": setting}, wait=False)
        assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert f'"msg":"Starting server on port {port}"' in lines[0]
    assert lines[1].endswith(
        f"Server failed to start: listen tcp {named}:{port}: bind: address already in use")
    assert len(lines) == 2


def test_web_root_serves_the_front_end_from_elsewhere(corvane):
    # The working directory holds nothing: no web/, no config.
    inst = corvane().start(env={"WEB_ROOT": str(REPO / "web")})
    assert sorted(p.name for p in inst.workdir.iterdir()) == ["corvane.db", "stderr.log"]
    page = requests.get(inst.url + "/", timeout=5)
    assert page.status_code == 200
    assert page.text == (REPO / "web" / "index.html").read_text()
    script = requests.get(inst.url + "/js/return-address.js", timeout=5)
    assert script.status_code == 200 and "javascript" in script.headers["Content-Type"]
    assert listening_line(inst) == [
        f"Listening on :{inst.port}, serving the front end from {real(REPO / 'web')}"]


@pytest.mark.parametrize("config, env", [
    ("server:\n  web_root: site\n", {}),
    ("server:\n  web_root: elsewhere\n", {"WEB_ROOT": "./site/"}),
])
def test_a_relative_web_root_is_under_the_working_directory(corvane, config, env):
    inst = corvane()
    (inst.workdir / "site").mkdir()
    (inst.workdir / "site" / "index.html").write_text("<p>site</p>\n")
    (inst.workdir / "web").mkdir()
    (inst.workdir / "web" / "index.html").write_text("<p>default</p>\n")
    inst.start(config=config, env=env)
    assert requests.get(inst.url + "/", timeout=5).text == "<p>site</p>\n"
    assert listening_line(inst)[0].endswith(f"serving the front end from {real(inst.workdir)}/site")


def test_without_web_root_the_working_directory_web_serves(corvane):
    inst = corvane().start(web={"index.html": "<p>here</p>\n"})
    assert requests.get(inst.url + "/", timeout=5).text == "<p>here</p>\n"
