"""The signed envelope of the service's cookies, sealed and opened the way the service does,
for the black-box tests that forge cookies and the benchmarks that send a valid one:
base64url(ts "|" base64url(payload) "|" HMAC-SHA-256(name "|" ts "|" base64url(payload)))."""

import base64
import hashlib
import hmac
import time


def seal_cookie(name: str, payload: bytes, secret: bytes, timestamp=None) -> str:
    """The cookie value named `name` holding `payload`, signed now unless `timestamp` says when."""
    ts = str(int(time.time()) if timestamp is None else timestamp).encode()
    inner = base64.urlsafe_b64encode(payload)
    mac = hmac.new(secret, name.encode() + b"|" + ts + b"|" + inner, hashlib.sha256).digest()
    return base64.urlsafe_b64encode(ts + b"|" + inner + b"|" + mac).decode()


def open_cookie(value: str):
    """(timestamp text, inner text, mac) of a signed cookie value."""
    record = base64.urlsafe_b64decode(value)
    timestamp, inner, mac = record.split(b"|", 2)
    return timestamp.decode(), inner.decode(), mac
