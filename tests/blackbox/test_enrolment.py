"""Sign-in links: POST /api/users/{id}/enrolment, POST /api/enrolment/qr, POST /api/enrol/begin
and /finish, auth.enrolment_ttl and auth.admin_setup_link."""

import json
import os
import re
import time

import pytest

from authenticator import (Browser, assert_error, assert_success, b64url, b64url_decode, error_body,
                           set_cookie_headers, unique_email)
from conftest import ADMIN, db_rows, db_write, log_mark, messages_since
from test_signed_in import user_id

pytestmark = pytest.mark.both_engines

ORIGIN = "http://localhost:8080"
NOT_VALID = "This sign-in link is not valid: it may have been replaced by a newer one"
USED = "This sign-in link has already been used"
NO_PENDING = "Invalid session - no pending enrolment"
NOT_VERIFIED = "Failed to verify the passkey"
GUARD = "Admin access required"


def added_user(admin, approved=True):
    address = unique_email("added")
    r = admin.post("/api/users", json={"email": address, "display_name": "Added", "approved": approved})
    assert r.status_code == 200, r.content
    return r.json()["id"], address


def new_link(admin, uid):
    r = admin.fresh().post(f"/api/users/{uid}/enrolment")
    assert r.status_code == 200, r.content
    assert list(r.json()) == ["url", "expires_at"]
    return r.json()["url"]


def token_of(url):
    assert url.startswith(ORIGIN + "/enrol#"), url
    return url.split("#", 1)[1]


def enrol(browser, token, **knobs):
    begin = browser.post("/api/enrol/begin", json={"token": token})
    assert begin.status_code == 200, begin.content
    finish = browser.post_raw("/api/enrol/finish",
                              json.dumps(browser.authenticator.create(begin.json(), **knobs)).encode())
    return begin, finish


def stored(server, uid):
    creds = db_rows(server, "SELECT count(*) FROM credentials WHERE user_id = ?", (uid,))[0][0]
    token = db_rows(server, "SELECT expires_at, used_at FROM enrolment_tokens WHERE user_id = ?", (uid,))
    return creds, token


def test_an_added_user_enrols_through_the_link_and_signs_in_later(server, admin):
    uid, address = added_user(admin)
    url = new_link(admin, uid)
    assert len(b64url_decode(token_of(url))) == 32
    person = Browser(server.url)
    begin, finish = enrol(person, token_of(url))
    public = begin.json()["publicKey"]
    assert b64url_decode(public["user"]["id"]) == address.encode()
    assert "excludeCredentials" not in public
    assert finish.status_code == 200, finish.content
    assert finish.json() == {"signed_in": True, "status": "success"}
    assert person.auth().headers["X-Auth-User-ID"] == str(uid)
    assert stored(server, uid)[0] == 1
    assert stored(server, uid)[1][0][1] is not None

    later = Browser(server.url, person.authenticator)
    later.login(address)
    assert later.auth().headers["X-Auth-User-ID"] == str(uid)


def test_a_new_link_recovers_an_account_and_keeps_its_id(server, admin):
    address = unique_email("lost")
    old_device = Browser(server.url)
    old_device.register(address)
    old_device.post("/api/logout")
    # The account is waiting for approval; approve it so the new passkey signs in.
    (uid,) = db_rows(server, "SELECT id FROM users WHERE email = ?", (address,))[0]
    admin.request("PUT", f"/api/users/{uid}", json={"approved": True})

    new_device = Browser(server.url)
    begin, finish = enrol(new_device, token_of(new_link(admin, uid)))
    old_id = next(iter(old_device.authenticator.credentials))
    assert begin.json()["publicKey"]["excludeCredentials"] == [{"type": "public-key", "id": b64url(old_id)}]
    assert finish.status_code == 200, finish.content
    assert new_device.auth().headers["X-Auth-User-ID"] == str(uid)
    assert stored(server, uid)[0] == 2
    again = Browser(server.url, new_device.authenticator)
    again.login(address)
    assert again.auth().headers["X-Auth-User-ID"] == str(uid)


def test_a_user_waiting_for_approval_gets_a_passkey_but_no_sign_in(server, admin):
    uid, _ = added_user(admin, approved=False)
    person = Browser(server.url)
    _, finish = enrol(person, token_of(new_link(admin, uid)))
    assert finish.json() == {"signed_in": False, "status": "success"}
    assert "auth-session" not in [h.split("=", 1)[0] for h in set_cookie_headers(finish)]
    assert person.auth().status_code == 401
    assert stored(server, uid)[0] == 1


