"""A software passkey authenticator (ES256, "none" attestation) and a cookie-keeping browser
client, written against the W3C documents alone so the server's verifier is checked by code
that shares nothing with it."""

import base64
import hashlib
import json
import os
import re
import struct
import sys
from collections import OrderedDict
from pathlib import Path
from urllib.parse import urlsplit

import requests
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

# Found from here, since scripts outside pytest (tests/load) import this module too.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from sealed_cookie import open_cookie, seal_cookie  # noqa: E402,F401 (tests import them from here)

DEFAULT_RP_ID = "localhost"
DEFAULT_ORIGIN = "http://localhost:8080"

FLAG_UP = 0x01
FLAG_UV = 0x04
FLAG_AT = 0x40


# ---------------------------------------------------------------- encodings

def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def cbor_head(major: int, n: int) -> bytes:
    if n < 24:
        return bytes([major << 5 | n])
    if n < 0x100:
        return bytes([major << 5 | 24, n])
    if n < 0x10000:
        return bytes([major << 5 | 25]) + struct.pack(">H", n)
    if n < 0x100000000:
        return bytes([major << 5 | 26]) + struct.pack(">I", n)
    return bytes([major << 5 | 27]) + struct.pack(">Q", n)


def cbor(value) -> bytes:
    """Definite-length CBOR. A dict or a list of pairs becomes a map in the order given, so a
    test can write keys out of canonical order on purpose."""
    if isinstance(value, bool):
        return bytes([0xF5 if value else 0xF4])
    if isinstance(value, int):
        return cbor_head(0, value) if value >= 0 else cbor_head(1, -1 - value)
    if isinstance(value, (bytes, bytearray)):
        return cbor_head(2, len(value)) + bytes(value)
    if isinstance(value, str):
        raw = value.encode()
        return cbor_head(3, len(raw)) + raw
    if isinstance(value, CborMap):
        return cbor_head(5, len(value.pairs)) + b"".join(cbor(k) + cbor(v) for k, v in value.pairs)
    if isinstance(value, dict):
        return cbor(CborMap(list(value.items())))
    if isinstance(value, (list, tuple)):
        return cbor_head(4, len(value)) + b"".join(cbor(v) for v in value)
    raise TypeError(f"no CBOR form for {value!r}")


class CborMap:
    def __init__(self, pairs):
        self.pairs = list(pairs)


def canonical_cose_key(x: bytes, y: bytes) -> bytes:
    # Keys 1, 3, -1, -2, -3 encode as 01, 03, 20, 21, 22: already in CTAP2 canonical order.
    return cbor(CborMap([(1, 2), (3, -7), (-1, 1), (-2, x), (-3, y)]))


def long_head_cose_key(x: bytes, y: bytes) -> bytes:
    """The same key with every head longer than it needs: kty 2 as 18 02, alg -7 as 38 06,
    crv 1 as 18 01, each 32-byte coordinate's length as 59 00 20. Well-formed CBOR, but not
    the canonical form the relying party stores."""
    return (bytes.fromhex("a5" "01" "1802" "03" "3806" "20" "1801" "21" "590020") + x
            + bytes.fromhex("22" "590020") + y)


def client_data(kind: str, challenge: str, origin: str, **extra) -> bytes:
    doc = OrderedDict([("type", kind), ("challenge", challenge), ("origin", origin)])
    doc.update(extra)
    return json.dumps(doc, separators=(",", ":")).encode()


# ---------------------------------------------------------------- authenticator

class Credential:
    def __init__(self, credential_id: bytes, user_handle: bytes, counter: int = 0):
        self.id = credential_id
        self.user_handle = user_handle
        self.counter = counter
        self.key = ec.generate_private_key(ec.SECP256R1())

    def coordinates(self):
        numbers = self.key.public_key().public_numbers()
        return numbers.x.to_bytes(32, "big"), numbers.y.to_bytes(32, "big")

    def cose_key(self) -> bytes:
        return canonical_cose_key(*self.coordinates())


