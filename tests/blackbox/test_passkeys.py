"""A person's passkeys: list, add, rename and remove, the administrator's view, the refusals of
each endpoint, and the bound on how many one account holds."""

import json
import time

import pytest

from authenticator import (Authenticator, Browser, assert_error, assert_success, b64url,
                           b64url_decode, error_body)
from conftest import db_rows, log_mark, structured_since

# `member`: an approved user with one passkey, signed in in its own browser.
from test_signed_in import member, user_id
from test_enrolment import token_of

pytestmark = pytest.mark.both_engines

GOOGLE_PASSWORD_MANAGER = bytes.fromhex("ea9b8d664d011d213ce4b6b48cb575d4")
NOT_SIGNED_IN = (401, "Not authenticated")
MOST_PASSKEYS = 32
TOO_MANY = "Too many passkeys"


def passkeys(browser):
    r = browser.get("/api/passkeys")
    assert r.status_code == 200, r.content
    return r.json()


def add_passkey(browser, authenticator, begin_body=b"", **knobs):
    begin = browser.fresh().post_raw("/api/passkeys/begin", begin_body)
    assert begin.status_code == 200, begin.content
    body = authenticator.create(begin.json(), **knobs)
    return begin, browser.post_raw("/api/passkeys/finish", json.dumps(body).encode())


def rename(browser, credential_id, body):
    return browser.fresh().request("PUT", f"/api/passkeys/{credential_id}", json=body)


def remove(browser, credential_id):
    return browser.fresh().request("DELETE", f"/api/passkeys/{credential_id}")


def test_two_passkeys_sign_in_either_then_one_is_removed(server, admin):
    browser, address = member(server, admin)
    (first,) = passkeys(browser)
    assert set(first) == {"id", "name", "created_at", "last_used_at", "aaguid"}
    assert first["aaguid"] == "00010203-0405-0607-0809-0a0b0c0d0e0f"
    assert first["name"] == "Passkey of " + first["created_at"][:10]
    # The sign-in that made `member` signed in was a use; a registration alone is not.
    assert first["last_used_at"] is not None

    # A later second, so that the order below rests on the times alone (the next test covers
    # two passkeys within one second).
    while time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()) <= first["created_at"]:
        time.sleep(0.05)
    phone = Authenticator(aaguid=GOOGLE_PASSWORD_MANAGER)
    begin, finish = add_passkey(browser, phone, b"{}")
    assert begin.json()["publicKey"]["excludeCredentials"] == [
        {"type": "public-key", "id": first["id"]}]
    assert finish.status_code == 200, finish.content
    second_id = finish.json()["id"]
    listed = passkeys(browser)
    assert [p["id"] for p in listed] == [first["id"], second_id]
    assert listed[1]["name"] == "Google Password Manager"
    assert listed[1]["last_used_at"] is None

    # Either passkey signs in, each as the same user, and only the one used is marked.
    laptop = browser.authenticator
    for authenticator in (phone, laptop):
        fresh = Browser(server.url, authenticator)
        begin = fresh.begin_login(address)
        assert [d["id"] for d in begin.json()["publicKey"]["allowCredentials"]] == [
            first["id"], second_id]
        finish = fresh.finish_login(authenticator.get(begin.json()))
        assert finish.status_code == 200, finish.content
        assert finish.json()["user"]["email"] == address
    used = db_rows(server, "SELECT last_used_at FROM credential_details WHERE credential_id = ?",
                   (b64url_decode(second_id),))
    assert used[0][0] is not None

    assert_success(rename(browser, second_id, {"name": "Phone ☎"}))
    assert [p["name"] for p in passkeys(browser)][1] == "Phone ☎"
    assert_success(remove(browser, first["id"]))
    assert [p["id"] for p in passkeys(browser)] == [second_id]
    # Only the phone's passkey can confirm it is this person now.
    browser.authenticator = phone
    assert_error(remove(browser, second_id), 409,
                 "This is your only passkey: add another one before removing it")
    # The removed passkey no longer signs in; the other still does.
    fresh = Browser(server.url, laptop)
    begin = fresh.begin_login(address)
    assert [d["id"] for d in begin.json()["publicKey"]["allowCredentials"]] == [second_id]


