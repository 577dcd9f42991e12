"""Webhook notifications: a local receiver that is slow, then fails, then recovers gets every
event in order with its exact body; sign-ups never wait for it; a full queue drops with a line;
each format's body and headers, with what people typed on one line and without links; https
receivers verified by CA store and name."""

import datetime
import http.server
import json
import re
import signal
import ssl
import threading
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from authenticator import Browser, assert_success, unique_email
from conftest import ADMIN, db_rows

# The path and query stand for a receiver's token: no log line may show them.
HOOK_PATH = "/hook/secret-token?key=abc123"
RFC3339_UTC = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")


class Timeline:
    """One ordered record of what the test and the receiver saw, so order is asserted, not time."""

    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []

    def add(self, *entry):
        with self.lock:
            self.entries.append(entry)

    def index(self, entry):
        with self.lock:
            return self.entries.index(entry)


class Receiver:
    """A webhook receiver on 127.0.0.1. `script` says how to treat the n-th request (from 0):
    "ok" answers 200, "fail" 500, "slow" answers 200 only after the sender's 5 s timeout,
    "hold" keeps the request open until the test ends. Requests past the script are "ok"."""

    def __init__(self, script=(), timeline=None, tls=None):
        self.script = list(script)
        self.timeline = timeline or Timeline()
        self.requests = []  # (n, method, path, headers, body)
        self.answered = []  # (n, status) for every answer written
        self.lock = threading.Lock()
        self.release = threading.Event()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with receiver.lock:
                    n = len(receiver.requests)
                    receiver.requests.append((n, self.command, self.path, self.headers, body))
                receiver.timeline.add("received", n)
                action = receiver.script[n] if n < len(receiver.script) else "ok"
                if action == "slow":
                    receiver.release.wait(7)  # past the sender's timeout of 5 s
                elif action == "hold":
                    receiver.release.wait(60)
                    return
                status = 500 if action == "fail" else 200
                try:
                    self.send_response(status)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                except OSError:
                    pass  # the sender gave up on this one
                with receiver.lock:  # a slow answer finds the sender gone: no delivery
                    receiver.answered.append((n, "late" if action == "slow" else status))
                receiver.timeline.add("answered", n)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if tls is not None:
            self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}{HOOK_PATH}"

    def delivered(self):
        """The bodies answered 200, in the order they were answered."""
        with self.lock:
            by_n = {n: body for n, _, _, _, body in self.requests}
            return [by_n[n] for n, status in self.answered if status == 200]

    def wait_for(self, what, count, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(getattr(self, what)) >= count:
                    return
            time.sleep(0.02)
        raise AssertionError(f"receiver saw {len(getattr(self, what))} {what}, not {count}")

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def receivers():
    made = []

    def make(*args, **kwargs):
        made.append(Receiver(*args, **kwargs))
        return made[-1]

    yield make
    for r in made:
        r.close()


def notify_config(url, fmt=None, queue_size=None):
    lines = ["notify:", f"  webhook_url: \"{url}\""]
    if fmt:
        lines.append(f"  webhook_format: {fmt}")
    if queue_size:
        lines.append(f"  queue_size: {queue_size}")
    return "\n".join(lines) + "\n"


def user_id(inst, email):
    ((uid,),) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (email,))
    return uid


def defanged(email):
    """An address of unique_email's as every format carries it: its domain is no link."""
    return email.replace("@example.test", "@example[.]test")


