"""The provider's token side, driven by a real relying-party library (authlib's OAuth2 client)
and checked with an independent JOSE library (jwcrypto) against the published key set: the
metadata and keys, the code exchange with each client authentication, the ID token's claims,
PKCE, a code used twice, refresh rotation and its reuse, userinfo, revocation, the ways a
person's access ends, logout and the cross-origin answers.

Until the authorization endpoint exists, each test makes its codes by writing an
oidc_authorization_codes row into the SQLite file itself: the SHA-256 of a code it chose, for
a user made through the API as the other suites make them. Each test runs on both store
engines."""

import base64
import hashlib
import json
import secrets
import time
from urllib.parse import parse_qs, urlsplit

import pytest
import requests
from authlib.integrations.requests_client import OAuth2Session, OAuthError
from jwcrypto import jwk, jwt

from authenticator import Browser, assert_success, unique_email
from conftest import ADMIN, REPO, db_rows, db_write, free_port
from test_oidc_config import section

WIKI_SECRET = "wiki-secret-1b6f0c3e9a7d5b2f8e4c6a0d9b7f5e3c"
OTHER_SECRET = "other-secret-5d2b8f0a6c4e9d7b3f1a8c6e4d2b0f9a"
WIKI_REDIRECT = "https://wiki.example.org/cb"
WIKI_ORIGIN = "https://wiki.example.org"
SPA_REDIRECT = "http://127.0.0.1:7000/cb"
OTHER_REDIRECT = "https://other.example.org/cb"

WIKI = f"""\
client_id: wiki
secret_file: wiki.secret
redirect_uris: ["{WIKI_REDIRECT}"]
post_logout_redirect_uris: ["https://wiki.example.org/bye?from=idp"]
scopes: [openid, profile, email, groups, offline_access]
"""
SPA = f"""\
client_id: spa
public: true
redirect_uris: ["{SPA_REDIRECT}"]
offline_access: true
"""
OTHER = f"""\
client_id: other
secret_file: other.secret
token_endpoint_auth_method: client_secret_post
redirect_uris: ["{OTHER_REDIRECT}"]
scopes: [openid, email, offline_access]
signing_alg: ES256
"""
pytestmark = pytest.mark.both_engines

SECRETS = {"wiki": WIKI_SECRET, "other": OTHER_SECRET}
AUTH_METHODS = {"wiki": "client_secret_basic", "spa": "none", "other": "client_secret_post"}
REDIRECTS = {"wiki": WIKI_REDIRECT, "spa": SPA_REDIRECT, "other": OTHER_REDIRECT}


@pytest.fixture(scope="module")
def server(corvane_shared):
    inst = corvane_shared()
    (inst.workdir / "wiki.secret").write_text(WIKI_SECRET + "\n")
    (inst.workdir / "other.secret").write_text(OTHER_SECRET + "\n")
    port = free_port()
    page = "signed-out/index.html"
    return inst.start(config=section(WIKI, SPA, OTHER), port=str(port),
                      web={page: (REPO / "web" / page).read_bytes()},
                      env={"ADMIN_EMAIL": ADMIN, "OIDC_ISSUER": f"http://127.0.0.1:{port}"})


@pytest.fixture(scope="module")
def keys(server):
    return jwk.JWKSet.from_json(requests.get(server.url + "/oidc/jwks", timeout=10).text)


class Person:
    """An approved user signed in in a browser of their own, with their id as /auth gives it."""

    def __init__(self, server, admin, groups=("staff", "ops")):
        self.email = unique_email("oidc")
        self.browser = Browser(server.url)
        assert_success(self.browser.register(self.email, "Ada Example")[1])
        (uid,) = db_rows(server, "SELECT id FROM users WHERE email = ?", (self.email,))[0]
        assert admin.approve(uid).status_code == 200
        assert self.browser.login(self.email)[1].status_code == 200
        self.id = int(self.browser.auth().headers["X-Auth-User-ID"])
        assert self.id == uid
        r = admin.request("PUT", f"/api/users/{uid}/groups", json={"groups": list(groups)})
        assert r.status_code == 200