def test_passkeys_added_within_one_second_keep_the_order_they_were_added_in(server, admin):
    browser, address = member(server, admin)
    # Credential ids against their order of addition: an engine that sorts by id shows it.
    later = [b64url(bytes([0xFF] * 16)), b64url(bytes(16))]
    for _ in range(3):
        while time.time() % 1 > 0.2:  # at the start of a second, so both fall within it
            time.sleep(0.01)
        for credential_id in later:
            _, finish = add_passkey(browser, Authenticator(), b"{}",
                                    credential_id=b64url_decode(credential_id))
            assert finish.status_code == 200, finish.content
        listed = passkeys(browser)
        made = {p["id"]: p["created_at"] for p in listed}
        if made[later[0]] == made[later[1]]:
            break
        for credential_id in later:
            assert_success(remove(browser, credential_id))
    assert made[later[0]] == made[later[1]], "could not add both passkeys within one second"
    in_order = [p["id"] for p in listed]
    assert in_order[1:] == later
    begin = Browser(server.url).begin_login(address)
    assert [d["id"] for d in begin.json()["publicKey"]["allowCredentials"]] == in_order


def test_refusals(server, admin):
    browser, address = member(server, admin)
    other, _ = member(server, admin)
    (own,) = passkeys(browser)
    (foreign,) = passkeys(other)
    anonymous = Browser(server.url)
    browser.fresh()
    admin.fresh()
    bad_name = (400, "Passkey name must be 1 to 64 characters, without control characters")
    cases = [
        # (who, method, path, body, answer)
        (anonymous, "GET", "/api/passkeys", None, NOT_SIGNED_IN),
        (anonymous, "POST", "/api/passkeys/begin", b"", NOT_SIGNED_IN),
        (anonymous, "POST", "/api/passkeys/finish", b"{}", NOT_SIGNED_IN),
        (anonymous, "PUT", f"/api/passkeys/{own['id']}", {"name": "x"}, NOT_SIGNED_IN),
        (anonymous, "DELETE", f"/api/passkeys/{own['id']}", None, NOT_SIGNED_IN),
        (browser, "POST", "/api/passkeys/begin", b"[", (400, "Invalid request body")),
        (browser, "POST", "/api/passkeys/finish", b"{}",
         (400, "Invalid session - no pending passkey")),
        (browser, "PUT", f"/api/passkeys/{foreign['id']}", {"name": "x"},
         (404, "Passkey not found")),
        (browser, "DELETE", f"/api/passkeys/{foreign['id']}", None, (404, "Passkey not found")),
        (browser, "DELETE", "/api/passkeys/AAECAw", None, (404, "Passkey not found")),
        (browser, "DELETE", "/api/passkeys/A", None, (400, "Invalid passkey ID")),
        (browser, "PUT", "/api/passkeys/AAE=", {"name": "x"}, (400, "Invalid passkey ID")),
        (browser, "PUT", "/api/passkeys/AA+-", {"name": "x"}, (400, "Invalid passkey ID")),
        (browser, "PUT", f"/api/passkeys/{own['id']}", {"name": ""}, bad_name),
        (browser, "PUT", f"/api/passkeys/{own['id']}", {}, bad_name),
        (browser, "PUT", f"/api/passkeys/{own['id']}", {"name": "x" * 65}, bad_name),
        (browser, "PUT", f"/api/passkeys/{own['id']}", {"name": "line\nbreak"}, bad_name),
        (browser, "PUT", f"/api/passkeys/{own['id']}", {"name": 7}, (400, "Invalid request body")),
        (browser, "DELETE", f"/api/passkeys/{own['id']}", None,
         (409, "This is your only passkey: add another one before removing it")),
        (browser, "GET", f"/api/users/{user_id(server, address)}/passkeys", None,
         (403, "Admin access required")),
        (browser, "DELETE", f"/api/users/{user_id(server, address)}/passkeys/{own['id']}", None,
         (403, "Admin access required")),
        (admin, "GET", "/api/users/999999/passkeys", None, (404, "User not found")),
        (admin, "GET", "/api/users/seven/passkeys", None, (400, "Invalid user ID")),
        (admin, "DELETE", f"/api/users/{user_id(server, address)}/passkeys/{foreign['id']}",
         None, (404, "Passkey not found")),
        (admin, "DELETE", f"/api/users/{user_id(server, address)}/passkeys/A", None,
         (400, "Invalid passkey ID")),
    ]
    for who, method, path, body, (status, message) in cases:
        kwargs = {"data": body} if isinstance(body, bytes) else {"json": body}
        if body is None:
            kwargs = {}
        r = who.request(method, path, headers={"Content-Type": "application/json"}, **kwargs)
        assert (method, path, body, r.status_code, r.content) == (
            method, path, body, status, error_body(message))
    assert [p["id"] for p in passkeys(browser)] == [own["id"]]
    assert [p["name"] for p in passkeys(browser)] == [own["name"]]


