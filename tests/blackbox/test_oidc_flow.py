"""The whole code flow through the service's own endpoints, as a relying party drives it: a
signed-in person's browser is sent to /oidc/authorize by a URL authlib builds (PKCE S256, state,
nonce), comes back with a code, authlib exchanges it for tokens, the ID token is verified with
jwcrypto against the published keys, and userinfo answers for the access token; then the
code is replayed and the person signs out everywhere, and the app's tokens stop working."""

from urllib.parse import parse_qs, urlsplit

import pytest
import requests
from authlib.common.security import generate_token
from authlib.integrations.requests_client import OAuth2Session, OAuthError

from authenticator import Browser, assert_success, unique_email
from conftest import ADMIN, db_rows, free_port
from test_oidc_config import section
from test_oidc_tokens import (AUTH_METHODS, REDIRECTS, SECRETS, WIKI, WIKI_SECRET, refused_within,
                              userinfo, verified_claims)
from jwcrypto import jwk

pytestmark = pytest.mark.both_engines


TEAM_REDIRECT = "https://team.example.org/cb"
TEAM = f"""\
client_id: team
secret_file: wiki.secret
redirect_uris: ["{TEAM_REDIRECT}"]
offline_access: true
allow: {{groups: [staff]}}
"""


@pytest.fixture(scope="module")
def server(corvane_shared):
    inst = corvane_shared()
    (inst.workdir / "wiki.secret").write_text(WIKI_SECRET + "\n")
    port = free_port()
    return inst.start(config=section(WIKI, TEAM), port=str(port),
                      env={"ADMIN_EMAIL": ADMIN, "OIDC_ISSUER": f"http://127.0.0.1:{port}"})


def signed_in_person(server, admin):
    email = unique_email("flow")
    browser = Browser(server.url)
    assert_success(browser.register(email, "Flow Person")[1])
    (uid,), = db_rows(server, "SELECT id FROM users WHERE email = ?", (email,))
    assert admin.approve(uid).status_code == 200
    assert admin.request("PUT", f"/api/users/{uid}/groups", json={"groups": ["staff"]}).status_code == 200
    assert browser.login(email)[1].status_code == 200
    return browser, email, uid


def test_the_code_flow_end_to_end(server, admin):
    browser, email, uid = signed_in_person(server, admin)
    issuer = server.url
    meta = requests.get(issuer + "/.well-known/openid-configuration", timeout=10).json()
    assert meta["issuer"] == issuer
    app = OAuth2Session("wiki", SECRETS["wiki"], redirect_uri=REDIRECTS["wiki"],
                        scope="openid profile email groups", code_challenge_method="S256",
                        token_endpoint_auth_method=AUTH_METHODS["wiki"])
    verifier = generate_token(48)
    nonce = generate_token(16)
    url, state = app.create_authorization_url(meta["authorization_endpoint"], code_verifier=verifier,
                                              nonce=nonce)
    answer = browser.get(url[len(issuer):], allow_redirects=False)
    assert answer.status_code == 302, answer.text[:300]
    location = answer.headers["Location"]
    assert location.startswith(REDIRECTS["wiki"] + "?")
    back = {k: v[0] for k, v in parse_qs(urlsplit(location).query).items()}
    assert back["state"] == state and back["iss"] == issuer

    token = app.fetch_token(meta["token_endpoint"], authorization_response=location,
                            code_verifier=verifier)
    keys = jwk.JWKSet.from_json(requests.get(meta["jwks_uri"], timeout=10).text)
    claims = verified_claims(keys, token["id_token"])
    assert claims["iss"] == issuer and claims["aud"] == "wiki" and claims["nonce"] == nonce
    assert claims["sub"] == str(uid) == browser.auth().headers["X-Auth-User-ID"]
    assert claims["email"] == email and claims["groups"] == ["staff"]
    assert {"pop", "user"} <= set(claims["amr"]) and claims["acr"] == "phr"
    ((sid,),) = db_rows(server, "SELECT DISTINCT sid FROM oidc_tokens WHERE user_id = ?", (uid,))
    assert claims["sid"] == sid
    info = userinfo(server, token["access_token"])
    assert info.status_code == 200 and info.json()["sub"] == str(uid)

    # The same code again: refused, and what it gave stops working.
    code = back["code"]
    with pytest.raises(OAuthError) as replayed:
        app.fetch_token(meta["token_endpoint"], grant_type="authorization_code", code=code,
                        code_verifier=verifier)
    assert replayed.value.error == "invalid_grant"
    assert userinfo(server, token["access_token"]).status_code == 401


def test_signing_out_everywhere_ends_the_apps_tokens(server, admin):
    browser, _, _ = signed_in_person(server, admin)
    app = OAuth2Session("wiki", SECRETS["wiki"], redirect_uri=REDIRECTS["wiki"],
                        scope="openid email", token_endpoint_auth_method=AUTH_METHODS["wiki"])
    url, _ = app.create_authorization_url(server.url + "/oidc/authorize")
    location = browser.get(url[len(server.url):], allow_redirects=False).headers["Location"]
    token = app.fetch_token(server.url + "/oidc/token", authorization_response=location)
    assert userinfo(server, token["access_token"]).status_code == 200
    assert browser.post("/api/logout/all").status_code == 200
    assert refused_within(lambda: userinfo(server, token["access_token"]).status_code == 401)


def test_leaving_the_apps_group_ends_its_tokens(server, admin):
    """The app's allow list is judged again at every use of its tokens, not only at sign-in."""
    browser, _, uid = signed_in_person(server, admin)
    app = OAuth2Session("team", WIKI_SECRET, redirect_uri=TEAM_REDIRECT, scope="openid email",
                        token_endpoint_auth_method="client_secret_basic")
    url, _ = app.create_authorization_url(server.url + "/oidc/authorize")
    location = browser.get(url[len(server.url):], allow_redirects=False).headers["Location"]
    assert location.startswith(TEAM_REDIRECT + "?code="), location
    token = app.fetch_token(server.url + "/oidc/token", authorization_response=location)
    assert "refresh_token" in token
    assert userinfo(server, token["access_token"]).status_code == 200
    assert admin.request("PUT", f"/api/users/{uid}/groups", json={"groups": []}).status_code == 200
    assert refused_within(lambda: userinfo(server, token["access_token"]).status_code == 401)
    with pytest.raises(OAuthError) as refused:
        app.refresh_token(server.url + "/oidc/token", refresh_token=token["refresh_token"])
    assert refused.value.error == "invalid_grant"