class Authenticator:
    """Holds credentials like a roaming security key; every knob of create() and get() exists
    so a test can break exactly one thing the relying party must check."""

    def __init__(self, rp_id=DEFAULT_RP_ID, origin=DEFAULT_ORIGIN, aaguid=bytes(range(16))):
        self.rp_id = rp_id
        self.origin = origin
        self.aaguid = aaguid
        self.credentials = {}

    def credential_for(self, user_handle: bytes):
        for cred in self.credentials.values():
            if cred.user_handle == user_handle:
                return cred
        return None

    def create(self, options: dict, *, kind="webauthn.create", challenge=None, origin=None,
               rp_id=None, flags=FLAG_UP | FLAG_AT, counter=0, credential_id=None, fmt="none",
               att_stmt=None, cose_key=None, long_heads=False, client_extra=None,
               client_data_raw=None, keep=True) -> dict:
        public = options["publicKey"]
        user_handle = b64url_decode(public["user"]["id"])
        cred = Credential(credential_id or os.urandom(16), user_handle, counter)
        cdj = client_data_raw if client_data_raw is not None else client_data(
            kind, public["challenge"] if challenge is None else challenge,
            self.origin if origin is None else origin, **(client_extra or {}))
        auth_data = (hashlib.sha256((self.rp_id if rp_id is None else rp_id).encode()).digest()
                     + bytes([flags]) + struct.pack(">I", counter))
        if flags & FLAG_AT:
            if cose_key is None:
                cose_key = (long_head_cose_key(*cred.coordinates()) if long_heads
                            else cred.cose_key())
            auth_data += self.aaguid + struct.pack(">H", len(cred.id)) + cred.id + cose_key
        attestation = cbor(CborMap([("fmt", fmt), ("attStmt", CborMap(att_stmt or [])),
                                    ("authData", auth_data)]))
        if keep:
            self.credentials[cred.id] = cred
        self.last_created = cred
        return {
            "id": b64url(cred.id),
            "rawId": b64url(cred.id),
            "type": "public-key",
            "response": {"clientDataJSON": b64url(cdj), "attestationObject": b64url(attestation)},
        }

    def get(self, options: dict, *, credential=None, kind="webauthn.get", challenge=None,
            origin=None, rp_id=None, flags=FLAG_UP, counter=None, user_handle="own",
            bad_signature=False, auth_data=None, client_data_raw=None) -> dict:
        public = options["publicKey"]
        if credential is None:
            allowed = [b64url_decode(d["id"]) for d in public.get("allowCredentials", [])]
            credential = next(self.credentials[i] for i in allowed if i in self.credentials)
        if counter is None:
            credential.counter += 1
        else:
            credential.counter = counter
        cdj = client_data_raw if client_data_raw is not None else client_data(
            kind, public["challenge"] if challenge is None else challenge,
            self.origin if origin is None else origin)
        if auth_data is None:
            auth_data = (hashlib.sha256((self.rp_id if rp_id is None else rp_id).encode()).digest()
                         + bytes([flags]) + struct.pack(">I", credential.counter))
        signed = auth_data + hashlib.sha256(cdj).digest()
        if bad_signature:
            signed = b"not what was asserted" + signed
        signature = credential.key.sign(signed, ec.ECDSA(hashes.SHA256()))
        response = {"clientDataJSON": b64url(cdj), "authenticatorData": b64url(auth_data),
                    "signature": b64url(signature)}
        if user_handle == "own":
            response["userHandle"] = b64url(credential.user_handle)
        elif user_handle is not None:
            response["userHandle"] = b64url(user_handle)
        return {"id": b64url(credential.id), "rawId": b64url(credential.id), "type": "public-key",
                "response": response}


# ---------------------------------------------------------------- signed cookies
#
# Sealing and opening live in tests/support/sealed_cookie.py, shared with the benchmarks.

def cookie_payload(value: str) -> bytes:
    return base64.urlsafe_b64decode(open_cookie(value)[1])