def test_names_at_the_bound_and_in_any_script(server, admin):
    browser, _ = member(server, admin)
    (own,) = passkeys(browser)
    for name in ("x" * 64, "é" * 64, "鍵"):
        assert_success(rename(browser, own["id"], {"name": name}))
        assert passkeys(browser)[0]["name"] == name


def test_adding_refuses_a_credential_already_stored_or_a_bad_attestation(server, admin):
    browser, _ = member(server, admin)
    other, _ = member(server, admin)
    (foreign,) = passkeys(other)
    _, finish = add_passkey(browser, Authenticator(), credential_id=b64url_decode(foreign["id"]))
    assert_error(finish, 409, "Passkey already registered")
    _, finish = add_passkey(browser, Authenticator(), origin="https://elsewhere.example")
    assert_error(finish, 400, "The new passkey could not be verified")
    # Another person's ceremony, begun in this browser under their sign-in, is not ours.
    begin = other.fresh().post_raw("/api/passkeys/begin", b"")
    browser.set_cookie("webauthn-session", other.cookie("webauthn-session"))
    body = Authenticator().create(begin.json())
    assert_error(browser.post_raw("/api/passkeys/finish", json.dumps(body).encode()), 400,
                 "Invalid session - no pending passkey")
    assert len(passkeys(browser)) == 1


def test_admin_sees_and_removes_a_users_last_passkey(server, admin):
    browser, address = member(server, admin)
    uid = user_id(server, address)
    r = admin.get(f"/api/users/{uid}/passkeys")
    assert r.status_code == 200
    (listed,) = r.json()
    assert listed == passkeys(browser)[0]
    assert_success(admin.fresh().request("DELETE", f"/api/users/{uid}/passkeys/{listed['id']}"))
    r = admin.get(f"/api/users/{uid}/passkeys")
    assert (r.status_code, r.content) == (200, b"[]\n")
    # The account and its id stay; it has nothing left to sign in with.
    assert user_id(server, address) == uid
    assert Browser(server.url).begin_login(address).status_code == 500


def test_a_revoked_or_deleted_accounts_cookie_is_no_sign_in(server, admin):
    deleted, address = member(server, admin)
    assert_success(admin.delete_user(user_id(server, address)))
    revoked, address = member(server, admin)
    old_cookie = revoked.cookie("auth-session")
    assert_success(revoked.post("/api/logout/all"))
    revoked.set_cookie("auth-session", old_cookie)
    for browser in (deleted, revoked):
        assert_error(browser.get("/api/passkeys"), *NOT_SIGNED_IN)
        assert_error(browser.post_raw("/api/passkeys/begin", b""), *NOT_SIGNED_IN)


# ---------------------------------------------------------------- the bound per account

def held(server, uid):
    return db_rows(server, "SELECT count(*) FROM credentials WHERE user_id = ?", (uid,))[0][0]


def link_used(server, uid):
    return db_rows(server, "SELECT used_at FROM enrolment_tokens WHERE user_id = ?", (uid,))[0][0]


