"""The router and the server as a client sees them: health, config, 405, cleaning, limits."""

import socket
import time

import pytest
import requests

from conftest import raw_request


def test_health_exact_answer(corvane):
    inst = corvane().start()
    r = requests.get(inst.url + "/health", timeout=5)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    assert r.content == b'{"status":"healthy"}\n'
    assert "Date" in r.headers


def test_head_and_post_health_are_405_with_empty_body(corvane):
    inst = corvane().start()
    for method in ("HEAD", "POST"):
        r = requests.request(method, inst.url + "/health", timeout=5)
        assert r.status_code == 405, method
        assert r.content == b""
        assert "Allow" not in r.headers


def test_api_config_without_default_email(corvane):
    inst = corvane().start()
    r = requests.get(inst.url + "/api/config", timeout=5)
    assert r.status_code == 200
    assert r.content == b'{"default_email":""}\n'


def test_unrouted_methods_are_405(corvane):
    inst = corvane().start()
    for method, path in [("POST", "/api/config"), ("DELETE", "/api/users"), ("OPTIONS", "/health"),
                         ("PUT", "/")]:
        r = requests.request(method, inst.url + path, timeout=5)
        assert r.status_code == 405, (method, path)
        assert r.content == b""


def test_get_on_post_only_api_path_reaches_static_files(corvane):
    inst = corvane().start()
    r = requests.get(inst.url + "/api/logout", timeout=5)
    assert r.status_code == 404
    assert r.content == b"404 page not found\n"
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert r.headers["X-Content-Type-Options"] == "nosniff"


def test_path_cleaning_redirects_keep_the_query(corvane):
    inst = corvane().start()
    for raw in (b"/api//users?x=1&y=%20", b"/api/users/.?x=1&y=%20"):
        answer = raw_request(inst.port, b"GET " + raw + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        head, _, body = answer.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 301 "), answer
        assert b"\r\nLocation: /api/users?x=1&y=%20\r\n" in head
        assert body == b""


def test_keep_alive_serves_several_requests_on_one_connection(corvane):
    inst = corvane().start()
    with socket.create_connection(("127.0.0.1", inst.port), timeout=5) as s:
        s.sendall(b"GET /health HTTP/1.1\r\nHost: t\r\n\r\nGET /api/config HTTP/1.1\r\nHost: t\r\n\r\n")
        data = b""
        deadline = time.monotonic() + 5
        while data.count(b"HTTP/1.1 200") < 2 and time.monotonic() < deadline:
            data += s.recv(65536)
    assert data.count(b"HTTP/1.1 200 OK") == 2
    assert b'{"default_email":""}\n' in data


def test_http10_client_is_answered_and_closed(corvane):
    inst = corvane().start()
    answer = raw_request(inst.port, b"GET /health HTTP/1.0\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 200 OK\r\n")
    assert b"Connection: close" in answer
    assert answer.endswith(b'{"status":"healthy"}\n')


def test_oversized_body_is_refused_before_it_is_read(corvane):
    inst = corvane().start()
    head = (b"POST /api/register/begin HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
            b"Content-Length: 1048577\r\n\r\n")
    answer = raw_request(inst.port, head)
    assert answer.startswith(b"HTTP/1.1 413 "), answer
    r = requests.get(inst.url + "/health", timeout=5)
    assert r.status_code == 200


def test_malformed_requests_get_400_and_the_server_goes_on(corvane):
    inst = corvane().start()
    for raw in (b"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
                b"GET / HTTP/1.1\r\n\r\n",  # HTTP/1.1 without Host
                b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
                b"NOT A REQUEST\r\n\r\n"):
        answer = raw_request(inst.port, raw)
        assert answer.startswith(b"HTTP/1.1 400 "), (raw, answer)
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200


def refusal_logged(inst, deadline_s=5.0):
    """The plain line an oversized header block leaves, once the log has written it."""
    deadline = time.monotonic() + deadline_s
    while True:
        lines = [line for line in inst.stderr_lines() if " http: refused request from 127.0.0.1:" in line]
        if lines or time.monotonic() > deadline:
            return lines
        time.sleep(0.05)


def test_header_block_over_limit_is_refused(corvane):
    inst = corvane().start()
    big = b"X-Big: " + b"a" * (1024 * 1024 + 10) + b"\r\n"
    answer = raw_request(inst.port, b"GET /health HTTP/1.1\r\nHost: t\r\n" + big + b"\r\n")
    assert answer.startswith(b"HTTP/1.1 431 "), answer[:100]
    lines = refusal_logged(inst)
    assert len(lines) == 1 and lines[0].endswith(": request header fields too large (431)"), lines
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200


@pytest.mark.parametrize("field", [
    b"Cookie: " + b"a" * 70000,
    b"X-" + b"n" * 70000 + b": v",
], ids=["value over 64 KiB", "name over 64 KiB"])
def test_one_field_too_long_to_hold_is_refused_with_431(corvane, field):
    # Well inside the header block's limit, but longer than one field may be.
    inst = corvane().start()
    answer = raw_request(inst.port, b"GET /auth HTTP/1.1\r\nHost: t\r\n" + field + b"\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 431 "), answer[:100]
    assert b"\r\nConnection: close\r\n" in answer
    assert len(refusal_logged(inst)) == 1
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200


def test_expect_100_continue_is_honoured(corvane):
    inst = corvane().start()
    with socket.create_connection(("127.0.0.1", inst.port), timeout=5) as s:
        s.sendall(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n")
        first = s.recv(65536)
        assert first.startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
        s.sendall(b"{}")
        rest = first[len(b"HTTP/1.1 100 Continue\r\n\r\n"):]
        deadline = time.monotonic() + 5
        while b"\r\n\r\n" not in rest and time.monotonic() < deadline:
            rest += s.recv(65536)
    assert rest.startswith(b"HTTP/1.1 405 ")



@pytest.mark.parametrize("head", [
    b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
    b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n",
    b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 2, 2\r\n\r\n",
    b"GET /health HTTP/1.1\r\nHost: t\r\nX-Folded: a\r\n b\r\n\r\n",
])
def test_request_smuggling_shapes_are_refused(corvane, head):
    inst = corvane().start()
    answer = raw_request(inst.port, head + b"{}")
    assert answer.startswith(b"HTTP/1.1 400 "), answer
    assert b"Connection: close" in answer
