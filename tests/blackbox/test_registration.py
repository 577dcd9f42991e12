"""Passkey sign-up: /api/register/begin and /api/register/finish against a real server."""

import calendar
import email.utils
import json
import os
import re
import time

import pytest

from authenticator import (COOKIE_SHAPE, FLAG_AT, FLAG_UP, FLAG_UV, Browser, CborMap, Credential,
                           ForgeUnsupported, CEREMONY_AGES,
                           assert_error, assert_success, b64url, b64url_decode, cbor,
                           canonical_cose_key, long_head_cose_key,
                           cookie_names, forge_session, ordered_json, reseal,
                           set_cookie_headers, unique_email, user_id_bytes_text)
from conftest import ADMIN, SECRET, db_rows, log_mark, messages_since, structured_since

pytestmark = pytest.mark.both_engines

OTHER_SECRET = b"a-key-this-server-never-had-000000"

ALGORITHMS = [-7, -35, -36, -257, -258, -259, -37, -38, -39, -8]


def users_named(inst, address):
    return db_rows(inst, "SELECT id, email, display_name, approved FROM users WHERE email = ?",
                   (address,))


def credentials_of(inst, address):
    return db_rows(inst, "SELECT c.id, c.public_key, c.attestation_type, c.aaguid, c.sign_count, "
                         "c.clone_warning FROM credentials c JOIN users u ON u.id = c.user_id "
                         "WHERE u.email = ?", (address,))


# ---------------------------------------------------------------- begin

IRB = "Invalid request body"
REQUIRED = "Email and display name are required"


@pytest.mark.parametrize("body, status, message", [
    (b"", 400, IRB),
    (b"   \n", 400, IRB),
    (b"{", 400, IRB),
    (b"email=a@example.test&display_name=A", 400, IRB),
    (b"[]", 400, IRB),
    (b'"a@example.test"', 400, IRB),
    (b"42", 400, IRB),
    (b"true", 400, IRB),
    (b'{"email":["a@example.test"],"display_name":"A"}', 400, IRB),
    (b'{"email":"a@example.test","display_name":7}', 400, IRB),
    (b'{"email":"a@example.test","display_name":false}', 400, IRB),
    (b'{"email":{"a":1},"display_name":"A"}', 400, IRB),
    (b'{"Email":1,"display_name":"A"}', 400, IRB),
    (b"null", 400, REQUIRED),
    (b"{}", 400, REQUIRED),
    (b'{"email":"","display_name":"A"}', 400, REQUIRED),
    (b'{"email":"a@example.test","display_name":""}', 400, REQUIRED),
    (b'{"email":null,"display_name":"A"}', 400, REQUIRED),
    (b'{"email":"a@example.test","display_name":null}', 400, REQUIRED),
    (b'{"display_name":"A"}', 400, REQUIRED),
    (b'{"email":"a@example.test"}', 400, REQUIRED),
    (b'{"mail":"a@example.test","name":"A"}', 400, REQUIRED),
])
def test_begin_refuses_bodies(server, body, status, message):
    browser = Browser(server.url)
    mark = log_mark(server)
    r = browser.post_raw("/api/register/begin", body)
    assert_error(r, status, message)
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


@pytest.mark.parametrize("template, email_of, name", [
    ('{{"EMAIL":"{e}","Display_Name":"Mixed Case"}}', lambda e: e, "Mixed Case"),
    ('{{"email":"{e}","display_name":"First"}} trailing ]] not json', lambda e: e, "First"),
    ('{{"email":"{e}","display_name":"First"}}{{"email":"x","display_name":"Second"}}',
     lambda e: e, "First"),
    ('{{"email":"{e}","display_name":"Extra","approved":"yes","id":[1,{{}}]}}', lambda e: e,
     "Extra"),
    # Nothing is trimmed; blanks at the ends of an address are refused (test_lookalike.py).
    ('{{"email":"x {e}","display_name":"  Blanks kept  "}}', lambda e: f"x {e}", "  Blanks kept  "),
    ('{{"email":"{e}","display_name":"<b>&amp;</b>"}}', lambda e: e, "<b>&amp;</b>"),
])
def test_begin_decoding_rules_carry_through_to_the_stored_user(server, template, email_of, name):
    address = unique_email("decode")
    browser = Browser(server.url)
    begin = browser.post_raw("/api/register/begin", template.format(e=address).encode(),
                             content_type="text/plain")
    assert begin.status_code == 200, begin.content
    user = begin.json()["publicKey"]["user"]
    assert (user["name"], user["displayName"]) == (email_of(address), name)
    assert_success(browser.finish_registration(browser.authenticator.create(begin.json())))
    assert [row[1:] for row in users_named(server, email_of(address))] == [(email_of(address), name, 0)]


