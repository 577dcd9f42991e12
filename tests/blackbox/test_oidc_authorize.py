"""The authorization endpoint: refusals shown as a page or sent back to the app, a code for a
signed-in person with what its redemption grants, the sign-in round trip for prompt and max_age,
the app's allow list, consent, and no code for a revoked sign-in."""

import base64
import hashlib
import html
import json
import re
import time
from urllib.parse import parse_qs, unquote_plus, urlencode, urlsplit

import pytest
import requests

from authenticator import Browser, FLAG_UP, FLAG_UV, assert_success, unique_email
from conftest import ADMIN, SECRET, db_rows
from sealed_cookie import seal_cookie
from test_oidc_config import section

CB = "http://127.0.0.1:7000/cb"
ISSUER = "http://localhost:8080"
PLAIN = f"""\
client_id: plain
name: Plain <App>
public: true
redirect_uris: ["{CB}"]
consent: skip
"""
STAFF = f"""\
client_id: staff
name: Staff Only
public: true
redirect_uris: ["{CB}"]
consent: skip
allow: {{groups: [staff]}}
"""
ONCE = f"""\
client_id: once
name: Asks Once
public: true
redirect_uris: ["{CB}"]
scopes: [openid, email, profile, groups, offline_access]
consent: once
"""
ALWAYS = f"""\
client_id: always
name: Asks Always
public: true
redirect_uris: ["{CB}"]
consent: always
"""
VERIFIER = "verifier-" * 8
CHALLENGE = base64.urlsafe_b64encode(hashlib.sha256(VERIFIER.encode()).digest()).rstrip(b"=").decode()


@pytest.fixture(scope="module")
def server(corvane_shared):
    return corvane_shared().start(config=section(PLAIN, STAFF, ONCE, ALWAYS),
                                  env={"ADMIN_EMAIL": ADMIN})


def params(client="plain", **extra):
    out = {"client_id": client, "redirect_uri": CB, "response_type": "code", "scope": "openid",
           "state": "st-1", "code_challenge": CHALLENGE, "code_challenge_method": "S256"}
    out.update(extra)
    return {k: v for k, v in out.items() if v is not None}


def authorize(browser, method="GET", **p):
    if method == "GET":
        return browser.get("/oidc/authorize?" + urlencode(p), allow_redirects=False)
    return browser.post("/oidc/authorize", data=p, allow_redirects=False)


def sent_back(response):
    """The query the app's redirect URI receives, when the answer goes there."""
    location = response.headers.get("Location", "")
    if not location.startswith(CB):
        return None
    return {k: v[0] for k, v in parse_qs(urlsplit(location).query).items()}


def return_address(response):
    """The authorize URL the sign-in page is asked to come back to."""
    location = response.headers["Location"]
    assert location.startswith("/?"), location
    return unquote_plus(location.split("rd=", 1)[1])


def member(server, admin, tag="member", flags=FLAG_UP | FLAG_UV):
    address = unique_email(tag)
    browser = Browser(server.url)
    assert_success(browser.register(address, "Ada <Lovelace>")[1])
    (uid,), = db_rows(server, "SELECT id FROM users WHERE email = ?", (address,))
    assert admin.approve(uid).status_code == 200
    assert browser.login(address, flags=flags)[1].status_code == 200
    return browser, address, uid


def code_rows(server, uid):
    return db_rows(server, "SELECT code_hash, client_id, redirect_uri, scope, nonce, code_challenge,"
                           " auth_time, amr, sid, expires_at FROM oidc_authorization_codes"
                           " WHERE user_id = ?", (uid,))


