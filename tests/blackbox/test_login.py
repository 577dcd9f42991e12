"""Passkey sign-in: /api/login/begin and /api/login/finish against a real server."""

import json
import os
import re

import pytest

from authenticator import (COOKIE_SHAPE, FLAG_UP, FLAG_UV, Browser, ForgeUnsupported, CEREMONY_AGES,
                           assert_error, assert_success, b64url, cookie_names, forge_session,
                           ordered_json, reseal, set_cookie_headers, unique_email)
from conftest import ADMIN, SECRET, db_rows, db_write, log_mark, messages_since

pytestmark = pytest.mark.both_engines

OTHER_SECRET = b"a-key-this-server-never-had-000000"
IRB = "Invalid request body"


def user_id(inst, address):
    (row,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (address,))
    return row[0]


def sign_count(inst, address):
    (row,) = db_rows(inst, "SELECT c.sign_count FROM credentials c JOIN users u ON u.id = c.user_id "
                           "WHERE u.email = ?", (address,))
    return row[0]


def enrolled(server, admin, display_name="Member", counter=0):
    """A newcomer who registered in its own browser and was approved by the administrator."""
    address = unique_email("member")
    browser = Browser(server.url)
    assert_success(browser.register(address, display_name, counter=counter)[1])
    assert admin.approve(user_id(server, address)).status_code == 200
    return browser, address


# ---------------------------------------------------------------- begin

@pytest.mark.parametrize("body, status, message", [
    (b"", 400, IRB),
    (b"{", 400, IRB),
    (b"[]", 400, IRB),
    (b'"admin@example.test"', 400, IRB),
    (b'{"email":5}', 400, IRB),
    (b'{"email":["admin@example.test"]}', 400, IRB),
    (b'{"EMAIL":false}', 400, IRB),
    (b"null", 404, "User not found"),
    (b"{}", 404, "User not found"),
    (b'{"email":""}', 404, "User not found"),
    (b'{"email":null}', 404, "User not found"),
    (b'{"email":"nobody@example.test"}', 404, "User not found"),
    (b'{"email":"Admin@example.test"}', 404, "User not found"),
    (b'{"email":" admin@example.test"}', 404, "User not found"),
])
def test_begin_refuses_bodies(server, admin, body, status, message):
    browser = Browser(server.url)
    mark = log_mark(server)
    r = browser.post_raw("/api/login/begin", body)
    assert_error(r, status, message)
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


@pytest.mark.parametrize("body, content_type", [
    (b'{"EMAIL":"admin@example.test"}', "application/json"),
    (b'{"Email":"admin@example.test","extra":[1,{"a":null}]} and then garbage', "text/plain"),
    (b'{"email":"admin@example.test"}{"email":"nobody@example.test"}', "application/x-www-form-urlencoded"),
    (b'  \n{"email":"admin@example.test"}', "application/json"),
])
def test_begin_decoding_rules(server, admin, body, content_type):
    browser = Browser(server.url, authenticator=admin.authenticator)
    r = browser.post_raw("/api/login/begin", body, content_type=content_type)
    assert r.status_code == 200, r.content
    assert browser.finish_login(browser.authenticator.get(r.json())).status_code == 200


def test_unapproved_user_is_refused(server, admin):
    address = unique_email("waiting")
    browser = Browser(server.url)
    assert_success(browser.register(address, "Waiting")[1])
    mark = log_mark(server)
    r = browser.begin_login(address)
    assert_error(r, 403, "User not approved")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_user_without_a_credential_cannot_begin(server, admin):
    address = unique_email("bare")
    assert admin.create_user({"email": address, "display_name": "Bare", "approved": True}).status_code == 200
    mark = log_mark(server)
    r = Browser(server.url).begin_login(address)
    assert_error(r, 500, "Failed to begin login")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == ["Failed to begin login: Found no credentials for user"]
    assert messages_since(server, mark, "error") == messages_since(server, mark)


def test_unapproved_user_without_a_credential_meets_the_approval_rule_first(server, admin):
    address = unique_email("bare")
    assert admin.create_user({"email": address, "display_name": "Bare"}).status_code == 200
    assert_error(Browser(server.url).begin_login(address), 403, "User not approved")