def test_begin_options_document(server):
    address = unique_email("opts")
    while len(address) % 3 == 0:  # a length whose base64 form would need padding
        address = "x" + address
    browser = Browser(server.url)
    r = browser.begin_registration(address, "Opt <Tester>")
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    assert r.content.endswith(b"}\n") and b"\\u003cTester\\u003e" in r.content
    doc = ordered_json(r)
    assert [k for k, _ in doc] == ["publicKey"]
    public = doc[0][1]
    assert [k for k, _ in public] == ["rp", "user", "challenge", "pubKeyCredParams", "timeout",
                                     "authenticatorSelection"]
    public = dict(public)
    assert public["rp"] == [("name", "Corvane"), ("id", "localhost")]
    assert public["user"] == [("name", address), ("displayName", "Opt <Tester>"),
                              ("id", b64url(address.encode()))]
    assert "=" not in dict(public["user"])["id"]
    assert public["pubKeyCredParams"] == [[("type", "public-key"), ("alg", a)] for a in ALGORITHMS]
    assert public["timeout"] == 300000
    assert public["authenticatorSelection"] == [("requireResidentKey", False),
                                                ("userVerification", "preferred")]
    challenge = public["challenge"]
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", challenge)
    assert len(b64url_decode(challenge)) == 32
    again = browser.begin_registration(address, "Opt <Tester>").json()["publicKey"]["challenge"]
    assert again != challenge


def test_begin_sets_only_the_ceremony_cookie_with_its_attributes(server):
    r = Browser(server.url).begin_registration(unique_email("cookie"), "C")
    headers = set_cookie_headers(r)
    assert len(headers) == 1
    m = COOKIE_SHAPE.match(headers[0])
    assert m, headers[0]
    assert m["name"] == "webauthn-session"
    expires = calendar.timegm(email.utils.parsedate(m["expires"]))
    assert abs(expires - (time.time() + 604800)) < 300


def test_begin_debug_lines(server):
    address = unique_email("debug")
    mark = log_mark(server)
    r = Browser(server.url).begin_registration(address, "D")
    challenge = r.json()["publicKey"]["challenge"]
    lines = messages_since(server, mark)
    assert [l.split(": ", 1)[0] for l in lines] == [
        "WebAuthn options", "Challenge type", "Challenge value", "User ID type", "User ID value"]
    assert lines[2] == "Challenge value: " + challenge
    assert lines[4] == "User ID value: " + b64url(address.encode())
    assert {l["level"] for l in structured_since(server, mark)} == {"debug"}


def test_begin_refuses_a_stored_address(server):
    address = unique_email("taken")
    assert_success(Browser(server.url).register(address, "First")[1])
    mark = log_mark(server)
    r = Browser(server.url).begin_registration(address, "Second")
    assert_error(r, 409, "User already exists")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_begin_refuses_an_address_whose_session_cookie_would_be_too_long(server):
    mark = log_mark(server)
    r = Browser(server.url).begin_registration("l" * 4000 + "@example.test", "Long")
    assert_error(r, 500, "Failed to save session")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_allow_list_is_exact(corvane):
    inst = corvane().start(env={"ALLOWED_EMAILS": " Listed@example.test ,other@example.test,,"})
    browser = Browser(inst.url)
    for address in ("listed@example.test", "LISTED@example.test", "other@example.test ",
                    "unlisted@example.test", ""):
        r = browser.begin_registration(address, "A")
        if address:
            assert_error(r, 403, "Email address not allowed")
        else:
            assert_error(r, 400, REQUIRED)
    for address in ("Listed@example.test", "other@example.test"):
        assert browser.begin_registration(address, "A").status_code == 200


