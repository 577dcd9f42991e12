#!/usr/bin/python3
"""Passkey ceremonies per second through HTTP: parallel client processes, each a browser with
its own cookies and a software ES256 authenticator, registering new users (begin, sign,
finish) and then signing them in (begin, sign, finish). The store is SQLite, PostgreSQL, or
both in one run, alternating (SQLite, PostgreSQL, SQLite, ...), each run on a fresh store;
PostgreSQL is a throwaway server on the service's CPUs with its durable defaults.

  bench/ceremonies.py --binary build-bench/src/corvane --server-cpus 0-4 --load-cpus 5-9 \
      --engine sqlite --engine postgres --rounds 2
  bench/ceremonies.py --variant before=OLD/corvane --variant after=build-bench/src/corvane --rounds 3
"""

import argparse
import base64
import hashlib
import http.client
import json
import multiprocessing
import os
import statistics
import struct
import sys
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

from benchlib import (CLK_TCK, Corvane, cpu_user_system, cpus_busy, memory_kib, parse_cpus,
                      postgres_pids, start_postgres)

RP_ID = "localhost"
ORIGIN = "http://localhost:8080"  # the configured origin; the port we listen on is another
CONFIG = "auth:\n  require_approval: false\n"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def cbor_head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    if n < 256:
        return bytes([major << 5 | 24, n])
    return bytes([major << 5 | 25]) + struct.pack(">H", n)


def cbor_text(s):
    raw = s.encode()
    return cbor_head(3, len(raw)) + raw


def cbor_bytes(b):
    return cbor_head(2, len(b)) + b


class Browser:
    """Cookies kept per name, one keep-alive connection, one credential per registered user."""

    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.cookies = {}
        self.keys = {}

    def post(self, path, body: bytes):
        headers = {"Content-Type": "application/json", "Origin": ORIGIN}
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        self.conn.request("POST", path, body=body, headers=headers)
        r = self.conn.getresponse()
        data = r.read()
        for header in r.headers.get_all("Set-Cookie") or []:
            name, _, rest = header.partition("=")
            self.cookies[name] = rest.split(";", 1)[0]
        if r.status != 200:
            raise RuntimeError(f"{path}: {r.status} {data[:200]!r}")
        return json.loads(data)

    def register(self, email):
        options = self.post("/api/register/begin", json.dumps({"email": email, "display_name": "Bench"}).encode())
        public = options["publicKey"]
        key = ec.generate_private_key(ec.SECP256R1())
        numbers = key.public_key().public_numbers()
        cose = (bytes([0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21]) + cbor_bytes(numbers.x.to_bytes(32, "big"))
                + bytes([0x22]) + cbor_bytes(numbers.y.to_bytes(32, "big")))
        credential_id = os.urandom(16)
        auth_data = (hashlib.sha256(RP_ID.encode()).digest() + bytes([0x41]) + struct.pack(">I", 0)
                     + bytes(16) + struct.pack(">H", len(credential_id)) + credential_id + cose)
        attestation = (bytes([0xA3]) + cbor_text("fmt") + cbor_text("none") + cbor_text("attStmt") + bytes([0xA0])
                       + cbor_text("authData") + cbor_bytes(auth_data))
        client_data = json.dumps({"type": "webauthn.create", "challenge": public["challenge"], "origin": ORIGIN},
                                 separators=(",", ":")).encode()
        body = {"id": b64url(credential_id), "rawId": b64url(credential_id), "type": "public-key",
                "response": {"clientDataJSON": b64url(client_data), "attestationObject": b64url(attestation)}}
        self.post("/api/register/finish", json.dumps(body).encode())
        self.keys[email] = (credential_id, key, b64url_decode(public["user"]["id"]))
        self.cookies.pop("auth-session", None)  # sign in afresh below

    def login(self, email, counter):
        options = self.post("/api/login/begin", json.dumps({"email": email}).encode())
        public = options["publicKey"]
        credential_id, key, user_handle = self.keys[email]
        client_data = json.dumps({"type": "webauthn.get", "challenge": public["challenge"], "origin": ORIGIN},
                                 separators=(",", ":")).encode()
        auth_data = hashlib.sha256(RP_ID.encode()).digest() + bytes([0x01]) + struct.pack(">I", counter)
        signature = key.sign(auth_data + hashlib.sha256(client_data).digest(), ec.ECDSA(hashes.SHA256()))
        body = {"id": b64url(credential_id), "rawId": b64url(credential_id), "type": "public-key",
                "response": {"clientDataJSON": b64url(client_data), "authenticatorData": b64url(auth_data),
                             "signature": b64url(signature), "userHandle": b64url(user_handle)}}
        self.post("/api/login/finish", json.dumps(body).encode())


def client(args):
    """One process: registers `count` users, then waits, then signs each in. Returns the two
    phases' (start, end) times."""
    port, index, count, cpus, barrier = args
    os.sched_setaffinity(0, cpus)
    browser = Browser(port)
    emails = [f"bench-{index}-{i}@example.org" for i in range(count)]
    barrier.wait()
    t0 = time.monotonic()
    for email in emails:
        browser.register(email)
    t1 = time.monotonic()
    barrier.wait()
    t2 = time.monotonic()
    for email in emails:
        browser.login(email, 1)
    t3 = time.monotonic()
    return (t0, t1), (t2, t3)


