"""The reverse-proxy examples in deploy/, run for real: nginx and Caddy with those files (ports,
upstreams and certificates swapped for local ones) in front of Corvane and two protected
applications, each a small server of its own that echoes every request it receives."""

import datetime
import json
import shutil
import signal
import socket
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest
import requests
import urllib3
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from authenticator import Browser, assert_success, unique_email
from conftest import ADMIN, REPO, free_port, log_mark, messages_since
from test_lookalike import store_as

DEPLOY = REPO / "deploy"
SIGN_IN = "https://auth.example.com/?rd="
# The two protected applications of the examples, by the upstream port each names.
SITES = {"app": 3000, "wiki": 3001}

# The proxies' certificates are made up here, so nothing can verify them.
pytestmark = pytest.mark.filterwarnings("ignore::urllib3.exceptions.InsecureRequestWarning")


# ---------------------------------------------------------------- the protected application

class EchoApp:
    """Answers every request with a JSON account of what reached it, and remembers each one."""

    def __init__(self):
        self.seen = []
        app = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                record = {"method": self.command, "path": self.path,
                          "headers": [[k, v] for k, v in self.headers.items()],
                          "body": body.decode("latin-1")}
                app.seen.append(record)
                out = json.dumps(record).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def header_values(record, name):
    return [v for k, v in record["headers"] if k.lower() == name.lower()]


# ---------------------------------------------------------------- running the proxies

def template(text, replacements):
    """The example with local values put in; each value replaced must still be in the example,
    so a changed example fails here instead of being tested half-swapped."""
    for old, new in replacements:
        assert old in text, f"{old!r} is no longer in the example"
        text = text.replace(old, new)
    return text


def wait_listening(proc, port, log_path, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"proxy exited with {proc.returncode}:\n{Path(log_path).read_text()}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError("proxy did not start listening:\n" + Path(log_path).read_text())


def self_signed(directory: Path):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "example.com")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(f"{host}.example.com")
                                                        for host in ("auth", *SITES)]), critical=False)
            .sign(key, hashes.SHA256()))
    cert_path, key_path = directory / "fullchain.pem", directory / "privkey.pem"
    cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return cert_path, key_path


class Proxy:
    """One running proxy: where to reach it and which host names it serves."""

    def __init__(self, name, proc, base, scheme, port_suffix=""):
        self.name, self.proc, self.base, self.scheme = name, proc, base, scheme
        self.hosts = {site: f"{site}.example.com{port_suffix}" for site in SITES}
        self.app_host = self.hosts["app"]
        self.auth_host = f"auth.example.com{port_suffix}"
        self.plain = requests.Session()
        self.plain.trust_env = False

    def sign_in_location(self, path, site="app"):
        return SIGN_IN + f"{self.scheme}://{self.hosts[site]}{path}"

    def browser(self):
        """A cookie-keeping client that reaches Corvane through the proxy's sign-in site."""
        browser = Browser(self.base)
        # Without the environment's CA bundle and proxy settings, which would override both.
        browser.http.trust_env = False
        browser.http.verify = False
        browser.http.headers["Host"] = self.auth_host
        return browser

    def app(self, method, path, session=None, headers=None, site="app", timeout=10, **kwargs):
        """A request to a protected application, as a browser would send it."""
        sender = session.http if session is not None else self.plain
        all_headers = {"Host": self.hosts[site], "Accept": "text/html,application/xhtml+xml,*/*;q=0.8"}
        all_headers.update(headers or {})
        return sender.request(method, self.base + path, headers=all_headers, allow_redirects=False,
                              verify=False, timeout=timeout, **kwargs)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)