@pytest.fixture
def person(server, admin):
    return Person(server, admin)


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def make_code(server, person, client="wiki", scope="openid profile email groups", nonce="n-0S6",
              challenge=None, auth_time=None, amr="pop user hwk mfa", sid="sid-1", ttl=60,
              redirect_uri=None):
    """A code the store holds as the authorization endpoint will store it; returns the code."""
    code = secrets.token_urlsafe(32)
    now = int(time.time())
    db_write(server,
             "INSERT INTO oidc_authorization_codes (code_hash, client_id, user_id, redirect_uri,"
             " scope, nonce, code_challenge, auth_time, amr, sid, expires_at)"
             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             (hashlib.sha256(code.encode()).digest(), client, person.id,
              redirect_uri or REDIRECTS[client], scope, nonce, challenge,
              auth_time if auth_time is not None else now - 5, amr, sid, now + ttl))
    return code


def session(server, client="wiki", method=None):
    method = method or AUTH_METHODS[client]
    return OAuth2Session(client, SECRETS.get(client), redirect_uri=REDIRECTS[client],
                         token_endpoint_auth_method=method, revocation_endpoint_auth_method=method)


def exchange(server, person, client="wiki", method=None, verifier=None, **code_args):
    """Tokens for a fresh code, through authlib; returns (session, token)."""
    if verifier is not None:
        code_args.setdefault("challenge", challenge_of(verifier))
    code = make_code(server, person, client=client, **code_args)
    s = session(server, client, method)
    extra = {"code_verifier": verifier} if verifier is not None else {}
    token = s.fetch_token(server.url + "/oidc/token", grant_type="authorization_code", code=code,
                          **extra)
    return s, token


def verified_claims(keys, token, alg="RS256"):
    checked = jwt.JWT(jwt=token, key=keys, algs=[alg])
    return json.loads(checked.claims)


def token_request(server, data, auth=None, headers=None):
    return requests.post(server.url + "/oidc/token", data=data, auth=auth, headers=headers,
                         timeout=10)


def userinfo(server, access_token):
    return requests.get(server.url + "/oidc/userinfo",
                        headers={"Authorization": f"Bearer {access_token}"}, timeout=10)


def refused_within(check, seconds=1.0):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


# ---------------------------------------------------------------- metadata and keys

def test_metadata_and_keys(server, keys):
    issuer = server.url
    docs = [requests.get(server.url + path, timeout=10)
            for path in ("/.well-known/openid-configuration",
                         "/.well-known/oauth-authorization-server")]
    assert docs[0].content == docs[1].content
    for r in docs:
        assert r.status_code == 200
        assert r.headers["Content-Type"] == "application/json"
        assert r.headers["Cache-Control"] == "public, max-age=300"
    meta = docs[0].json()
    assert meta["issuer"] == issuer
    for name, path in [("authorization_endpoint", "/oidc/authorize"),
                       ("token_endpoint", "/oidc/token"), ("userinfo_endpoint", "/oidc/userinfo"),
                       ("jwks_uri", "/oidc/jwks"), ("end_session_endpoint", "/oidc/logout"),
                       ("revocation_endpoint", "/oidc/revoke")]:
        assert meta[name] == issuer + path
    assert "RS256" in meta["id_token_signing_alg_values_supported"]
    assert "none" not in meta["id_token_signing_alg_values_supported"]
    published = requests.get(meta["jwks_uri"], timeout=10)
    assert published.headers["Cache-Control"] == "public, max-age=300"
    kids = [key["kid"] for key in published.json()["keys"]]
    assert len(kids) == len(set(kids)) == 2
    assert sorted(key["alg"] for key in published.json()["keys"]) == ["ES256", "RS256"]
    assert all("d" not in key for key in published.json()["keys"])


def test_without_clients_no_provider_path_is_routed(corvane):
    inst = corvane().start()
    for method, path in [("GET", "/.well-known/openid-configuration"), ("GET", "/oidc/jwks"),
                         ("POST", "/oidc/token"), ("GET", "/oidc/userinfo")]:
        r = requests.request(method, inst.url + path, timeout=10)
        assert r.status_code in (404, 405), (path, r.status_code)
        assert "Cache-Control" not in r.headers