def reseal(value: str, name: str, secret: bytes) -> str:
    """The same session contents signed under another key."""
    return seal_cookie(name, cookie_payload(value), secret)


def session_object(value: str) -> dict:
    """The JSON object a cookie the server issued holds. The payload format is the server's
    own business; when it is not the JSON object the service uses today, the caller cannot
    forge and should skip."""
    try:
        values = json.loads(cookie_payload(value))
    except ValueError:
        values = None
    if not isinstance(values, dict):
        raise ForgeUnsupported("session payload is not a JSON object")
    return values


def forge_session(model_value: str, name: str, secret: bytes, values: dict) -> str:
    """A cookie holding exactly `values`, written in the payload format of `model_value`."""
    session_object(model_value)
    return seal_cookie(name, json.dumps(values, separators=(",", ":")).encode(), secret)


class ForgeUnsupported(Exception):
    pass


# How long ago a ceremony began (seconds), whether its cookie keeps the expiry, and whether
# the finish must be refused: within the 5-minute timeout, past it, and a cookie written
# before the service kept an expiry.
CEREMONY_AGES = {
    "4-minutes-old": (240, True, False),
    "6-minutes-old": (360, True, True),
    "begun-before-expiry-was-kept": (0, False, True),
}


def aged_ceremony(value: str, secret: bytes, seconds: int, keep_expiry=True) -> str:
    """The ceremony cookie `value` as if its begin had come `seconds` earlier: the envelope's
    timestamp and the ceremony's kept expiry move back together. Without keep_expiry the expiry
    is left out."""
    values = session_object(value)
    if not keep_expiry:
        values.pop("expires_at", None)
    elif isinstance(values.get("expires_at"), int):
        values["expires_at"] -= seconds * 1000
    timestamp = int(open_cookie(value)[0]) - seconds
    return seal_cookie("webauthn-session", json.dumps(values, separators=(",", ":")).encode(),
                       secret, timestamp=timestamp)


# ---------------------------------------------------------------- browser

def set_cookie_headers(response) -> list:
    return response.raw.headers.getlist("Set-Cookie")


def ordered_json(response):
    """The body with object members in wire order, for checks on member order."""
    return json.loads(response.content, object_pairs_hook=lambda pairs: pairs)