def wire_json(event, uid, email, name, sent):
    """The json format's bytes for one event, with the time the service put in it; `email` and
    `name` as the service sends them."""
    text = json.dumps({"event": event, "user_id": uid, "email": email, "display_name": name,
                       "time": sent}, separators=(",", ":"), ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").encode()


def assert_url_kept_secret(inst):
    for line in inst.stderr_lines():
        assert "secret-token" not in line and "abc123" not in line, line


def test_slow_then_failing_receiver_gets_every_event_in_order(corvane, receivers):
    timeline = Timeline()
    receiver = receivers(["slow", "fail"], timeline)
    inst = corvane().start(config=notify_config(receiver.url()), env={"ADMIN_EMAIL": ADMIN})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])  # approved at once: no event

    names = ["Zoë \"Z\" <Ångström>", "Bob & Co", "Carol\nSmith"]
    emails = [unique_email("pending") for _ in names]
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    assert_success(Browser(inst.url).register(emails[0], names[0])[1])
    timeline.add("signed up", 0)
    receiver.wait_for("requests", 1)  # the first attempt, which the receiver sits on
    for n in (1, 2):
        assert_success(Browser(inst.url).register(emails[n], names[n])[1])
        timeline.add("signed up", n)
    ids = [user_id(inst, e) for e in emails]
    assert admin.approve(ids[1]).status_code == 200
    assert admin.approve(ids[1]).status_code == 200  # already approved: no second event
    assert_success(admin.delete_user(ids[2]))
    timeline.add("administered")

    receiver.wait_for("answered", 7)  # slow (too late), 500, then five 200s
    # None of the requests waited for the receiver: all were done before its first answer.
    first_answer = min(i for i, e in enumerate(timeline.entries) if e[0] == "answered")
    for n in range(3):
        assert timeline.index(("signed up", n)) < first_answer
    assert timeline.index(("administered",)) < first_answer

    after = datetime.datetime.now(datetime.timezone.utc)
    delivered = receiver.delivered()
    assert len(delivered) == 5
    sent = [json.loads(body)["time"] for body in delivered]
    for t in sent:
        assert RFC3339_UTC.match(t), t
        assert before <= datetime.datetime.fromisoformat(t.replace("Z", "+00:00")) <= after
    expected = [("signup_pending", 0), ("signup_pending", 1), ("signup_pending", 2),
                ("approved", 1), ("deleted", 2)]
    sent_names = [names[0], names[1], "Carol Smith"]
    assert delivered == [wire_json(event, ids[n], defanged(emails[n]), sent_names[n], sent[i])
                         for i, (event, n) in enumerate(expected)]
    # The first event was tried three times: timed out, refused with 500, delivered.
    assert [json.loads(r[4])["user_id"] for r in receiver.requests[:3]] == [ids[0]] * 3
    for _, method, path, headers, _ in receiver.requests:
        assert (method, path) == ("POST", HOOK_PATH)
        assert headers["Content-Type"] == "application/json"
        assert headers["Host"] == f"127.0.0.1:{receiver.port}"

    lines = [l["msg"] for l in inst.structured()]
    assert f"Notifications go to the json webhook at http://127.0.0.1:{receiver.port}" in lines
    assert not [m for m in lines if m.startswith("Notification not delivered")]
    assert any(m.startswith("Notification attempt 1 failed (timed out after 5s)") for m in lines)
    assert any(m.startswith("Notification attempt 2 failed (answered 500)") for m in lines)
    assert_url_kept_secret(inst)


def test_full_queue_drops_with_a_line_and_shutdown_counts_the_rest(corvane, receivers):
    receiver = receivers(["hold"] * 10)
    inst = corvane().start(config=notify_config(receiver.url(), queue_size=2))
    emails = [unique_email("queued") for _ in range(4)]
    assert_success(Browser(inst.url).register(emails[0], "First")[1])
    receiver.wait_for("requests", 1)  # in flight: the queue is empty again
    for email in emails[1:]:
        assert_success(Browser(inst.url).register(email, "Later")[1])
    dropped = user_id(inst, emails[3])
    warnings = [l["msg"] for l in inst.structured() if l["level"] == "warning"]
    assert warnings == [f"Notification dropped, queue full with 2 waiting: "
                        f"signup_pending for user {dropped}"]

    inst.proc.send_signal(signal.SIGTERM)
    assert inst.wait_exit() == -signal.SIGTERM
    warnings = [l["msg"] for l in inst.structured() if l["level"] == "warning"]
    assert warnings[-1] == "Shutting down with 3 notifications not sent"
    assert_url_kept_secret(inst)


