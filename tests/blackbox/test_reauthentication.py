"""A fresh proof of the passkey before the writes that change who can sign in as whom: adding,
renaming or removing a passkey, the administrator's sign-in links and passkey removal. The
proof is a sign-in whose assertion verified the person (UV), or /api/reauthenticate; it
lives in the sign-in cookie, for auth.reauthentication_window, and dies with a revocation."""

import json
import time

import pytest

from authenticator import (FLAG_UP, FLAG_UV, Authenticator, Browser, assert_error,
                           assert_success, cookie_value, open_cookie, session_object,
                           set_cookie_headers, unique_email)
from conftest import ADMIN, db_rows

# The helpers on forged and aged cookies; conftest's `admin` signed up and never proved a
# passkey since.
from test_signed_in import forged, older, user_id

pytestmark = pytest.mark.both_engines

REQUIRED = "Reauthentication required"
NOT_SIGNED_IN = "Not authenticated"


def person(server, admin, flags=FLAG_UP):
    """An approved account with two passkeys (the second on `spare`), signed in in `browser`
    by a sign-in with `flags`: (browser, address, spare)."""
    address = unique_email("person")
    browser = Browser(server.url)
    assert_success(browser.register(address)[1])
    assert admin.approve(user_id(server, address)).status_code == 200
    assert browser.login(address, flags=FLAG_UP | FLAG_UV)[1].status_code == 200
    spare = Authenticator()
    begin = browser.post_raw("/api/passkeys/begin", b"")
    finish = browser.post_raw("/api/passkeys/finish", json.dumps(spare.create(begin.json())).encode())
    assert finish.status_code == 200, finish.content
    assert browser.login(address, flags=flags)[1].status_code == 200
    return browser, address, spare


def stored(server, address):
    """Everything a guarded write could change for the account."""
    uid = user_id(server, address)
    return (
        db_rows(server, "SELECT id FROM credentials WHERE user_id = ? ORDER BY id", (uid,)),
        db_rows(server, "SELECT d.name FROM credential_details d JOIN credentials c"
                        " ON c.id = d.credential_id WHERE c.user_id = ? ORDER BY d.name", (uid,)),
        db_rows(server, "SELECT token_hash FROM enrolment_tokens WHERE user_id = ?", (uid,)),
    )


def first_passkey(browser):
    return browser.get("/api/passkeys").json()[0]["id"]


def add_passkey(browser):
    begin = browser.post_raw("/api/passkeys/begin", b"")
    if begin.status_code != 200:
        return begin
    body = Authenticator().create(begin.json())
    return browser.post_raw("/api/passkeys/finish", json.dumps(body).encode())


# Each guarded write: (name, whether the administrator makes it, the request). The request
# runs in `actor`'s browser on the account of `browser`.
WRITES = [
    ("add a passkey", False, lambda server, actor, browser, address: add_passkey(actor)),
    ("rename a passkey", False, lambda server, actor, browser, address: actor.request(
        "PUT", f"/api/passkeys/{first_passkey(browser)}", json={"name": "Someone else's"})),
    ("remove a passkey", False, lambda server, actor, browser, address: actor.request(
        "DELETE", f"/api/passkeys/{first_passkey(browser)}")),
    ("make a sign-in link", True, lambda server, actor, browser, address: actor.post(
        f"/api/users/{user_id(server, address)}/enrolment")),
    ("remove a user's passkey", True, lambda server, actor, browser, address: actor.request(
        "DELETE", f"/api/users/{user_id(server, address)}/passkeys/{first_passkey(browser)}")),
]
IDS = [w[0] for w in WRITES]


def admin_again(server, admin, flags=FLAG_UP):
    """The administrator signed in anew in another browser, by a sign-in with `flags`."""
    browser = Browser(server.url, admin.authenticator)
    assert browser.login(ADMIN, flags=flags)[1].status_code == 200
    return browser