class Browser:
    """One browser profile: its own cookie jar and its own authenticator."""

    def __init__(self, base_url: str, authenticator: Authenticator = None, timeout=10):
        self.base_url = base_url
        self.http = requests.Session()
        self.authenticator = authenticator or Authenticator()
        self.timeout = timeout
        self.last_options = None

    # plain requests
    def request(self, method, path, **kwargs):
        kwargs.setdefault("timeout", self.timeout)
        return self.http.request(method, self.base_url + path, **kwargs)

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def post(self, path, **kwargs):
        return self.request("POST", path, **kwargs)

    def post_raw(self, path, body: bytes, content_type="application/json"):
        return self.post(path, data=body, headers={"Content-Type": content_type})

    def cookie(self, name):
        for c in self.http.cookies:
            if c.name == name:
                return c.value
        return None

    def set_cookie(self, name, value):
        for c in list(self.http.cookies):
            if c.name == name:
                self.http.cookies.clear(c.domain, c.path, c.name)
        self.http.cookies.set(name, value, domain=urlsplit(self.base_url).hostname, path="/")

    def age_ceremony(self, secret: bytes, seconds: int, keep_expiry: bool) -> str:
        """Replaces the ceremony cookie by its aged copy and returns the fresh value; skips the
        calling test when the payload cannot be forged."""
        import pytest  # only tests call this; the load generator never does
        fresh = self.cookie("webauthn-session")
        try:
            aged = aged_ceremony(fresh, secret, seconds, keep_expiry)
        except ForgeUnsupported as e:
            pytest.skip(str(e))
        self.set_cookie("webauthn-session", aged)
        return fresh

    def drop_cookie(self, name):
        for c in list(self.http.cookies):
            if c.name == name:
                self.http.cookies.clear(c.domain, c.path, c.name)

    # ceremonies
    def begin_registration(self, email, display_name):
        r = self.post("/api/register/begin", json={"email": email, "display_name": display_name})
        if r.status_code == 200:
            self.last_options = r.json()
        return r

    def finish_registration(self, body):
        return self.post_raw("/api/register/finish", json.dumps(body).encode())

    def register(self, email, display_name="Someone", **knobs):
        begin = self.begin_registration(email, display_name)
        assert begin.status_code == 200, (begin.status_code, begin.content)
        finish = self.finish_registration(self.authenticator.create(begin.json(), **knobs))
        return begin, finish

    def begin_login(self, email):
        r = self.post("/api/login/begin", json={"email": email})
        if r.status_code == 200:
            self.last_options = r.json()
        return r

    def finish_login(self, body):
        return self.post_raw("/api/login/finish", json.dumps(body).encode())

    def login(self, email, **knobs):
        begin = self.begin_login(email)
        assert begin.status_code == 200, (begin.status_code, begin.content)
        finish = self.finish_login(self.authenticator.get(begin.json(), **knobs))
        return begin, finish

    def reauthenticate(self, **knobs):
        """Proves the signed-in account's passkey afresh, with user verification unless the
        knobs say otherwise; the finish's answer."""
        begin = self.post_raw("/api/reauthenticate/begin", b"")
        assert begin.status_code == 200, (begin.status_code, begin.content)
        knobs.setdefault("flags", FLAG_UP | FLAG_UV)
        body = self.authenticator.get(begin.json(), **knobs)
        return self.post_raw("/api/reauthenticate/finish", json.dumps(body).encode())

    def fresh(self):
        """As reauthenticate, for a caller about to make a write that needs the proof."""
        finish = self.reauthenticate()
        assert finish.status_code == 200, (finish.status_code, finish.content)
        return self

    # signed-in state and administration
    def auth(self, method="GET", **kwargs):
        return self.request(method, "/auth", **kwargs)

    def status(self):
        return self.get("/api/auth/status")

    def logout(self):
        return self.post("/api/logout")

    def users(self):
        return self.get("/api/users")

    def create_user(self, body):
        return self.post("/api/users", json=body)

    def approve(self, user_id, approved=True):
        return self.request("PUT", f"/api/users/{user_id}", json={"approved": approved})

    def delete_user(self, user_id):
        return self.request("DELETE", f"/api/users/{user_id}")


# ---------------------------------------------------------------- assertions shared by the suites

_counter = iter(range(1, 1 << 30))


def unique_email(tag="user"):
    return f"{tag}-{next(_counter)}-{os.urandom(3).hex()}@example.test"


def error_body(message: str) -> bytes:
    return json.dumps({"error": message}, separators=(",", ":")).encode() + b"\n"


def assert_error(response, status: int, message: str):
    assert (response.status_code, response.content) == (status, error_body(message))
    assert response.headers["Content-Type"] == "application/json"


SUCCESS = b'{"status":"success"}\n'


def assert_success(response):
    assert (response.status_code, response.content) == (200, SUCCESS)
    assert response.headers["Content-Type"] == "application/json"


def cookie_names(response):
    return [h.split("=", 1)[0] for h in set_cookie_headers(response)]


def cookie_value(header: str) -> str:
    return header.split(";", 1)[0].split("=", 1)[1]


def user_id_bytes_text(email: str) -> str:
    """How the service's log prints a byte string: decimal byte values in brackets."""
    return "[" + " ".join(str(b) for b in email.encode()) + "]"


# A cookie as every save but logout writes it: seven days, host-only, readable by no script.
COOKIE_SHAPE = re.compile(
    r"^(?P<name>[a-z-]+)=(?P<value>[A-Za-z0-9_=-]+); Path=/; Expires=(?P<expires>[A-Z][a-z]{2}, "
    r"\d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT); Max-Age=604800; HttpOnly; SameSite=Lax$")
