"""Sign-in without an address: /api/login/discoverable/begin and /finish, and the
webauthn.resident_key setting that makes new passkeys discoverable."""

import json

import pytest

from authenticator import (Browser, assert_error, assert_success, b64url, set_cookie_headers,
                           unique_email)
from test_login import user_id
from conftest import PLAIN, SECRET, db_rows, log_mark, messages_since

pytestmark = pytest.mark.both_engines

BEGIN = "/api/login/discoverable/begin"
FINISH = "/api/login/discoverable/finish"


def member(server, admin, approved=True):
    """A newcomer with one passkey in its own browser, approved unless told otherwise."""
    address = unique_email("member")
    browser = Browser(server.url)
    assert_success(browser.register(address, "Member")[1])
    if approved:
        assert admin.approve(user_id(server, address)).status_code == 200
    return browser, address


def begin(browser, body=b""):
    r = browser.post_raw(BEGIN, body)
    assert r.status_code == 200, r.content
    return r.json()


def finish(browser, body):
    return browser.post_raw(FINISH, json.dumps(body).encode())


@pytest.mark.parametrize("body", [b"", b"{}", b"null", b'{"email":"ignored@example.test"}'])
def test_begin_options_have_an_empty_allow_list(server, admin, body):
    browser, address = member(server, admin)
    options = begin(browser, body)
    public = options["publicKey"]
    assert public["allowCredentials"] == []
    assert public["rpId"] == "localhost" and public["userVerification"] == "preferred"
    # No address was typed, and none is sent: the authenticator offers what it holds.
    assert address not in json.dumps(options)
    r = finish(browser, browser.authenticator.get(options, credential=next(
        iter(browser.authenticator.credentials.values()))))
    assert r.status_code == 200, r.content
    assert r.json()["user"]["email"] == address
    assert browser.status().status_code == 200


@pytest.mark.parametrize("body", [b"{", b"[]", b'"x"', b"5"])
def test_begin_refuses_a_body_that_is_not_an_object(server, body):
    r = Browser(server.url).post_raw(BEGIN, body)
    assert_error(r, 400, "Invalid request body")
    assert set_cookie_headers(r) == []


def test_signs_in_with_the_same_answer_cookie_and_counter_as_the_typed_path(server, admin):
    browser, address = member(server, admin)
    credential = next(iter(browser.authenticator.credentials.values()))
    typed = browser.login(address)[1]
    browser.logout()
    r = finish(browser, browser.authenticator.get(begin(browser), credential=credential))
    assert r.status_code == 200, r.content
    assert r.json() == typed.json()
    (count,) = db_rows(server, "SELECT sign_count FROM credentials WHERE id = ?", (credential.id,))
    assert count[0] == credential.counter == 2
    assert {c.split("=", 1)[0] for c in set_cookie_headers(r)} == {"auth-session",
                                                                     "webauthn-session"}
    # The ceremony is spent: the same assertion cannot be finished again.
    assert_error(finish(browser, browser.authenticator.get(
        {"publicKey": {"challenge": "AAAA"}}, credential=credential)), 400, "Invalid session")


def refusal_cases():
    """(name, how to spoil the request, status, message, the error line or None for none)."""
    return [
        ("unknown user handle",
         lambda ctx: ctx.get(user_handle=b"nobody@example.test"), 404, "User not found", None),
        ("no user handle",
         lambda ctx: ctx.get(user_handle=None), 401, "Authentication failed",
         "Failed to finish login: Assertion without a user handle for a login begun without a user"),
        ("credential of another user",
         lambda ctx: ctx.get(user_handle=ctx.other_address.encode()), 401,
         "This passkey is not registered for this account",
         "Failed to finish login: Unable to find the credential for the returned credential ID"),
        ("bad signature",
         lambda ctx: ctx.get(bad_signature=True), 401, "Authentication failed",
         "Failed to finish login: Error validating the assertion signature: <nil>"),
        ("another challenge",
         lambda ctx: ctx.get(challenge=b64url(b"\x00" * 32)), 401, "Authentication failed",
         "Failed to finish login: Error validating challenge"),
        ("a registration answer",
         lambda ctx: ctx.get(kind="webauthn.create"), 401, "Authentication failed",
         "Failed to finish login: Error validating ceremony type"),
        ("not JSON", lambda ctx: "not json", 401, "Authentication failed",
         "Failed to finish login: Parse error for Assertion"),
    ]


class Ctx:
    def __init__(self, browser, options, other_address):
        self.browser = browser
        self.options = options
        self.other_address = other_address

    def get(self, **knobs):
        credential = next(iter(self.browser.authenticator.credentials.values()))
        return self.browser.authenticator.get(self.options, credential=credential, **knobs)


@pytest.mark.parametrize("name, spoil, status, message, line",
                         refusal_cases(), ids=[c[0] for c in refusal_cases()])
def test_finish_refusals(server, admin, name, spoil, status, message, line):
    browser, _ = member(server, admin)
    _, other = member(server, admin)
    ctx = Ctx(browser, begin(browser), other)
    body = spoil(ctx)
    mark = log_mark(server)
    r = browser.post_raw(FINISH, body.encode() if isinstance(body, str) else json.dumps(body).encode())
    assert_error(r, status, message)
    assert set_cookie_headers(r) == []
    errors = messages_since(server, mark, "error")
    if line is None:
        assert errors == [], errors
    else:
        assert len(errors) == 1 and errors[0].startswith(line), errors
    assert browser.status().status_code == 401