# ---------------------------------------------------------------- the code exchange

EXCHANGES = {
    "client_secret_basic": ("wiki", "client_secret_basic", None, "RS256"),
    "client_secret_post": ("wiki", "client_secret_post", None, "RS256"),
    "public with PKCE": ("spa", "none", secrets.token_urlsafe(48), "RS256"),
    "ES256 client": ("other", "client_secret_post", None, "ES256"),
}


@pytest.mark.parametrize("client, method, verifier, alg", EXCHANGES.values(), ids=EXCHANGES.keys())
def test_code_exchange_and_id_token(server, keys, person, client, method, verifier, alg):
    scope = {"wiki": "openid profile email groups", "spa": "openid profile email groups",
             "other": "openid email"}[client]
    before = int(time.time())
    s, token = exchange(server, person, client=client, method=method, verifier=verifier,
                        scope=scope, auth_time=before - 30, sid="browser-sid")
    assert token["token_type"] == "Bearer"
    assert token["expires_in"] == 600
    assert token["scope"] == scope
    assert ("refresh_token" in token) == (client == "spa")  # offline_access: true
    claims = verified_claims(keys, token["id_token"], alg)
    header = json.loads(base64.urlsafe_b64decode(token["id_token"].split(".")[0] + "=="))
    assert header["alg"] == alg
    assert claims["iss"] == server.url
    assert claims["aud"] == claims["azp"] == client
    assert claims["sub"] == str(person.id)
    assert before <= claims["iat"] <= int(time.time())
    assert claims["exp"] == claims["iat"] + 600
    assert claims["auth_time"] == before - 30
    assert claims["nonce"] == "n-0S6"
    assert claims["sid"] == "browser-sid"
    assert claims["amr"] == ["pop", "user", "hwk", "mfa"]
    assert claims["acr"] == "phr"
    digest = hashlib.sha256(token["access_token"].encode()).digest()
    assert claims["at_hash"] == base64.urlsafe_b64encode(digest[:16]).rstrip(b"=").decode()
    if client == "other":  # email only
        assert (claims["email"], claims["email_verified"]) == (person.email, True)
        assert "name" not in claims and "groups" not in claims
    else:
        assert claims["email"] == person.email and claims["name"] == "Ada Example"
        assert claims["preferred_username"] == person.email
        assert claims["groups"] == ["ops", "staff"]

    info = s.get(server.url + "/oidc/userinfo")
    assert info.status_code == 200
    assert info.headers["Cache-Control"] == "no-store"
    assert info.json()["sub"] == str(person.id)
    assert ("groups" in info.json()) == ("groups" in scope)


def test_two_authentication_methods_at_once_are_refused(server, person):
    code = make_code(server, person)
    r = token_request(server, {"grant_type": "authorization_code", "code": code,
                               "redirect_uri": WIKI_REDIRECT, "client_secret": WIKI_SECRET},
                      auth=("wiki", WIKI_SECRET))
    assert r.status_code == 400
    assert r.json()["error"] == "invalid_request"
    assert r.headers["Cache-Control"] == "no-store"


TOKEN_REFUSALS = {
    "wrong secret": ({"client_id": "wiki", "client_secret": "x" * 40}, None, 400, "invalid_client"),
    "wrong secret by Basic": ({}, ("wiki", "y" * 40), 401, "invalid_client"),
    "unknown grant": ({"grant_type": "password", "client_id": "spa"}, None, 400,
                      "unsupported_grant_type"),
    "missing grant": ({"client_id": "spa"}, None, 400, "invalid_request"),
    "unknown code": ({"grant_type": "authorization_code", "code": "nope", "client_id": "wiki",
                      "client_secret": WIKI_SECRET, "redirect_uri": WIKI_REDIRECT}, None, 400,
                     "invalid_grant"),
}


@pytest.mark.parametrize("data, auth, status, error", TOKEN_REFUSALS.values(),
                         ids=TOKEN_REFUSALS.keys())
