#!/usr/bin/python3
"""Instructions per /auth check, counted by callgrind: a figure that other work on the machine
does not move, for comparing builds where wall-clock and CPU-time runs are too noisy to show a
few per cent. Each variant runs twice under `valgrind --tool=callgrind`, once answering no
checks and once answering --requests of them over one keep-alive connection; the difference in
instructions over the count is the cost of one check (start-up and shutdown cancel).

  bench/auth_instructions.py --variant before=OLD/corvane,CONFIG=DIR/rules.yaml \\
      --variant after=build-bench/src/corvane,CONFIG=DIR/rules.yaml --requests 5000
"""

import argparse
import json
import http.client
import re
import shutil
import signal
import sys
import tempfile
from pathlib import Path

from benchlib import auth_cookie, launcher
from http_load import parse_variant

HEADERS = {"X-Forwarded-Uri": "/api/items/7?view=full", "X-Forwarded-Method": "GET"}


def instructions(binary, env, requests, cookie):
    work = Path(tempfile.mkdtemp(prefix="corvane-callgrind-"))
    try:
        settings = dict(env)
        config = settings.pop("CONFIG", None)
        out = work / "callgrind.out"
        server = launcher.Corvane(work, binary)
        try:
            server.start(config=Path(config).read_text() if config else None,
                         env={"DATABASE_PATH": str(work / "corvane.db"), "LOG_LEVEL": "info", **settings},
                         inherit=False, prefix=["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"],
                         timeout=120, poll=0.2)
        except launcher.NotHealthy as failure:
            server.stop()
            sys.exit(f"corvane under callgrind did not start: {str(failure)[-2000:]}")
        # Connected even for no checks, so that both runs of a variant open the same connections.
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        conn.connect()
        for _ in range(requests):
            conn.request("GET", "/auth", headers={"Cookie": cookie, **HEADERS})
            r = conn.getresponse()
            r.read()
            if r.status != 200:
                sys.exit(f"/auth answered {r.status}")
        conn.close()
        # SIGTERM, not the launcher's SIGKILL: callgrind writes its counts as the process ends.
        server.stop(signal.SIGTERM, timeout=120)
        text = out.read_text(errors="replace")
        return int(re.search(r"^summary:\s+(\d+)", text, re.M).group(1))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--variant", action="append", required=True,
                   help="label=path[,KEY=VALUE...], as bench/http_load.py takes them")
    p.add_argument("--requests", type=int, default=5000)
    p.add_argument("--cookie-member", action="append", default=[], metavar="KEY=JSON",
                   help='another member of the signed-in cookie, e.g. be=true for the one a '
                        'synced passkey adds while the OpenID Connect provider is on')
    args = p.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    extra = {k: json.loads(v) for k, v in (m.split("=", 1) for m in args.cookie_member)}
    cookie = auth_cookie(extra=extra).split("=", 1)
    cookie = f"{cookie[0]}={cookie[1]}"
    for label, binary, env in map(parse_variant, args.variant):
        idle = instructions(binary, env, 0, cookie)
        busy = instructions(binary, env, args.requests, cookie)
        print(f"{label:10} {(busy - idle) / args.requests:10.0f} instructions per /auth check "
              f"({args.requests} checks; start and stop alone {idle / 1e6:.1f} M)", flush=True)


if __name__ == "__main__":
    main()
