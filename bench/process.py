#!/usr/bin/python3
"""Start-up time to a healthy /health, and peak resident memory (VmHWM): idle, while 256
keep-alive connections hammer /auth, and after 100,000 mixed requests.

  bench/process.py --binary build-bench/src/corvane --server-cpus 0-4 --load-cpus 5-9
"""

import argparse
import os
import statistics
import subprocess
import tempfile

from benchlib import Corvane, auth_cookie, memory_kib, parse_cpus, thread_count

# Spreads a bounded number of requests over the kinds of the load (valid cookie, no cookie,
# health, a static file); each wrk thread stops after its share.
MIX_LUA = """
local paths = {"/auth", "/auth", "/health", "/static.txt"}
local sent, answered, limit = 0, 0, tonumber(os.getenv("BENCH_LIMIT"))
local cookie = os.getenv("BENCH_COOKIE")
request = function()
  sent = sent + 1
  local path = paths[sent % #paths + 1]
  if sent % 4 == 1 then return wrk.format("GET", path) end
  return wrk.format("GET", path, {["Cookie"] = cookie})
end
response = function(status, headers, body)
  answered = answered + 1
  if answered >= limit then wrk.thread:stop() end
end
"""


def wrk(port, path, connections, seconds, cpus, headers=(), script=None, env=None):
    cmd = ["taskset", "-c", ",".join(map(str, cpus)), "wrk", f"-t{len(cpus)}", f"-c{connections}", f"-d{seconds}s"]
    for h in headers:
        cmd += ["-H", h]
    if script:
        cmd += ["-s", script]
    cmd.append(f"http://127.0.0.1:{port}{path}")
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 60,
                         env={**os.environ, **(env or {})}).stdout
    return int(out.split(" requests in")[0].split()[-1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default="build-bench/src/corvane")
    p.add_argument("--server-cpus", default="0-4")
    p.add_argument("--load-cpus", default="5-9")
    p.add_argument("--starts", type=int, default=20)
    args = p.parse_args()
    server_cpus, load_cpus = parse_cpus(args.server_cpus), parse_cpus(args.load_cpus)
    mb = lambda kib: kib / 1024

    # A fresh directory, where the database file is created and its schema written; then a
    # restart in the same directory, over the existing database.
    fresh, existing = [], []
    for _ in range(args.starts):
        server = Corvane(args.binary, server_cpus).start()
        fresh.append(server.startup_ms)
        server.kill()
        existing.append(server.start().startup_ms)
        server.stop()
    for label, times in (("new database", fresh), ("existing database", existing)):
        print(f"start-up to a healthy /health, {label}, {args.starts} starts: median "
              f"{statistics.median(times):.1f} ms, max {max(times):.1f} ms")

    cookie = auth_cookie()
    server = Corvane(args.binary, server_cpus).start()
    try:
        pid = server.proc.pid
        print(f"threads: {thread_count(pid)} on {len(server_cpus)} allowed CPUs")
        print(f"idle: VmHWM {mb(memory_kib(pid, 'VmHWM')):.1f} MB, VmRSS {mb(memory_kib(pid, 'VmRSS')):.1f} MB")
        n = wrk(server.port, "/auth", 256, 5, load_cpus, ["Cookie: " + cookie])
        print(f"after {n:,} requests on 256 connections: VmHWM {mb(memory_kib(pid, 'VmHWM')):.1f} MB, "
              f"VmRSS {mb(memory_kib(pid, 'VmRSS')):.1f} MB")
    finally:
        server.stop()

    server = Corvane(args.binary, server_cpus).start()
    try:
        pid = server.proc.pid
        with tempfile.NamedTemporaryFile("w", suffix=".lua") as script:
            script.write(MIX_LUA)
            script.flush()
            limit = 100_000 // len(load_cpus) + 1
            n = wrk(server.port, "/", 64, 60, load_cpus, script=script.name,
                    env={"BENCH_LIMIT": str(limit), "BENCH_COOKIE": cookie})
        print(f"after {n:,} mixed requests on 64 connections: VmHWM {mb(memory_kib(pid, 'VmHWM')):.1f} MB, "
              f"VmRSS {mb(memory_kib(pid, 'VmRSS')):.1f} MB")
    finally:
        server.stop()


if __name__ == "__main__":
    main()