class Account:
    """An approved account signed in in `browser`, and the two routes that give it one more
    passkey: "passkeys" adds one in that browser, "link" has the administrator make a sign-in
    link and enrols it in another browser."""

    def __init__(self, server, admin):
        self.server, self.admin = server, admin
        self.browser, address = member(server, admin)
        self.uid = user_id(server, address)
        self.token = None

    def begin(self, route):
        """(browser, answer) of the begin; for a link, the answer to its creation when that
        is refused."""
        if route == "passkeys":
            return self.browser, self.browser.fresh().post_raw("/api/passkeys/begin", b"")
        browser = Browser(self.server.url)
        r = self.admin.fresh().post(f"/api/users/{self.uid}/enrolment")
        if r.status_code != 200:
            return browser, r
        self.token = token_of(r.json()["url"])
        return browser, browser.post("/api/enrol/begin", json={"token": self.token})

    def finish(self, route, begun):
        browser, begin = begun
        assert begin.status_code == 200, begin.content
        path = "/api/passkeys/finish" if route == "passkeys" else "/api/enrol/finish"
        body = browser.authenticator.create(begin.json(), keep=False)
        return browser.post_raw(path, json.dumps(body).encode())

    def fill(self, route, count):
        while held(self.server, self.uid) < count:
            finish = self.finish(route, self.begin(route))
            assert finish.status_code == 200, finish.content


ROUTES = ["passkeys", "link"]


@pytest.mark.parametrize("route", ROUTES)
def test_an_account_takes_32_passkeys_and_no_33rd(server, admin, route):
    account = Account(server, admin)
    account.fill(route, MOST_PASSKEYS)
    mark = log_mark(server)
    # Refused at the begin, so no authenticator makes a key that could never be stored; for
    # a link, already at its creation.
    assert_error(account.begin(route)[1], 409, TOO_MANY)
    assert held(server, account.uid) == MOST_PASSKEYS
    assert not [l for l in structured_since(server, mark) if l["level"] == "error"]
    # Another account is not held to this one's count.
    other = Account(server, admin)
    assert other.finish(route, other.begin(route)).status_code == 200
    # A removal makes room for one again.
    added = passkeys(account.browser)[-1]["id"]
    assert_success(admin.fresh().request("DELETE", f"/api/users/{account.uid}/passkeys/{added}"))
    assert account.finish(route, account.begin(route)).status_code == 200
    assert held(server, account.uid) == MOST_PASSKEYS


# A ceremony begun at 31 whose account reached 32 through the other route before its finish:
# the finish's own check, the one that two adds at once meet.
@pytest.mark.parametrize("route", ROUTES)
def test_a_finish_after_the_account_filled_up_meanwhile_stores_nothing(server, admin, route):
    account = Account(server, admin)
    account.fill(route, MOST_PASSKEYS - 1)
    begun = account.begin(route)
    token = account.token
    other = ROUTES[1 - ROUTES.index(route)]
    assert account.finish(other, account.begin(other)).status_code == 200
    assert held(server, account.uid) == MOST_PASSKEYS
    mark = log_mark(server)
    assert_error(account.finish(route, begun), 409, TOO_MANY)
    assert held(server, account.uid) == MOST_PASSKEYS
    if route == "link":
        # The refused link stays unused, and its begin is refused now too; each refusal has
        # its audit line, as the link's other refusals do.
        assert link_used(server, account.uid) is None
        again = Browser(server.url).post("/api/enrol/begin", json={"token": token})
        assert_error(again, 409, TOO_MANY)
        refusals = [(l["event"], l["reason"], l["subject_id"])
                    for l in structured_since(server, mark, audit=True) if l.get("audit")]
        assert refusals == [("enrolment_link_use", "too_many_passkeys", account.uid)] * 2


def test_the_administrators_own_last_passkey_stays_by_every_route(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": "root@example.test"})
    owner = Browser(inst.url)
    assert_success(owner.register("root@example.test", "Root")[1])
    uid = user_id(inst, "root@example.test")
    assert add_passkey(owner, Authenticator())[1].status_code == 200
    laptop, phone = (p["id"] for p in passkeys(owner))
    # One of two may go through the admin page's route, as any user's would.
    assert_success(owner.fresh().request("DELETE", f"/api/users/{uid}/passkeys/{phone}"))
    (last,) = passkeys(owner)
    last_only = (409, "This is your only passkey: add another one before removing it")
    for path in (f"/api/users/{uid}/passkeys/{last['id']}", f"/api/passkeys/{last['id']}"):
        assert_error(owner.fresh().request("DELETE", path), *last_only)
    assert passkeys(owner) == [last]