@pytest.mark.parametrize("name, by_admin, write", WRITES, ids=IDS)
def test_each_guarded_write_asks_for_a_fresh_proof_and_writes_nothing_without(
        server, admin, name, by_admin, write):
    browser, address, _ = person(server, admin)
    actor = admin_again(server, admin) if by_admin else browser
    before = stored(server, address)
    assert_error(write(server, actor, browser, address), 401, REQUIRED)
    assert stored(server, address) == before
    # The proof, then the same write goes through.
    assert_success(actor.reauthenticate())
    assert write(server, actor, browser, address).status_code == 200
    assert stored(server, address) != before


@pytest.mark.parametrize("name, by_admin, write", WRITES, ids=IDS)
def test_a_sign_in_that_verified_the_person_is_the_proof(server, admin, name, by_admin, write):
    browser, address, _ = person(server, admin, flags=FLAG_UP | FLAG_UV)
    actor = admin_again(server, admin, FLAG_UP | FLAG_UV) if by_admin else browser
    assert write(server, actor, browser, address).status_code == 200


def test_reauthentication_asks_for_user_verification_and_checks_the_flag(server, admin):
    browser, address, _ = person(server, admin)
    begin = browser.post_raw("/api/reauthenticate/begin", b"")
    assert begin.status_code == 200
    public = begin.json()["publicKey"]
    assert public["userVerification"] == "required"
    assert len(public["allowCredentials"]) == 2
    # An assertion without the UV flag is no proof, and the ceremony stays usable.
    body = browser.authenticator.get(begin.json(), flags=FLAG_UP)
    assert_error(browser.post_raw("/api/reauthenticate/finish", json.dumps(body).encode()), 401,
                 "Authentication failed")
    assert_error(add_passkey(browser), 401, REQUIRED)
    body = browser.authenticator.get(begin.json(), flags=FLAG_UP | FLAG_UV)
    assert_success(browser.post_raw("/api/reauthenticate/finish", json.dumps(body).encode()))
    assert add_passkey(browser).status_code == 200


def test_a_proof_of_another_account_does_not_count(server, admin):
    browser, address, _ = person(server, admin)
    other, other_address, other_spare = person(server, admin)

    # Another account's passkey answering this account's ceremony.
    begin = browser.post_raw("/api/reauthenticate/begin", b"")
    body = other.authenticator.get(begin.json(), credential=other.authenticator.last_created,
                                   flags=FLAG_UP | FLAG_UV)
    assert_error(browser.post_raw("/api/reauthenticate/finish", json.dumps(body).encode()), 401,
                 "Authentication failed")
    assert_error(add_passkey(browser), 401, REQUIRED)

    # A ceremony begun under another sign-in in this browser finishes nothing.
    begin = other.post_raw("/api/reauthenticate/begin", b"")
    browser.set_cookie("webauthn-session", other.cookie("webauthn-session"))
    body = other.authenticator.get(begin.json(), flags=FLAG_UP | FLAG_UV)
    assert_error(browser.post_raw("/api/reauthenticate/finish", json.dumps(body).encode()), 400,
                 "Invalid session - no pending reauthentication")

    # A proof in this browser stays with its account: the next sign-in starts without one.
    assert_success(browser.reauthenticate())
    browser.authenticator = other.authenticator
    assert browser.login(other_address)[1].status_code == 200
    assert_error(add_passkey(browser), 401, REQUIRED)
    assert_error(browser.request("DELETE", f"/api/passkeys/{first_passkey(other)}"), 401, REQUIRED)


def test_the_proof_keeps_the_sign_ins_time_and_end(server, admin):
    browser, address, _ = person(server, admin)
    aged = older(browser.cookie("auth-session"), 3600)
    browser.set_cookie("auth-session", aged)
    finish = browser.reauthenticate()
    assert_success(finish)
    (header,) = [h for h in set_cookie_headers(finish) if h.startswith("auth-session=")]
    assert open_cookie(cookie_value(header))[0] == open_cookie(aged)[0]
    max_age = int(header.split("Max-Age=", 1)[1].split(";", 1)[0])
    assert 604800 - 3600 - 60 <= max_age <= 604800 - 3600
    assert add_passkey(browser).status_code == 200