PAGE_REFUSALS = {
    "no client_id": (params(client=None), "client_id is missing"),
    "unknown client": (params(client="nobody"), "unknown client_id"),
    "no redirect_uri": (params(redirect_uri=None), "redirect_uri"),
    "unregistered redirect_uri": (params(redirect_uri=CB + "/"), "closest registered redirect URI"),
}
REDIRECT_REFUSALS = {
    "no response_type": (params(response_type=None), "invalid_request"),
    "token flow": (params(response_type="token"), "unsupported_response_type"),
    "no openid": (params(scope="email"), "invalid_scope"),
    "no PKCE for a public client": (params(code_challenge=None, code_challenge_method=None),
                                    "invalid_request"),
    "plain PKCE": (params(code_challenge_method="plain"), "invalid_request"),
    "request object": (params(request="x.y.z"), "request_not_supported"),
    "request_uri": (params(request_uri="https://x.example/r"), "request_uri_not_supported"),
    "prompt none with login": (params(prompt="none login"), "invalid_request"),
    "bad max_age": (params(max_age="-1"), "invalid_request"),
}


@pytest.mark.parametrize("method", ["GET", "POST"])
def test_refusals_are_a_page_or_go_back_to_the_app(server, method):
    browser = Browser(server.url)
    for what, (p, text) in PAGE_REFUSALS.items():
        r = authorize(browser, method, **p)
        assert (what, r.status_code, "Location" in r.headers) == (what, 400, False)
        assert r.headers["X-Frame-Options"] == "DENY"
        assert "frame-ancestors 'none'" in r.headers["Content-Security-Policy"]
        assert text in html.unescape(r.text), what
    for what, (p, error) in REDIRECT_REFUSALS.items():
        r = authorize(browser, method, **p)
        assert (what, r.status_code) == (what, 302 if method == "GET" else 303)
        back = sent_back(r)
        assert (what, back["error"], back["state"], back["iss"]) == (what, error, "st-1", ISSUER)
        assert "error_description" in back


def test_the_mismatch_page_shows_both_uris_escaped(server):
    received = CB + "/<script>"
    r = authorize(Browser(server.url), **params(redirect_uri=received))
    assert r.status_code == 400
    assert "<script>" not in r.text and "&lt;script&gt;" in r.text
    assert f'<code id="received">{html.escape(received)}</code>' in r.text
    assert f'<code class="registered">{CB}</code>' in r.text
    assert "Plain &lt;App&gt;" in r.text


def test_a_form_of_another_type_is_refused_as_a_page(server):
    r = Browser(server.url).post("/oidc/authorize", json=params(), allow_redirects=False)
    assert r.status_code == 400 and "Location" not in r.headers


def test_a_signed_in_person_gets_a_code_with_what_it_grants(server, admin):
    browser, _, uid = member(server, admin)
    signed_in_at = int(time.time())
    sids = set()
    for method in ("GET", "POST"):
        r = authorize(browser, method, **params(scope="openid email nonsense", nonce="n-1"))
        assert r.status_code == (302 if method == "GET" else 303)
        back = sent_back(r)
        assert sorted(back) == ["code", "iss", "state"]
        assert (back["state"], back["iss"]) == ("st-1", ISSUER)
        assert re.fullmatch(r"[A-Za-z0-9_-]{43}", back["code"])
        rows = {bytes(row[0]): row[1:] for row in code_rows(server, uid)}
        stored = rows[hashlib.sha256(back["code"].encode()).digest()]
        client, redirect, scope, nonce, challenge, auth_time, amr, sid, expires = stored
        # An unknown scope is dropped, the others kept in the order asked.
        assert (client, redirect, scope, nonce, challenge) == ("plain", CB, "openid email", "n-1",
                                                               CHALLENGE)
        assert abs(auth_time - signed_in_at) <= 2
        assert amr == "pop user hwk mfa"
        assert re.fullmatch(r"[A-Za-z0-9_-]{22}", sid)
        sids.add(sid)
        assert 58 <= expires - int(time.time()) <= 60
    assert back["code"] not in server.stderr()
    assert len(sids) == 1, "one sign-in, one session id"