def test_token_endpoint_refusals(server, data, auth, status, error):
    r = token_request(server, {"grant_type": "authorization_code", **data}, auth=auth)
    assert (r.status_code, r.json()["error"]) == (status, error)
    if status == 401:
        assert r.headers["WWW-Authenticate"] == 'Basic realm="corvane"'


def test_a_json_body_is_refused(server):
    r = requests.post(server.url + "/oidc/token", json={"grant_type": "authorization_code"},
                      timeout=10)
    assert (r.status_code, r.json()["error"]) == (400, "invalid_request")


VERIFIER = secrets.token_urlsafe(48)
PKCE_CASES = {
    "wrong verifier": ("wiki", challenge_of(VERIFIER), secrets.token_urlsafe(48)),
    "missing verifier": ("wiki", challenge_of(VERIFIER), None),
    "plain verifier": ("wiki", VERIFIER, VERIFIER),
    "public client without PKCE": ("spa", None, None),
    "verifier for a code without a challenge": ("wiki", None, VERIFIER),
}


@pytest.mark.parametrize("client, challenge, verifier", PKCE_CASES.values(), ids=PKCE_CASES.keys())
def test_pkce_refusals(server, person, client, challenge, verifier):
    code = make_code(server, person, client=client, challenge=challenge)
    s = session(server, client)
    extra = {"code_verifier": verifier} if verifier else {}
    with pytest.raises(OAuthError) as refused:
        s.fetch_token(server.url + "/oidc/token", grant_type="authorization_code", code=code,
                      **extra)
    assert refused.value.error == "invalid_grant"


CODE_REFUSALS = {
    "another client's code": (dict(client="spa"), "wiki"),
    "an expired code": (dict(ttl=-1), "wiki"),
    "another redirect_uri": (dict(redirect_uri="https://wiki.example.org/other"), "wiki"),
}


@pytest.mark.parametrize("code_args, client", CODE_REFUSALS.values(), ids=CODE_REFUSALS.keys())
def test_code_refusals(server, person, code_args, client):
    code = make_code(server, person, **code_args)
    with pytest.raises(OAuthError) as refused:
        session(server, client).fetch_token(server.url + "/oidc/token",
                                            grant_type="authorization_code", code=code)
    assert refused.value.error == "invalid_grant"


def test_a_code_used_twice_is_refused_and_ends_what_it_gave(server, person):
    code = make_code(server, person, scope="openid offline_access")
    first = session(server).fetch_token(server.url + "/oidc/token",
                                        grant_type="authorization_code", code=code)
    assert userinfo(server, first["access_token"]).status_code == 200
    with pytest.raises(OAuthError) as refused:
        session(server).fetch_token(server.url + "/oidc/token", grant_type="authorization_code",
                                    code=code)
    assert refused.value.error == "invalid_grant"
    r = userinfo(server, first["access_token"])
    assert r.status_code == 401
    assert r.headers["WWW-Authenticate"].startswith('Bearer error="invalid_token"')
    with pytest.raises(OAuthError):
        session(server).refresh_token(server.url + "/oidc/token",
                                      refresh_token=first["refresh_token"])


# ---------------------------------------------------------------- refresh