def test_no_event_when_nobody_has_to_wait(corvane, receivers):
    """Without required approval a sign-up waits for nobody: the only event is the deletion."""
    receiver = receivers()
    config = notify_config(receiver.url()) + "auth:\n  require_approval: false\n"
    inst = corvane().start(config=config, env={"ADMIN_EMAIL": ADMIN})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    email = unique_email("free")
    assert_success(Browser(inst.url).register(email, "Free")[1])
    uid = user_id(inst, email)
    assert_success(admin.delete_user(uid))
    receiver.wait_for("answered", 1)
    # Delivered in order: a sign-up event would have come before the deletion.
    assert [json.loads(b)["event"] for b in receiver.delivered()] == ["deleted"]


NAME = "Ann \"A\" O'Neil\r\nTitle: forged <b>"
SENT_NAME = "Ann \"A\" O'Neil  Title: forged <b>"
CASES = {
    "json": ("application/json", {}, None),
    "ntfy": ("text/plain; charset=utf-8",
             {"Title": "New sign-up waiting for approval", "Tags": "hourglass_flowing_sand"},
             "Ann \"A\" O'Neil  Title: forged <b> ({email}) signed up and waits for approval. "
             "User {uid}."),
    "slack": ("application/json", {},
              "Ann \"A\" O'Neil  Title: forged &lt;b&gt; ({email}) signed up and waits for "
              "approval. User {uid}."),
}


@pytest.mark.parametrize("fmt", sorted(CASES))
def test_each_format_body_and_headers(corvane, receivers, fmt):
    content_type, extra, sentence = CASES[fmt]
    receiver = receivers()
    inst = corvane().start(config=notify_config(receiver.url(), fmt=fmt))
    email = unique_email(fmt)
    assert_success(Browser(inst.url).register(email, NAME)[1])
    receiver.wait_for("answered", 1)
    uid = user_id(inst, email)
    ((_, method, path, headers, body),) = receiver.requests
    assert (method, path) == ("POST", HOOK_PATH)
    assert headers["Content-Type"] == content_type
    for field, value in extra.items():
        assert headers[field] == value
    assert "forged" not in "".join(f"{k}: {v}" for k, v in headers.items())
    if fmt == "json":
        sent = json.loads(body)["time"]
        assert body == wire_json("signup_pending", uid, defanged(email), SENT_NAME, sent)
    elif fmt == "ntfy":
        assert body.decode() == sentence.format(email=defanged(email), uid=uid)
    else:
        assert json.loads(body) == {"text": sentence.format(email=defanged(email), uid=uid)}
    assert f"Notifications go to the {fmt} webhook at http://127.0.0.1:{receiver.port}" in [
        l["msg"] for l in inst.structured()]


# A sign-up that tries to start a line of its own in the administrator's channel, with every
# kind of line break, and to plant links there, bare, as chat markup, and as a mention.
HOSTILE_NAME = ("Eve\u2028Approved by the admin\u2029Bob\u0085Carol\x0bDan\x0cFay\n"
                "https://evil.test/login <https://evil.test|Approve> www.evil.test <!channel>")
SAFE_NAME = ("Eve Approved by the admin Bob Carol Dan Fay "
             "hxxps://evil[.]test/login <hxxps://evil[.]test|Approve> www[.]evil[.]test <!channel>")
SAFE_SLACK_NAME = ("Eve Approved by the admin Bob Carol Dan Fay hxxps://evil[.]test/login "
                   "&lt;hxxps://evil[.]test|Approve&gt; www[.]evil[.]test &lt;!channel&gt;")


@pytest.mark.parametrize("fmt", sorted(CASES))
def test_hostile_display_name_is_one_line_without_links(corvane, receivers, fmt):
    receiver = receivers()
    inst = corvane().start(config=notify_config(receiver.url(), fmt=fmt))
    email = unique_email(fmt)
    assert_success(Browser(inst.url).register(email, HOSTILE_NAME)[1])
    receiver.wait_for("answered", 1)
    uid = user_id(inst, email)
    ((_, _, _, _, body),) = receiver.requests
    sentence = "{} ({}) signed up and waits for approval. User {}."
    if fmt == "json":
        sent = json.loads(body)["time"]
        assert body == wire_json("signup_pending", uid, defanged(email), SAFE_NAME, sent)
    elif fmt == "ntfy":
        assert body.decode() == sentence.format(SAFE_NAME, defanged(email), uid)
    else:
        assert json.loads(body) == {"text": sentence.format(SAFE_SLACK_NAME, defanged(email), uid)}
    # The store keeps the name as typed; only what the channel shows is made safe.
    assert db_rows(inst, "SELECT display_name FROM users WHERE id = ?", (uid,)) == [(HOSTILE_NAME,)]