# ---------------------------------------------------------------- finish: who is signed in

def test_newcomer_is_stored_unapproved_and_stays_signed_out(server, admin):
    address = unique_email("newcomer")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "New Comer")
    challenge = begin.json()["publicKey"]["challenge"]
    body = json.dumps(browser.authenticator.create(begin.json()))
    mark = log_mark(server)
    finish = browser.post_raw("/api/register/finish", body.encode())
    assert_success(finish)
    assert cookie_names(finish) == ["webauthn-session"]
    assert COOKIE_SHAPE.match(set_cookie_headers(finish)[0])
    assert browser.cookie("auth-session") is None
    assert browser.auth().status_code == 401

    debug = messages_since(server, mark, "debug")
    assert "Received credential response body: " + body in debug
    i = debug.index("Finishing registration for user: " + address)
    assert debug[i + 1:i + 3] == ["Session challenge: " + challenge,
                                  "Session user ID: " + user_id_bytes_text(address)]
    assert [l for l in structured_since(server, mark) if l["level"] != "debug"] == []

    (row,) = users_named(server, address)
    assert row[1:] == (address, "New Comer", 0)
    cred = browser.authenticator.last_created
    (stored,) = credentials_of(server, address)
    assert stored == (cred.id, cred.cose_key(), "none", bytes(range(16)), 0, 0)


