"""The access rules judge the path the application routes, not only one cleaned reading of it:
nginx and Caddy of deploy/ in front of a real Flask application, whose own router decides what
each spelling of a path means, with a bypassed area, a members' area and a writers' rule. The
paths are sent exactly as written (http.client, which neither resolves nor re-encodes)."""

import http.client
import itertools
import json
import posixpath
import ssl
import threading
from urllib.parse import unquote

import pytest
import requests
from flask import Flask, jsonify, request
from werkzeug.exceptions import NotFound
from werkzeug.routing import Map, Rule
from werkzeug.serving import make_server

from authenticator import Browser, assert_success, unique_email
from conftest import ADMIN
from test_proxy import admin, start_proxy, member  # noqa: F401 (fixtures)
from test_proxy_access import set_groups

pytestmark = pytest.mark.filterwarnings("ignore::urllib3.exceptions.InsecureRequestWarning")

RULES = """access:
  rules:
    - hosts: ["app.example.com"]
      paths: ["/public/*"]
      policy: bypass
    - hosts: ["app.example.com"]
      paths: ["/admin/*"]
      allow: {groups: ["admins"]}
    - hosts: ["app.example.com"]
      paths: ["/docs/*"]
      methods: ["POST", "PUT", "DELETE", "PATCH"]
      allow: {groups: ["writers"]}
"""

ALL_METHODS = ["GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"]


class FlaskApp:
    """A Flask application with three areas, served by Werkzeug on loopback; each answer says
    which route the framework chose, and each request that reached a route is remembered."""

    def __init__(self):
        self.seen = []
        flask = Flask("protected")
        flask.url_map.strict_slashes = False

        def area(name, rest=""):
            self.seen.append({"area": name, "method": request.method, "path": request.path})
            return jsonify(area=name, method=request.method)

        flask.add_url_rule("/admin/<path:rest>", "admin", lambda rest: area("admin", rest), methods=ALL_METHODS)
        flask.add_url_rule("/public/<path:rest>", "public", lambda rest: area("public", rest), methods=ALL_METHODS)
        flask.add_url_rule("/docs/<path:rest>", "docs", lambda rest: area("docs", rest), methods=ALL_METHODS)
        flask.add_url_rule("/<path:rest>", "other", lambda rest: area("other", rest), methods=ALL_METHODS)
        self.server = make_server("127.0.0.1", 0, flask, threaded=True)
        self.port = self.server.server_port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def areas_reached(self, since):
        return [(s["area"], s["method"]) for s in self.seen[since:]]

    def stop(self):
        self.server.shutdown()


@pytest.fixture(scope="module")
def server(corvane_shared):
    return corvane_shared().start(config=RULES, env={"ADMIN_EMAIL": ADMIN, "COOKIE_DOMAIN": "example.com"})


@pytest.fixture(scope="module")
def flask_app():
    running = FlaskApp()
    yield running
    running.stop()


@pytest.fixture(scope="module", params=["nginx", "caddy"])
def proxy(request, server, flask_app, tmp_path_factory):
    workdir = tmp_path_factory.mktemp(request.param)
    running = start_proxy(request.param, workdir, server.port, {"app": flask_app, "wiki": flask_app})
    yield running
    running.stop()


@pytest.fixture(scope="module")
def people(proxy, admin):
    """Someone in `admins`, someone in `writers`, someone in no group; as their cookies."""
    out = {}
    for name, groups in (("admin", ["admins"]), ("writer", ["writers"]), ("nobody", [])):
        browser, _, uid = member(proxy, admin)
        if groups:
            set_groups(admin, uid, groups)
        out[name] = "; ".join(f"{c.name}={c.value}" for c in browser.http.cookies)
    out["unsigned"] = None
    return out


def send(proxy, method, path, cookie=None):
    """One request with the path exactly as given; returns the status and the body."""
    host, port = proxy.base.split("://")[1].rsplit(":", 1)
    if proxy.scheme == "https":
        conn = http.client.HTTPSConnection(host, int(port), timeout=10,
                                           context=ssl._create_unverified_context())
    else:
        conn = http.client.HTTPConnection(host, int(port), timeout=10)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", proxy.app_host)
        conn.putheader("Accept", "application/json")
        if cookie:
            conn.putheader("Cookie", cookie)
        body = b"x=1" if method not in ("GET", "HEAD") else b""
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


# Spellings an application may route under /admin/ (as it came, decoded, with parameters
# dropped or backslashes read as slashes) while one cleaned reading of them is under /public/,
# and the other way round.
HOSTILE_PATHS = [
    "/admin/x/../../public/y",
    "/admin/x%2f..%2f..%2fpublic/y",
    "/admin/x%2F..%2F..%2Fpublic/y",
    "/admin/%2e%2e/public/y",
    "/admin/%2E%2e/public/y",
    "/admin/x/..%2f..%2fpublic/y",
    "/admin/x%5c..%5c..%5cpublic/y",
    "/admin/%252e%252e/public/y",
    "/admin//..//public/y",
    "/admin/x/..;/..;/public/y",
    "/admin;x/../public/y",
    "/admin/x%00/../../public/y",
    "/admin/.%2e/public/y",
    "/public/../admin/y",
    "/public/%2e%2e/admin/y",
    "/public/..%2fadmin/y",
    "/public/..;/admin/y",
    "/public/%2e%2e%2fadmin/y",
    "//admin/y",
    "/%61dmin/y",
    "/public/x/../../admin/y",
]


