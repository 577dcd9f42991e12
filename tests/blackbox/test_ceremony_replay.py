"""A ceremony finishes once: the same ceremony cookie and the same response sent again are
refused with the answer that finish gives a session without its ceremony, on the process that
took the first finish, on another one sharing the store, and after "sign out everywhere"."""

import json

import pytest

from authenticator import FLAG_UP, FLAG_UV, Browser, assert_error, assert_success, unique_email

pytestmark = pytest.mark.both_engines

CONFIG = "auth:\n  require_approval: false\nwebauthn:\n  resident_key: required\n"


def signed_in(url):
    browser = Browser(url)
    address = unique_email("replay")
    assert_success(browser.register(address, "Replay")[1])
    return browser, address


def login(browser, address):
    begin = browser.begin_login(address)
    assert begin.status_code == 200, begin.content
    return "/api/login/finish", browser.authenticator.get(begin.json())


def discoverable_login(browser, address):
    begin = browser.post_raw("/api/login/discoverable/begin", b"")
    assert begin.status_code == 200, begin.content
    credential = next(iter(browser.authenticator.credentials.values()))
    return "/api/login/discoverable/finish", browser.authenticator.get(begin.json(),
                                                                      credential=credential)


def add_passkey(browser, address):
    browser.fresh()
    begin = browser.post_raw("/api/passkeys/begin", b"")
    assert begin.status_code == 200, begin.content
    return "/api/passkeys/finish", browser.authenticator.create(begin.json())


def reauthentication(browser, address):
    begin = browser.post_raw("/api/reauthenticate/begin", b"")
    assert begin.status_code == 200, begin.content
    return "/api/reauthenticate/finish", browser.authenticator.get(begin.json(), flags=FLAG_UP | FLAG_UV)


def registration(browser, address):
    begin = browser.begin_registration(unique_email("again"), "Again")
    assert begin.status_code == 200, begin.content
    return "/api/register/finish", browser.authenticator.create(begin.json())


# Each finish that consumes a challenge, and its answer to the second use. A sign-in writes
# nothing that could refuse it, so the spent challenge does: the answer to a session without
# its ceremony. A new passkey or account is once-only by its own unique key, written
# atomically, which keeps a failed write retryable with the same ceremony.
FINISHES = [
    (login, (400, "Invalid session")),
    (discoverable_login, (400, "Invalid session")),
    (reauthentication, (400, "Invalid session - no pending reauthentication")),
    (add_passkey, (409, "Passkey already registered")),
    (registration, (409, "User already exists")),
]


def captured(browser, address, ceremony):
    """A finish as an onlooker would keep it: its path, its body and its ceremony cookie."""
    path, body = ceremony(browser, address)
    return path, json.dumps(body).encode(), browser.cookie("webauthn-session")


def replay(browser, path, body, cookie):
    browser.set_cookie("webauthn-session", cookie)
    return browser.post_raw(path, body)


@pytest.mark.parametrize("ceremony, refusal", FINISHES, ids=[f.__name__ for f, _ in FINISHES])
def test_a_finish_sent_again_is_refused(corvane, ceremony, refusal):
    inst = corvane().start(config=CONFIG)
    browser, address = signed_in(inst.url)
    path, body, cookie = captured(browser, address, ceremony)
    first_use = browser.post_raw(path, body)
    assert first_use.status_code == 200, first_use.content
    assert_error(replay(browser, path, body, cookie), *refusal)
    # Refused for good, not only once.
    assert_error(replay(browser, path, body, cookie), *refusal)


def test_a_captured_sign_in_is_refused_after_sign_out_everywhere(corvane):
    inst = corvane().start(config=CONFIG)
    browser, address = signed_in(inst.url)
    path, body, cookie = captured(browser, address, login)
    first_use = browser.post_raw(path, body)
    assert first_use.status_code == 200, first_use.content
    assert browser.post("/api/logout/all").status_code == 200
    thief = Browser(inst.url)
    r = replay(thief, path, body, cookie)
    assert_error(r, 400, "Invalid session")
    assert thief.cookie("auth-session") is None
    assert thief.status().status_code == 401


def test_another_process_on_the_same_store_refuses_it_too(corvane):
    first = corvane().start(config=CONFIG)
    second = corvane().start(config=CONFIG, env={"DATABASE_PATH": str(first.db_path)})
    browser, address = signed_in(first.url)
    path, body, cookie = captured(browser, address, login)
    first_use = browser.post_raw(path, body)
    assert first_use.status_code == 200, first_use.content
    thief = Browser(second.url)
    assert_error(replay(thief, path, body, cookie), 400, "Invalid session")
    assert thief.cookie("auth-session") is None