def test_an_unapproved_user_is_refused_after_choosing_the_passkey(server, admin):
    browser, address = member(server, admin, approved=False)
    credential = next(iter(browser.authenticator.credentials.values()))
    mark = log_mark(server)
    r = finish(browser, browser.authenticator.get(begin(browser), credential=credential))
    assert_error(r, 403, "User not approved")
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark, "error") == []
    (count,) = db_rows(server, "SELECT sign_count FROM credentials WHERE id = ?", (credential.id,))
    assert count[0] == 0


@pytest.mark.parametrize("ceremony", ["absent", "typed sign-in", "sign-up", "expired"])
def test_finish_needs_its_own_live_ceremony(server, admin, ceremony):
    browser, address = member(server, admin)
    credential = next(iter(browser.authenticator.credentials.values()))
    if ceremony == "absent":
        options = {"publicKey": {"challenge": b64url(b"\x01" * 32)}}
        browser.drop_cookie("webauthn-session")
    elif ceremony == "typed sign-in":
        # A typed-address ceremony keeps its user; it is finished at /api/login/finish only.
        browser.drop_cookie("webauthn-session")
        options = browser.begin_login(address).json()
    elif ceremony == "sign-up":
        browser.drop_cookie("webauthn-session")
        r = browser.begin_registration(unique_email("late"), "Late")
        options = r.json()
    else:
        options = begin(browser)
        browser.age_ceremony(SECRET.encode(), 301, True)
    r = finish(browser, browser.authenticator.get(options, credential=credential))
    if ceremony == "expired":
        assert_error(r, 401, "Authentication failed")
    else:
        assert_error(r, 400, "Invalid session")
    assert set_cookie_headers(r) == []


def test_the_typed_path_refuses_a_discoverable_ceremony(server, admin):
    browser, _ = member(server, admin)
    credential = next(iter(browser.authenticator.credentials.values()))
    r = browser.finish_login(browser.authenticator.get(begin(browser), credential=credential))
    assert_error(r, 400, "Invalid session")


# ---------------------------------------------------------------- webauthn.resident_key

@pytest.mark.parametrize("config, env, selection", [
    (None, {}, {"requireResidentKey": False, "userVerification": "preferred"}),
    ("webauthn:\n  resident_key: preferred\n", {},
     {"requireResidentKey": False, "residentKey": "preferred", "userVerification": "preferred"}),
    ("webauthn:\n  resident_key: preferred\n", {"WEBAUTHN_RESIDENT_KEY": "required"},
     {"requireResidentKey": True, "residentKey": "required", "userVerification": "preferred"}),
])
def test_resident_key_setting_shapes_the_creation_options(corvane, config, env, selection):
    inst = corvane().start(config=config, env=env)
    r = Browser(inst.url).begin_registration(unique_email("rk"), "Resident")
    assert r.status_code == 200
    assert r.json()["publicKey"]["authenticatorSelection"] == selection


@pytest.mark.parametrize("config, env, value", [
    (None, {"WEBAUTHN_RESIDENT_KEY": "discouraged"}, "discouraged"),
    ("webauthn:\n  resident_key: Preferred\n", {}, "Preferred"),
])
def test_a_wrong_resident_key_refuses_to_start(corvane, config, env, value):
    inst = corvane().start(config=config, env=env, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert PLAIN.match(lines[0])
    assert lines[0].endswith(f'Failed to load config: invalid webauthn.resident_key "{value}": '
                             "want preferred, required or an empty value")


def test_site_names_the_relying_party_for_the_page_title(corvane):
    inst = corvane().start(config='webauthn:\n  rp_display_name: "Example <Login>"\n')
    site = Browser(inst.url).get("/api/site")
    assert site.json() == {"cookie_domain": "", "rp_display_name": "Example <Login>"}


def test_a_passkey_removed_from_the_account_is_told_so(server, admin):
    browser, address = member(server, admin)
    old = next(iter(browser.authenticator.credentials.values()))
    assert browser.login(address)[1].status_code == 200
    # A second passkey, then the first removed: the device still holds and offers it.
    phone = Browser(server.url)
    phone.set_cookie("auth-session", browser.cookie("auth-session"))
    begin_add = browser.fresh().post_raw("/api/passkeys/begin", b"")
    assert browser.post_raw("/api/passkeys/finish", json.dumps(
        phone.authenticator.create(begin_add.json())).encode()).status_code == 200
    assert_success(browser.fresh().request("DELETE", f"/api/passkeys/{b64url(old.id)}"))
    mark = log_mark(server)
    r = finish(browser, browser.authenticator.get(begin(browser), credential=old))
    assert_error(r, 401, "This passkey is not registered for this account")
    audits = [json.loads(l) for l in server.stderr_lines()[mark:] if '"audit":true' in l]
    assert [(a["event"], a["reason"], a["subject_email"]) for a in audits] == \
        [("sign_in", "unknown_credential", address)]
