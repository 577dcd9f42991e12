"""The approval story end to end: the admin signs up, a newcomer waits, is approved, signs in,
passes the gate, signs out, and is finally removed together with its passkey."""

import time

import pytest

from authenticator import (Browser, assert_error, assert_success, cookie_names, ordered_json,
                           set_cookie_headers)
from conftest import ADMIN, db_rows, log_mark, messages_since

pytestmark = pytest.mark.both_engines

NEWCOMER = "newcomer@example.test"


def test_approval_workflow(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})

    # the administrator's own sign-up is approved and signs in at once
    admin = Browser(inst.url)
    _, finish = admin.register(ADMIN, "Ada Admin")
    assert_success(finish)
    assert cookie_names(finish) == ["auth-session", "webauthn-session"]
    status = admin.status()
    assert status.status_code == 200
    (admin_id,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (ADMIN,))[0]
    assert status.content == ('{"authenticated":true,"user":{"approved":true,"display_name":'
                              f'"Ada Admin","email":"{ADMIN}","id":{admin_id},"is_admin":true}}}}\n'
                              ).encode()
    (admin_created,) = db_rows(inst, "SELECT created_at FROM users WHERE id = ?", (admin_id,))[0]
    while time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()) <= admin_created:
        time.sleep(0.05)  # so that "newest first" has two distinct creation seconds to order

    # a newcomer's sign-up succeeds but leaves it signed out
    newcomer = Browser(inst.url)
    _, finish = newcomer.register(NEWCOMER, "Nico Newcomer")
    assert_success(finish)
    assert cookie_names(finish) == ["webauthn-session"]
    assert newcomer.auth().status_code == 401
    assert_error(newcomer.status(), 401, "Not authenticated")
    assert_error(newcomer.begin_login(NEWCOMER), 403, "User not approved")

    # the admin finds the newcomer at the top of the list and approves it
    listing = admin.users()
    assert listing.status_code == 200
    users = ordered_json(listing)
    assert [dict(u)["email"] for u in users] == [NEWCOMER, ADMIN]
    assert all([k for k, _ in u] == ["id", "email", "display_name", "approved", "created_at"]
               for u in users)
    waiting = dict(users[0])
    assert (waiting["display_name"], waiting["approved"]) == ("Nico Newcomer", False)
    mark = log_mark(inst)
    approved = admin.approve(waiting["id"])
    assert approved.status_code == 200
    assert approved.json() == {**waiting, "approved": True}
    assert messages_since(inst, mark, "info") == ["User approved: " + NEWCOMER]

    # now the newcomer can sign in
    _, finish = newcomer.login(NEWCOMER)
    assert finish.status_code == 200
    assert finish.content == ('{"status":"success","user":{"display_name":"Nico Newcomer",'
                              f'"email":"{NEWCOMER}","id":{waiting["id"]}}}}}\n').encode()
    gate = newcomer.auth()
    assert gate.status_code == 200 and gate.content == b""
    assert gate.headers["X-Auth-User"] == NEWCOMER
    assert gate.headers["X-Auth-User-Id"] == str(waiting["id"])
    assert newcomer.status().json()["user"]["is_admin"] is False

    # signing out deletes the cookie, and the gate closes
    out = newcomer.logout()
    assert_success(out)
    (deleting,) = set_cookie_headers(out)
    assert deleting.startswith("auth-session=")
    assert "; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0;" in deleting
    assert newcomer.auth().status_code == 401

    # the admin removes the newcomer, and its passkey goes with it
    assert db_rows(inst, "SELECT count(*) FROM credentials WHERE user_id = ?", (waiting["id"],)) == [(1,)]
    assert_success(admin.delete_user(waiting["id"]))
    assert db_rows(inst, "SELECT count(*) FROM users WHERE id = ?", (waiting["id"],)) == [(0,)]
    assert db_rows(inst, "SELECT count(*) FROM credentials WHERE user_id = ?", (waiting["id"],)) == [(0,)]
    assert db_rows(inst, "SELECT count(*) FROM credentials") == [(1,)]
    assert_error(newcomer.begin_login(NEWCOMER), 404, "User not found")
    assert [u["email"] for u in admin.users().json()] == [ADMIN]