def start_nginx(workdir: Path, corvane_port: int, app_ports: dict) -> Proxy:
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not Path(nginx).exists():
        pytest.fail("nginx is not installed (scripts/install-deps --test installs it)")
    cert, key = self_signed(workdir)
    https_port, http_port = free_port(), free_port()
    site = template((DEPLOY / "nginx" / "corvane.conf").read_text(), [
        ("server 127.0.0.1:8080;", f"server 127.0.0.1:{corvane_port};"),
        *((f"server 127.0.0.1:{SITES[name]};", f"server 127.0.0.1:{port};") for name, port in app_ports.items()),
        ("listen 80;", f"listen 127.0.0.1:{http_port};"),
        ("listen 443 ssl http2;", f"listen 127.0.0.1:{https_port} ssl http2;"),
        ("/etc/letsencrypt/live/example.com/fullchain.pem", str(cert)),
        ("/etc/letsencrypt/live/example.com/privkey.pem", str(key)),
    ])
    (workdir / "corvane.conf").write_text(site)
    # The two included files as an operator puts them, in snippets/ beside the main file.
    snippets = workdir / "snippets"
    snippets.mkdir()
    shutil.copy(DEPLOY / "nginx" / "corvane-protect.conf", snippets)
    (snippets / "corvane-headers.conf").write_text(template((DEPLOY / "nginx" / "corvane-headers.conf").read_text(), [
        # The optional renaming the example shows in comments, switched on to be tested too.
        ("#   proxy_set_header Remote-User ", "proxy_set_header Remote-User "),
        ("#   proxy_set_header Remote-Email ", "proxy_set_header Remote-Email "),
        ("#   proxy_set_header Remote_User ", "proxy_set_header Remote_User "),
        ("#   proxy_set_header Remote_Email ", "proxy_set_header Remote_Email "),
    ]))
    temp = "\n".join(f"    {kind}_temp_path {workdir}/{kind};"
                     for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    (workdir / "nginx.conf").write_text(f"""
worker_processes 1;
error_log {workdir}/error.log info;
events {{ worker_connections 64; }}
http {{
    access_log {workdir}/access.log;
    # As an operator's main file may have it: the example must not depend on nginx's default
    # of ignoring client headers with underscores.
    underscores_in_headers on;
{temp}
    include {workdir}/corvane.conf;
}}
""")
    log = workdir / "error.log"
    proc = subprocess.Popen([nginx, "-e", str(log), "-p", str(workdir), "-c", str(workdir / "nginx.conf"),
                             "-g", f"daemon off; pid {workdir}/nginx.pid;"],
                            stdout=subprocess.DEVNULL, stderr=open(workdir / "stderr.log", "wb"))
    wait_listening(proc, https_port, workdir / "stderr.log")
    return Proxy("nginx", proc, f"https://127.0.0.1:{https_port}", "https")


def start_caddy(workdir: Path, corvane_port: int, app_ports: dict) -> Proxy:
    caddy = shutil.which("caddy")
    if caddy is None:
        pytest.fail("caddy is not installed (scripts/install-deps --test installs it)")
    port = free_port()
    # Plain HTTP on one loopback port: certificates are Caddy's own business and would need
    # the network.
    site = template((DEPLOY / "caddy" / "Caddyfile").read_text(), [
        ("{\n\temail admin@example.com\n}",
         "{\n\tadmin off\n\tauto_https off\n\tdefault_bind 127.0.0.1\n"
         f"\tstorage file_system {workdir}/data\n}}"),
        *((f"{host}.example.com {{", f"http://{host}.example.com:{port} {{") for host in ("auth", *SITES)),
        ("127.0.0.1:8080", f"127.0.0.1:{corvane_port}"),
        *((f"127.0.0.1:{SITES[name]}", f"127.0.0.1:{app_port}") for name, app_port in app_ports.items()),
        ("#   request_header -Remote_User", "request_header -Remote_User"),
        ("#   request_header -Remote_Email", "request_header -Remote_Email"),
        ("#   request_header Remote-User ", "request_header Remote-User "),
        ("#   request_header Remote-Email ", "request_header Remote-Email "),
    ])
    config = workdir / "Caddyfile"
    config.write_text(site)
    env = {"HOME": str(workdir), "XDG_DATA_HOME": str(workdir / "data"), "XDG_CONFIG_HOME": str(workdir / "config"),
           "PATH": "/usr/bin:/bin"}
    log = workdir / "stderr.log"
    proc = subprocess.Popen([caddy, "run", "--config", str(config), "--adapter", "caddyfile"],
                            env=env, cwd=workdir, stdout=subprocess.DEVNULL, stderr=open(log, "wb"))
    wait_listening(proc, port, log)
    return Proxy("caddy", proc, f"http://127.0.0.1:{port}", "http", f":{port}")


# ---------------------------------------------------------------- fixtures

@pytest.fixture(scope="module")
def server(corvane_shared):
    # As the examples say: the cookie must reach app.example.com as well as auth.example.com.
    return corvane_shared().start(env={"ADMIN_EMAIL": ADMIN, "COOKIE_DOMAIN": "example.com"})


@pytest.fixture(scope="module")
def app():
    echo = EchoApp()
    yield echo
    echo.stop()


@pytest.fixture(scope="module")
def wiki():
    """The second protected application, a server of its own."""
    echo = EchoApp()
    yield echo
    echo.stop()


def start_proxy(kind, workdir, corvane_port, apps):
    start = start_nginx if kind == "nginx" else start_caddy
    return start(workdir, corvane_port, {name: echo.port for name, echo in apps.items()})


@pytest.fixture(scope="module")
def admin(server):
    """The administrator, straight at Corvane under its public name, so its cookie (for
    example.com) is kept."""
    browser = Browser(server.url)
    browser.http.trust_env = False
    browser.http.headers["Host"] = "auth.example.com"
    assert_success(browser.register(ADMIN, "The Admin")[1])
    return browser


@pytest.fixture(scope="module", params=["nginx", "caddy"])
def proxy(request, server, app, wiki, tmp_path_factory):
    workdir = tmp_path_factory.mktemp(request.param)
    running = start_proxy(request.param, workdir, server.port, {"app": app, "wiki": wiki})
    yield running
    running.stop()


def member(proxy, admin):
    """Someone who signed up and, once approved, signed in, all through the proxy's sign-in
    site; returns the browser, the address and the user id."""
    address = unique_email(proxy.name)
    browser = proxy.browser()
    assert_success(browser.register(address, "Member")[1])
    (user,) = [u for u in admin.users().json() if u["email"] == address]
    assert admin.approve(user["id"]).status_code == 200
    _, finish = browser.login(address)
    assert finish.status_code == 200, finish.content
    return browser, address, user["id"]


# ---------------------------------------------------------------- the sign-in site

def test_the_sign_in_site_reaches_corvane_and_refuses_framing(proxy):
    r = proxy.browser().get("/api/config")
    assert (r.status_code, r.json()) == (200, {"default_email": ""})
    assert r.headers["X-Frame-Options"] == "DENY"
    assert r.headers["Content-Security-Policy"] == "frame-ancestors 'none'"


# ---------------------------------------------------------------- the gate

FORGED = {"X-Auth-User": "mallory@example.test", "x-auth-user-id": "1"}


@pytest.mark.parametrize("method, path, headers, cookie, expected", [
    ("GET", "/reports/2026?year=2026&sort=desc", {}, None, "sign-in"),
    ("GET", "/files/report.pdf", {}, None, "sign-in"),
    ("GET", "/", FORGED, None, "sign-in"),
    ("POST", "/form", {}, None, "sign-in"),
    ("GET", "/page", {}, "not-a-signed-value", "sign-in"),
    ("GET", "/api/data", {"Accept": "application/json"}, None, 401),
    ("POST", "/api/data", {"Accept": "application/json", **FORGED}, None, 401),
])
@pytest.mark.parametrize("site", SITES)
def test_signed_out_requests_never_reach_the_application(proxy, app, wiki, site, method, path, headers, cookie,
                                                         expected):
    before = len(app.seen), len(wiki.seen)
    cookies = {"auth-session": cookie} if cookie else None
    r = proxy.app(method, path, headers=headers, cookies=cookies, data=b"x=1" if method == "POST" else None,
                  site=site)
    if expected == "sign-in":
        assert r.status_code == 302, r.text
        # Back to the application that was asked, not to another one behind the same check.
        assert r.headers["Location"] == proxy.sign_in_location(path, site)
    else:
        assert r.status_code == 401
        assert "Location" not in r.headers
    assert (len(app.seen), len(wiki.seen)) == before


@pytest.mark.parametrize("method, path, body", [
    ("GET", "/reports/2026?year=2026&sort=desc", None),
    ("POST", "/form", b"name=value&other=2"),
    ("PUT", "/items/7", b'{"done": true}'),
    ("DELETE", "/items/7", None),
])
def test_signed_in_requests_reach_the_application_with_the_identity(proxy, app, admin, method, path, body):
    browser, address, user_id = member(proxy, admin)
    # A client that names the identity headers itself must not be believed.
    r = proxy.app(method, path, session=browser, headers=FORGED, data=body)
    assert r.status_code == 200, r.text
    seen = r.json()
    assert (seen["method"], seen["path"], seen["body"]) == (method, path, (body or b"").decode())
    assert header_values(seen, "X-Auth-User") == [address]
    assert header_values(seen, "X-Auth-User-Id") == [str(user_id)]


@pytest.mark.parametrize("suffix", [" ", "\t"], ids=["space", "tab"])
def test_an_address_the_proxy_would_trim_never_reaches_the_application(proxy, app, server, admin, suffix):
    # A row stored before sign-up refused such addresses: trimmed, it would pass as another.
    address = unique_email(proxy.name)
    browser = proxy.browser()
    assert_success(browser.register(address, "Shadow")[1])
    stored = address + suffix
    store_as(server, address, stored)
    (user,) = [u for u in admin.users().json() if u["email"] == stored]
    assert admin.approve(user["id"]).status_code == 200
    assert browser.login(stored, user_handle=stored.encode())[1].status_code == 200
    before = len(app.seen)
    r = proxy.app("GET", "/api/data", session=browser, headers={"Accept": "application/json"})
    assert r.status_code == 401
    assert len(app.seen) == before


def test_the_documented_renaming_gives_remote_user_and_remote_email(proxy, admin):
    browser, address, _ = member(proxy, admin)
    forged = {"Remote-User": "mallory@example.test", "remote-email": "mallory@example.test"}
    seen = proxy.app("GET", "/renamed", session=browser, headers=forged).json()
    assert header_values(seen, "Remote-User") == [address]
    assert header_values(seen, "Remote-Email") == [address]


IDENTITY_HEADERS = ("X-Auth-User", "X-Auth-User-Id", "Remote-User", "Remote-Email")


def separator_spellings(name):
    """Every way of writing the name with `-` or `_` between its words."""
    spellings = [""]
    for i, word in enumerate(name.split("-")):
        spellings = [s + sep + word for s in spellings for sep in (("-", "_") if i else ("",))]
    return spellings


def as_application_reads(name):
    """The name as CGI-style applications see it, where `-` and `_` are one character."""
    return name.lower().replace("_", "-")


@pytest.mark.parametrize("site", SITES)
@pytest.mark.parametrize("letter_case", [str, str.lower, str.upper], ids=["as-written", "lower", "upper"])
def test_identity_headers_in_any_spelling_are_replaced_by_the_real_values(proxy, admin, letter_case, site):
    browser, address, user_id = member(proxy, admin)
    # One request carries every separator spelling at once; letter cases go in separate
    # requests because the client folds names that differ only in case.
    forged = {letter_case(s): f"forged {s}" for name in IDENTITY_HEADERS for s in separator_spellings(name)}
    r = proxy.app("GET", "/spellings", session=browser, headers=forged, site=site)
    assert r.status_code == 200, r.text
    real = {"x-auth-user": address, "x-auth-user-id": str(user_id),
            "remote-user": address, "remote-email": address}
    for name, value in real.items():
        reached = [(k, v) for k, v in r.json()["headers"] if as_application_reads(k) == name]
        assert [v for _, v in reached] == [value], reached


def test_signing_out_closes_the_gate_again(proxy, app, admin):
    browser, address, _ = member(proxy, admin)
    assert header_values(proxy.app("GET", "/inside", session=browser).json(), "X-Auth-User") == [address]
    assert_success(browser.logout())
    assert browser.cookie("auth-session") is None
    before = len(app.seen)
    for method in ("GET", "POST"):
        r = proxy.app(method, "/inside", session=browser)
        assert (r.status_code, r.headers.get("Location")) == (302, proxy.sign_in_location("/inside"))
    assert len(app.seen) == before


def test_checks_reuse_connections_to_corvane(proxy, server, admin):
    browser, _, _ = member(proxy, admin)
    mark = log_mark(server)
    for i in range(6):
        method = "POST" if i % 2 else "GET"
        assert proxy.app(method, f"/keepalive/{i}", session=browser, data=b"k=v").status_code == 200
    peers = [m.rsplit(" ", 1)[1] for m in messages_since(server, mark) if m.startswith("AuthCheck request from ")]
    assert len(peers) == 6
    assert len(set(peers)) < len(peers), f"every check opened its own connection: {peers}"


# ---------------------------------------------------------------- two applications, one sign-in

def test_one_sign_in_opens_both_applications_each_at_its_own_upstream(proxy, app, wiki, admin):
    browser, address, user_id = member(proxy, admin)
    for site, echo, other in (("app", app, wiki), ("wiki", wiki, app)):
        where = f"{site}: "
        before = len(echo.seen), len(other.seen)
        # /files/ is the part of the wiki that the Caddy example handles apart.
        r = proxy.app("GET", f"/files/{site}", session=browser, headers=FORGED, site=site)
        assert r.status_code == 200, where + r.text
        assert (len(echo.seen), len(other.seen)) == (before[0] + 1, before[1]), where
        seen = echo.seen[-1]
        assert seen["path"] == f"/files/{site}", where
        assert header_values(seen, "Host") == [proxy.hosts[site]], where
        assert header_values(seen, "X-Auth-User") == [address], where
        assert header_values(seen, "X-Auth-User-Id") == [str(user_id)], where
    # The example's wiki sets a header of its own next to the shared ones.
    assert header_values(wiki.seen[-1], "X-Real-IP") == ["127.0.0.1"]
    assert header_values(app.seen[-1], "X-Real-IP") == []


AUTH = "auth-session={auth}"


@pytest.mark.parametrize("sent, reaching", [
    (AUTH, None),
    (f"theme=dark; {AUTH}", "theme=dark"),
    (f"{AUTH}; theme=dark", "theme=dark"),
    (f"a=1; {AUTH}; b=2", "a=1; b=2"),
    (f"{AUTH}; webauthn-session=ceremony; lang=en", "lang=en"),
    (f"lang=en;{AUTH};webauthn-session=ceremony", "lang=en"),
    # a host-only and a domain copy of each, as a browser holds after a change of cookie_domain
    (f"{AUTH}; webauthn-session=w1; z=9; {AUTH}; webauthn-session=w2", "z=9"),
    # names that merely contain the two, other letter cases, and the names inside a value
    (f"my-auth-session=1; {AUTH}; auth-session-old=2; xwebauthn-session=3; Auth-Session=4",
     "my-auth-session=1; auth-session-old=2; xwebauthn-session=3; Auth-Session=4"),
    (f"note=auth-session=x; {AUTH}; webauthn-session2=y", "note=auth-session=x; webauthn-session2=y"),
], ids=["alone", "last", "first", "middle", "both", "unspaced", "copies", "lookalikes", "in-value"])
def test_the_applications_get_every_cookie_but_corvanes_own(proxy, app, wiki, admin, sent, reaching):
    browser, address, _ = member(proxy, admin)
    cookie = sent.replace("{auth}", browser.cookie("auth-session"))
    for site, echo in (("app", app), ("wiki", wiki)):
        r = proxy.app("GET", "/cookies", headers={"Cookie": cookie}, site=site)
        # Corvane itself still got the sign-in cookie.
        assert r.status_code == 200, f"{site}: {r.text}"
        seen = r.json()
        assert header_values(seen, "X-Auth-User") == [address], site
        assert header_values(seen, "Cookie") == ([reaching] if reaching else []), site


@pytest.mark.parametrize("kind", ["nginx", "caddy"])
@pytest.mark.parametrize("failure", ["stopped", "not-listening"])
def test_a_check_that_gets_no_answer_fails_quickly_with_a_gateway_error(corvane, app, wiki, tmp_path, kind, failure):
    # A Corvane of this test's own, so stopping it holds up no other test; or a port nobody
    # listens on.
    own = corvane().start(env={"COOKIE_DOMAIN": "example.com"}) if failure == "stopped" else None
    proxy = start_proxy(kind, tmp_path, own.port if own else free_port(), {"app": app, "wiki": wiki})
    before = len(app.seen), len(wiki.seen)
    try:
        if own:
            # A connection kept from an answered check, then stopped: the next check goes out
            # on that connection, the one after on a new one the kernel still accepts.
            assert proxy.app("GET", "/before").status_code == 302
            own.proc.send_signal(signal.SIGSTOP)
        expected = {"stopped": 504, "not-listening": 502}[failure]
        for site in SITES:
            # The client waits far longer than the proxy may; running into that is the fault.
            r = proxy.app("GET", "/frozen", site=site, timeout=30)
            assert r.status_code == expected, (site, r.status_code, r.text)
        assert (len(app.seen), len(wiki.seen)) == before
        if own:
            # Running again, it answers the checks again through the same proxy.
            own.proc.send_signal(signal.SIGCONT)
            r = proxy.app("GET", "/after", site="wiki", timeout=30)
            assert (r.status_code, r.headers.get("Location")) == (302, proxy.sign_in_location("/after", "wiki"))
    finally:
        if own:
            own.proc.send_signal(signal.SIGCONT)
        proxy.stop()


# ---------------------------------------------------------------- the systemd unit

def test_systemd_unit_is_understood(tmp_path):
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze is not installed")
    unit = (DEPLOY / "systemd" / "corvane.service").read_text()
    env_file = tmp_path / "corvane.env"
    env_file.write_text("SESSION_SECRET=unit-check\n")
    local = template(unit, [
        ("ExecStart=/opt/corvane/corvane", "ExecStart=/bin/true"),
        ("EnvironmentFile=/etc/corvane/corvane.env", f"EnvironmentFile={env_file}"),
    ])
    path = tmp_path / "corvane.service"
    path.write_text(local)
    result = subprocess.run([analyze, "verify", str(path)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    # verify passes a misspelt or unknown setting with only a warning.
    assert result.stderr.strip() == "" and result.stdout.strip() == "", result.stderr + result.stdout

