"""The audit trail: one structured info line, in one layout, for each account, sign-in, session,
passkey and sign-in link event, saying who did what to whom from which address."""

import json
import os
import time

import pytest

from authenticator import Authenticator, Browser, assert_error, assert_success, b64url, unique_email
from conftest import SECRET, db_rows, log_mark, structured_since

pytestmark = pytest.mark.both_engines

ADMIN = "audit-admin@example.test"
# Every audit line has every member, in this order; those that do not apply are null.
LAYOUT = ["level", "msg", "audit", "event", "outcome", "reason", "actor_id", "actor_email",
          "subject_id", "subject_email", "address", "time"]
WHO = ["event", "outcome", "reason", "actor_id", "actor_email", "subject_id", "subject_email"]


@pytest.fixture(scope="module")
def server(corvane_shared):
    return corvane_shared().start(env={"ADMIN_EMAIL": ADMIN})


@pytest.fixture(scope="module")
def admin(server):
    mark = log_mark(server)
    browser = Browser(server.url)
    assert_success(browser.register(ADMIN, "The Admin")[1])
    browser.sign_up_lines = audit_since(server, mark)
    return browser


def audit_since(inst, mark):
    return [line for line in structured_since(inst, mark, audit=True) if line.get("audit") is True]


def who(inst, address):
    """(id, address) of the account holding `address` now."""
    (row,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (address,))
    return row[0], address


NOBODY = (None, None)


def line(event, outcome="success", reason=None, actor=NOBODY, subject=NOBODY):
    return {"event": event, "outcome": outcome, "reason": reason, "actor_id": actor[0],
            "actor_email": actor[1], "subject_id": subject[0], "subject_email": subject[1]}


def check_layout(entry):
    assert list(entry) == LAYOUT
    assert entry["level"] == "info"
    reason = f" ({entry['reason']})" if entry["reason"] else ""
    assert entry["msg"] == f"audit: {entry['event']} {entry['outcome']}{reason}"
    # The socket's peer, without its port; forwarded-for headers change nothing.
    assert entry["address"] == "127.0.0.1"


# ---------------------------------------------------------------- the people of the cases

def pending(ctx):
    """A newcomer with a passkey, waiting for approval."""
    address = unique_email("pending")
    browser = Browser(ctx.server.url)
    assert_success(browser.register(address)[1])
    return browser, address


def member(ctx):
    """An approved user with one passkey, signed in in its own browser."""
    browser, address = pending(ctx)
    assert ctx.admin.approve(who(ctx.server, address)[0]).status_code == 200
    assert browser.login(address)[1].status_code == 200
    return browser, address


def added(ctx, approved=True):
    """An account the administrator created, without a passkey."""
    address = unique_email("added")
    r = ctx.admin.create_user({"email": address, "display_name": "Added", "approved": approved})
    assert r.status_code == 200, r.content
    return r.json()["id"], address


def link_token(ctx, uid):
    r = ctx.admin.fresh().post(f"/api/users/{uid}/enrolment")
    assert r.status_code == 200, r.content
    return r.json()["url"].split("#", 1)[1]


def enrol(browser, token):
    begin = browser.post("/api/enrol/begin", json={"token": token})
    assert begin.status_code == 200, begin.content
    browser.last_options = begin.json()
    body = browser.authenticator.create(begin.json())
    return browser.post_raw("/api/enrol/finish", json.dumps(body).encode())


def add_passkey(browser):
    begin = browser.fresh().post_raw("/api/passkeys/begin", b"")
    assert begin.status_code == 200, begin.content
    browser.last_options = begin.json()
    body = Authenticator().create(begin.json())
    r = browser.post_raw("/api/passkeys/finish", json.dumps(body).encode())
    assert r.status_code == 200, r.content
    return r.json()["id"]


def first_passkey(browser):
    return browser.get("/api/passkeys").json()[0]["id"]


# ---------------------------------------------------------------- the cases
# Each case sets its people up (their lines come before the mark), then returns
# (act, expected, browsers): act makes the one request under test and returns secrets beyond
# the browsers' cookies and challenges; expected() lists the audit lines it must write.

class Ctx:
    def __init__(self, server, admin):
        self.server, self.admin = server, admin


def case_sign_up_pending(ctx):
    address = unique_email("newcomer")
    browser = Browser(ctx.server.url)

    def act():
        assert_success(browser.register(address)[1])

    return act, lambda: [line("sign_up", "pending", None, who(ctx.server, address),
                              who(ctx.server, address))], [browser]


def case_sign_in(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)

    def act():
        assert browser.login(address)[1].status_code == 200

    return act, lambda: [line("sign_in", "success", None, user, user)], [browser]


