#!/usr/bin/python3
"""/auth with metrics off and on: the same binary twice, one with METRICS_ADDRESS set, each run
serving a fixed number of signed-in /auth checks (wrk over keep-alive connections; its threads
stop sending at their share of the count, bench/fixed_count.lua, and the server idles until
wrk's duration, sized from a short probe, is over). Runs alternate off, on, off, on; reported per round: the service's CPU
time per request from /proc/<pid>/stat, and the ratio on/off within the round. Both run at
LOG_LEVEL=info, where the check itself is cheapest and so any cost of counting shows most.

  bench/metrics_overhead.py --binary build-bench/src/corvane --server-cpus 0-4 --load-cpus 5-9
"""

import argparse
import json
import math
import os
import statistics
import sys
import urllib.request
from pathlib import Path

from benchlib import CLK_TCK, Corvane, auth_cookie, cpu_ticks, free_port, http_get, parse_cpus
from http_load import wrk

SCRIPT = Path(__file__).resolve().parent / "fixed_count.lua"


def run(server, requests, connections, seconds, cpus, cookie):
    threads = min(len(cpus), connections)
    env = {**os.environ, "REQUESTS_PER_THREAD": str(requests // threads)}
    before = cpu_ticks(server.pids())
    result = wrk(server.port, "/auth", connections, seconds, cpus, ["Cookie: " + cookie], script=str(SCRIPT),
                 env=env)
    if result["requests"] < requests * 0.99:
        print(f"  (only {result['requests']} of {requests} answered within {seconds}s)", flush=True)
    ticks = cpu_ticks(server.pids()) - before
    return {"requests": result["requests"], "non2xx": result["non2xx"],
            "cpu_us": ticks / CLK_TCK * 1e6 / max(1, result["requests"])}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default="build-bench/src/corvane")
    p.add_argument("--server-cpus", default="0-4")
    p.add_argument("--load-cpus", default="5-9")
    p.add_argument("--requests", type=int, default=1_000_000, help="per run")
    p.add_argument("--connections", type=int, default=64)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--json", help="write the raw figures here")
    args = p.parse_args()
    server_cpus, load_cpus = parse_cpus(args.server_cpus), parse_cpus(args.load_cpus)
    if set(server_cpus) & set(load_cpus):
        sys.exit("server and load CPU sets overlap")

    cookie = auth_cookie()
    metrics_port = free_port()
    off = Corvane(args.binary, server_cpus, env={"LOG_LEVEL": "info"})
    on = Corvane(args.binary, server_cpus,
                 env={"LOG_LEVEL": "info", "METRICS_ADDRESS": f"127.0.0.1:{metrics_port}"})
    rows = []
    try:
        for server in (off, on):
            server.start()
            if http_get(server.port, "/auth", ["Cookie: " + cookie])[0] != 200:
                sys.exit("the bench cookie is not accepted")
        # Room for the count at half the probe's rate; wrk cannot end a run before its duration.
        probe = wrk(off.port, "/auth", args.connections, 2, load_cpus, ["Cookie: " + cookie])
        seconds = math.ceil(args.requests / max(1.0, probe["rps"]) * 2) + 1
        print(f"probe: {probe['rps']:.0f} req/s, so {seconds}s per run", flush=True)
        for round_ in range(1, args.rounds + 1):
            a = run(off, args.requests, args.connections, seconds, load_cpus, cookie)
            b = run(on, args.requests, args.connections, seconds, load_cpus, cookie)
            row = {"round": round_, "off": a, "on": b, "ratio": b["cpu_us"] / a["cpu_us"]}
            rows.append(row)
            print(f"round {round_}: off {a['cpu_us']:.3f} us/req ({a['requests']} req), "
                  f"on {b['cpu_us']:.3f} us/req ({b['requests']} req), ratio {row['ratio']:.3f}", flush=True)
        # The counts are real: the listener saw every check the on-variant answered.
        text = urllib.request.urlopen(f"http://127.0.0.1:{metrics_port}/metrics", timeout=5).read().decode()
        allowed = next(float(line.split()[-1]) for line in text.splitlines()
                       if line.startswith('corvane_auth_requests_total{outcome="allowed"}'))
        served = 1 + sum(r["on"]["requests"] for r in rows)
        print(f"metrics: {allowed:.0f} allowed checks counted, wrk saw {served} answers (in-flight "
              f"answers at each stop make up the difference)")
    finally:
        off.stop()
        on.stop()

    med = lambda key: statistics.median(r[key]["cpu_us"] for r in rows)
    print()
    print("| metrics | CPU per /auth | ratio to off |")
    print("|---|---|---|")
    print(f"| off | {med('off'):.3f} us | 1.000 |")
    print(f"| on | {med('on'):.3f} us | {statistics.median(r['ratio'] for r in rows):.3f} (median of rounds) |")
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=2))


if __name__ == "__main__":
    main()