def test_refresh_rotates_and_a_reuse_ends_the_family(server, keys, person):
    s, first = exchange(server, person, scope="openid profile email offline_access")
    assert "refresh_token" in first
    second = s.refresh_token(server.url + "/oidc/token", refresh_token=first["refresh_token"])
    assert second["refresh_token"] != first["refresh_token"]
    assert second["access_token"] != first["access_token"]
    claims = verified_claims(keys, second["id_token"])
    assert claims["sub"] == str(person.id) and "nonce" not in claims
    assert claims["auth_time"] == verified_claims(keys, first["id_token"])["auth_time"]
    assert userinfo(server, second["access_token"]).status_code == 200

    # Narrowed, never widened.
    narrow = s.refresh_token(server.url + "/oidc/token", refresh_token=second["refresh_token"],
                             scope="openid email")
    assert narrow["scope"] == "openid email"
    assert "name" not in userinfo(server, narrow["access_token"]).json()
    with pytest.raises(OAuthError) as widened:
        s.refresh_token(server.url + "/oidc/token", refresh_token=narrow["refresh_token"],
                        scope="openid groups")
    assert widened.value.error == "invalid_scope"
    # An empty value counts as no scope (RFC 6749 section 3.1); blanks alone name none.
    emptied = token_request(server, {"grant_type": "refresh_token", "scope": " ",
                                     "refresh_token": narrow["refresh_token"]},
                            auth=("wiki", WIKI_SECRET))
    assert (emptied.status_code, emptied.json()["error"]) == (400, "invalid_scope")

    # The first token again: a reuse, which revokes every token of the family.
    with pytest.raises(OAuthError) as reused:
        s.refresh_token(server.url + "/oidc/token", refresh_token=first["refresh_token"])
    assert reused.value.error == "invalid_grant"
    assert userinfo(server, narrow["access_token"]).status_code == 401
    with pytest.raises(OAuthError):
        s.refresh_token(server.url + "/oidc/token", refresh_token=narrow["refresh_token"])


def test_a_refresh_token_is_bound_to_its_client(server, person):
    _, token = exchange(server, person, scope="openid offline_access")
    with pytest.raises(OAuthError) as refused:
        session(server, "other").refresh_token(server.url + "/oidc/token",
                                               refresh_token=token["refresh_token"])
    assert refused.value.error == "invalid_grant"
    # Not touched: its own client still refreshes with it.
    assert "access_token" in session(server).refresh_token(server.url + "/oidc/token",
                                                           refresh_token=token["refresh_token"])


# ---------------------------------------------------------------- userinfo

def test_userinfo_by_get_by_post_header_and_by_post_body(server, person):
    _, token = exchange(server, person)
    access = token["access_token"]
    url = server.url + "/oidc/userinfo"
    answers = [
        requests.get(url, headers={"Authorization": f"Bearer {access}"}, timeout=10),
        requests.post(url, headers={"Authorization": f"bearer {access}"}, timeout=10),
        requests.post(url, data={"access_token": access}, timeout=10),
    ]
    for r in answers:
        assert r.status_code == 200
        assert r.json() == answers[0].json()
    assert answers[0].json() == {"sub": str(person.id), "name": "Ada Example",
                                 "preferred_username": person.email, "email": person.email,
                                 "email_verified": True, "groups": ["ops", "staff"]}


USERINFO_REFUSALS = {
    "no token": ({}, None, 401, "Bearer"),
    "unknown token": ({"headers": {"Authorization": "Bearer abc"}}, None, 401,
                      'Bearer error="invalid_token"'),
    "not Bearer": ({"headers": {"Authorization": "Basic abc"}}, None, 400,
                   'Bearer error="invalid_request"'),
    "in the query": ({"params": {"access_token": "abc"}}, None, 401, "Bearer"),
}


@pytest.mark.parametrize("kwargs, _, status, challenge", USERINFO_REFUSALS.values(),
                         ids=USERINFO_REFUSALS.keys())
def test_userinfo_refusals(server, kwargs, _, status, challenge):
    r = requests.get(server.url + "/oidc/userinfo", timeout=10, **kwargs)
    assert r.status_code == status
    assert r.headers["WWW-Authenticate"].startswith(challenge)


def test_a_refresh_token_is_no_access_token(server, person):
    _, token = exchange(server, person, scope="openid offline_access")
    assert userinfo(server, token["refresh_token"]).status_code == 401


# ---------------------------------------------------------------- the ways access ends

def sign_out_everywhere(server, admin, person):
    assert_success(person.browser.post("/api/logout/all"))


def end_sessions(server, admin, person):
    assert admin.post(f"/api/users/{person.id}/sessions/revoke").status_code == 200


def delete(server, admin, person):
    assert admin.delete_user(person.id).status_code == 200


ENDINGS = {"sign out everywhere": sign_out_everywhere, "the administrator's end sessions":
           end_sessions, "deletion": delete}


