"""User administration: the admin guard and GET/POST /api/users, PUT/DELETE /api/users/{id}."""

import json
import time

import pytest

from authenticator import (Browser, ForgeUnsupported, assert_error, assert_success,
                           forge_session, ordered_json, reseal, set_cookie_headers, unique_email)
from conftest import ADMIN, SECRET, db_rows, log_mark, messages_since, structured_since

pytestmark = pytest.mark.both_engines

OTHER_SECRET = b"a-key-this-server-never-had-000000"
IRB = "Invalid request body"
GUARD = "Admin access required"
USER_MEMBERS = ["id", "email", "display_name", "approved", "created_at"]


def row_of(inst, address):
    (row,) = db_rows(inst, "SELECT id, email, display_name, approved, created_at FROM users "
                           "WHERE email = ?", (address,))
    return row


def user_json(row):
    """The wire form of a users row: its members in declaration order, time in RFC 3339 UTC."""
    uid, email, name, approved, created = row
    text = json.dumps({"id": uid, "email": email, "display_name": name, "approved": bool(approved),
                       "created_at": created.replace(" ", "T") + "Z"},
                      separators=(",", ":"), ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def assert_user(response, row):
    assert response.status_code == 200, response.content
    assert response.headers["Content-Type"] == "application/json"
    assert response.content == user_json(row).encode() + b"\n"
    assert set_cookie_headers(response) == []


def newcomer(server, display_name="Newcomer"):
    """A registered, not yet approved user with one credential."""
    address = unique_email("new")
    browser = Browser(server.url)
    assert_success(browser.register(address, display_name)[1])
    return browser, address


def forged_session(model, values):
    try:
        return forge_session(model, "auth-session", SECRET.encode(), values)
    except ForgeUnsupported as e:
        pytest.skip(str(e))


# ---------------------------------------------------------------- the guard

ENDPOINTS = [
    ("GET", "/api/users", None),
    ("POST", "/api/users", b'{"email":"guarded@example.test"}'),
    ("PUT", "/api/users/{id}", b'{"approved":true}'),
    ("DELETE", "/api/users/{id}", None),
    ("PUT", "/api/users/abc", b"{not json"),
    ("DELETE", "/api/users/abc", None),
    ("POST", "/api/users", b"{not json"),
]


def _caller(kind, server, admin):
    browser = Browser(server.url)
    model = admin.cookie("auth-session")
    if kind == "member":
        member, address = newcomer(server)
        assert admin.approve(row_of(server, address)[0]).status_code == 200
        assert member.login(address)[1].status_code == 200
        return member
    if kind == "foreign-key":
        browser.set_cookie("auth-session", reseal(model, "auth-session", OTHER_SECRET))
    elif kind == "case-variant":
        browser.set_cookie("auth-session", forged_session(model, {"authenticated": True,
                                                                  "user_email": "Admin@example.test"}))
    elif kind == "blank-variant":
        browser.set_cookie("auth-session", forged_session(model, {"authenticated": True,
                                                                  "user_email": ADMIN + " "}))
    elif kind == "email-not-text":
        browser.set_cookie("auth-session", forged_session(model, {"authenticated": True,
                                                                  "user_email": 1}))
    elif kind == "logged-out":
        copy = Browser(server.url, authenticator=admin.authenticator)
        assert copy.login(ADMIN)[1].status_code == 200
        assert_success(copy.logout())
        return copy
    return browser


@pytest.mark.parametrize("kind", ["anonymous", "member", "foreign-key", "case-variant",
                                  "blank-variant", "email-not-text", "logged-out"])
@pytest.mark.parametrize("method, path, body", ENDPOINTS)
def test_guard_refuses_everybody_but_the_admin(server, admin, kind, method, path, body):
    _, victim = newcomer(server)
    caller = _caller(kind, server, admin)
    before = db_rows(server, "SELECT * FROM users ORDER BY id")
    mark = log_mark(server)
    r = caller.request(method, path.format(id=row_of(server, victim)[0]), data=body)
    assert_error(r, 403, GUARD)
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []
    assert db_rows(server, "SELECT * FROM users ORDER BY id") == before


def test_guard_reads_only_the_address_in_the_cookie(server, admin):
    """Neither the authenticated flag nor the store is asked: the signed address is enough."""
    browser = Browser(server.url)
    browser.set_cookie("auth-session", forged_session(admin.cookie("auth-session"),
                                                      {"authenticated": False, "user_email": ADMIN}))
    assert browser.users().status_code == 200


def test_nobody_is_admin_without_an_admin_address(corvane):
    inst = corvane().start(config="auth:\n  require_approval: false\n  admin_email: ''\n")
    browser = Browser(inst.url)
    address = unique_email("open")
    assert_success(browser.register(address, "Open")[1])
    assert browser.auth().status_code == 200
    uid = row_of(inst, address)[0]
    for method, path, body in [("GET", "/api/users", None), ("POST", "/api/users", b"{}"),
                               ("PUT", f"/api/users/{uid}", b'{"approved":true}'),
                               ("DELETE", f"/api/users/{uid}", None)]:
        assert_error(browser.request(method, path, data=body), 403, GUARD)
    assert row_of(inst, address)[3] == 0


UNCLAIMED = (f"admin_email {ADMIN} belongs to no account yet: "
             "whoever registers that address first becomes the administrator")


def warnings_of(inst):
    return [l["msg"] for l in inst.structured() if l["level"] == "warning"]


def test_every_start_warns_while_no_account_holds_the_admin_address(corvane):
    first = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    assert warnings_of(first) == [UNCLAIMED]
    # Another address, or one differing only in letter case, does not claim it.
    browser = Browser(first.url)
    for other in (unique_email("other"), ADMIN.upper()):
        assert_success(browser.register(other, "Someone Else")[1])
    db = {"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(first.workdir / "corvane.db")}
    again = corvane().start(env=db)
    assert warnings_of(again) == [UNCLAIMED]

    assert_success(Browser(again.url).register(ADMIN, "The Admin")[1])
    claimed = corvane().start(env=db)
    assert warnings_of(claimed) == []


def test_no_admin_address_no_warning(corvane):
    inst = corvane().start(config="auth:\n  admin_email: ''\n")
    assert warnings_of(inst) == []


# ---------------------------------------------------------------- listing

def test_list_is_newest_first_with_members_in_order(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    first = row_of(inst, ADMIN)[4]
    while time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()) <= first:
        time.sleep(0.05)  # created_at has whole seconds; the next row must land in a later one
    _, address = newcomer(inst, "Later <one>")
    r = admin.users()
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/json"
    expected = "[" + ",".join(user_json(row_of(inst, a)) for a in (address, ADMIN)) + "]\n"
    assert r.content.decode() == expected
    assert all([k for k, _ in user] == USER_MEMBERS for user in ordered_json(r))


def test_list_of_an_empty_store_is_null(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    # A cookie naming the address without an account (the guard reads no store) lets the list
    # be seen empty once the only user is deleted.
    model = Browser(inst.url).begin_registration("model@example.test", "Model")
    admin = Browser(inst.url)
    admin.set_cookie("auth-session", forged_session(
        model.cookies["webauthn-session"], {"authenticated": True, "user_email": ADMIN}))
    _, address = newcomer(inst)
    (me,) = admin.users().json()
    assert me["email"] == address
    assert_success(admin.delete_user(me["id"]))
    r = admin.users()
    assert (r.status_code, r.content) == (200, b"null\n")
    assert r.headers["Content-Type"] == "application/json"
    # the admin's own address gains nothing from being the admin's when created by hand
    created = admin.create_user({"email": ADMIN, "display_name": "Again"})
    assert_user(created, row_of(inst, ADMIN))
    assert created.json()["approved"] is False
    assert created.json()["id"] > me["id"]


def test_list_is_sorted_by_creation_time(server, admin):
    newcomer(server)
    users = admin.users().json()
    stamps = [u["created_at"] for u in users]
    assert stamps == sorted(stamps, reverse=True)
    assert {u["email"] for u in users} == {r[0] for r in db_rows(server, "SELECT email FROM users")}


# ---------------------------------------------------------------- creating

@pytest.mark.parametrize("template, name, approved", [
    ('{{"email":"{e}","display_name":"Made"}}', "Made", False),
    ('{{"EMAIL":"{e}","Display_Name":"Shouty","APPROVED":true}}', "Shouty", True),
    ('{{"email":"{e}","approved":null,"display_name":null}}', "", False),
    ('{{"email":"{e}","display_name":"T","approved":false}} {{"approved":true}} trailing', "T", False),
    ('{{"email":"{e}","display_name":"U","id":"not-a-number","created_at":[1]}}', "U", False),
])
def test_create_user(server, admin, template, name, approved):
    address = unique_email("made")
    mark = log_mark(server)
    r = admin.post("/api/users", data=template.format(e=address).encode(),
                   headers={"Content-Type": "text/plain"})
    assert_user(r, row_of(server, address))
    assert r.json()["display_name"] == name and r.json()["approved"] is approved
    assert messages_since(server, mark) == []
    assert db_rows(server, "SELECT count(*) FROM credentials c JOIN users u ON u.id = c.user_id "
                           "WHERE u.email = ?", (address,)) == [(0,)]


@pytest.mark.parametrize("body", [
    b"", b"{", b"[]", b'"x@example.test"', b"7",
    b'{"email":5}', b'{"display_name":["x"]}', b'{"email":"x@example.test","approved":"true"}',
    b'{"email":"x@example.test","approved":1}', b'{"Approved":"yes"}',
])
def test_create_user_refuses_bodies(server, admin, body):
    count = db_rows(server, "SELECT count(*) FROM users")
    mark = log_mark(server)
    assert_error(admin.post("/api/users", data=body), 400, IRB)
    assert messages_since(server, mark) == []
    assert db_rows(server, "SELECT count(*) FROM users") == count


def test_create_user_duplicates(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    assert_user(admin.post("/api/users", data=b"{}"), row_of(inst, ""))
    mark = log_mark(inst)
    assert_error(admin.post("/api/users", data=b"{}"), 409, "User already exists")
    assert_error(admin.post("/api/users", data=b"null"), 409, "User already exists")
    assert_error(admin.create_user({"email": ADMIN}), 409, "User already exists")
    assert messages_since(inst, mark) == []
    variant = admin.create_user({"email": "ADMIN@example.test", "display_name": "Shadow"})
    assert_user(variant, row_of(inst, "ADMIN@example.test"))


def test_create_user_obeys_the_allow_list(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "ALLOWED_EMAILS": "ok@example.test"})
    model = Browser(inst.url).begin_registration("ok@example.test", "Model")
    admin = Browser(inst.url)
    admin.set_cookie("auth-session", forged_session(
        model.cookies["webauthn-session"], {"authenticated": True, "user_email": ADMIN}))
    for address in (ADMIN, "OK@example.test", "ok@example.test ", ""):
        assert_error(admin.create_user({"email": address}), 403, "Email address not allowed")
    assert_user(admin.create_user({"email": "ok@example.test"}), row_of(inst, "ok@example.test"))


# ---------------------------------------------------------------- ids in the path

BAD_IDS = ["abc", "7.0", "1e3", "0x10", "%207", "7%20", "1_000", "1,000", "++7", "+-7", "-", "+",
           "7a", "9223372036854775808", "-9223372036854775809", "99999999999999999999", "%E2%80%8B7"]


@pytest.mark.parametrize("method", ["PUT", "DELETE"])
@pytest.mark.parametrize("raw_id", BAD_IDS)
def test_malformed_ids_are_refused(server, admin, method, raw_id):
    mark = log_mark(server)
    r = admin.request(method, "/api/users/" + raw_id, data=b'{"approved":true}')
    assert_error(r, 400, "Invalid user ID")
    assert messages_since(server, mark) == []


@pytest.mark.parametrize("spell", ["{}", "+{}", "00{}", "+000{}"])
def test_id_spellings_act_on_the_same_user(server, admin, spell):
    _, address = newcomer(server)
    uid = row_of(server, address)[0]
    r = admin.request("PUT", "/api/users/" + spell.format(uid), json={"approved": True})
    assert_user(r, row_of(server, address))
    assert r.json()["approved"] is True
    _, other = newcomer(server)
    oid = row_of(server, other)[0]
    assert_success(admin.request("DELETE", "/api/users/" + spell.format(oid)))
    assert db_rows(server, "SELECT count(*) FROM users WHERE id = ?", (oid,)) == [(0,)]


@pytest.mark.parametrize("raw_id", ["-3", "0", "9223372036854775807", "-9223372036854775808",
                                    "987654321"])
def test_ids_without_a_row(server, admin, raw_id):
    mark = log_mark(server)
    assert_error(admin.request("PUT", "/api/users/" + raw_id, json={"approved": True}), 404,
                 "User not found")
    assert_error(admin.request("PUT", "/api/users/" + raw_id, data=b"{broken"), 400, IRB)
    assert_success(admin.request("DELETE", "/api/users/" + raw_id))
    assert messages_since(server, mark) == []


# ---------------------------------------------------------------- approving

@pytest.mark.parametrize("body, approves", [
    (b'{"approved":true}', True),
    (b'{"APPROVED":true,"email":"ignored@example.test"}', True),
    (b'{"approved":true} trailing {', True),
    (b'{"approved":false}', False),
    (b'{"approved":null}', False),
    (b"{}", False),
    (b"null", False),
])
def test_update_user_bodies(server, admin, body, approves):
    _, address = newcomer(server)
    uid = row_of(server, address)[0]
    mark = log_mark(server)
    r = admin.request("PUT", f"/api/users/{uid}", data=body)
    assert_user(r, row_of(server, address))
    assert r.json()["approved"] is approves
    assert row_of(server, address)[3] == int(approves)
    assert messages_since(server, mark) == (["User approved: " + address] if approves else [])
    assert messages_since(server, mark, "info") == messages_since(server, mark)


@pytest.mark.parametrize("body", [b"", b"{", b"[]", b"true", b'{"approved":"true"}',
                                  b'{"approved":1}', b'{"Approved":[true]}'])
def test_update_user_refuses_bodies(server, admin, body):
    _, address = newcomer(server)
    uid = row_of(server, address)[0]
    assert_error(admin.request("PUT", f"/api/users/{uid}", data=body), 400, IRB)
    assert row_of(server, address)[3] == 0


def test_approval_cannot_be_withdrawn_and_repeats_its_log_line(server, admin):
    _, address = newcomer(server, "Twice")
    uid = row_of(server, address)[0]
    mark = log_mark(server)
    for _ in range(2):
        assert admin.approve(uid).json()["approved"] is True
    assert messages_since(server, mark) == ["User approved: " + address] * 2
    r = admin.approve(uid, approved=False)
    assert_user(r, row_of(server, address))
    assert r.json()["approved"] is True


# ---------------------------------------------------------------- deleting

def test_delete_removes_the_user_and_its_credentials(server, admin):
    browser, address = newcomer(server)
    uid = row_of(server, address)[0]
    assert db_rows(server, "SELECT count(*) FROM credentials WHERE user_id = ?", (uid,)) == [(1,)]
    mark = log_mark(server)
    r = admin.request("DELETE", f"/api/users/{uid}", data=b"{this body is never read")
    assert_success(r)
    assert messages_since(server, mark) == []
    assert db_rows(server, "SELECT count(*) FROM users WHERE id = ?", (uid,)) == [(0,)]
    assert db_rows(server, "SELECT count(*) FROM credentials WHERE user_id = ?", (uid,)) == [(0,)]
    assert_error(admin.approve(uid), 404, "User not found")
    assert_success(admin.delete_user(uid))
    # the address is free again, and the new row does not reuse the old number
    assert_success(browser.register(address, "Back")[1])
    assert row_of(server, address)[0] > uid


def test_the_administrators_account_cannot_be_deleted(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    uid = row_of(inst, ADMIN)[0]
    stored = ("SELECT id, email, display_name, approved, created_at FROM users",
              "SELECT id, user_id, public_key, sign_count FROM credentials",
              "SELECT user_id, not_before FROM session_revocations")
    before = [db_rows(inst, sql) for sql in stored]
    assert len(before[1]) == 1
    mark = log_mark(inst)
    r = admin.delete_user(uid)
    assert_error(r, 409, "The administrator's account cannot be deleted")
    assert set_cookie_headers(r) == []
    assert structured_since(inst, mark, audit=True) == []
    assert [db_rows(inst, sql) for sql in stored] == before
    # Still signed in, still the administrator, and the address still taken.
    assert admin.status().json()["user"]["is_admin"] is True
    assert admin.auth().status_code == 200
    assert admin.users().status_code == 200
    assert admin.login(ADMIN)[1].status_code == 200
    assert_error(Browser(inst.url).begin_registration(ADMIN, "Stranger"), 409, "User already exists")
    # Only admin_email byte for byte is the administrator's: a look-alike account goes.
    variant = admin.create_user({"email": "ADMIN@example.test", "display_name": "Shadow"})
    assert_success(admin.delete_user(variant.json()["id"]))
    assert db_rows(inst, "SELECT count(*) FROM users WHERE id = ?", (variant.json()["id"],)) == [(0,)]


def test_an_account_that_no_longer_holds_admin_email_can_be_deleted(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    assert_success(Browser(inst.url).register(ADMIN, "The Old Admin")[1])
    inst.stop()
    inst.start(env={"ADMIN_EMAIL": "new-admin@example.test"})
    successor = Browser(inst.url)
    assert_success(successor.register("new-admin@example.test", "The New Admin")[1])
    assert_success(successor.delete_user(row_of(inst, ADMIN)[0]))
    assert db_rows(inst, "SELECT email FROM users") == [("new-admin@example.test",)]