def case_discoverable_sign_in(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)

    def act():
        options = browser.post_raw("/api/login/discoverable/begin", b"").json()
        browser.last_options = options
        credential = next(iter(browser.authenticator.credentials.values()))
        body = browser.authenticator.get(options, credential=credential)
        r = browser.post_raw("/api/login/discoverable/finish", json.dumps(body).encode())
        assert r.status_code == 200, r.content

    return act, lambda: [line("sign_in", "success", None, user, user)], [browser]


def refused_sign_in(reason, subject_of):
    return lambda: [line("sign_in", "refused", reason, NOBODY, subject_of())]


def case_sign_in_unknown_address(ctx):
    address = unique_email("nobody")
    browser = Browser(ctx.server.url)

    def act():
        assert browser.begin_login(address).status_code == 404

    return act, refused_sign_in("unknown_user", lambda: (None, address)), [browser]


def case_sign_in_forwarded_for_is_not_trusted(ctx):
    address = unique_email("nobody")
    browser = Browser(ctx.server.url)

    def act():
        r = browser.post("/api/login/begin", json={"email": address},
                         headers={"X-Forwarded-For": "203.0.113.9", "X-Real-IP": "203.0.113.9",
                                  "Forwarded": "for=203.0.113.9"})
        assert r.status_code == 404

    return act, refused_sign_in("unknown_user", lambda: (None, address)), [browser]


def case_sign_in_not_approved(ctx):
    browser, address = pending(ctx)

    def act():
        assert browser.begin_login(address).status_code == 403

    return act, refused_sign_in("not_approved", lambda: who(ctx.server, address)), [browser]


def case_sign_in_without_a_passkey(ctx):
    uid, address = added(ctx)
    browser = Browser(ctx.server.url)

    def act():
        assert browser.begin_login(address).status_code == 500

    return act, refused_sign_in("no_passkey", lambda: (uid, address)), [browser]


def case_sign_in_finish_without_a_ceremony(ctx):
    browser, _ = member(ctx)
    browser.drop_cookie("webauthn-session")

    def act():
        assert browser.finish_login({}).status_code == 400

    return act, refused_sign_in("no_ceremony", lambda: NOBODY), [browser]


def case_sign_in_expired_ceremony(ctx):
    browser, address = member(ctx)
    begin = browser.begin_login(address)
    browser.age_ceremony(SECRET.encode(), 360, True)

    def act():
        assert browser.finish_login(browser.authenticator.get(begin.json())).status_code == 401

    return act, refused_sign_in("expired", lambda: who(ctx.server, address)), [browser]


def case_sign_in_verification_failed(ctx):
    browser, address = member(ctx)
    begin = browser.begin_login(address)

    def act():
        body = browser.authenticator.get(begin.json(), origin="https://elsewhere.example")
        assert browser.finish_login(body).status_code == 401

    return act, refused_sign_in("verification_failed", lambda: who(ctx.server, address)), [browser]


def case_create_user(ctx):
    address = unique_email("created")

    def act():
        r = ctx.admin.create_user({"email": address, "display_name": "C", "approved": False})
        assert r.status_code == 200

    return act, lambda: [line("create_user", "success", None, who(ctx.server, ADMIN),
                              who(ctx.server, address))], []


def case_approve(ctx):
    _, address = pending(ctx)
    user = who(ctx.server, address)

    def act():
        assert ctx.admin.approve(user[0]).status_code == 200

    return act, lambda: [line("approve", "success", None, who(ctx.server, ADMIN), user)], []


def case_delete_user(ctx):
    _, address = pending(ctx)
    user = who(ctx.server, address)

    def act():
        assert ctx.admin.delete_user(user[0]).status_code == 200

    return act, lambda: [line("delete_user", "success", None, who(ctx.server, ADMIN), user)], []


def case_sign_out_everywhere(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)

    def act():
        assert browser.post("/api/logout/all").status_code == 200

    return act, lambda: [line("revoke_sessions", "success", None, user, user)], [browser]


def case_admin_revokes_sessions(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)

    def act():
        assert ctx.admin.post(f"/api/users/{user[0]}/sessions/revoke").status_code == 200

    return act, lambda: [line("revoke_sessions", "success", None, who(ctx.server, ADMIN),
                              user)], [browser]


def case_passkey_added(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)
    return (lambda: add_passkey(browser) and None,
            lambda: [line("passkey_add", "success", None, user, user)], [browser])


def case_passkey_renamed(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)
    credential_id = first_passkey(browser)
    browser.fresh()

    def act():
        r = browser.request("PUT", f"/api/passkeys/{credential_id}", json={"name": "Laptop"})
        assert r.status_code == 200

    return act, lambda: [line("passkey_rename", "success", None, user, user)], [browser]


def case_passkey_removed(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)
    credential_id = first_passkey(browser)
    add_passkey(browser)
    browser.fresh()

    def act():
        assert browser.request("DELETE", f"/api/passkeys/{credential_id}").status_code == 200

    return act, lambda: [line("passkey_remove", "success", None, user, user)], [browser]