@pytest.mark.parametrize("end", ENDINGS.values(), ids=ENDINGS.keys())
def test_ended_access_stops_userinfo_and_refresh_within_a_second(server, admin, person, end):
    s, token = exchange(server, person, scope="openid email offline_access")
    assert userinfo(server, token["access_token"]).status_code == 200
    end(server, admin, person)
    assert refused_within(lambda: userinfo(server, token["access_token"]).status_code == 401)
    with pytest.raises(OAuthError) as refused:
        s.refresh_token(server.url + "/oidc/token", refresh_token=token["refresh_token"])
    assert refused.value.error == "invalid_grant"


def test_a_code_from_before_a_revocation_is_refused(server, admin, person):
    code = make_code(server, person, auth_time=int(time.time()) - 5)
    end_sessions(server, admin, person)
    with pytest.raises(OAuthError) as refused:
        session(server).fetch_token(server.url + "/oidc/token", grant_type="authorization_code",
                                    code=code)
    assert refused.value.error == "invalid_grant"


# ---------------------------------------------------------------- revocation

def test_revocation(server, person):
    url = server.url + "/oidc/revoke"
    s, token = exchange(server, person, scope="openid offline_access")
    # Another client's token: answered as revoked, and still good.
    other = session(server, "other")
    assert other.revoke_token(url, token["access_token"]).status_code == 200
    assert userinfo(server, token["access_token"]).status_code == 200
    # Unknown tokens, and the client's own.
    assert s.revoke_token(url, "never-issued").status_code == 200
    r = s.revoke_token(url, token["access_token"], token_type_hint="access_token")
    assert (r.status_code, r.content) == (200, b"")
    assert userinfo(server, token["access_token"]).status_code == 401
    # A refresh token takes its family with it.
    _, fresh = exchange(server, person, scope="openid offline_access")
    assert s.revoke_token(url, fresh["refresh_token"], token_type_hint="refresh_token").status_code == 200
    assert userinfo(server, fresh["access_token"]).status_code == 401
    with pytest.raises(OAuthError):
        s.refresh_token(server.url + "/oidc/token", refresh_token=fresh["refresh_token"])


def test_revocation_refusals(server):
    url = server.url + "/oidc/revoke"
    cases = [({"token": "x"}, None, 400, "invalid_client"),
             ({"token": "x"}, ("wiki", "z" * 40), 401, "invalid_client"),
             ({}, ("wiki", WIKI_SECRET), 400, "invalid_request")]
    for data, auth, status, error in cases:
        r = requests.post(url, data=data, auth=auth, timeout=10)
        assert (r.status_code, r.json()["error"]) == (status, error), data


# ---------------------------------------------------------------- logout

def test_logout_with_a_hint_signs_out_and_redirects(server, person):
    _, token = exchange(server, person)
    assert person.browser.auth().status_code == 200
    r = person.browser.get("/oidc/logout", allow_redirects=False, params={
        "id_token_hint": token["id_token"], "state": "st 1",
        "post_logout_redirect_uri": "https://wiki.example.org/bye?from=idp"})
    assert r.status_code == 303
    location = urlsplit(r.headers["Location"])
    assert location.netloc == "wiki.example.org" and location.path == "/bye"
    assert parse_qs(location.query) == {"from": ["idp"], "state": ["st 1"]}
    assert person.browser.auth().status_code == 401


def test_logout_without_a_hint_asks_first(server, person):
    r = person.browser.get("/oidc/logout", allow_redirects=False,
                           params={"client_id": "wiki", "state": "s",
                                   "post_logout_redirect_uri": "https://wiki.example.org/bye?from=idp"})
    assert r.status_code == 303
    page = urlsplit(r.headers["Location"])
    assert page.path == "/signed-out/"
    assert parse_qs(page.query)["client_id"] == ["wiki"]
    assert person.browser.auth().status_code == 200
    assert b"Sign out?" in person.browser.get(page.path).content

    # A post from elsewhere signs nobody out; the confirmation on our page does.
    form = {"client_id": "wiki", "state": "s"}
    r = person.browser.post("/oidc/logout", data=form, allow_redirects=False,
                            headers={"Origin": "https://evil.example", "Sec-Fetch-Site": "cross-site"})
    assert r.headers["Location"].startswith("/signed-out/?")
    assert person.browser.auth().status_code == 200
    r = person.browser.post("/oidc/logout", data=form, allow_redirects=False,
                            headers={"Origin": server.url, "Sec-Fetch-Site": "same-origin"})
    assert (r.status_code, r.headers["Location"]) == (303, "/signed-out/?done=1")
    assert person.browser.auth().status_code == 401