def run(args, binary, engine, server_cpus, load_cpus):
    """One fresh service (and, on PostgreSQL, a fresh server), both phases; returns per phase
    (ceremonies per second, service CPU and store server CPU per ceremony in us), and peak RSS."""
    store = None
    env = {}
    if engine == "postgres":
        store = start_postgres(server_cpus, settings=args.postgres_setting)
        env["DATABASE_URL"] = store.create_database("bench")
    server = None
    try:
        server = Corvane(binary, server_cpus, config=CONFIG, env=env).start()
        if store and "Using PostgreSQL at " not in (server.dir / "stderr.log").read_text():
            raise RuntimeError("the service did not select PostgreSQL: "
                               + (server.dir / "stderr.log").read_text())
        processes = lambda: (server.pids(), postgres_pids(store) if store else [])
        sample = lambda: ([cpu_user_system(p) for p in processes()]
                          + [cpus_busy(server_cpus), cpus_busy(load_cpus)])
        manager = multiprocessing.Manager()
        barrier = manager.Barrier(args.clients + 1)
        ticks = []
        with multiprocessing.Pool(args.clients) as pool:
            pending = pool.map_async(client, [(server.port, i, args.per_client, load_cpus, barrier)
                                              for i in range(args.clients)])
            # The CPU time of each phase is read between the barriers: all clients start a
            # phase together and the next starts only when every client has finished.
            barrier.wait()
            ticks.append(sample())
            barrier.wait()
            ticks.append(sample())
            phases = pending.get(timeout=3600)
            ticks.append(sample())
        n = args.clients * args.per_client
        per = lambda t: t / CLK_TCK * 1e6 / n
        result = {"rss_mb": memory_kib(server.proc.pid, "VmHWM") / 1024}
        for label, k in (("registration", 0), ("login", 1)):
            start = min(ph[k][0] for ph in phases)
            end = max(ph[k][1] for ph in phases)
            (su0, ss0), (pu0, ps0), (sb0, st0), (lb0, lt0) = ticks[k]
            (su1, ss1), (pu1, ps1), (sb1, st1), (lb1, lt1) = ticks[k + 1]
            result[label] = {"rate": n / (end - start), "seconds": end - start,
                             "user": per(su1 - su0), "system": per(ss1 - ss0),
                             "store_user": per(pu1 - pu0), "store_system": per(ps1 - ps0),
                             "server_busy": (sb1 - sb0) / max(st1 - st0, 1),
                             "load_busy": (lb1 - lb0) / max(lt1 - lt0, 1)}
        return result
    finally:
        if server:
            server.stop()
        if store:
            store.remove()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default="build-bench/src/corvane")
    p.add_argument("--variant", action="append", default=[], metavar="LABEL=PATH",
                   help="builds to compare, alternating within each round (default: --binary)")
    p.add_argument("--server-cpus", default="0-4")
    p.add_argument("--load-cpus", default="5-9")
    p.add_argument("--clients", type=int, default=10)
    p.add_argument("--per-client", type=int, default=200)
    p.add_argument("--engine", action="append", choices=("sqlite", "postgres"),
                   help="the store; given twice, both alternate in one run (default: sqlite)")
    p.add_argument("--rounds", type=int, default=1, help="runs of each engine")
    p.add_argument("--postgres-setting", action="append", default=[], metavar="NAME=VALUE",
                   help="a server setting for PostgreSQL, such as synchronous_commit=off")
    args = p.parse_args()
    server_cpus, load_cpus = parse_cpus(args.server_cpus), parse_cpus(args.load_cpus)
    engines = args.engine or ["sqlite"]
    builds = [tuple(v.split("=", 1)) for v in args.variant] or [("", args.binary)]
    n = args.clients * args.per_client

    results = {(b, e): [] for b, _ in builds for e in engines}
    for _ in range(args.rounds):
        for engine in engines:
            for build, binary in builds:
                r = run(args, binary, engine, server_cpus, load_cpus)
                results[(build, engine)].append(r)
                name = f"{build} {engine}".strip()
                for label in ("registration", "login"):
                    f = r[label]
                    store = (f", PostgreSQL CPU {f['store_user']:,.0f} us user + {f['store_system']:,.0f} us system"
                             if engine == "postgres" else "")
                    print(f"{name:8} {label:12} {n} ceremonies by {args.clients} clients in {f['seconds']:.2f} s: "
                          f"{f['rate']:,.0f}/s, server CPU per ceremony (begin + finish) {f['user']:,.0f} us user + "
                          f"{f['system']:,.0f} us system{store}; busy: server CPUs {f['server_busy']:.0%}, "
                          f"load CPUs {f['load_busy']:.0%}", flush=True)
                print(f"{name:8} peak RSS after the ceremonies: {r['rss_mb']:.1f} MB", flush=True)
    if args.rounds > 1 or len(results) > 1:
        print("median per build and engine:")
        for (build, engine), runs in results.items():
            for label in ("registration", "login"):
                rate = statistics.median(r[label]["rate"] for r in runs)
                print(f"{f'{build} {engine}'.strip():8} {label:12} {rate:,.0f}/s over {len(runs)} run(s)")


if __name__ == "__main__":
    sys.exit(main())