def test_begin_options_document_cookie_and_debug_lines(server, admin):
    browser, address = enrolled(server, admin)
    credential = browser.authenticator.last_created
    mark = log_mark(server)
    r = browser.begin_login(address)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    doc = ordered_json(r)
    assert [k for k, _ in doc] == ["publicKey"]
    public = doc[0][1]
    assert [k for k, _ in public] == ["challenge", "timeout", "rpId", "allowCredentials",
                                     "userVerification"]
    public = dict(public)
    challenge = public["challenge"]
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", challenge)
    assert (public["timeout"], public["rpId"], public["userVerification"]) == \
        (300000, "localhost", "preferred")
    assert public["allowCredentials"] == [[("type", "public-key"), ("id", b64url(credential.id))]]

    headers = set_cookie_headers(r)
    assert len(headers) == 1 and COOKIE_SHAPE.match(headers[0])
    assert headers[0].startswith("webauthn-session=")

    lines = messages_since(server, mark)
    assert [l.split(": ", 1)[0] for l in lines] == [
        "Login options", "Login challenge type", "Login challenge value", "AllowedCredentials count",
        "Credential 0 ID type", "Credential 0 ID value"]
    assert lines[2] == "Login challenge value: " + challenge
    assert lines[3] == "AllowedCredentials count: 1"
    assert lines[5] == "Credential 0 ID value: " + b64url(credential.id)
    assert messages_since(server, mark, "debug") == lines


def test_debug_lines_name_at_most_32_credentials_of_an_account_stored_with_more(server, admin):
    """An account given more passkeys than the service now allows (before the bound, or behind
    its back) still signs in with any of them, but one begin logs at most 32 of them."""
    browser, address = enrolled(server, admin)
    uid = user_id(server, address)
    extra = [os.urandom(16) for _ in range(39)]
    for credential_id in extra:
        db_write(server, "INSERT INTO credentials (id, user_id, public_key, attestation_type,"
                 " aaguid, sign_count, clone_warning) VALUES (?, ?, ?, 'none', ?, 0, FALSE)",
                 (credential_id, uid, b"\xa5", bytes(16)))
    mark = log_mark(server)
    r = browser.begin_login(address)
    assert r.status_code == 200
    assert len(r.json()["publicKey"]["allowCredentials"]) == 40
    lines = messages_since(server, mark)
    assert lines[3] == "AllowedCredentials count: 40"
    named = [l for l in lines if re.match(r"Credential \d+ ID (type|value): ", l)]
    assert len(named) == 2 * 32
    assert named[-1] == "Credential 31 ID value: " + b64url(extra[30])
    assert lines[4 + len(named):] == ["Credentials not shown: 8"]
    assert browser.finish_login(browser.authenticator.get(r.json())).status_code == 200


# ---------------------------------------------------------------- finish: success

def test_finish_signs_in_and_answers_the_user(server, admin):
    browser, address = enrolled(server, admin, display_name="Ann & <Bob>", counter=3)
    uid = user_id(server, address)
    mark = log_mark(server)
    _, finish = browser.login(address, counter=9)
    assert finish.status_code == 200
    assert finish.headers["Content-Type"] == "application/json"
    assert finish.content == ('{"status":"success","user":{"display_name":"Ann \\u0026 \\u003cBob\\u003e",'
                              f'"email":"{address}","id":{uid}}}}}\n').encode()
    headers = set_cookie_headers(finish)
    assert [h.split("=", 1)[0] for h in headers] == ["auth-session", "webauthn-session"]
    assert all(COOKIE_SHAPE.match(h) for h in headers), headers
    assert [l for l in messages_since(server, mark, "error")] == []
    assert sign_count(server, address) == 9
    auth = browser.auth()
    assert (auth.status_code, auth.headers["X-Auth-User"], auth.headers["X-Auth-User-Id"]) == \
        (200, address, str(uid))


def test_white_space_after_the_assertion_is_allowed(server, admin):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    body = json.dumps(browser.authenticator.get(begin.json())).encode() + b"\n  \n"
    assert browser.post_raw("/api/login/finish", body).status_code == 200


def test_login_in_a_fresh_browser_with_the_same_authenticator(server, admin):
    browser, address = enrolled(server, admin)
    elsewhere = Browser(server.url, authenticator=browser.authenticator)
    assert elsewhere.login(address)[1].status_code == 200
    assert elsewhere.auth().headers["X-Auth-User"] == address


@pytest.mark.parametrize("knobs", [
    {"user_handle": None},
    {"user_handle": b""},
    {"flags": FLAG_UP | FLAG_UV},
    {"origin": "HTTP://LOCALHOST:8080"},
    {"origin": "http://localhost:8080/login#top"},
], ids=["no-user-handle", "empty-user-handle", "user-verified", "origin-case", "origin-path"])
def test_finish_accepts_what_the_standard_allows(server, admin, knobs):
    browser, address = enrolled(server, admin)
    assert browser.login(address, **knobs)[1].status_code == 200


@pytest.mark.parametrize("registered, asserted, stored", [
    (5, [6], 6),
    (5, [5], 5),
    (5, [0], 5),
    (5, [7, 6], 7),
    (0, [0, 0], 0),
    (0xFFFFFFFE, [0xFFFFFFFF], 0xFFFFFFFF),
])
def test_counter_rule_never_refuses(server, admin, registered, asserted, stored):
    browser, address = enrolled(server, admin, counter=registered)
    for counter in asserted:
        assert browser.login(address, counter=counter)[1].status_code == 200
    assert sign_count(server, address) == stored


