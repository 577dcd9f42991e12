"""Look-alike addresses: refused at sign-up and at admin creation, stored ones still work,
and /auth never hands a proxy an identity that differs from the stored address."""

import pytest

from authenticator import (Browser, ForgeUnsupported, assert_error, assert_success,
                           forge_session, unique_email)
from conftest import ADMIN, SECRET, db_rows, db_write, log_mark, messages_since
from test_signed_in import header_map, raw_get

pytestmark = pytest.mark.both_engines

LOOK_ALIKE = "Email must not contain control characters or begin or end with white space"

# Each one shows as, or reaches the application as, the administrator's address.
LOOK_ALIKES = {
    "trailing-space": ADMIN + " ",
    "leading-space": " " + ADMIN,
    "trailing-tab": ADMIN + "\t",
    "trailing-cr": ADMIN + "\r",
    "trailing-lf": ADMIN + "\n",
    "trailing-nul": ADMIN + "\0",
    "inner-del": "admin\x7f@example.test",
    "inner-c1": "admin\u0085@example.test",
    "trailing-nbsp": ADMIN + "\u00a0",
    "leading-ideographic-space": "\u3000" + ADMIN,
    "trailing-line-separator": ADMIN + "\u2028",
}


def user_count(inst):
    return db_rows(inst, "SELECT count(*) FROM users")[0][0]


@pytest.mark.parametrize("address", LOOK_ALIKES.values(), ids=LOOK_ALIKES.keys())
def test_look_alikes_are_refused_at_both_entry_points(server, admin, address):
    before = user_count(server)
    browser = Browser(server.url)
    assert_error(browser.begin_registration(address, "Shadow"), 400, LOOK_ALIKE)
    assert browser.cookie("webauthn-session") is None
    assert_error(admin.create_user({"email": address, "display_name": "Shadow"}), 400, LOOK_ALIKE)
    assert user_count(server) == before


def test_the_existing_answers_come_first(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "ALLOWED_EMAILS": ADMIN})
    browser = Browser(inst.url)
    assert_error(browser.begin_registration("", "Shadow"), 400,
                 "Email and display name are required")
    assert_error(browser.begin_registration(ADMIN + " ", ""), 400,
                 "Email and display name are required")
    assert_error(browser.begin_registration(ADMIN + " ", "Shadow"), 403,
                 "Email address not allowed")


@pytest.mark.parametrize("address", ["ad min@example.test", "b\u00fccher@example.test",
                                     "\u0430dmin@example.test"],
                         ids=["inner-space", "latin", "cyrillic-a"])
def test_other_addresses_pass_unchanged(server, admin, address):
    browser = Browser(server.url)
    assert_success(browser.register(address, "Fine")[1])
    (uid,), = db_rows(server, "SELECT id FROM users WHERE email = ?", (address,))
    assert admin.approve(uid).status_code == 200
    assert browser.login(address)[1].status_code == 200
    status, lines, _, _ = raw_get(server, headers=[
        ("Cookie", "auth-session=" + browser.cookie("auth-session"))])
    assert status == 200
    assert auth_user_line(lines) == b"X-Auth-User: " + address.encode()


def auth_user_line(lines):
    (line,) = [l for l in lines if l.lower().startswith(b"x-auth-user:")]
    return line


def store_as(inst, old, new):
    """Rewrites a stored address, as a row written before the refusal existed would read."""
    db_write(inst, "UPDATE users SET email = ? WHERE email = ?", (new, old))


def test_a_stored_look_alike_keeps_working_but_never_passes_auth(server, admin):
    original = unique_email("shadow")
    stored = original + " "
    browser = Browser(server.url)
    assert_success(browser.register(original, "Shadow")[1])
    store_as(server, original, stored)
    (uid,), = db_rows(server, "SELECT id FROM users WHERE email = ?", (stored,))
    assert admin.approve(uid).status_code == 200
    assert any(u["email"] == stored for u in admin.users().json())

    # The service takes the stored address as the user handle; the passkey stays the same.
    assert browser.login(stored, user_handle=stored.encode())[1].status_code == 200
    assert browser.status().json()["user"]["email"] == stored

    mark = log_mark(server)
    status, lines, body, _ = raw_get(server, headers=[
        ("Cookie", "auth-session=" + browser.cookie("auth-session"))])
    assert (status, body) == (401, b"")
    assert not any(k.startswith("x-auth-") for k in header_map(lines))
    assert messages_since(server, mark)[-1] == (
        "User email would not reach the proxy unchanged, returning 401")
    assert admin.delete_user(uid).status_code == 200


@pytest.mark.parametrize("email, status", [
    (ADMIN + " ", 401), (" " + ADMIN, 401), (ADMIN + "\t", 401), ("\t" + ADMIN, 401),
    (ADMIN + "\r", 401), ("admin\0@example.test", 401), ("admin\x7f@example.test", 401),
    ("admin\x1f@example.test", 401), ("ad\tmin@example.test", 200), (ADMIN + "\u00a0", 200),
], ids=["trailing-space", "leading-space", "trailing-tab", "leading-tab", "cr", "nul", "del",
        "unit-separator", "inner-tab", "trailing-nbsp"])
def test_auth_refuses_an_address_the_proxy_would_see_changed(server, admin, email, status):
    try:
        cookie = forge_session(admin.cookie("auth-session"), "auth-session", SECRET.encode(),
                               {"authenticated": True, "user_id": 7, "user_email": email})
    except ForgeUnsupported as e:
        pytest.skip(str(e))
    code, lines, body, _ = raw_get(server, headers=[("Cookie", "auth-session=" + cookie)])
    assert (code, body) == (status, b"")
    if status == 200:
        assert auth_user_line(lines) == b"X-Auth-User: " + email.encode()
        assert header_map(lines)["x-auth-user-id"] == ["7"]
    else:
        assert not any(k.startswith("x-auth-") for k in header_map(lines))
