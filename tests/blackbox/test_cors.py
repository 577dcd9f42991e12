"""The cross-origin layer through the real server."""

import pytest
import requests

from conftest import raw_request

CORS_HEADERS = ("Access-Control-Allow-Origin", "Access-Control-Allow-Credentials",
                "Access-Control-Allow-Methods", "Access-Control-Allow-Headers")


def cors_of(response):
    return {k: v for k, v in response.headers.items() if k in CORS_HEADERS}


def test_default_list_answers_any_origin_with_star(corvane):
    inst = corvane().start()
    r = requests.get(inst.url + "/health", headers={"Origin": "https://anything.test"}, timeout=5)
    assert r.status_code == 200
    assert r.headers["Vary"] == "Origin"
    assert cors_of(r) == {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Credentials": "true"}


def test_star_plus_one_exact_origin(corvane):
    inst = corvane().start(config='cors:\n  allowed_origins: ["*", "https://app.example.com"]\n')
    r = requests.get(inst.url + "/health", headers={"Origin": "https://app.example.com"}, timeout=5)
    assert cors_of(r) == {"Access-Control-Allow-Origin": "https://app.example.com",
                          "Access-Control-Allow-Credentials": "true"}
    r = requests.get(inst.url + "/health", headers={"Origin": "https://other.example.com"}, timeout=5)
    assert cors_of(r) == {}
    assert r.headers["Vary"] == "Origin"


@pytest.mark.parametrize("origin, allow", [
    ("https://a.example.com", "https://a.example.com"),
    ("http://a.example.com:3000", "http://a.example.com:3000"),
    ("https://example.com", "https://example.com"),
    ("https://a.b.example.com", "*"),  # matches no pattern: the list ends up empty, so allow-all
])
def test_wildcard_only_list(corvane, origin, allow):
    inst = corvane().start(config='cors:\n  allowed_origins: ["*.example.com"]\n')
    r = requests.get(inst.url + "/health", headers={"Origin": origin}, timeout=5)
    assert r.headers["Access-Control-Allow-Origin"] == allow


def test_preflights(corvane):
    inst = corvane().start(config='cors:\n  allowed_origins: ["https://app.example.com"]\n')
    vary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"
    r = requests.options(inst.url + "/api/users", timeout=5, headers={
        "Origin": "https://app.example.com", "Access-Control-Request-Method": "PATCH"})
    assert r.status_code == 204 and r.content == b""
    assert r.headers["Vary"] == vary and cors_of(r) == {}

    r = requests.options(inst.url + "/api/users", timeout=5, headers={
        "Origin": "https://app.example.com", "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "content-type,x-custom"})
    assert r.status_code == 204
    assert r.headers["Vary"] == vary
    assert cors_of(r) == {"Access-Control-Allow-Origin": "https://app.example.com",
                          "Access-Control-Allow-Methods": "POST",
                          "Access-Control-Allow-Headers": "Content-Type, X-Custom",
                          "Access-Control-Allow-Credentials": "true"}


def test_request_without_origin_gets_only_vary(corvane):
    inst = corvane().start()
    r = requests.get(inst.url + "/health", timeout=5)
    assert r.headers["Vary"] == "Origin" and cors_of(r) == {}


def test_head_auth_gets_no_cross_origin_headers(corvane):
    inst = corvane().start()
    r = requests.head(inst.url + "/auth", headers={"Origin": "https://x.test"}, timeout=5)
    assert r.status_code == 401
    assert r.headers["Vary"] == "Origin" and cors_of(r) == {}


def test_options_without_requested_method_reaches_the_router(corvane):
    inst = corvane().start()
    r = requests.options(inst.url + "/health", headers={"Origin": "https://x.test"}, timeout=5)
    assert r.status_code == 405 and r.content == b""
    assert cors_of(r) == {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Credentials": "true"}


def test_headers_survive_a_cleaning_redirect(corvane):
    inst = corvane().start()
    answer = raw_request(inst.port, b"GET /api//users HTTP/1.1\r\nHost: t\r\nOrigin: https://x.test\r\n"
                                    b"Connection: close\r\n\r\n")
    head = answer.split(b"\r\n\r\n")[0].decode()
    assert head.startswith("HTTP/1.1 301")
    assert "\r\nVary: Origin\r\n" in head
    assert "\r\nAccess-Control-Allow-Origin: *\r\n" in head
    assert "\r\nAccess-Control-Allow-Credentials: true\r\n" in head
    assert "\r\nLocation: /api/users\r\n" in head
