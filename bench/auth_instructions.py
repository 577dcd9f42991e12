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
import http.client
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import SECRET, auth_cookie, free_port
from http_load import parse_variant

HEADERS = {"X-Forwarded-Uri": "/api/items/7?view=full", "X-Forwarded-Method": "GET"}


def instructions(binary, env, requests, cookie):
    work = Path(tempfile.mkdtemp(prefix="corvane-callgrind-"))
    try:
        settings = dict(env)
        config = settings.pop("CONFIG", None)
        if config:
            (work / "config.yaml").write_text(Path(config).read_text())
        port = free_port()
        out = work / "callgrind.out"
        full_env = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "PORT": str(port), "SESSION_SECRET": SECRET,
                    "DATABASE_PATH": str(work / "corvane.db"), "LOG_LEVEL": "info", **settings}
        proc = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", str(binary)],
                                cwd=work, env=full_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 120
        while True:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                conn.request("GET", "/health")
                conn.getresponse().read()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    sys.exit(f"corvane under callgrind did not start: {proc.stderr.read().decode()[-2000:]}")
                time.sleep(0.2)
        for _ in range(requests):
            conn.request("GET", "/auth", headers={"Cookie": cookie, **HEADERS})
            r = conn.getresponse()
            r.read()
            if r.status != 200:
                sys.exit(f"/auth answered {r.status}")
        conn.close()
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=120)
        text = out.read_text(errors="replace")
        return int(re.search(r"^summary:\s+(\d+)", text, re.M).group(1))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--variant", action="append", required=True,
                   help="label=path[,KEY=VALUE...], as bench/http_load.py takes them")
    p.add_argument("--requests", type=int, default=5000)
    args = p.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    cookie = auth_cookie().split("=", 1)
    cookie = f"{cookie[0]}={cookie[1]}"
    for label, binary, env in map(parse_variant, args.variant):
        idle = instructions(binary, env, 0, cookie)
        busy = instructions(binary, env, args.requests, cookie)
        print(f"{label:10} {(busy - idle) / args.requests:10.0f} instructions per /auth check "
              f"({args.requests} checks; start and stop alone {idle / 1e6:.1f} M)", flush=True)


if __name__ == "__main__":
    main()