@pytest.mark.parametrize("path", HOSTILE_PATHS)
def test_no_spelling_reaches_the_admin_area_without_the_group(proxy, flask_app, people, path):
    for who in ("unsigned", "nobody", "writer"):
        before = len(flask_app.seen)
        status, body = send(proxy, "GET", path, people[who])
        reached = flask_app.areas_reached(before)
        assert ("admin", "GET") not in reached, (who, status, body[:200])
    # The member of the group is let through, whatever the application makes of the path.
    status, _ = send(proxy, "GET", path, people["admin"])
    assert status not in (302, 401, 403), (path, status)


@pytest.mark.parametrize("path, area", [
    ("/public/app.css", "public"),
    ("/public/a%20b.css", "public"),
    ("/public/img/../app.css", "public"),
])
def test_paths_whose_every_reading_is_bypassed_still_pass_unsigned(proxy, flask_app, people, path, area):
    before = len(flask_app.seen)
    status, body = send(proxy, "GET", path)
    assert status == 200, body[:200]
    assert json.loads(body)["area"] == area
    assert flask_app.areas_reached(before) == [(area, "GET")]


def test_the_members_area_is_open_to_its_group_only(proxy, flask_app, people):
    assert json.loads(send(proxy, "GET", "/admin/y", people["admin"])[1])["area"] == "admin"
    assert send(proxy, "GET", "/admin/y", people["nobody"])[0] == 403
    assert send(proxy, "GET", "/admin/y")[0] == 401


@pytest.mark.parametrize("method", ["POST", "post", "Post", "pOST", "delete", "Put", "patch"])
def test_a_write_in_any_letter_case_is_judged_as_the_write_it_is(proxy, flask_app, people, method):
    before = len(flask_app.seen)
    status, body = send(proxy, method, "/docs/page", people["nobody"])
    writes = [m for a, m in flask_app.areas_reached(before) if a == "docs" and m != "GET"]
    assert writes == [], (status, body[:200])
    # nginx refuses a method that is not upper case itself; Caddy forwards it and Corvane
    # judges it as the application will read it.
    assert status in (400, 403, 405), (status, body[:200])
    status, body = send(proxy, method, "/docs/page", people["writer"])
    if method.isupper() or proxy.name == "caddy":
        assert (status, json.loads(body)["method"]) == (200, method.upper())


def test_reads_stay_open_to_everyone_signed_in(proxy, flask_app, people):
    assert json.loads(send(proxy, "GET", "/docs/page", people["nobody"])[1]) == {"area": "docs",
                                                                                "method": "GET"}


# ---------------------------------------------------------------- many spellings, straight at /auth

def spellings():
    """About fifteen hundred ways of writing a way out of one area and into the other."""
    starts = ["/admin/x", "/admin", "/public", "/public/x", "//admin", "/admin;a=b"]
    separators = ["/", "%2f", "%2F", "\\", "%5c", "//", "/;x/"]
    dots = ["..", "%2e%2e", "%2E%2E", ".%2e", "%2e.", "%252e%252e", "..;", "...", "."]
    ends = ["public/y", "admin/y"]
    for start, sep, dot, twice, end in itertools.product(starts, separators, dots, (False, True), ends):
        step = sep + dot
        yield start + step + (step if twice else "") + sep.replace("//", "/") + end


ROUTES = Map([Rule("/admin/<path:rest>", endpoint="admin"), Rule("/public/<path:rest>", endpoint="public"),
              Rule("/<path:rest>", endpoint="other")], strict_slashes=False)


def routes_under_admin(path):
    """Whether Werkzeug (which decodes the path once and routes it as it stands) or a server
    that also resolves dot segments would send the path to the admin area."""
    decoded = unquote(path)
    for seen in (decoded, posixpath.normpath(decoded.replace("\\", "/")).replace("//", "/")):
        try:
            if ROUTES.bind("app.example.com").match(seen)[0] == "admin":
                return True
        except NotFound:
            pass
    return False


def test_no_spelling_that_an_application_routes_to_the_admin_area_passes_auth(server, admin):
    browser = Browser(server.url)
    browser.http.trust_env = False
    browser.http.headers["Host"] = "auth.example.com"
    address = unique_email("spellings")
    assert_success(browser.register(address, "Nobody")[1])
    (user,) = [u for u in admin.users().json() if u["email"] == address]
    assert admin.approve(user["id"]).status_code == 200
    assert browser.login(address)[1].status_code == 200
    cookie = "; ".join(f"{c.name}={c.value}" for c in browser.http.cookies)
    plain = requests.Session()
    plain.trust_env = False
    paths = sorted(set(spellings()))
    under_admin = [p for p in paths if routes_under_admin(p)]
    assert len(paths) > 1000 and len(under_admin) > 100
    let_through = []
    for path in under_admin:
        headers = {"X-Forwarded-Host": "app.example.com", "X-Forwarded-Uri": path, "X-Forwarded-Method": "GET"}
        unsigned = plain.get(server.url + "/auth", headers=headers, timeout=10).status_code
        signed = plain.get(server.url + "/auth", headers={**headers, "Cookie": cookie}, timeout=10).status_code
        if unsigned == 200 or signed == 200:
            let_through.append((path, unsigned, signed))
    assert let_through == []
