"""Signed-in state: logout, /api/auth/status and the forward-auth gate /auth."""

import base64
import socket
import time

import pytest
import requests

from authenticator import (Browser, ForgeUnsupported, assert_error, assert_success, b64url,
                           forge_session, open_cookie, reseal, seal_cookie, session_object,
                           set_cookie_headers, unique_email)
from conftest import ADMIN, SECRET, db_rows, log_mark, messages_since, structured_since

pytestmark = pytest.mark.both_engines

OTHER_SECRET = b"a-key-this-server-never-had-000000"
DELETING = "; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; HttpOnly; SameSite=Lax"


def user_id(inst, address):
    (row,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (address,))
    return row[0]


def member(server, admin, display_name="Member", address=None):
    """An approved user, signed in in its own browser."""
    address = address or unique_email("member")
    browser = Browser(server.url)
    assert_success(browser.register(address, display_name)[1])
    assert admin.approve(user_id(server, address)).status_code == 200
    assert browser.login(address)[1].status_code == 200
    return browser, address


def raw_get(inst, path="/auth", method="GET", headers=()):
    """One request on a fresh connection: (status, header lines, body, client port)."""
    with socket.create_connection(("127.0.0.1", inst.port), timeout=10) as s:
        port = s.getsockname()[1]
        head = f"{method} {path} HTTP/1.1\r\nHost: corvane.test\r\nConnection: close\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in headers)
        s.sendall(head.encode() + b"\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    return int(lines[0].split()[1]), lines[1:], body, port


def header_map(lines):
    out = {}
    for line in lines:
        name, _, value = line.decode("latin-1").partition(":")
        out.setdefault(name.lower(), []).append(value.strip())
    return out


def forged(model, values):
    try:
        return forge_session(model, "auth-session", SECRET.encode(), values)
    except ForgeUnsupported as e:
        pytest.skip(str(e))


def tampered(value):
    """The same cookie with one character of its signed record changed."""
    i = len(value) // 2
    return value[:i] + ("A" if value[i] != "A" else "B") + value[i + 1:]


def older(value, seconds):
    ts, inner, _ = open_cookie(value)
    return seal_cookie("auth-session", base64.urlsafe_b64decode(inner), SECRET.encode(),
                       timestamp=int(time.time()) - seconds)


# ---------------------------------------------------------------- logout

@pytest.mark.parametrize("state", ["none", "garbage", "foreign-key", "signed-in"])
def test_logout_always_succeeds_and_deletes_the_sign_in(server, admin, state):
    browser, address = member(server, admin)
    signed_in = browser.cookie("auth-session")
    if state == "none":
        browser.drop_cookie("auth-session")
    elif state == "garbage":
        browser.set_cookie("auth-session", "not-a-cookie")
    elif state == "foreign-key":
        browser.set_cookie("auth-session", reseal(signed_in, "auth-session", OTHER_SECRET))
    pending = browser.begin_registration(unique_email("later"), "Later")
    ceremony = browser.cookie("webauthn-session")

    r = browser.post("/api/logout", data=b"{ignored: not json")
    assert_success(r)
    (header,) = set_cookie_headers(r)
    name, _, rest = header.partition("=")
    value, _, attributes = rest.partition(";")
    assert (name, "; " + attributes.lstrip()) == ("auth-session", DELETING)
    assert browser.cookie("auth-session") is None
    assert browser.cookie("webauthn-session") == ceremony
    assert browser.auth().status_code == 401
    assert_error(browser.status(), 401, "Not authenticated")

    # the deleting cookie is still a valid envelope, holding a signed-out state
    replay = Browser(server.url)
    replay.set_cookie("auth-session", value)
    assert replay.auth().status_code == 401
    assert_error(replay.status(), 401, "Not authenticated")
    # and the ceremony begun before logout is untouched by it
    assert_success(browser.finish_registration(browser.authenticator.create(pending.json())))


def test_copy_of_a_cookie_taken_before_logout_still_passes(server, admin):
    browser, address = member(server, admin)
    copy = browser.cookie("auth-session")
    assert_success(browser.logout())
    thief = Browser(server.url)
    thief.set_cookie("auth-session", copy)
    assert thief.auth().headers["X-Auth-User"] == address
    assert thief.status().status_code == 200


# ---------------------------------------------------------------- status

def test_status_of_the_admin_and_of_a_member(server, admin):
    r = admin.status()
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/json"
    assert r.content == ('{"authenticated":true,"user":{"approved":true,"display_name":"The Admin",'
                         f'"email":"{ADMIN}","id":{user_id(server, ADMIN)},"is_admin":true}}}}\n').encode()
    browser, address = member(server, admin, display_name="Zo\u00eb\t\u2603")
    r = browser.status()
    assert r.content == ('{"authenticated":true,"user":{"approved":true,"display_name":"Zo\u00eb\\t\u2603",'
                         f'"email":"{address}","id":{user_id(server, address)},"is_admin":false}}}}\n'
                         ).encode()


def test_status_for_an_address_differing_from_the_admin_only_in_case(server, admin):
    browser, _ = member(server, admin, address="ADMIN@example.test")
    assert browser.status().json()["user"]["is_admin"] is False


def test_a_deleted_users_cookie_is_refused_by_status_and_auth(server, admin):
    browser, address = member(server, admin)
    assert browser.status().status_code == 200
    assert_success(admin.delete_user(user_id(server, address)))
    assert_error(browser.status(), 401, "Not authenticated")
    assert browser.auth().status_code == 401


@pytest.mark.parametrize("make, status, message", [
    (lambda v: "zzz", 500, "Failed to get session"),
    (lambda v: reseal(v, "auth-session", OTHER_SECRET), 500, "Failed to get session"),
    (tampered, 500, "Failed to get session"),
    (lambda v: older(v, 2592000 + 120), 500, "Failed to get session"),
    (lambda v: "A" * 4097, 500, "Failed to get session"),
    (lambda v: older(v, 8 * 86400), 500, "Failed to get session"),
    (lambda v: older(v, 604800 - 120), 200, None),
    (lambda v: older(v, -86400 * 365), 200, None),
    (lambda v: forged(v, {"authenticated": True, "user_email": ""}), 401, "Not authenticated"),
    (lambda v: forged(v, {"authenticated": True, "user_email": 5}), 401, "Not authenticated"),
    (lambda v: forged(v, {"authenticated": True, "user_email": None}), 401, "Not authenticated"),
    (lambda v: forged(v, {"authenticated": True, "user_id": 1}), 401, "Not authenticated"),
    (lambda v: forged(v, {"user_email": "ghost@example.test"}), 404, "User not found"),
    (lambda v: forged(v, {**session_object(v), "authenticated": False}), 200, None),
    (lambda v: forged(v, {**session_object(v), "user_id": session_object(v)["user_id"] + 10**6}),
     401, "Not authenticated"),
    (lambda v: forged(v, {"authenticated": True, "user_email": ADMIN}), 401, "Not authenticated"),
], ids=["garbage", "foreign-key", "tampered", "expired", "too-long", "past-max-age",
        "nearly-expired", "future",
        "empty-email", "email-not-text", "email-null", "no-email", "unknown-user",
        "authenticated-not-consulted", "another-account", "no-account"])
def test_status_answers(server, admin, make, status, message):
    browser = Browser(server.url)
    browser.set_cookie("auth-session", make(admin.cookie("auth-session")))
    mark = log_mark(server)
    r = browser.status()
    if message is None:
        assert r.status_code == status
    else:
        assert_error(r, status, message)
    assert set_cookie_headers(r) == []
    assert messages_since(server, mark) == []


def test_status_of_an_unapproved_member(server, admin):
    address = unique_email("waiting")
    browser = Browser(server.url)
    assert_success(browser.register(address, "Waiting")[1])
    browser.set_cookie("auth-session", forged(admin.cookie("auth-session"),
                                              {"authenticated": True, "user_email": address,
                                               "user_id": user_id(server, address)}))
    assert_error(browser.status(), 403, "User not approved")


def test_status_of_an_unapproved_member_follows_require_approval(corvane):
    inst = corvane().start(config="auth:\n  require_approval: false\n")
    browser = Browser(inst.url)
    address = unique_email("open")
    assert_success(browser.register(address, "Open")[1])
    uid = user_id(inst, address)
    # Signed in as the sign-in would have it: the record as stored, still not approved.
    mark = log_mark(inst)
    r = browser.status()
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/json"
    assert r.content == (f'{{"authenticated":true,"user":{{"approved":false,"display_name":"Open",'
                         f'"email":"{address}","id":{uid},"is_admin":false}}}}\n').encode()
    assert set_cookie_headers(r) == []
    assert messages_since(inst, mark) == []
    auth = browser.auth()
    assert (auth.status_code, auth.headers["X-Auth-User"]) == (200, address)
    assert db_rows(inst, "SELECT approved FROM users WHERE id = ?", (uid,)) == [(0,)]

    # The same cookie once approval is required again: waiting, as before.
    cookie = browser.cookie("auth-session")
    inst.stop()
    inst.start(config="auth:\n  require_approval: true\n")
    again = Browser(inst.url)
    again.set_cookie("auth-session", cookie)
    assert_error(again.status(), 403, "User not approved")


# ---------------------------------------------------------------- /auth

def test_auth_without_a_cookie(server):
    mark = log_mark(server)
    status, lines, body, port = raw_get(server, headers=[("X-Forwarded-Uri", "/app?x=1")])
    assert (status, body) == (401, b"")
    headers = header_map(lines)
    assert "content-type" not in headers
    assert not any(k.startswith("x-auth-") for k in headers)
    msgs = messages_since(server, mark)
    assert len(msgs) == 6, msgs
    assert msgs[0] == f"AuthCheck request from 127.0.0.1:{port}"
    assert msgs[1].startswith("AuthCheck headers: map[") and msgs[1].endswith("]")
    assert "X-Forwarded-Uri:[/app?[redacted]]" in msgs[1]
    assert msgs[2:] == ["AuthCheck cookies: []", "Session authenticated: false, ok: false",
                        "Session values: map[]", "User not authenticated, returning 401"]
    assert {l["level"] for l in structured_since(server, mark)} == {"debug"}


def test_auth_signed_in(server, admin):
    browser, address = member(server, admin)
    uid = user_id(server, address)
    cookie = browser.cookie("auth-session")
    mark = log_mark(server)
    status, lines, body, _ = raw_get(server, headers=[
        ("Cookie", f"crumb=1; auth-session={cookie}; webauthn-session=x")])
    assert (status, body) == (200, b"")
    headers = header_map(lines)
    assert headers["x-auth-user"] == [address]
    assert headers["x-auth-user-id"] == [str(uid)]
    assert b"X-Auth-User-Id: " + str(uid).encode() in lines
    assert "content-type" not in headers and "set-cookie" not in headers
    msgs = messages_since(server, mark)
    assert msgs[2:] == ["AuthCheck cookies: [crumb auth-session webauthn-session]",
                        "Session authenticated: true, ok: true",
                        f"Session values: map[authenticated:true user_email:{address} user_id:{uid}]",
                        "User authenticated, returning 200"]


@pytest.mark.parametrize("make, reason", [
    (lambda v: reseal(v, "auth-session", OTHER_SECRET), "the value is not valid"),
    (tampered, "the value is not valid"),
    (lambda v: older(v, 2592000 + 120), "expired timestamp"),
    (lambda v: older(v, 8 * 86400), "expired timestamp"),
    (lambda v: "A" * 4097, "the value is too long: 4097"),
    (lambda v: v[:-8], None),
], ids=["foreign-key", "tampered", "expired", "past-max-age", "too-long", "truncated"])
def test_auth_with_a_bad_cookie_logs_one_error(server, admin, make, reason):
    mark = log_mark(server)
    status, lines, body, _ = raw_get(server, headers=[
        ("Cookie", "auth-session=" + make(admin.cookie("auth-session")))])
    assert (status, body) == (401, b"")
    assert not any(k.startswith("x-auth-") for k in header_map(lines))
    logged = structured_since(server, mark)
    errors = [l["msg"] for l in logged if l["level"] == "error"]
    assert len(errors) == 1 and errors[0].startswith("Failed to get auth session: "), errors
    if reason:
        assert errors[0].endswith(reason)
    assert logged[-1]["level"] == "error"
    assert [l["msg"].split(":")[0] for l in logged[:-1]] == [
        "AuthCheck request from 127.0.0.1", "AuthCheck headers", "AuthCheck cookies"]


@pytest.mark.parametrize("values, status, expected, line5", [
    ({"authenticated": True, "user_email": "only@example.test"}, 200,
     {"x-auth-user": ["only@example.test"]}, "true, ok: true"),
    ({"authenticated": True, "user_id": -5}, 200, {"x-auth-user-id": ["-5"]}, "true, ok: true"),
    ({"authenticated": True, "user_id": 9, "user_email": ""}, 200,
     {"x-auth-user": [""], "x-auth-user-id": ["9"]}, "true, ok: true"),
    ({"authenticated": True, "user_id": "9", "user_email": 5}, 200, {}, "true, ok: true"),
    ({"authenticated": True, "user_id": 123456789, "user_email": "ghost@example.test"}, 200,
     {"x-auth-user": ["ghost@example.test"], "x-auth-user-id": ["123456789"]}, "true, ok: true"),
    ({"authenticated": False, "user_id": 1, "user_email": ADMIN}, 401, {}, "false, ok: true"),
    ({"authenticated": "true", "user_id": 1, "user_email": ADMIN}, 401, {}, "false, ok: false"),
    ({"authenticated": 1, "user_id": 1, "user_email": ADMIN}, 401, {}, "false, ok: false"),
    ({"authenticated": None, "user_id": 1, "user_email": ADMIN}, 401, {}, "false, ok: false"),
], ids=["email-only", "id-only", "empty-email", "wrong-types", "no-database", "false",
        "text-true", "number", "null"])
def test_auth_decides_from_the_cookie_alone(server, admin, values, status, expected, line5):
    cookie = forged(admin.cookie("auth-session"), values)
    mark = log_mark(server)
    code, lines, body, _ = raw_get(server, headers=[("Cookie", "auth-session=" + cookie)])
    assert (code, body) == (status, b"")
    assert {k: v for k, v in header_map(lines).items() if k.startswith("x-auth-")} == expected
    msgs = messages_since(server, mark)
    assert msgs[3] == "Session authenticated: " + line5
    rendered = " ".join(f"{k}:{_render(v)}" for k, v in sorted(values.items()))
    assert msgs[4] == f"Session values: map[{rendered}]"


def _render(value):
    if value is None:
        return "<nil>"
    if value is True or value is False:
        return "true" if value else "false"
    return str(value)


@pytest.mark.parametrize("signed_in", [True, False])
def test_head_auth_matches_get(server, admin, signed_in):
    cookie = [("Cookie", "auth-session=" + admin.cookie("auth-session"))] if signed_in else []
    get = raw_get(server, "/auth", "GET", cookie)
    head = raw_get(server, "/auth", "HEAD", cookie)
    assert head[0] == get[0] == (200 if signed_in else 401)
    strip = lambda lines: sorted(l for l in lines if not l.lower().startswith(b"date:"))
    assert strip(head[1]) == strip(get[1])
    assert head[2] == b""


def test_no_secret_reaches_the_log(server, admin):
    browser = Browser(server.url)
    address = unique_email("secret")
    values = []
    for r in browser.register(address, "Secret"):
        values += [h.split(";")[0].split("=", 1)[1] for h in set_cookie_headers(r)]
    assert admin.approve(user_id(server, address)).status_code == 200
    for r in browser.login(address):
        values += [h.split(";")[0].split("=", 1)[1] for h in set_cookie_headers(r)]
    values.append(reseal(values[-1], "auth-session", OTHER_SECRET))
    token, proxy = "Bearer tok-" + b64url(b"authorization-secret"), "Basic cHJveHk6c2VjcmV0LXBhc3M="
    mark = log_mark(server)
    for cookie in (browser.cookie("auth-session"), values[-1], None):
        headers = [("Authorization", token), ("Proxy-Authorization", proxy), ("X-Probe", "probe-1")]
        if cookie:
            headers.append(("Cookie", f"crumb=crumb-value-77; auth-session={cookie}"))
        raw_get(server, headers=headers)
    browser.status()
    assert_success(browser.logout())
    text = server.stderr()
    for secret in values + ["crumb-value-77", token, proxy, "cHJveHk6c2VjcmV0LXBhc3M="]:
        assert secret not in text
    header_lines = [m for m in messages_since(server, mark) if m.startswith("AuthCheck headers: ")]
    assert len(header_lines) == 3
    for line in header_lines:
        assert "X-Probe:[probe-1]" in line
        for name in ("Cookie", "Authorization", "Proxy-Authorization"):
            assert f" {name}:" not in line and f"[{name}:" not in line


@pytest.mark.parametrize("separator", ["\r\n", "\n", "\r", "\r\n\r\n"])
def test_stored_address_cannot_inject_a_header(corvane, separator):
    # Sign-up refuses such an address now; a cookie that still carries one (a row stored
    # before the refusal) gets a 401 without any identity header.
    inst = corvane().start(config="auth:\n  require_approval: false\n")
    address = f"evil@example.test{separator}X-Injected: yes"
    browser = Browser(inst.url)
    assert browser.begin_registration(address, "Evil").status_code == 400
    assert db_rows(inst, "SELECT email FROM users") == []
    cookie = forged(browser.begin_registration("model@example.test", "Model").cookies[
        "webauthn-session"], {"authenticated": True, "user_id": 1, "user_email": address})
    status, lines, body, _ = raw_get(inst, headers=[("Cookie", "auth-session=" + cookie)])
    assert (status, body) == (401, b"")
    assert not any(l.lower().startswith((b"x-injected", b"x-auth-")) for l in lines)
    assert all(b"\r" not in l and b"\n" not in l for l in lines)


@pytest.mark.parametrize("order, status", [("bad-first", 401), ("good-first", 200)])
@pytest.mark.parametrize("split", [False, True], ids=["one-header", "two-headers"])
def test_only_the_first_sign_in_cookie_counts(server, admin, order, status, split):
    good, bad = admin.cookie("auth-session"), reseal(admin.cookie("auth-session"), "auth-session",
                                                     OTHER_SECRET)
    pair = [bad, good] if order == "bad-first" else [good, bad]
    if split:
        headers = [("Cookie", f"auth-session={pair[0]}"), ("Cookie", f"auth-session={pair[1]}")]
    else:
        headers = [("Cookie", f"auth-session={pair[0]}; auth-session={pair[1]}")]
    mark = log_mark(server)
    assert raw_get(server, headers=headers)[0] == status
    assert len(messages_since(server, mark, "error")) == (1 if status == 401 else 0)


def test_repeated_headers_are_listed_with_all_their_values(server):
    mark = log_mark(server)
    raw_get(server, headers=[("X-Probe", "first"), ("X-Probe", "second")])
    (line,) = [m for m in messages_since(server, mark) if m.startswith("AuthCheck headers: ")]
    assert "X-Probe:[first second]" in line


@pytest.mark.parametrize("setting, attribute", [
    (".corvane.test", "; Domain=corvane.test"),
    ("login.corvane.test", "; Domain=login.corvane.test"),
    ("10.0.0.7", "; Domain=10.0.0.7"),
    ("corvane_test", ""),
    ("bad domain.test", ""),
])
def test_cookie_domain_setting(corvane, setting, attribute):
    inst = corvane().start(env={"COOKIE_DOMAIN": setting})
    # The sign-in page limits return addresses to the cookies' extent, so it must be told
    # exactly what the browser makes of Set-Cookie.
    site = requests.get(inst.url + "/api/site", timeout=5)
    assert site.json() == {"cookie_domain": attribute.removeprefix("; Domain="), "rp_display_name": "Corvane"}
    browser = Browser(inst.url)
    begin = browser.begin_registration(unique_email("domain"), "Domain")
    (header,) = set_cookie_headers(begin)
    assert header.split("; ", 1)[1].startswith("Path=/" + attribute + "; Expires=")
    out = browser.logout()
    (header,) = set_cookie_headers(out)
    assert header.endswith("; Path=/" + attribute + DELETING[len("; Path=/"):])
    warnings = [l for l in inst.stderr_lines() if not l.startswith("{")]
    if attribute:
        assert warnings == []
    else:
        assert len(warnings) == 2 and all(setting in w for w in warnings), warnings