def refusal_at_begin(server, admin, case):
    """Sets up one refused begin; returns (browser, body, user id)."""
    uid, _ = added_user(admin)
    token = token_of(new_link(admin, uid))
    browser = Browser(server.url)
    if case == "wrong token":
        token = b64url(os.urandom(32))
    elif case == "not a token":
        token = token[:-2]
    elif case == "used":
        enrol(Browser(server.url), token)
    elif case == "replaced by a newer link":
        new_link(admin, uid)
    return browser, {"token": token}, uid


BEGIN_REFUSALS = [
    ("wrong token", 400, NOT_VALID),
    ("not a token", 400, NOT_VALID),
    ("used", 400, USED),
    ("replaced by a newer link", 400, NOT_VALID),
]


@pytest.mark.parametrize("case,status,message", BEGIN_REFUSALS, ids=[c[0] for c in BEGIN_REFUSALS])
def test_begin_refusals_store_nothing(server, admin, case, status, message):
    browser, body, uid = refusal_at_begin(server, admin, case)
    before = stored(server, uid)
    r = browser.post("/api/enrol/begin", json=body)
    assert_error(r, status, message)
    assert set_cookie_headers(r) == []
    assert stored(server, uid) == before


@pytest.mark.parametrize("body", [b"", b"[]", b'{"token": 7}', b"{"], ids=["empty", "array", "number", "broken"])
def test_begin_takes_a_json_object_with_a_text_token(server, body):
    assert_error(Browser(server.url).post_raw("/api/enrol/begin", body), 400, "Invalid request body")


FINISH_REFUSALS = [
    ("no ceremony begun", 400, NO_PENDING),
    ("link replaced after begin", 400, NOT_VALID),
    ("link used in another browser after begin", 400, USED),
    ("attestation for another challenge", 400, NOT_VERIFIED),
]


@pytest.mark.parametrize("case,status,message", FINISH_REFUSALS, ids=[c[0] for c in FINISH_REFUSALS])
def test_finish_refusals_store_nothing(server, admin, case, status, message):
    uid, _ = added_user(admin)
    token = token_of(new_link(admin, uid))
    browser = Browser(server.url)
    begin = browser.post("/api/enrol/begin", json={"token": token})
    assert begin.status_code == 200
    knobs = {}
    if case == "no ceremony begun":
        browser.drop_cookie("webauthn-session")
    elif case == "link replaced after begin":
        new_link(admin, uid)
    elif case == "link used in another browser after begin":
        enrol(Browser(server.url), token)
    elif case == "attestation for another challenge":
        knobs["challenge"] = b64url(os.urandom(32))
    before = stored(server, uid)
    r = browser.post_raw("/api/enrol/finish",
                         json.dumps(browser.authenticator.create(begin.json(), **knobs)).encode())
    assert_error(r, status, message)
    assert "auth-session" not in [h.split("=", 1)[0] for h in set_cookie_headers(r)]
    assert stored(server, uid) == before


def test_link_creation_refusals(server, admin):
    member = Browser(server.url)
    member_address = unique_email("member")
    member.register(member_address)
    (uid,) = db_rows(server, "SELECT id FROM users WHERE email = ?", (member_address,))[0]
    link = token_of(new_link(admin, uid))
    cases = [
        ("not signed in", Browser(server.url), f"/api/users/{uid}/enrolment", 403, GUARD),
        ("a member", member, f"/api/users/{uid}/enrolment", 403, GUARD),
        ("unknown user", admin, "/api/users/999999/enrolment", 404, "User not found"),
        ("not a number", admin, "/api/users/abc/enrolment", 400, "Invalid user ID"),
    ]
    for name, browser, path, status, message in cases:
        r = browser.post(path)
        assert (name, r.status_code, r.content) == (name, status, error_body(message))
    # None of them replaced the user's link.
    assert db_rows(server, "SELECT count(*) FROM enrolment_tokens WHERE user_id = ?", (uid,))[0][0] == 1
    assert Browser(server.url).post("/api/enrol/begin", json={"token": link}).status_code == 200


def test_qr_code_only_of_own_links_and_only_for_the_administrator(server, admin):
    uid, _ = added_user(admin)
    url = new_link(admin, uid)
    r = admin.post("/api/enrolment/qr", json={"url": url})
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "image/svg+xml"
    assert r.content.startswith(b"<svg ") and b"<script" not in r.content
    cases = [
        ("not signed in", Browser(server.url), {"url": url}, 403, GUARD),
        ("another site", admin, {"url": "https://evil.example/enrol#" + token_of(url)}, 400, "Not a sign-in link"),
        ("no token", admin, {"url": ORIGIN + "/enrol#"}, 400, "Not a sign-in link"),
        ("no url", admin, {}, 400, "Not a sign-in link"),
    ]
    for name, browser, body, status, message in cases:
        r = browser.post("/api/enrolment/qr", json=body)
        assert (name, r.status_code, r.content) == (name, status, error_body(message))