# ---------------------------------------------------------------- finish: session refusals

def _assertion_for(browser, address):
    """An assertion that would pass, made without leaving a ceremony in the browser's cookie."""
    side = Browser(browser.base_url, authenticator=browser.authenticator)
    return browser.authenticator.get(side.begin_login(address).json())


def test_finish_without_begin(server, admin):
    browser, address = enrolled(server, admin)
    body = _assertion_for(browser, address)
    mark = log_mark(server)
    r = browser.finish_login(body)
    assert_error(r, 400, "Invalid session")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_second_finish_after_success(server, admin):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    body = browser.authenticator.get(begin.json())
    assert browser.finish_login(body).status_code == 200
    mark = log_mark(server)
    r = browser.finish_login(body)
    assert_error(r, 400, "Invalid session")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_finish_with_a_cookie_signed_by_another_key(server, admin):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    browser.set_cookie("webauthn-session",
                       reseal(browser.cookie("webauthn-session"), "webauthn-session", OTHER_SECRET))
    assert_error(browser.finish_login(browser.authenticator.get(begin.json())), 400, "Invalid session")


@pytest.mark.parametrize("values, status, message", [
    ({"challenge": "{c}"}, 400, "Invalid session"),
    ({"challenge": "{c}", "user_id": None}, 400, "Invalid session"),
    ({"challenge": "{c}", "user_id": "{u}"}, 400, "Invalid session"),
    ({"challenge": "{c}", "user_id": True}, 400, "Invalid session"),
    ({"user_id": "#u"}, 400, "Invalid session"),
    ({"user_id": "#u", "challenge": None}, 400, "Invalid session"),
    ({"user_id": "#u", "challenge": 1}, 400, "Invalid session"),
    ({"user_id": 987654321, "challenge": "{c}"}, 404, "User not found"),
    ({"user_id": -1, "challenge": "{c}"}, 404, "User not found"),
])
def test_finish_type_tests_the_ceremony_keys(server, admin, values, status, message):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    uid = user_id(server, address)
    challenge = begin.json()["publicKey"]["challenge"]

    def fill(v):
        if v == "#u":
            return uid
        return v.format(c=challenge, u=uid) if isinstance(v, str) else v
    try:
        forged = forge_session(browser.cookie("webauthn-session"), "webauthn-session",
                               SECRET.encode(), {k: fill(v) for k, v in values.items()})
    except ForgeUnsupported as e:
        pytest.skip(str(e))
    browser.set_cookie("webauthn-session", forged)
    mark = log_mark(server)
    r = browser.finish_login(browser.authenticator.get(begin.json()))
    assert_error(r, status, message)
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_user_deleted_between_begin_and_finish(server, admin):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    assert_success(admin.delete_user(user_id(server, address)))
    r = browser.finish_login(browser.authenticator.get(begin.json()))
    assert_error(r, 404, "User not found")
    assert browser.cookie("auth-session") is None


# ---------------------------------------------------------------- finish: assertion refusals

PREFIX = object()


def _knobs(**knobs):
    return lambda ctx: json.dumps(ctx["auth"].get(ctx["options"], **knobs)).encode()


def _edited(edit):
    def make(ctx):
        body = ctx["auth"].get(ctx["options"])
        edit(body, ctx)
        return json.dumps(body).encode()
    return make


def _foreign_credential(user_handle):
    def make(ctx):
        foreign = ctx["admin_credential"]
        body = ctx["auth"].get(ctx["options"], credential=foreign,
                               user_handle=user_handle, counter=foreign.counter + 1)
        return json.dumps(body).encode()
    return make


def _set_response(member, value):
    def edit(body, ctx):
        body["response"][member] = value
    return edit


