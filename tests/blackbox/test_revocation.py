"""Ending access: a deleted user, sign out everywhere and the administrator's "end sessions"
refuse the cookies already handed out, in this process at once and in every process sharing
the store within a second, on either engine."""

import base64
import time

import pytest
import requests

from authenticator import (Browser, assert_error, assert_success, open_cookie, seal_cookie,
                           set_cookie_headers, unique_email)
from conftest import ADMIN, SECRET, db_rows, log_mark, messages_since

pytestmark = pytest.mark.both_engines

SUCCESS = b'{"status":"success"}\n'


@pytest.fixture
def pair(corvane, tmp_path):
    """Two processes on one store and one secret, and the administrator."""
    shared = {"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(tmp_path / "shared.db")}
    first, second = corvane().start(env=shared), corvane().start(env=shared)
    admin = Browser(first.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    return first, second, admin


def user_id(inst, address):
    (row,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (address,))
    return row[0]


def member(inst, admin, address=None):
    """An approved user signed in through `inst`: (browser, address, id)."""
    address = address or unique_email("member")
    browser = Browser(inst.url)
    assert_success(browser.register(address, "Member")[1])
    uid = user_id(inst, address)
    assert admin.approve(uid).status_code == 200
    assert browser.login(address)[1].status_code == 200
    return browser, address, uid


def auth(inst, cookie):
    return requests.get(inst.url + "/auth", cookies={"auth-session": cookie}, timeout=10)


def status(inst, cookie):
    return requests.get(inst.url + "/api/auth/status", cookies={"auth-session": cookie}, timeout=10)


def refused_within(inst, cookie, seconds=1.0):
    """Whether /auth refuses the cookie within `seconds` of now, asking every 20 ms."""
    deadline = time.monotonic() + seconds
    while True:
        if auth(inst, cookie).status_code == 401:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def next_second():
    """Sleeps into the next whole second: a cookie signed then is newer than a revocation now."""
    time.sleep(1.05 - time.time() % 1)


def test_a_deleted_users_cookie_ends_within_a_second_in_both_processes(pair):
    first, second, admin = pair
    browser, _, uid = member(first, admin)
    cookie = browser.cookie("auth-session")
    assert [auth(inst, cookie).status_code for inst in (first, second)] == [200, 200]
    assert_success(admin.delete_user(uid))
    assert refused_within(first, cookie)
    assert refused_within(second, cookie)
    for inst in (first, second):
        assert_error(status(inst, cookie), 401, "Not authenticated")
    assert db_rows(first, "SELECT count(*) FROM session_revocations WHERE user_id = ?", (uid,)) == [(1,)]


def test_the_old_cookie_of_an_address_registered_again_is_refused(pair):
    first, second, admin = pair
    browser, address, old_id = member(first, admin)
    old_cookie = browser.cookie("auth-session")
    assert_success(admin.delete_user(old_id))
    again, _, new_id = member(first, admin, address=address)
    assert new_id != old_id
    for inst in (first, second):
        assert refused_within(inst, old_cookie)
        assert_error(status(inst, old_cookie), 401, "Not authenticated")
        r = auth(inst, again.cookie("auth-session"))
        assert (r.status_code, r.headers["X-Auth-User-Id"]) == (200, str(new_id))
        assert status(inst, again.cookie("auth-session")).json()["user"]["id"] == new_id


def test_sign_out_everywhere_ends_every_browsers_session(pair):
    first, second, admin = pair
    here, address, uid = member(first, admin)
    there = Browser(second.url, authenticator=here.authenticator)
    assert there.login(address)[1].status_code == 200
    here_cookie, there_cookie = here.cookie("auth-session"), there.cookie("auth-session")
    mark = log_mark(first)

    r = here.post("/api/logout/all")
    # answered as /api/logout answers: the same body and the same deleting cookie
    logout = Browser(first.url).logout()
    assert (r.status_code, r.content, r.headers["Content-Type"]) == (200, SUCCESS, "application/json")
    assert [h.split("=", 1)[0] + h.split(";", 1)[1] for h in set_cookie_headers(r)] == \
        [h.split("=", 1)[0] + h.split(";", 1)[1] for h in set_cookie_headers(logout)]
    assert f"Sessions revoked for user {uid} by the user" in messages_since(first, mark, "info")

    # this process refuses at once; the other within a second
    for cookie in (here_cookie, there_cookie):
        assert auth(first, cookie).status_code == 401
        assert_error(status(first, cookie), 401, "Not authenticated")
    assert refused_within(second, there_cookie)
    assert_error(there.status(), 401, "Not authenticated")


def test_sign_out_everywhere_needs_a_valid_sign_in(pair):
    first, _, admin = pair
    browser, _, _ = member(first, admin)
    revoked = browser.cookie("auth-session")
    assert_success(browser.post("/api/logout/all"))
    logged_out = Browser(first.url)
    logged_out.set_cookie("auth-session", revoked)
    logged_out.logout()
    cases = {"no cookie": None, "revoked": revoked,
             "signed out": logged_out.cookie("auth-session"), "garbage": "zzz"}
    for name, cookie in cases.items():
        r = requests.post(first.url + "/api/logout/all", timeout=10,
                          cookies={"auth-session": cookie} if cookie else {})
        assert (name, r.status_code, r.content) == (name, 401, b'{"error":"Not authenticated"}\n')
        assert set_cookie_headers(r) == []


def test_the_administrator_ends_a_users_sessions_and_the_account_stays(pair):
    first, second, admin = pair
    browser, address, uid = member(first, admin)
    cookie = browser.cookie("auth-session")
    mark = log_mark(first)
    r = admin.post(f"/api/users/{uid}/sessions/revoke")
    assert (r.status_code, r.content) == (200, SUCCESS)
    assert f"Sessions revoked for user {uid} by the administrator" in messages_since(first, mark, "info")
    assert auth(first, cookie).status_code == 401
    assert refused_within(second, cookie)
    assert_error(browser.status(), 401, "Not authenticated")
    assert address in {u["email"] for u in admin.users().json()}

    # a sign-in after the revocation is let in, by both processes
    next_second()
    assert browser.login(address)[1].status_code == 200
    for inst in (first, second):
        assert auth(inst, browser.cookie("auth-session")).status_code == 200
    assert browser.status().json()["user"]["id"] == uid


def test_end_sessions_answers(pair):
    first, _, admin = pair
    browser, _, uid = member(first, admin)
    cases = [
        (admin, "/api/users/999999/sessions/revoke", 404, "User not found"),
        (admin, "/api/users/abc/sessions/revoke", 400, "Invalid user ID"),
        (browser, f"/api/users/{uid}/sessions/revoke", 403, "Admin access required"),
        (Browser(first.url), f"/api/users/{uid}/sessions/revoke", 403, "Admin access required"),
    ]
    for who, path, code, message in cases:
        assert_error(who.post(path), code, message)
    assert db_rows(first, "SELECT count(*) FROM session_revocations") == [(0,)]
    assert browser.auth().status_code == 200


def test_a_cookie_signed_in_the_second_of_the_revocation_is_void(pair):
    first, _, admin = pair
    browser, _, uid = member(first, admin)
    cookie = browser.cookie("auth-session")
    assert_success(admin.post(f"/api/users/{uid}/sessions/revoke"))
    ((not_before,),) = db_rows(first, "SELECT not_before FROM session_revocations WHERE user_id = ?",
                               (uid,))
    _, inner, _ = open_cookie(cookie)
    payload = base64.urlsafe_b64decode(inner)
    mark = log_mark(first)
    for signed_at, code in [(not_before - 1, 401), (not_before, 401), (not_before + 1, 200)]:
        resealed = seal_cookie("auth-session", payload, SECRET.encode(), timestamp=signed_at)
        assert (signed_at - not_before, auth(first, resealed).status_code) == (signed_at - not_before, code)
    assert messages_since(first, mark, "debug").count("Session revoked, returning 401") == 2


def test_the_admin_guard_refuses_a_revoked_administrator(pair):
    first, second, admin = pair
    old = Browser(first.url)
    old.set_cookie("auth-session", admin.cookie("auth-session"))
    assert_success(admin.post("/api/logout/all"))
    for inst in (first, second):
        viewer = Browser(inst.url)
        viewer.set_cookie("auth-session", old.cookie("auth-session"))
        deadline = time.monotonic() + 1
        while viewer.users().status_code == 200 and time.monotonic() < deadline:
            time.sleep(0.02)
        assert_error(viewer.users(), 403, "Admin access required")