def test_admin_is_approved_and_signed_in(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    browser = Browser(inst.url)
    mark = log_mark(inst)
    _, finish = browser.register(ADMIN, "Boss", counter=7)
    assert_success(finish)
    headers = set_cookie_headers(finish)
    assert [h.split("=", 1)[0] for h in headers] == ["auth-session", "webauthn-session"]
    assert all(COOKIE_SHAPE.match(h) for h in headers), headers
    assert messages_since(inst, mark, "info") == ["Admin user auto-approved: " + ADMIN]
    (row,) = users_named(inst, ADMIN)
    assert row[1:] == (ADMIN, "Boss", 1)
    assert credentials_of(inst, ADMIN)[0][4] == 7
    auth = browser.auth()
    assert auth.status_code == 200
    assert auth.headers["X-Auth-User"] == ADMIN
    assert auth.headers["X-Auth-User-Id"] == str(row[0])


def test_admin_address_differing_in_case_is_a_newcomer(server):
    address = "Admin@example.test"
    browser = Browser(server.url)
    mark = log_mark(server)
    _, finish = browser.register(address, "Not Boss")
    assert_success(finish)
    assert cookie_names(finish) == ["webauthn-session"]
    assert messages_since(server, mark, "info") == []
    assert users_named(server, address)[0][3] == 0
    assert browser.auth().status_code == 401


def test_newcomer_registering_in_a_signed_in_browser_leaves_that_sign_in(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    browser = Browser(inst.url)
    assert_success(browser.register(ADMIN, "Boss")[1])
    before = browser.cookie("auth-session")
    _, finish = browser.register(unique_email("second"), "Second")
    assert_success(finish)
    assert cookie_names(finish) == ["webauthn-session"]
    assert browser.cookie("auth-session") == before
    assert browser.auth().headers["X-Auth-User"] == ADMIN


def test_without_approval_every_newcomer_is_signed_in(corvane):
    inst = corvane().start(config="auth:\n  require_approval: false\n")
    browser = Browser(inst.url)
    address = unique_email("open")
    _, finish = browser.register(address, "Open")
    assert_success(finish)
    assert cookie_names(finish) == ["auth-session", "webauthn-session"]
    (row,) = users_named(inst, address)
    assert row[3] == 0
    auth = browser.auth()
    assert (auth.status_code, auth.headers["X-Auth-User"], auth.headers["X-Auth-User-Id"]) == \
        (200, address, str(row[0]))


# ---------------------------------------------------------------- finish: session refusals

NO_PENDING = "Invalid session - no pending registration"


def _valid_body(browser):
    options = {"publicKey": {"user": {"id": b64url(b"x@example.test")},
                             "challenge": b64url(os.urandom(32))}}
    return json.dumps(browser.authenticator.create(options, keep=False)).encode()


def test_finish_without_begin(server):
    browser = Browser(server.url)
    mark = log_mark(server)
    r = browser.post_raw("/api/register/finish", _valid_body(browser))
    assert_error(r, 400, NO_PENDING)
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_second_finish_after_success(server):
    browser = Browser(server.url)
    begin = browser.begin_registration(unique_email("twice"), "Twice")
    body = json.dumps(browser.authenticator.create(begin.json())).encode()
    assert_success(browser.post_raw("/api/register/finish", body))
    mark = log_mark(server)
    r = browser.post_raw("/api/register/finish", body)
    assert_error(r, 400, NO_PENDING)
    assert messages_since(server, mark) == []


def test_finish_with_a_cookie_signed_by_another_key(server):
    address = unique_email("forged")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Forged")
    body = json.dumps(browser.authenticator.create(begin.json())).encode()
    browser.set_cookie("webauthn-session",
                       reseal(browser.cookie("webauthn-session"), "webauthn-session", OTHER_SECRET))
    assert_error(browser.post_raw("/api/register/finish", body), 400, NO_PENDING)
    assert users_named(server, address) == []


def test_ceremony_cookie_presented_under_the_sign_in_name_is_not_a_sign_in(server):
    browser = Browser(server.url)
    browser.begin_registration(unique_email("swap"), "Swap")
    browser.set_cookie("auth-session", browser.cookie("webauthn-session"))
    assert browser.auth().status_code == 401


@pytest.mark.parametrize("values, message", [
    ({"pending_email": "{e}"}, "Invalid session - missing display name"),
    ({"pending_email": "{e}", "pending_display_name": None, "pending_is_admin": False,
      "challenge": "{c}"}, "Invalid session - missing display name"),
    ({"pending_email": "{e}", "pending_display_name": 5, "pending_is_admin": False,
      "challenge": "{c}"}, "Invalid session - missing display name"),
    ({"pending_email": "{e}", "pending_display_name": "D"}, "Invalid session - missing admin flag"),
    ({"pending_email": "{e}", "pending_display_name": "D", "pending_is_admin": "false",
      "challenge": "{c}"}, "Invalid session - missing admin flag"),
    ({"pending_email": "{e}", "pending_display_name": "D", "pending_is_admin": 0,
      "challenge": "{c}"}, "Invalid session - missing admin flag"),
    ({"pending_email": "{e}", "pending_display_name": "D", "pending_is_admin": False},
     "Invalid session - missing challenge"),
    ({"pending_email": "{e}", "pending_display_name": "D", "pending_is_admin": False,
      "challenge": 12345}, "Invalid session - missing challenge"),
    ({"pending_email": "{e}", "pending_display_name": "D", "pending_is_admin": False,
      "challenge": None}, "Invalid session - missing challenge"),
    ({"pending_email": None, "pending_display_name": "D", "pending_is_admin": False,
      "challenge": "{c}"}, NO_PENDING),
    ({"pending_email": True, "pending_display_name": "D", "pending_is_admin": False,
      "challenge": "{c}"}, NO_PENDING),
    ({"challenge": "{c}", "user_id": 1}, NO_PENDING),
])
def test_finish_type_tests_every_pending_key(server, values, message):
    address = unique_email("keys")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Keys")
    challenge = begin.json()["publicKey"]["challenge"]
    filled = {k: (v.format(e=address, c=challenge) if isinstance(v, str) else v)
              for k, v in values.items()}
    try:
        forged = forge_session(browser.cookie("webauthn-session"), "webauthn-session",
                               SECRET.encode(), filled)
    except ForgeUnsupported as e:
        pytest.skip(str(e))
    browser.set_cookie("webauthn-session", forged)
    mark = log_mark(server)
    r = browser.finish_registration(browser.authenticator.create(begin.json()))
    assert_error(r, 400, message)
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []
    assert users_named(server, address) == []


# ---------------------------------------------------------------- finish: attestation refusals

def _knobs(**knobs):
    return lambda auth, options: json.dumps(auth.create(options, keep=False, **knobs)).encode()


def _edited(edit):
    def make(auth, options):
        body = auth.create(options, keep=False)
        edit(body)
        return json.dumps(body).encode()
    return make


def _raw(data):
    return lambda auth, options: data


def _set(path, value):
    def edit(body):
        target = body
        for key in path[:-1]:
            target = target[key]
        if value is _DELETE:
            del target[path[-1]]
        else:
            target[path[-1]] = value
    return edit


_DELETE = object()
PARSE = "Parse error for Registration"
ATTESTATION = "Error parsing attestation response"
AUTHENTICATOR = "Error validating the authenticator response"


@pytest.mark.parametrize("make_body, reason", [
    (_raw(b""), PARSE),
    (_raw(b"{not json"), PARSE),
    (_raw(b"[]"), PARSE),
    (lambda a, o: _knobs()(a, o) + b" {}", PARSE),
    (_edited(_set(["type"], "password")), PARSE),
    (_edited(_set(["type"], _DELETE)), PARSE),
    (_edited(_set(["id"], _DELETE)), PARSE),
    (_edited(_set(["id"], "")), PARSE),
    (_edited(lambda b: b.update(id=b["id"] + "==")), PARSE),
    (_knobs(client_data_raw=b"not json at all"), ATTESTATION),
    (_edited(_set(["response", "attestationObject"], b64url(b"\xa1\x63fmt"))), ATTESTATION),
    (_knobs(flags=FLAG_UP), ATTESTATION),
    (_knobs(kind="webauthn.get"), "Error validating ceremony type"),
    (_knobs(challenge=b64url(os.urandom(32))), "Error validating challenge"),
    (_knobs(origin="http://localhost:8081"), "Error validating origin"),
    (_knobs(origin="https://localhost:8080"), "Error validating origin"),
    (_knobs(origin="null"), "Error decoding clientData origin as URL"),
    (_knobs(client_extra={"tokenBinding": {}}),
     "Error decoding clientData, token binding present without status"),
    (_knobs(client_extra={"tokenBinding": {"status": "maybe"}}),
     "Error decoding clientData, token binding present with invalid status"),
    (_knobs(rp_id="example.test"), AUTHENTICATOR),
    (_knobs(flags=FLAG_AT), AUTHENTICATOR),
    (_knobs(att_stmt=[("sig", b"\x00")]), "Invalid attestation format"),
    (_knobs(fmt="homemade"), "Invalid attestation format"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_failed_attestation_keeps_the_ceremony_usable(server, make_body, reason):
    address = unique_email("attest")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Attest")
    mark = log_mark(server)
    r = browser.post_raw("/api/register/finish", make_body(browser.authenticator, begin.json()))
    assert_error(r, 500, "Failed to finish registration")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark, "error") == ["Failed to finish registration: " + reason]
    assert users_named(server, address) == []
    assert_success(browser.finish_registration(browser.authenticator.create(begin.json())))
    assert len(credentials_of(server, address)) == 1


@pytest.mark.parametrize("seconds, keep_expiry, refused", CEREMONY_AGES.values(),
                         ids=CEREMONY_AGES.keys())
def test_a_sign_up_finishes_only_within_its_timeout(server, seconds, keep_expiry, refused):
    address = unique_email("stale")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Stale")
    fresh = browser.age_ceremony(SECRET.encode(), seconds, keep_expiry)
    mark = log_mark(server)
    r = browser.finish_registration(browser.authenticator.create(begin.json()))
    if not refused:
        assert_success(r)
        assert len(credentials_of(server, address)) == 1
        return
    assert_error(r, 500, "Failed to finish registration")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark, "error") == [
        "Failed to finish registration: Session has Expired"]
    assert users_named(server, address) == []
    browser.set_cookie("webauthn-session", fresh)
    assert_success(browser.finish_registration(browser.authenticator.create(begin.json())))


@pytest.mark.parametrize("knobs", [
    {"origin": "HTTP://LocalHost:8080"},
    {"origin": "http://localhost:8080/register?step=2"},
    {"flags": FLAG_UP | FLAG_UV | FLAG_AT},
    {"client_extra": {"tokenBinding": {"status": "supported"}, "crossOrigin": False}},
    {"counter": 0xFFFFFFFF},
], ids=["origin-case", "origin-path", "user-verified", "token-binding", "max-counter"])
def test_finish_accepts_what_the_standard_allows(server, knobs):
    address = unique_email("accept")
    browser = Browser(server.url)
    assert_success(browser.register(address, "Accept", **knobs)[1])
    assert credentials_of(server, address)[0][4] == knobs.get("counter", 0)


def test_white_space_after_the_attestation_is_allowed(server):
    address = unique_email("space")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Space")
    body = json.dumps(browser.authenticator.create(begin.json())).encode() + b" \r\n\t"
    assert_success(browser.post_raw("/api/register/finish", body))


def test_a_second_begin_replaces_the_pending_registration(server):
    first, second = unique_email("first"), unique_email("second")
    browser = Browser(server.url)
    begin_first = browser.begin_registration(first, "First")
    begin_second = browser.begin_registration(second, "Second")
    assert_error(browser.finish_registration(browser.authenticator.create(begin_first.json())),
                 500, "Failed to finish registration")
    assert_success(browser.finish_registration(browser.authenticator.create(begin_second.json())))
    assert users_named(server, first) == []
    assert [r[2] for r in users_named(server, second)] == ["Second"]


@pytest.mark.parametrize("stale", ["garbage", "foreign-key"])
def test_stale_cookies_are_overwritten_by_the_next_ceremony(corvane, stale):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    model = Browser(inst.url)
    model.begin_registration(unique_email("model"), "Model")
    bad = {"garbage": "bm90IGEgY29va2ll",
           "foreign-key": reseal(model.cookie("webauthn-session"), "webauthn-session", OTHER_SECRET)}[stale]
    browser = Browser(inst.url)
    browser.set_cookie("webauthn-session", bad)
    browser.set_cookie("auth-session", bad)
    assert_success(browser.register(ADMIN, "Boss")[1])
    assert browser.auth().headers["X-Auth-User"] == ADMIN
    browser.set_cookie("webauthn-session", bad)
    browser.set_cookie("auth-session", bad)
    assert browser.login(ADMIN)[1].status_code == 200
    assert browser.auth().headers["X-Auth-User"] == ADMIN


def test_padded_raw_id_is_accepted(server):
    address = unique_email("rawid")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Raw")
    body = browser.authenticator.create(begin.json())
    body["rawId"] += "=" * (-len(body["rawId"]) % 4)
    assert "=" in body["rawId"]
    assert_success(browser.finish_registration(body))


def test_credential_key_reaches_the_store_in_canonical_form(server):
    address = unique_email("canon")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Canon")
    auth = browser.authenticator
    x, y = Credential(os.urandom(16), b"").coordinates()
    shuffled = cbor(CborMap([(-3, y), (-2, x), (-1, 1), (3, -7), (1, 2)]))
    body = auth.create(begin.json(), cose_key=shuffled)
    assert_success(browser.finish_registration(body))
    assert credentials_of(server, address)[0][1] == cbor(CborMap([(1, 2), (3, -7), (-1, 1),
                                                                   (-2, x), (-3, y)]))


def test_credential_key_with_long_heads_is_stored_canonically_and_signs_in(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    browser = Browser(inst.url)
    assert_success(browser.register(ADMIN, "Boss", long_heads=True)[1])
    x, y = browser.authenticator.last_created.coordinates()
    assert len(long_head_cose_key(x, y)) == len(canonical_cose_key(x, y)) + 5
    assert credentials_of(inst, ADMIN)[0][1] == canonical_cose_key(x, y)
    assert browser.login(ADMIN)[1].status_code == 200


# ---------------------------------------------------------------- finish: store refusals

def test_address_stored_between_begin_and_finish(server):
    address = unique_email("race")
    late = Browser(server.url)
    begin = late.begin_registration(address, "Late")
    assert_success(Browser(server.url).register(address, "Early")[1])
    mark = log_mark(server)
    r = late.finish_registration(late.authenticator.create(begin.json()))
    assert_error(r, 409, "User already exists")
    assert set_cookie_headers(r) == []
    assert [l for l in structured_since(server, mark) if l["level"] != "debug"] == []
    assert [row[2] for row in users_named(server, address)] == ["Early"]
    assert len(credentials_of(server, address)) == 1


def test_address_created_by_the_admin_between_begin_and_finish_gets_no_credential(server, admin):
    address = unique_email("made")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Self")
    assert admin.create_user({"email": address, "display_name": "Made"}).status_code == 200
    assert_error(browser.finish_registration(browser.authenticator.create(begin.json())),
                 409, "User already exists")
    assert credentials_of(server, address) == []


# The engine's own words for a credential id stored already; the rest of the line is ours.
DUPLICATE_CREDENTIAL = {
    "sqlite": "UNIQUE constraint failed: credentials.id",
    "postgres": 'duplicate key value violates unique constraint "credentials_pkey" (23505)',
}


def test_reused_credential_id_removes_the_new_user_again(server, engine):
    first = Browser(server.url)
    assert_success(first.register(unique_email("owner"), "Owner")[1])
    taken = first.authenticator.last_created.id
    address = unique_email("thief")
    browser = Browser(server.url)
    mark = log_mark(server)
    _, finish = browser.register(address, "Thief", credential_id=taken)
    assert_error(finish, 500, "Failed to save credential")
    assert set_cookie_headers(finish) == []
    errors = messages_since(server, mark, "error")
    assert len(errors) == 1 and errors[0].startswith("Failed to save credential: ")
    assert DUPLICATE_CREDENTIAL[engine] in errors[0]
    assert users_named(server, address) == []


def test_admin_with_a_reused_credential_id_is_not_signed_in(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    first = Browser(inst.url)
    assert_success(first.register(unique_email("owner"), "Owner")[1])
    browser = Browser(inst.url)
    mark = log_mark(inst)
    _, finish = browser.register(ADMIN, "Boss", credential_id=first.authenticator.last_created.id)
    assert_error(finish, 500, "Failed to save credential")
    assert browser.cookie("auth-session") is None
    assert users_named(inst, ADMIN) == []
    assert messages_since(inst, mark, "info") == ["Admin user auto-approved: " + ADMIN]
    # the cookie still holds the pending registration, so a clean attempt goes through
    assert_success(browser.finish_registration(browser.authenticator.create(browser.last_options)))


# ---------------------------------------------------------------- interleaved ceremonies

def test_login_begun_between_begin_and_finish_breaks_the_registration(server, admin):
    address = unique_email("inter")
    browser = Browser(server.url)
    begin = browser.begin_registration(address, "Inter")
    assert browser.begin_login(ADMIN).status_code == 200
    mark = log_mark(server)
    r = browser.finish_registration(browser.authenticator.create(begin.json()))
    assert_error(r, 500, "Failed to finish registration")
    assert messages_since(server, mark, "error") == [
        "Failed to finish registration: Error validating challenge"]
    assert users_named(server, address) == []
    assert_success(browser.register(address, "Inter")[1])
