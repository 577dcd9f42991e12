"""Writes a browser marks as sent from another origin: refused before any endpoint runs."""

import json

import pytest

from authenticator import Browser, assert_error, assert_success, set_cookie_headers, unique_email
from conftest import ADMIN, db_rows, log_mark, messages_since, structured_since

pytestmark = pytest.mark.both_engines

REFUSED = "Cross-site request refused"
SIBLING = "http://localhost:9"  # same site as the service's own http://localhost, other origin


@pytest.fixture(scope="module")
def server(corvane_shared):
    return corvane_shared().start(
        env={"ADMIN_EMAIL": ADMIN},
        config='cors:\n  allowed_origins: ["https://app.example.com", "*.example.com"]\n')


def users(inst):
    return db_rows(inst, "SELECT id, email, approved FROM users ORDER BY id")


def create(admin, address, **headers):
    return admin.post("/api/users", data=json.dumps({"email": address, "approved": True}).encode(),
                      headers={"Content-Type": "text/plain", **headers})


def signed_in(admin):
    return admin.get("/api/auth/status").json().get("authenticated") is True


@pytest.mark.parametrize("site, origin", [
    ("same-site", SIBLING),
    ("cross-site", "https://evil.test"),
    ("same-site", "https://blog.example.com"),  # matched only by the pattern
    ("same-site", None),
    ("bogus", "https://evil.test"),
])
def test_writes_from_elsewhere_are_refused_and_change_nothing(server, admin, site, origin):
    victim = unique_email("victim")
    assert create(admin, victim).status_code == 200
    (victim_id,) = [uid for uid, email, _ in users(server) if email == victim]
    before = users(server)
    mark = log_mark(server)
    marks = {"Sec-Fetch-Site": site, **({"Origin": origin} if origin else {})}

    attempts = [
        create(admin, unique_email("planted"), **marks),
        admin.request("PUT", f"/api/users/{victim_id}", headers=marks),
        admin.request("DELETE", f"/api/users/{victim_id}", headers=marks),
        admin.post("/api/logout", headers=marks),
    ]
    for r in attempts:
        assert_error(r, 403, REFUSED)
        assert set_cookie_headers(r) == []
    assert users(server) == before
    assert signed_in(admin)

    lines = [l for l in structured_since(server, mark) if l["msg"].startswith(REFUSED)]
    assert [l["level"] for l in lines] == ["warning"] * 4
    assert lines[0]["msg"] == (f"{REFUSED}: method=POST path=/api/users sec_fetch_site={site} "
                               f"origin={origin or ''}")
    assert lines[3]["msg"].startswith(f"{REFUSED}: method=POST path=/api/logout ")


@pytest.mark.parametrize("marks", [
    {},
    {"Sec-Fetch-Site": "same-origin", "Origin": "http://localhost:9"},
    {"Sec-Fetch-Site": "none"},
    {"Sec-Fetch-Site": "cross-site", "Origin": "https://app.example.com"},  # listed exactly
    {"Sec-Fetch-Site": "same-site", "Origin": "HTTPS://App.Example.Com"},
], ids=["absent", "same-origin", "none", "exact-entry", "exact-entry-other-case"])
def test_writes_from_here_or_a_listed_origin_work_as_before(server, admin, marks):
    address = unique_email("made")
    mark = log_mark(server)
    r = create(admin, address, **marks)
    assert r.status_code == 200 and r.json()["email"] == address
    assert [e for _, e, _ in users(server)].count(address) == 1
    assert not [m for m in messages_since(server, mark) if m.startswith(REFUSED)]


def test_refusal_keeps_the_cross_origin_headers(server, admin):
    r = create(admin, unique_email("planted"), **{"Sec-Fetch-Site": "same-site",
                                                  "Origin": "https://blog.example.com"})
    assert_error(r, 403, REFUSED)
    assert r.headers["Vary"] == "Origin"
    assert r.headers["Access-Control-Allow-Origin"] == "https://blog.example.com"
    assert r.headers["Access-Control-Allow-Credentials"] == "true"


def test_reads_preflights_and_other_routes_are_untouched(server, admin):
    marks = {"Sec-Fetch-Site": "cross-site", "Origin": "https://evil.test"}
    assert admin.get("/api/users", headers=marks).status_code == 200
    assert admin.get("/api/auth/status", headers=marks).json()["authenticated"] is True
    assert admin.get("/health", headers=marks).status_code == 200
    preflight = admin.request("OPTIONS", "/api/users", headers={
        **marks, "Origin": "https://blog.example.com", "Access-Control-Request-Method": "POST"})
    assert preflight.status_code == 204
    assert preflight.headers["Access-Control-Allow-Origin"] == "https://blog.example.com"
    # Outside /api/ the router still decides.
    without = admin.post("/health")
    with_marks = admin.post("/health", headers=marks)
    assert (with_marks.status_code, with_marks.content) == (without.status_code, without.content)
    own = Browser(server.url)
    own.http.cookies.update(admin.http.cookies)
    r = own.post("/api/logout", headers={"Sec-Fetch-Site": "same-origin"})
    assert_success(r)
    assert own.cookie("auth-session") is None