def test_a_cookie_of_an_older_build_still_gets_a_code(server, admin):
    _, address, uid = member(server, admin)
    signed = int(time.time()) - 30
    payload = json.dumps({"authenticated": True, "user_email": address, "user_id": uid},
                         separators=(",", ":")).encode()
    browser = Browser(server.url)
    browser.set_cookie("auth-session", seal_cookie("auth-session", payload, SECRET.encode(), signed))
    assert "code" in sent_back(authorize(browser, **params()))
    ((auth_time, amr, sid),) = db_rows(server, "SELECT auth_time, amr, sid FROM oidc_authorization_codes"
                                               " WHERE user_id = ?", (uid,))
    assert (auth_time, amr) == (signed, "pop user hwk")
    assert re.fullmatch(r"[A-Za-z0-9_-]{22}", sid)
    # Its ceremony counts from the signing second: max_age shorter than that asks again.
    assert authorize(browser, **params(max_age="10")).headers["Location"].startswith("/?signin")
    assert "code" in sent_back(authorize(browser, **params(max_age="300")))


def test_prompt_none_without_a_sign_in_is_login_required(server):
    for browser in (Browser(server.url), None):
        if browser is None:
            browser = Browser(server.url)
            browser.set_cookie("auth-session", "garbage")
        back = sent_back(authorize(browser, **params(prompt="none")))
        assert (back["error"], back["state"], back["iss"]) == ("login_required", "st-1", ISSUER)


def test_without_a_sign_in_the_sign_in_page_comes_back_here(server):
    r = authorize(Browser(server.url), **params(nonce="a b&c"))
    assert r.status_code == 302
    assert r.headers["Location"].startswith("/?rd=")
    back = return_address(r)
    assert back.startswith("/oidc/authorize?")
    assert parse_qs(urlsplit(back).query)["nonce"] == ["a b&c"]


@pytest.mark.parametrize("extra", [{"prompt": "login"}, {"max_age": "0"}])
def test_prompt_login_and_max_age_ask_for_a_new_ceremony_once(server, admin, extra):
    browser, address, uid = member(server, admin)
    time.sleep(1.1)  # max_age=0 is exceeded from the next second on
    first = authorize(browser, **params(**extra))
    assert first.headers["Location"].startswith("/?signin=again&rd=")
    again = return_address(first)
    sealed = parse_qs(urlsplit(again).query)["fresh_sign_in"][0]

    # The sealed second is only this service's to make: a forged one is asked afresh.
    at, mac = sealed.split(".")
    forged = again.replace(sealed, f"{int(at) - 100}.{mac}")
    assert browser.get(forged, allow_redirects=False).headers["Location"].startswith("/?signin")
    # Coming back without a new ceremony is sent to the sign-in page again.
    assert browser.get(again, allow_redirects=False).headers["Location"].startswith("/?signin")

    assert browser.login(address)[1].status_code == 200
    done = browser.get(again, allow_redirects=False)
    assert "code" in sent_back(done)
    assert len(code_rows(server, uid)) == 1


def test_allow_keeps_out_an_outsider_and_lets_in_staff(server, admin):
    browser, _, uid = member(server, admin, "outsider")
    r = authorize(browser, **params(client="staff"))
    assert r.status_code == 403
    assert "Staff Only" in r.text
    link = html.unescape(re.search(r'<a id="back" class="button primary" href="([^"]+)"', r.text)[1])
    back = {k: v[0] for k, v in parse_qs(urlsplit(link).query).items()}
    assert (back["error"], back["state"], back["iss"]) == ("access_denied", "st-1", ISSUER)
    assert sent_back(authorize(browser, **params(client="staff", prompt="none")))["error"] == \
        "access_denied"
    assert code_rows(server, uid) == []

    assert admin.request("PUT", f"/api/users/{uid}/groups", json={"groups": ["staff"]}).ok
    assert "code" in sent_back(authorize(browser, **params(client="staff")))


def consent_form(response):
    """The consent page's hidden fields, as its Allow and Deny buttons post them."""
    assert response.status_code == 200
    assert response.headers["X-Frame-Options"] == "DENY"
    fields = re.findall(r'<input type="hidden" name="([^"]*)" value="([^"]*)">', response.text)
    return {html.unescape(k): html.unescape(v) for k, v in fields}