@pytest.mark.parametrize("make_body, reason", [
    (lambda ctx: b"", "Parse error for Assertion"),
    (lambda ctx: b"{oops", "Parse error for Assertion"),
    (lambda ctx: b"[]", "Parse error for Assertion"),
    (lambda ctx: _knobs()(ctx) + b" trailing", "Parse error for Assertion"),
    (_edited(lambda b, ctx: b.update(type="password")), PREFIX),
    (_edited(lambda b, ctx: b.update(id="")), PREFIX),
    (_edited(lambda b, ctx: b.update(id=b["id"] + "==")), PREFIX),
    (_knobs(client_data_raw=b"{not json"), PREFIX),
    (_knobs(auth_data=bytes(36)), "Error unmarshalling auth data"),
    (_knobs(user_handle=b"someone-else@example.test"), "userHandle and User ID do not match"),
    (_foreign_credential(None), "Unable to find the credential for the returned credential ID"),
    (_foreign_credential("own"), "userHandle and User ID do not match"),
    (_knobs(kind="webauthn.create"), "Error validating ceremony type"),
    (_knobs(challenge=b64url(os.urandom(32))), "Error validating challenge"),
    (_knobs(origin="http://evil.example.test:8080"), "Error validating origin"),
    (_knobs(origin="null"), "Error decoding clientData origin as URL"),
    (_knobs(rp_id="example.test"), "Error validating the authenticator response"),
    (_knobs(flags=0), "Error validating the authenticator response"),
    (_knobs(flags=FLAG_UV), "Error validating the authenticator response"),
    (_knobs(bad_signature=True), "Error validating the assertion signature: <nil>"),
    (_edited(_set_response("signature", b64url(b"\x30\x02\x01"))),
     (PREFIX, "Error validating the assertion signature: ")),
], ids=lambda v: v if isinstance(v, str) else None)
def test_failed_assertion_is_401_and_keeps_the_ceremony_usable(server, admin, make_body, reason):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    ctx = {"auth": browser.authenticator, "options": begin.json(),
           "admin_credential": admin.authenticator.credential_for(ADMIN.encode())}
    mark = log_mark(server)
    r = browser.post_raw("/api/login/finish", make_body(ctx))
    # A passkey the account does not hold is told apart from one that did not verify.
    unknown = reason == "Unable to find the credential for the returned credential ID"
    assert_error(r, 401, "This passkey is not registered for this account" if unknown else "Authentication failed")
    assert set_cookie_headers(r) == []
    errors = messages_since(server, mark, "error")
    assert len(errors) == 1, errors
    if reason is PREFIX:
        assert errors[0].startswith("Failed to finish login: ")
    elif isinstance(reason, tuple):
        assert errors[0].startswith("Failed to finish login: " + reason[1])
    else:
        assert errors[0] == "Failed to finish login: " + reason
    assert browser.cookie("auth-session") is None
    assert browser.finish_login(browser.authenticator.get(begin.json())).status_code == 200


# ---------------------------------------------------------------- ceremony timeout

@pytest.mark.parametrize("seconds, keep_expiry, refused", CEREMONY_AGES.values(),
                         ids=CEREMONY_AGES.keys())
def test_a_ceremony_finishes_only_within_its_timeout(server, admin, seconds, keep_expiry, refused):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    fresh = browser.age_ceremony(SECRET.encode(), seconds, keep_expiry)
    mark = log_mark(server)
    r = browser.finish_login(browser.authenticator.get(begin.json()))
    if not refused:
        assert r.status_code == 200 and browser.cookie("auth-session") is not None
        return
    assert_error(r, 401, "Authentication failed")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark, "error") == ["Failed to finish login: Session has Expired"]
    assert browser.cookie("auth-session") is None
    # The same ceremony within its time still signs in: only the age refused it.
    browser.set_cookie("webauthn-session", fresh)
    assert browser.finish_login(browser.authenticator.get(begin.json())).status_code == 200


# ---------------------------------------------------------------- interleaved ceremonies

def test_registration_begun_between_begin_and_finish_breaks_the_login(server, admin):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    assert browser.begin_registration(unique_email("inter"), "Inter").status_code == 200
    mark = log_mark(server)
    r = browser.finish_login(browser.authenticator.get(begin.json()))
    assert_error(r, 401, "Authentication failed")
    assert messages_since(server, mark, "error") == ["Failed to finish login: Error validating challenge"]
    assert browser.login(address)[1].status_code == 200


def test_login_leaves_a_pending_registration_but_spends_the_shared_challenge(server, admin):
    browser, address = enrolled(server, admin)
    begin = browser.begin_registration(unique_email("pending"), "Pending")
    assert browser.login(address)[1].status_code == 200
    r = browser.finish_registration(browser.authenticator.create(begin.json()))
    assert_error(r, 400, "Invalid session - missing challenge")


def test_registration_leaves_a_pending_login_but_spends_the_shared_challenge(server, admin):
    browser, address = enrolled(server, admin)
    begin = browser.begin_login(address)
    assert_success(browser.register(unique_email("between"), "Between")[1])
    assert_error(browser.finish_login(browser.authenticator.get(begin.json())), 400, "Invalid session")


# ---------------------------------------------------------------- approval off

def test_without_approval_an_unapproved_user_logs_in(corvane):
    inst = corvane().start(config="auth:\n  require_approval: false\n")
    address = unique_email("open")
    first = Browser(inst.url)
    assert_success(first.register(address, "Open")[1])
    browser = Browser(inst.url, authenticator=first.authenticator)
    _, finish = browser.login(address)
    assert finish.status_code == 200
    assert cookie_names(finish) == ["auth-session", "webauthn-session"]
    assert db_rows(inst, "SELECT approved FROM users WHERE email = ?", (address,)) == [(0,)]