@pytest.mark.parametrize("ended_by", ["the person", "the administrator"])
def test_sign_out_everywhere_voids_the_proof_of_every_copy(server, admin, ended_by):
    browser, address, _ = person(server, admin)
    assert_success(browser.reauthenticate())
    proof_cookie = browser.cookie("auth-session")
    copy = Browser(server.url, browser.authenticator)
    copy.set_cookie("auth-session", proof_cookie)
    credential_id = first_passkey(browser)
    before = stored(server, address)
    if ended_by == "the person":
        assert_success(browser.post("/api/logout/all"))
    else:
        ender = admin_again(server, admin)
        assert_success(ender.post(f"/api/users/{user_id(server, address)}/sessions/revoke"))
    for r in (add_passkey(copy),
              copy.request("PUT", f"/api/passkeys/{credential_id}", json={"name": "x"}),
              copy.request("DELETE", f"/api/passkeys/{credential_id}"),
              # Nor can the copy prove itself afresh.
              copy.post_raw("/api/reauthenticate/begin", b""),
              copy.post_raw("/api/reauthenticate/finish", b"{}")):
        assert_error(r, 401, NOT_SIGNED_IN)
    assert stored(server, address) == before

    # A sign-in after it holds no proof but its own: one from before the revocation, even in
    # a cookie signed since (as only the key's holder could make one), counts for nothing.
    revoked_in = int(time.time())
    while int(time.time()) == revoked_in:  # a sign-in within the revocation's second is void too
        time.sleep(0.05)
    again = Browser(server.url, browser.authenticator)
    assert again.login(address)[1].status_code == 200
    again.set_cookie("auth-session", forged(again.cookie("auth-session"), {
        "authenticated": True, "user_id": user_id(server, address), "user_email": address,
        "reauthenticated_at": session_object(proof_cookie)["reauthenticated_at"]}))
    assert again.status().status_code == 200
    assert_error(add_passkey(again), 401, REQUIRED)
    assert stored(server, address) == before


def test_an_expired_proof_does_not_count_and_a_bad_window_stops_the_start(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "REAUTHENTICATION_WINDOW": "2s"})
    browser = Browser(inst.url)
    assert_success(browser.register(ADMIN)[1])
    assert_success(browser.reauthenticate())
    begin = browser.post_raw("/api/passkeys/begin", b"")
    assert begin.status_code == 200
    time.sleep(3)
    # Begun within the window, finished after it: the write itself asks again.
    body = Authenticator().create(begin.json())
    assert_error(browser.post_raw("/api/passkeys/finish", json.dumps(body).encode()), 401, REQUIRED)
    assert_error(browser.post(f"/api/users/{user_id(inst, ADMIN)}/enrolment"), 401, REQUIRED)
    assert db_rows(inst, "SELECT count(*) FROM credentials")[0][0] == 1
    assert db_rows(inst, "SELECT count(*) FROM enrolment_tokens")[0][0] == 0
    assert_success(browser.reauthenticate())
    assert browser.post(f"/api/users/{user_id(inst, ADMIN)}/enrolment").status_code == 200

    bad = corvane().start(env={"REAUTHENTICATION_WINDOW": "5"}, wait=False)
    assert bad.wait_exit() == 1
    assert ('Failed to load config: invalid auth.reauthentication_window "5": '
            "want digits followed by s, m, h or d") in "\n".join(bad.stderr_lines())


def test_a_link_used_by_its_holder_needs_no_proof(server, admin):
    """The link is the proof: its enrolment works in a browser signed in nowhere."""
    admin.fresh()
    r = admin.create_user({"email": unique_email("added"), "display_name": "A",
                               "approved": True})
    uid = r.json()["id"]
    url = admin.post(f"/api/users/{uid}/enrolment").json()["url"]
    holder = Browser(server.url)
    begin = holder.post("/api/enrol/begin", json={"token": url.split("#", 1)[1]})
    finish = holder.post_raw("/api/enrol/finish",
                             json.dumps(holder.authenticator.create(begin.json())).encode())
    assert finish.status_code == 200, finish.content
