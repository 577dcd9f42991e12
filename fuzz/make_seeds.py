#!/usr/bin/python3
"""Builds the fuzz targets' seed corpora from tests/fixtures plus a few hand-written samples,
one corpus for each target fuzz/targets.txt lists.

Usage: make_seeds.py OUTPUT_DIR   (writes OUTPUT_DIR/<target>/<sha1> files; corpora are never
committed, so run this into a build or scratch directory).
"""

import base64
import hashlib
import hmac
import json
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = REPO / "tests" / "fixtures"
TARGETS = REPO / "fuzz" / "targets.txt"

# Must match cookie_session_fuzzer.cpp: its key and the timestamp its clock is 60 s past.
COOKIE_KEY = b"blackbox-test-secret-0123456789abcdef"
COOKIE_TIMESTAMP = 1766303466


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url_padded(data):
    return base64.urlsafe_b64encode(data)


def ceremony_vectors():
    for path in sorted(FIXTURES.glob("*/*.json")):
        doc = json.loads(path.read_text())
        if isinstance(doc, dict) and isinstance(doc.get("body"), dict):
            yield doc


def minimal_cbor():
    """Small items for the corners of the reader's policy (accepted and refused)."""
    hexes = [
        "00", "17", "1818", "18ff", "190100", "1a00010000", "1b0000000100000000",
        "1bffffffffffffffff", "20", "3818", "3bffffffffffffffff", "40", "4401020304", "60",
        "6449455446", "62c3bc", "64f48fbfbf", "80", "8301820203820405", "a0",
        "a3010020006161f6", "84f4f5f6f7", "81818180", "a26361747400",
        "a201020304", "a2030401f6",  # keys out of canonical order
        "a2 011802 033806", "590002 0102", "a2 0100 180100",  # long heads; a duplicate in one
        "1800", "5f4001ff", "9f01ff", "c000", "f93c00", "f8ff", "ff", "a20101 0102",
        "62c0af", "63eda080", "a18001", "8181818180",
    ]
    return [bytes.fromhex(h.replace(" ", "")) for h in hexes]


def cbor_seeds(vectors):
    seeds = minimal_cbor()
    for v in vectors:
        response = v["body"].get("response", {})
        if "attestationObject" in response:
            seeds.append(b64url_decode(response["attestationObject"]))
        credential = v.get("credential") or {}
        if "public_key_cose" in credential:
            seeds.append(b64url_decode(credential["public_key_cose"]))
    return seeds


def attestation_seeds(vectors):
    seeds = []
    for v in vectors:
        response = v["body"].get("response", {})
        client_data = b64url_decode(response.get("clientDataJSON", ""))
        if "attestationObject" in response:
            # The attestation object, then the client data JSON its hash comes from.
            seeds.append(b64url_decode(response["attestationObject"]) + client_data)
        if "authenticatorData" in response:
            seeds.append(b64url_decode(response["authenticatorData"]))
    return seeds


def client_data_seeds(vectors):
    seeds = [
        b'{"type":"webauthn.create","challenge":"AMMPt4UxxGTStncdq417YDwBFi8vpIa-pw8oOuVW4TA",'
        b'"origin":"https://example.org","crossOrigin":false,'
        b'"tokenBinding":{"status":"present","id":"abc"},"topOrigin":"https://top.example"}',
        b'{"type":"webauthn.get","challenge":"x","origin":"android:apk-key-hash:abc"}',
        b'{"type":null,"challenge":"x","origin":"http://[::1]:8080/path?q#f"}',
        b"https://user@example.org:443/a/b?c=d#e",
    ]
    for v in vectors:
        response = v["body"].get("response", {})
        if "clientDataJSON" in response:
            seeds.append(b64url_decode(response["clientDataJSON"]))
    return seeds


def mint_cookie(name, payload):
    inner = b64url_padded(payload.encode())
    stamp = str(COOKIE_TIMESTAMP).encode()
    mac = hmac.new(COOKIE_KEY, name.encode() + b"|" + stamp + b"|" + inner, hashlib.sha256).digest()
    return b64url_padded(stamp + b"|" + inner + b"|" + mac)