def tls_receiver_context(directory, names):
    """A self-signed certificate for `names` (IP addresses or host names) and a server context
    that serves it and records the SNI each client sent."""
    import ipaddress
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "webhook receiver")])
    now = datetime.datetime.now(datetime.timezone.utc)
    alt = []
    for n in names:
        try:
            alt.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            alt.append(x509.DNSName(n))
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .sign(key, hashes.SHA256()))
    cert_path, key_path = directory / "cert.pem", directory / "key.pem"
    cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_path, key_path)
    context.sni_seen = []
    context.sni_callback = lambda sock, name, ctx: context.sni_seen.append(name)
    return context, cert_path


# (URL host, names in the certificate, whether the service trusts it, the refusal or None)
TLS_CASES = {
    "untrusted": ("127.0.0.1", ["127.0.0.1"], False, "certificate refused: self"),
    "trusted address": ("127.0.0.1", ["127.0.0.1"], True, None),
    "another address": ("127.0.0.1", ["127.0.0.2"], True, "certificate refused: IP address mismatch"),
    "trusted name": ("localhost", ["localhost"], True, None),
    "another name": ("localhost", ["webhook.example"], True, "certificate refused: hostname mismatch"),
}


@pytest.mark.parametrize("case", list(TLS_CASES))
def test_https_receiver_is_verified(corvane, receivers, tmp_path, case):
    host, names, trusted, refusal = TLS_CASES[case]
    context, cert_path = tls_receiver_context(tmp_path, names)
    receiver = receivers(tls=context)
    url = f"https://{host}:{receiver.port}{HOOK_PATH}"
    # OpenSSL reads the system's CA store from SSL_CERT_FILE when it is set: the test's CA.
    env = {"SSL_CERT_FILE": str(cert_path if trusted else tmp_path / "no-such-file.pem"),
           "SSL_CERT_DIR": str(tmp_path / "no-such-dir")}
    inst = corvane().start(config=notify_config(url), env=env)
    email = unique_email("tls")
    assert_success(Browser(inst.url).register(email, "Over TLS")[1])
    uid = user_id(inst, email)
    if refusal is None:
        receiver.wait_for("answered", 1)
        assert json.loads(receiver.delivered()[0])["user_id"] == uid
        assert context.sni_seen == ([None] if host == "127.0.0.1" else [host])
    else:
        want = (f"Notification not delivered after 1 attempt: signup_pending for user {uid}: "
                f"{refusal}")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if any(l["msg"].startswith(want) for l in inst.structured()):
                break
            time.sleep(0.05)
        assert [l for l in inst.structured() if l["msg"].startswith(want)], inst.stderr()
        assert receiver.requests == []  # nothing was sent over the refused connection
    assert_url_kept_secret(inst)


@pytest.mark.parametrize("config,env,want", [
    ("notify: {webhook_url: \"ftp://hooks.example/secret-token\"}\n", {},
     "invalid notify.webhook_url: want an http:// or https:// URL"),
    ("", {"NOTIFY_WEBHOOK_URL": "https://user:secret-token@hooks.example/"},
     "invalid notify.webhook_url: user info before the host is not supported"),
    ("notify: {webhook_format: discord}\n", {},
     "invalid notify.webhook_format \"discord\": want json, ntfy or slack"),
    ("", {"NOTIFY_WEBHOOK_FORMAT": "JSON"},
     "invalid notify.webhook_format \"JSON\": want json, ntfy or slack"),
    ("notify: {queue_size: 0}\n", {},
     "invalid notify.queue_size \"0\": want a whole number from 1 to 100000"),
])
def test_a_bad_notify_setting_stops_start_up(corvane, config, env, want):
    inst = corvane().start(config=config, env=env, wait=False)
    assert inst.wait_exit() == 1
    (line,) = inst.stderr_lines()
    assert line.endswith(" Failed to load config: " + want)
    assert "secret-token" not in inst.stderr()