def test_no_token_reaches_the_log(server, admin):
    mark = log_mark(server)
    uid, _ = added_user(admin)
    tokens = [token_of(new_link(admin, uid)) for _ in range(2)]
    browser = Browser(server.url)
    browser.post("/api/enrol/begin", json={"token": tokens[0]})  # replaced: refused
    enrol(browser, tokens[1])
    browser.post("/api/enrol/begin", json={"token": tokens[1]})  # used: refused
    admin.post("/api/enrolment/qr", json={"url": ORIGIN + "/enrol#" + tokens[1]})
    text = "\n".join(server.stderr_lines()[mark:])
    assert "Passkey enrolled through a sign-in link" in text
    for token in tokens:
        assert token not in text
        assert token not in (browser.cookie("webauthn-session") or "")


# An expired link is refused at its exact second in tests/unit/handlers/time_boundaries_test.cpp,
# and at the begin step under the real clock, with its audit line, in test_audit.py; a link
# replaced after its begin is one of FINISH_REFUSALS.
def test_expiry_is_the_ttl_from_now(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "ENROLMENT_TTL": "90m"})
    admin = Browser(inst.url)
    admin.register(ADMIN)
    uid, _ = added_user(admin)
    admin.fresh()
    before = int(time.time())
    r = admin.post(f"/api/users/{uid}/enrolment")
    expires = r.json()["expires_at"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", expires)
    (stored_at,) = db_rows(inst, "SELECT expires_at FROM enrolment_tokens WHERE user_id = ?", (uid,))[0]
    assert before + 5400 <= stored_at <= int(time.time()) + 5400
    assert time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stored_at)) == expires


@pytest.mark.parametrize("value", ["24", "1w", "-5m", "0h"])
def test_a_bad_enrolment_ttl_stops_the_start(corvane, value):
    inst = corvane().start(env={"ENROLMENT_TTL": value}, wait=False)
    assert inst.wait_exit() == 1
    (line,) = inst.stderr_lines()
    assert f'Failed to load config: invalid auth.enrolment_ttl "{value}": ' in line


def restarted(corvane, inst, name, env):
    again = corvane()
    again.workdir = inst.workdir
    again.stderr_path = inst.workdir / name
    return again.start(env=env)


def test_admin_setup_link_creates_the_account_once(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "ADMIN_SETUP_LINK": "true"})
    (line,) = [m for m in messages_since(inst, 0, "warning") if "sign-in link" in m]
    url = re.search(r"(http://\S+/enrol#\S+)$", line).group(1)
    assert db_rows(inst, "SELECT email, approved FROM users") == [(ADMIN, 1)]
    assert not [m for m in messages_since(inst, 0) if "belongs to no account yet" in m]
    # Nobody can sign up with the address any more.
    assert_error(Browser(inst.url).begin_registration(ADMIN, "Impostor"), 409, "User already exists")

    owner = Browser(inst.url)
    _, finish = enrol(owner, token_of(url))
    assert finish.json() == {"signed_in": True, "status": "success"}
    assert owner.status().json()["user"]["is_admin"] is True

    inst.stop()
    again = restarted(corvane, inst, "stderr2.log", {"ADMIN_EMAIL": ADMIN, "ADMIN_SETUP_LINK": "true"})
    assert not [m for m in messages_since(again, 0) if "sign-in link" in m]


def test_every_start_before_the_administrator_enrols_writes_a_fresh_setup_link(corvane):
    # A quiet log still shows it, and each start's link replaces the one before.
    env = {"ADMIN_EMAIL": ADMIN, "ADMIN_SETUP_LINK": "true", "LOG_LEVEL": "warning"}
    first = corvane().start(env=env)
    (line,) = [m for m in messages_since(first, 0, "warning") if "sign-in link" in m]
    assert f"Administrator account {ADMIN} created;" in line
    old_url = re.search(r"(http://\S+/enrol#\S+)$", line).group(1)
    (uid,) = db_rows(first, "SELECT id FROM users WHERE email = ?", (ADMIN,))[0]
    first.stop()

    second = restarted(corvane, first, "stderr2.log", env)
    (line,) = [m for m in messages_since(second, 0, "warning") if "sign-in link" in m]
    assert f"Administrator account {ADMIN} has no passkey yet;" in line
    url = re.search(r"(http://\S+/enrol#\S+)$", line).group(1)
    assert url != old_url
    assert db_rows(second, "SELECT id FROM users") == [(uid,)]
    assert_error(Browser(second.url).post("/api/enrol/begin", json={"token": token_of(old_url)}), 400, NOT_VALID)
    owner = Browser(second.url)
    assert enrol(owner, token_of(url))[1].json() == {"signed_in": True, "status": "success"}
    assert owner.status().json()["user"]["id"] == uid