def cookie_seeds():
    # First byte: bit 0 "sign the rest first", bit 1 "webauthn-session" rather than "auth-session".
    names = {"auth-session": 0, "webauthn-session": 2}
    seeds = []
    vectors = json.loads((FIXTURES / "sessions" / "envelope-vectors.json").read_text())
    payloads = [v["payload"] for v in vectors] + [
        '{"n":-9223372036854775808,"s":"\\u003c\\ud83d\\ude00","b":true,"z":null}',
        '{"a":1e3}', '{"a":[1]}', '{"a":1} ', "[]",
    ]
    for v in vectors:
        seeds.append(bytes([names[v["name"]]]) + v["cookie"].encode())
    for payload in payloads:
        for name, bit in names.items():
            seeds.append(bytes([bit | 1]) + payload.encode())
            seeds.append(bytes([bit]) + mint_cookie(name, payload))
    return seeds


def request_body_seeds():
    return [
        b'{"email":"a@example.com","display_name":"A"}',
        b'{"email":"admin@example.com","display_name":"Admin","approved":true}',
        b'{"EMAIL":"x","Display_Name":null,"approved":false,"email":"y"}',
        b'{"approved":"yes"}',
        b"null",
        b"\xef\xbb\xbf{\"email\":\"bom@example.com\"}",
        b'{"email":"a\\r\\nX-Injected: 1","display_name":"\\u0000"} trailing',
        b'{"display_name":[[[[{"a":{"b":[]}}]]]],"email":1.5e308}',
        b"[]",
        b"",
    ]


YAML_SAMPLES = [
    b"",
    b"---\n",
    b"~\n",
    b"webauthn:\n  rp_display_name: Example Login\n  rp_id: login.example.com\n"
    b"  rp_origins:\n    - https://login.example.com\n    - https://example.com\n"
    b"database:\n  path: data/users.db\n"
    b"cors:\n  allowed_origins: [\"https://*.example.com\", \"https://example.com\"]\n"
    b"auth:\n  session_secret: s3cret\n  require_approval: false\n"
    b"  allowed_emails: [a@example.com, b@example.com]\n  admin_email: admin@example.com\n"
    b"  cookie_domain: .example.com\n  default_email: a@example.com\n",
    b"auth: {require_approval: off, session_secret: !!str 123, admin_email: ~}\n",
    b"auth:\n  require_approval: \"true\"\n",
    b"base: &b [https://a.example, https://b.example]\n"
    b"webauthn: {rp_origins: *b}\ncors: {allowed_origins: *b}\n",
    b"%YAML 1.1\n%TAG ! tag:yaml.org,2002:\n---\nauth:\n  require_approval: !bool yes\n",
    b"webauthn:\n  rp_id: |\n    multi\n    line\n  rp_display_name: >-\n    folded\n",
    b"database: [not, a, map]\nauth: 12\n",
    b"a: &a [*a]\n",
    b"webauthn:\n  rp_id: first\n---\nwebauthn:\n  rp_id: second\n",
]


