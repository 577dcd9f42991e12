"""The access rules through the real proxies of deploy/: a bypassed path, a denied person sent
to the forbidden page, groups passed on as X-Auth-User-Groups and Remote-Groups, and
client-sent group headers in any spelling replaced."""

import pytest

from conftest import ADMIN
# The application, the administrator and the two proxies as test_proxy.py runs them, in front
# of this module's server with the rules.
from test_proxy import admin, app, proxy, wiki  # noqa: F401 (fixtures)
from test_proxy import as_application_reads, header_values, member, separator_spellings

RULES = """access:
  rules:
    - hosts: ["app.example.com"]
      paths: ["/public/*"]
      policy: bypass
    - hosts: ["app.example.com"]
      paths: ["/team/*"]
      allow: {groups: ["team"]}
    - hosts: ["app.example.com"]
      paths: ["/admin/*"]
      methods: ["POST"]
      allow: {emails: ["admin@example.test"]}
"""

GROUP_HEADERS = ("X-Auth-User-Groups", "Remote-Groups")
JSON = {"Accept": "application/json"}

pytestmark = pytest.mark.filterwarnings("ignore::urllib3.exceptions.InsecureRequestWarning")


@pytest.fixture(scope="module")
def server(corvane_shared):
    return corvane_shared().start(config=RULES, env={"ADMIN_EMAIL": ADMIN, "COOKIE_DOMAIN": "example.com"})


def set_groups(admin, uid, groups):
    r = admin.request("PUT", f"/api/users/{uid}/groups", json={"groups": groups})
    assert r.status_code == 200, r.content


def forbidden_location(proxy):
    return f"https://auth.example.com/forbidden/?host={proxy.app_host}"


def test_a_bypassed_path_reaches_the_application_without_sign_in_or_identity(proxy, app):
    forged = {"X-Auth-User": "mallory@example.test", "Remote-Groups": "admins", "X-Auth-User-Groups": "admins"}
    r = proxy.app("GET", "/public/app.css?v=1", headers=forged)
    assert r.status_code == 200, r.text
    seen = r.json()
    assert seen["path"] == "/public/app.css?v=1"
    for name in ("X-Auth-User", "X-Auth-User-Id", *GROUP_HEADERS):
        assert header_values(seen, name) == [], name
    # the same application elsewhere still asks for a sign-in
    assert proxy.app("GET", "/private").status_code == 302


@pytest.mark.parametrize("forged", [
    {"X-Forwarded-Uri": "/public/x"},
    {"X-Original-URI": "/public/x", "X-Original-URL": "https://app.example.com/public/x"},
    {"X-Forwarded-Host": "elsewhere.example.com", "X-Forwarded-Method": "OPTIONS"},
], ids=["uri", "original", "host-and-method"])
def test_a_client_cannot_forward_its_own_target(proxy, app, forged):
    before = len(app.seen)
    r = proxy.app("GET", "/team/wiki", headers=forged)
    assert (r.status_code, r.headers.get("Location")) == (302, proxy.sign_in_location("/team/wiki"))
    assert len(app.seen) == before


def test_a_denied_person_is_sent_to_the_forbidden_page_and_never_reaches_the_application(proxy, app, admin):
    browser, _, _ = member(proxy, admin)
    before = len(app.seen)
    page = proxy.app("GET", "/team/wiki", session=browser)
    assert (page.status_code, page.headers.get("Location")) == (302, forbidden_location(proxy))
    assert proxy.app("GET", "/team/wiki", session=browser, headers=JSON).status_code == 403
    # a method rule: writes only by the administrator's address, reads fall to the default
    assert proxy.app("POST", "/admin/x", session=browser, headers=JSON, data=b"a=1").status_code == 403
    assert len(app.seen) == before
    assert proxy.app("GET", "/admin/x", session=browser).status_code == 200


def test_groups_reach_the_application_under_both_names(proxy, app, admin):
    browser, address, uid = member(proxy, admin)
    set_groups(admin, uid, ["team", "family"])
    seen = proxy.app("GET", "/team/wiki", session=browser).json()
    assert header_values(seen, "X-Auth-User") == [address]
    for name in GROUP_HEADERS:
        assert header_values(seen, name) == ["family,team"], name


def test_no_group_header_reaches_the_application_for_someone_in_none(proxy, app, admin):
    browser, address, _ = member(proxy, admin)
    seen = proxy.app("GET", "/other", session=browser, headers={"Remote-Groups": "team"}).json()
    assert header_values(seen, "X-Auth-User") == [address]
    for name in GROUP_HEADERS:
        assert header_values(seen, name) == [], name


@pytest.mark.parametrize("letter_case", [str, str.lower, str.upper], ids=["as-written", "lower", "upper"])
def test_group_headers_in_any_spelling_are_replaced_by_the_real_values(proxy, admin, letter_case):
    browser, _, uid = member(proxy, admin)
    set_groups(admin, uid, ["team"])
    forged = {letter_case(s): f"forged {s}" for name in GROUP_HEADERS for s in separator_spellings(name)}
    r = proxy.app("GET", "/team/spellings", session=browser, headers=forged)
    assert r.status_code == 200, r.text
    for name in ("x-auth-user-groups", "remote-groups"):
        reached = [(k, v) for k, v in r.json()["headers"] if as_application_reads(k) == name]
        assert [v for _, v in reached] == ["team"], reached