def case_admin_removes_a_passkey(ctx):
    browser, address = member(ctx)
    user = who(ctx.server, address)
    credential_id = first_passkey(browser)
    ctx.admin.fresh()

    def act():
        r = ctx.admin.request("DELETE", f"/api/users/{user[0]}/passkeys/{credential_id}")
        assert r.status_code == 200

    return act, lambda: [line("passkey_remove", "success", None, who(ctx.server, ADMIN),
                              user)], [browser]


def case_enrolment_link_created(ctx):
    user = added(ctx)

    def act():
        return [link_token(ctx, user[0])]

    return act, lambda: [line("enrolment_link_create", "success", None, who(ctx.server, ADMIN),
                              user)], []


def case_enrolment_link_used(ctx):
    user = added(ctx)
    token = link_token(ctx, user[0])
    browser = Browser(ctx.server.url)

    def act():
        assert enrol(browser, token).status_code == 200
        return [token]

    return act, lambda: [line("enrolment_link_use", "success", None, user, user)], [browser]


def case_enrolment_link_used_twice(ctx):
    user = added(ctx)
    token = link_token(ctx, user[0])
    assert enrol(Browser(ctx.server.url), token).status_code == 200
    browser = Browser(ctx.server.url)

    def act():
        assert browser.post("/api/enrol/begin", json={"token": token}).status_code == 400
        return [token]

    return act, lambda: [line("enrolment_link_use", "refused", "link_used", NOBODY, user)], [browser]


def case_enrolment_link_wrong(ctx):
    browser = Browser(ctx.server.url)
    token = b64url(os.urandom(32))

    def act():
        assert browser.post("/api/enrol/begin", json={"token": token}).status_code == 400
        return [token]

    return act, lambda: [line("enrolment_link_use", "refused", "link_not_valid")], [browser]


def case_enrolment_finish_without_a_ceremony(ctx):
    browser = Browser(ctx.server.url)

    def act():
        assert browser.post_raw("/api/enrol/finish", b"{}").status_code == 400

    return act, lambda: [line("enrolment_link_use", "refused", "no_ceremony")], [browser]


CASES = {name[len("case_"):]: f for name, f in list(globals().items()) if name.startswith("case_")}


@pytest.mark.parametrize("setup", CASES.values(), ids=CASES.keys())
def test_each_event_writes_one_audit_line(server, admin, setup):
    act, expected, browsers = setup(Ctx(server, admin))
    mark = log_mark(server)
    secrets = act() or []
    lines = audit_since(server, mark)
    assert [{k: entry[k] for k in WHO} for entry in lines] == expected()
    for entry in lines:
        check_layout(entry)

    for browser in browsers + [admin]:
        secrets += [c.value for c in browser.http.cookies]
        if browser.last_options:
            secrets.append(browser.last_options["publicKey"]["challenge"])
    raw = [text for text in server.stderr_lines()[mark:] if '"audit":true' in text]
    assert raw
    for text in raw:
        for secret in secrets:
            assert secret not in text


def test_the_administrators_sign_up_is_approved_at_once(server, admin):
    (entry,) = admin.sign_up_lines
    check_layout(entry)
    me = who(server, ADMIN)
    assert {k: entry[k] for k in WHO} == line("sign_up", "success", None, me, me)


def test_an_expired_link_is_refused_with_its_reason(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "ENROLMENT_TTL": "1s"})
    ctx = Ctx(inst, Browser(inst.url))
    assert_success(ctx.admin.register(ADMIN)[1])
    user = added(ctx)
    token = link_token(ctx, user[0])
    time.sleep(1.5)
    mark = log_mark(inst)
    assert_error(Browser(inst.url).post("/api/enrol/begin", json={"token": token}), 400,
                 "This sign-in link has expired")
    (entry,) = audit_since(inst, mark)
    check_layout(entry)
    assert {k: entry[k] for k in WHO} == line("enrolment_link_use", "refused", "link_expired",
                                                NOBODY, user)
    assert token not in json.dumps(entry)


def test_audit_lines_pass_addresses_through_the_log_escaping(corvane):
    # An address the sign-up refuses still reaches the line of a refused sign-in: quotes,
    # markup and a line break stay inside one JSON string, escaped as every logged value is.
    inst = corvane().start()
    address = 'x"<y>\n' + "a" * 5000 + "@example.test"
    mark = log_mark(inst)
    assert Browser(inst.url).begin_login(address).status_code == 404
    texts = [text for text in inst.stderr_lines()[mark:] if '"audit":true' in text]
    (text,) = texts
    assert "\\u003cy\\u003e\\n" in text
    (entry,) = audit_since(inst, mark)
    assert entry["subject_email"].startswith('x"<y>\n' + "a" * 100)
    assert entry["subject_email"].endswith("\u2026[cut: %d bytes]" % len(address.encode()))