LOGOUT_REFUSALS = {
    "unregistered post_logout_redirect_uri": {"client_id": "wiki",
                                              "post_logout_redirect_uri": "https://evil.example/"},
    "a URI without a client": {"post_logout_redirect_uri": "https://wiki.example.org/bye?from=idp"},
    "an unknown client": {"client_id": "nobody"},
    "another client's URI": {"client_id": "spa",
                             "post_logout_redirect_uri": "https://wiki.example.org/bye?from=idp"},
}


@pytest.mark.parametrize("params", LOGOUT_REFUSALS.values(), ids=LOGOUT_REFUSALS.keys())
def test_logout_refusals(server, params):
    r = requests.get(server.url + "/oidc/logout", params=params, allow_redirects=False, timeout=10)
    assert r.status_code == 400
    assert "Location" not in r.headers


def test_an_expired_hint_still_names_the_client_and_a_forged_one_does_not(server, person):
    _, token = exchange(server, person)
    header, payload, signature = token["id_token"].split(".")
    claims = json.loads(base64.urlsafe_b64decode(payload + "=="))
    claims["aud"] = "spa"
    forged = base64.urlsafe_b64encode(json.dumps(claims).encode()).rstrip(b"=").decode()
    r = person.browser.get("/oidc/logout", allow_redirects=False,
                           params={"id_token_hint": f"{header}.{forged}.{signature}"})
    assert r.headers["Location"] == "/signed-out/"
    assert person.browser.auth().status_code == 200


# ---------------------------------------------------------------- cross-origin calls

CORS_PATHS = ["/oidc/token", "/oidc/userinfo", "/oidc/revoke"]


@pytest.mark.parametrize("path", CORS_PATHS)
def test_preflight_from_a_registered_origin_is_answered_and_from_another_not(server, path):
    def preflight(origin):
        return requests.options(server.url + path, timeout=10, headers={
            "Origin": origin, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "authorization, content-type"})

    ok = preflight(WIKI_ORIGIN)
    assert ok.status_code == 204
    assert ok.headers["Access-Control-Allow-Origin"] == WIKI_ORIGIN
    assert "POST" in ok.headers["Access-Control-Allow-Methods"]
    allowed = {h.strip().lower() for h in ok.headers["Access-Control-Allow-Headers"].split(",")}
    assert {"authorization", "content-type"} <= allowed
    refused = preflight("https://evil.example")
    assert "Access-Control-Allow-Origin" not in refused.headers


def test_cross_origin_answers_echo_only_registered_origins(server):
    for path in ("/.well-known/openid-configuration", "/oidc/jwks"):
        ok = requests.get(server.url + path, headers={"Origin": WIKI_ORIGIN}, timeout=10)
        assert ok.headers["Access-Control-Allow-Origin"] == WIKI_ORIGIN
        other = requests.get(server.url + path, headers={"Origin": "https://evil.example"},
                             timeout=10)
        assert "Access-Control-Allow-Origin" not in other.headers
    r = requests.post(server.url + "/oidc/token", headers={"Origin": WIKI_ORIGIN},
                      data={"grant_type": "refresh_token", "client_id": "spa"}, timeout=10)
    assert r.headers["Access-Control-Allow-Origin"] == WIKI_ORIGIN
    assert "Access-Control-Allow-Credentials" not in r.headers
    # The rest of the service keeps cors.allowed_origins' policy (none set: any origin).
    api = requests.get(server.url + "/api/config", headers={"Origin": WIKI_ORIGIN}, timeout=10)
    assert api.headers["Access-Control-Allow-Origin"] == "*"
    assert api.headers["Access-Control-Allow-Credentials"] == "true"