SETUP_LINK_ONLY = "Use the setup link to register this address"


@pytest.mark.parametrize("setup_link", ["true", "false"])
def test_only_without_the_setup_link_may_a_sign_up_make_the_administrator(corvane, setup_link):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "ADMIN_SETUP_LINK": setup_link})
    # The account the start made goes behind the service's back (an operator's tool): the
    # address is unclaimed while the service runs.
    db_write(inst, "DELETE FROM users WHERE email = ?", (ADMIN,))
    stranger = Browser(inst.url)
    mark = log_mark(inst)
    if setup_link == "true":
        r = stranger.begin_registration(ADMIN, "Stranger")
        assert_error(r, 403, SETUP_LINK_ONLY)
        assert set_cookie_headers(r) == []
        assert messages_since(inst, mark) == []
        assert db_rows(inst, "SELECT count(*) FROM users") == [(0,)]
        assert_error(stranger.status(), 401, "Not authenticated")
    else:
        assert_success(stranger.register(ADMIN, "The Admin")[1])
        assert db_rows(inst, "SELECT email, approved FROM users") == [(ADMIN, 1)]
        assert stranger.status().json()["user"]["is_admin"] is True
    # Any other address signs up as before.
    address = unique_email("member")
    assert_success(Browser(inst.url).register(address, "Member")[1])
    assert db_rows(inst, "SELECT approved FROM users WHERE email = ?", (address,)) == [(0,)]


def test_a_sign_up_of_the_admin_address_begun_before_the_setup_link_was_on_cannot_finish(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    stranger = Browser(inst.url)
    begin = stranger.begin_registration(ADMIN, "Stranger")
    assert begin.status_code == 200
    inst.stop()
    inst.start(env={"ADMIN_EMAIL": ADMIN, "ADMIN_SETUP_LINK": "true"})
    db_write(inst, "DELETE FROM users WHERE email = ?", (ADMIN,))
    again = Browser(inst.url, stranger.authenticator)
    again.set_cookie("webauthn-session", stranger.cookie("webauthn-session"))
    mark = log_mark(inst)
    r = again.finish_registration(again.authenticator.create(begin.json()))
    assert_error(r, 403, SETUP_LINK_ONLY)
    assert set_cookie_headers(r) == []
    assert messages_since(inst, mark) == []
    assert db_rows(inst, "SELECT count(*) FROM users") == [(0,)]
    assert db_rows(inst, "SELECT count(*) FROM credentials") == [(0,)]


def test_admin_setup_link_is_off_by_default(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    assert db_rows(inst, "SELECT count(*) FROM users") == [(0,)]
    assert [m for m in messages_since(inst, 0) if "belongs to no account yet" in m]


def test_a_links_page_learns_whose_account_it_is_for_and_nothing_is_made(server, admin):
    uid, address = added_user(admin)
    token = token_of(new_link(admin.fresh(), uid))
    person = Browser(server.url)
    before = stored(server, uid)
    r = person.post("/api/enrol/account", json={"token": token})
    assert (r.status_code, r.json()) == (200, {"display_name": "Added", "email": address, "is_admin": False})
    assert set_cookie_headers(r) == []
    assert stored(server, uid) == before
    # The link still works afterwards: reading it used nothing.
    assert enrol(person, token)[1].json() == {"signed_in": True, "status": "success"}
    # Then, like the begin step, the page is told why it can no longer be used.
    assert_error(person.post("/api/enrol/account", json={"token": token}), 400, USED)
    assert_error(person.post("/api/enrol/account", json={"token": b64url(os.urandom(32))}), 400, NOT_VALID)
    assert_error(person.post("/api/enrol/account", json={}), 400, NOT_VALID)
    assert_error(person.post_raw("/api/enrol/account", b"not json"), 400, "Invalid request body")
    mine = admin.post("/api/enrol/account", json={"token": token_of(new_link(admin.fresh(), user_id(server, ADMIN)))})
    assert mine.json()["is_admin"] is True