def decide(browser, form, decision):
    return browser.post("/api/oidc/consent", data={**form, "decision": decision},
                        allow_redirects=False)


def test_consent_once_is_remembered_until_more_is_asked(server, admin):
    browser, _, uid = member(server, admin)
    asked = authorize(browser, **params(client="once", scope="openid email"))
    page = html.unescape(asked.text)
    assert "Asks Once" in page and "your e-mail address" in page
    form = consent_form(asked)
    assert sent_back(authorize(browser, **params(client="once", prompt="none")))["error"] == \
        "consent_required"

    denied = decide(browser, form, "deny")
    assert (denied.status_code, sent_back(denied)["error"]) == (303, "access_denied")
    allowed = decide(browser, form, "allow")
    assert allowed.status_code == 303 and "code" in sent_back(allowed)
    assert db_rows(server, "SELECT scope FROM oidc_consents WHERE user_id = ?", (uid,)) == \
        [("openid email",)]

    # Remembered: no page for the same scopes, nor for fewer.
    for scope in ("openid email", "openid"):
        assert "code" in sent_back(authorize(browser, **params(client="once", scope=scope)))
    # More scopes, offline access among them, or prompt=consent: asked again.
    for extra in ({"scope": "openid email groups"}, {"scope": "openid offline_access"},
                  {"prompt": "consent"}):
        page = authorize(browser, **params(client="once", **extra))
        assert consent_form(page)
    assert "to stay signed in" in html.unescape(
        authorize(browser, **params(client="once", scope="openid offline_access")).text)

    # A consent token is the page's own: another scope, or a made-up one, is asked again.
    tampered = {**form, "scope": "openid email groups"}
    assert consent_form(decide(browser, tampered, "allow"))
    assert consent_form(decide(browser, {**form, "consent_token": "1.x", "scope": "openid profile"},
                                "allow"))


def test_consent_always_asks_every_time(server, admin):
    browser, _, _ = member(server, admin)
    for _ in range(2):
        form = consent_form(authorize(browser, **params(client="always")))
        assert "code" in sent_back(decide(browser, form, "allow"))


def test_a_cross_site_decision_is_refused(server, admin):
    browser, _, _ = member(server, admin)
    form = consent_form(authorize(browser, **params(client="always")))
    r = browser.post("/api/oidc/consent", data={**form, "decision": "allow"},
                     headers={"Sec-Fetch-Site": "cross-site", "Origin": "https://evil.example"},
                     allow_redirects=False)
    assert r.status_code == 403


def test_a_revoked_or_unapproved_sign_in_gets_no_code(server, admin):
    browser, _, uid = member(server, admin)
    kept = browser.cookie("auth-session")
    assert browser.post("/api/logout/all").status_code == 200
    # The cookie copied from before "sign out everywhere" is void: no code.
    browser.set_cookie("auth-session", kept)
    other, _, other_uid = member(server, admin)
    assert admin.post(f"/api/users/{other_uid}/sessions/revoke").status_code == 200
    for who in (browser, other):
        r = authorize(who, **params())
        assert r.headers["Location"].startswith("/?rd="), r.headers["Location"]
        assert sent_back(authorize(who, **params(prompt="none")))["error"] == "login_required"
    assert code_rows(server, uid) == [] and code_rows(server, other_uid) == []

    waiting = Browser(server.url)
    assert_success(waiting.register(unique_email("waiting"), "Newcomer")[1])
    assert authorize(waiting, **params()).headers["Location"].startswith("/?rd=")


def test_without_clients_the_endpoints_are_not_routed(corvane):
    inst = corvane().start()
    for method, path, like in (("GET", "/oidc/authorize?" + urlencode(params()), "/no/such/page"),
                               ("POST", "/api/oidc/consent", "/api/no/such/endpoint")):
        r = requests.request(method, inst.url + path, allow_redirects=False, timeout=10)
        unrouted = requests.request(method, inst.url + like, allow_redirects=False, timeout=10)
        assert (r.status_code, r.content) == (unrouted.status_code, unrouted.content), path