def http_seeds():
    def req(line, *headers, body=b""):
        head = [line] + list(headers)
        if body:
            head.append(b"Content-Length: " + str(len(body)).encode())
        return b"\r\n".join(head) + b"\r\n\r\n" + body

    host = b"Host: auth.example.org"
    origin = b"Origin: https://app.example.org"
    json_type = b"Content-Type: application/json"
    return [
        req(b"GET / HTTP/1.1", host),
        req(b"GET /index.html HTTP/1.1", host),
        req(b"GET /app.js HTTP/1.1", host, b"If-Modified-Since: Sun, 01 Jun 2025 12:00:00 GMT"),
        req(b"GET /sub/page.txt HTTP/1.1", host, b"Range: bytes=0-3,5-7,-2"),
        req(b"GET /sub/page.txt HTTP/1.1", host, b"Range: bytes=10-", b"If-Range: \"x\""),
        req(b"GET /sub/long.txt HTTP/1.1", host),
        req(b"GET /sub/long.txt HTTP/1.1", host, b"Range: bytes=0-9,65530-140000,-70000"),
        req(b"GET /sub HTTP/1.1", host),
        req(b"GET /sub/ HTTP/1.1", host),
        req(b"GET /empty/ HTTP/1.1", host),
        req(b"GET /space%20name.txt HTTP/1.1", host, b"If-None-Match: *"),
        req(b"HEAD /data.bin HTTP/1.1", host),
        req(b"GET /../outside.txt HTTP/1.1", host),
        req(b"GET /%2e%2e/outside.txt HTTP/1.1", host),
        req(b"GET /sub/..%2f..%2foutside.txt HTTP/1.1", host),
        req(b"GET //root-sibling/outside.txt HTTP/1.1", host),
        req(b"GET http://auth.example.org/a/./b/../../app.js?x=1 HTTP/1.1", host),
        req(b"GET /auth HTTP/1.1", host, b"Cookie: auth-session=abc"),
        req(b"HEAD /auth HTTP/1.0"),
        req(b"GET /health HTTP/1.1", host),
        req(b"GET /api/config HTTP/1.1", host, origin),
        req(b"OPTIONS /api/register/begin HTTP/1.1", host, origin,
            b"Access-Control-Request-Method: POST", b"Access-Control-Request-Headers: content-type"),
        req(b"POST /api/register/begin HTTP/1.1", host, origin, json_type,
            body=b'{"email":"a@example.com","display_name":"A"}'),
        req(b"POST /api/login/finish HTTP/1.1", host, json_type, body=b"{}"),
        req(b"PUT /api/users/7 HTTP/1.1", host, json_type, body=b'{"approved":true}'),
        req(b"DELETE /api/users/7 HTTP/1.1", host),
        req(b"DELETE /api/users/ HTTP/1.1", host),
        req(b"POST /api/users HTTP/1.1", host, b"Transfer-Encoding: chunked")
        + b"5\r\nhello\r\n0\r\n\r\n",
        req(b"POST /health HTTP/1.1", host),
        req(b"GET /api/auth/status?next=%0d%0a HTTP/1.1", host, b"Origin: null"),
    ]


def response_json_seeds(vectors):
    seeds = [
        b'{"id":"AA","rawId":"AA==","type":"public-key","response":{"clientDataJSON":"e30",'
        b'"attestationObject":"oA","transports":["usb","nfc"]},"authenticatorAttachment":"platform",'
        b'"clientExtensionResults":{}}',
        b'{"id":"AA","type":"public-key","response":{"userHandle":null,"signature":"AA"}}',
        b"AQIDBA==",
    ]
    for v in vectors:
        seeds.append(json.dumps(v["body"], separators=(",", ":")).encode())
    return seeds


# Forwarded paths with each odd feature the readings vary: escapes, dot segments, separators.
PATH_SAMPLES = [p.encode() for p in (
    "/public/app.css", "/admin/x/../../public/y", "/admin/x%2f..%2f..%2fpublic/y", "/admin/%2e%2e/public/y",
    "/public/..;/admin/y", "/admin\\..\\public/y", "/admin/%252e%252e/public/y", "//admin/y",
    "/admin/x%00/../../public/y", "/%61dmin/y", "/public//a;v=2", "/health")]


def target_names():
    lines = TARGETS.read_text().splitlines()
    return [line.split()[0] for line in lines if line.strip() and not line.startswith("#")]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    vectors = list(ceremony_vectors())
    # The seeds of each target; one without any here starts from an empty corpus.
    corpora = {
        "cbor_reader_fuzzer": cbor_seeds(vectors),
        "attestation_object_fuzzer": attestation_seeds(vectors),
        "client_data_fuzzer": client_data_seeds(vectors),
        "cookie_session_fuzzer": cookie_seeds(),
        "request_body_fuzzer": request_body_seeds(),
        "yaml_config_fuzzer": YAML_SAMPLES,
        "front_door_fuzzer": http_seeds(),
        "response_json_fuzzer": response_json_seeds(vectors),
        "path_readings_fuzzer": PATH_SAMPLES,
    }
    targets = target_names()
    stale = sorted(set(corpora) - set(targets))
    if stale:
        sys.exit(f"make_seeds.py: seeds for targets not in fuzz/targets.txt: {', '.join(stale)}")
    for target in targets:
        seeds = corpora.get(target, [])
        directory = out / target
        directory.mkdir(parents=True, exist_ok=True)
        for seed in seeds:
            (directory / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
        print(f"{target}: {len(set(seeds))} seeds")

if __name__ == "__main__":
    main()
