#!/usr/bin/python3
"""HTTP figures of corvane against nginx `return 200` on the same CPUs: wrk over keep-alive
connections, corvane and nginx alternating A B A B within one run, each figure printed beside
its ratio to nginx: requests per second, p99 latency, server CPU time per request, and the
server's write(2) calls per request (its log writes).

  bench/http_load.py --binary build-bench/src/corvane --server-cpus 0-4 --load-cpus 5-9
"""

import argparse
import json
import re
import statistics
import subprocess
import sys
from pathlib import Path

from benchlib import (CLK_TCK, Corvane, Nginx, auth_cookie, cpu_ticks, http_get, parse_cpus, thread_count,
                      write_calls)

UNITS = {"us": 1e-3, "ms": 1.0, "s": 1000.0}

def wrk(port, path, connections, seconds, cpus, headers=(), script=None, env=None):
    # wrk wants at least one connection per thread.
    cmd = ["taskset", "-c", ",".join(map(str, cpus)), "wrk", f"-t{min(len(cpus), connections)}", f"-c{connections}",
           f"-d{seconds}s", "--latency", "--timeout", "5s"]
    for h in headers:
        cmd += ["-H", h]
    if script:
        cmd += ["-s", script]
    cmd.append(f"http://127.0.0.1:{port}{path}")
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 60, env=env).stdout
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    p99 = float(m.group(1)) * UNITS[m.group(2)] if m else float("nan")
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return {"requests": requests, "rps": rps, "p99_ms": p99,
            "non2xx": int(errors.group(1)) if errors else 0,
            "socket_errors": socket_errors.group(1) if socket_errors else ""}


def measured(server, port, path, connections, seconds, cpus, headers=()):
    pids = server.pids()
    before, writes_before = cpu_ticks(pids), write_calls(pids)
    result = wrk(port, path, connections, seconds, cpus, headers)
    result["cpu_us"] = (cpu_ticks(pids) - before) / CLK_TCK * 1e6 / max(1, result["requests"])
    result["writes_per_req"] = (write_calls(pids) - writes_before) / max(1, result["requests"])
    return result


def parse_variant(text):
    """"label=path[,KEY=VALUE...]" -> (label, path, env). CONFIG=file is no variable: that
    file becomes the variant's config.yaml."""
    label, rest = text.split("=", 1)
    path, *env = rest.split(",")
    return label, Path(path).resolve(), dict(e.split("=", 1) for e in env)


def start_variant(binary, cpus, env):
    settings = dict(env)
    config = settings.pop("CONFIG", None)
    return Corvane(binary, cpus, config=Path(config).read_text() if config else None, env=settings)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default="build-bench/src/corvane")
    p.add_argument("--variant", action="append", default=[],
                   help="label=path[,KEY=VALUE...]: compare several builds or settings in one run")
    p.add_argument("--server-cpus", default="0-4")
    p.add_argument("--load-cpus", default="5-9")
    p.add_argument("--seconds", type=int, default=5)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--connections", default="4,16,64,256")
    p.add_argument("--only", default="", help="comma-separated scenario names")
    p.add_argument("--json", help="write the raw figures here")
    args = p.parse_args()
    server_cpus, load_cpus = parse_cpus(args.server_cpus), parse_cpus(args.load_cpus)
    if set(server_cpus) & set(load_cpus):
        sys.exit("server and load CPU sets overlap")
    variants = [parse_variant(v) for v in args.variant] or [("corvane", Path(args.binary).resolve(), {})]

    cookie = auth_cookie()
    scenarios = [
        ("auth-valid", "/auth", ["Cookie: " + cookie], 200),
        # As a proxy asks: the path the rules judge comes in a header.
        ("auth-forwarded", "/auth", ["Cookie: " + cookie, "X-Forwarded-Uri: /api/items/7?view=full",
                                     "X-Forwarded-Method: GET"], 200),
        ("auth-none", "/auth", [], 401),
        ("health", "/health", [], 200),
        ("static", "/static.txt", [], 200),
    ]
    if args.only:
        scenarios = [s for s in scenarios if s[0] in args.only.split(",")]

    nginx = Nginx(server_cpus).start()
    rows, raw = [], {}
    try:
        for name, path, headers, want in scenarios:
            for connections in map(int, args.connections.split(",")):
                servers = []
                try:
                    for _, binary, env in variants:
                        servers.append(start_variant(binary, server_cpus, env))
                        servers[-1].start()
                    for server in servers:
                        status = http_get(server.port, path, headers)[0]
                        if status != want:
                            sys.exit(f"{name}: expected {want}, got {status}")
                    runs = {label: [] for label, _, _ in variants}
                    base = []
                    # A B A B ...: each corvane run is followed by an nginx run, and every
                    # ratio is taken within such a pair, so drift between pairs cancels.
                    for _ in range(args.rounds):
                        for (label, _, _), server in zip(variants, servers):
                            runs[label].append(measured(server, server.port, path, connections, args.seconds,
                                                        load_cpus, headers))
                            base.append(measured(nginx, nginx.port, path, connections, args.seconds,
                                                 load_cpus, headers))
                    extra = {label: (server.log_bytes() / 1e6, thread_count(server.proc.pid))
                             for (label, _, _), server in zip(variants, servers)}
                finally:
                    for server in servers:
                        server.stop()
                med = lambda rs, k: statistics.median(r[k] for r in rs)
                for i, (label, _, _) in enumerate(variants):
                    a = runs[label]
                    b = base[i::len(variants)]
                    row = {
                        "variant": label, "scenario": name, "connections": connections,
                        "rps": med(a, "rps"), "nginx_rps": med(b, "rps"),
                        "p99_ms": med(a, "p99_ms"), "nginx_p99_ms": med(b, "p99_ms"),
                        "cpu_us": med(a, "cpu_us"), "nginx_cpu_us": med(b, "cpu_us"),
                        "rps_ratio": statistics.median(x["rps"] / y["rps"] for x, y in zip(a, b)),
                        "cpu_ratio": statistics.median(x["cpu_us"] / y["cpu_us"] for x, y in zip(a, b)),
                        "writes_per_req": med(a, "writes_per_req"),
                        "non2xx": sum(r["non2xx"] for r in a),
                        "socket_errors": [r["socket_errors"] for r in a if r["socket_errors"]],
                        "log_mb": extra[label][0], "threads": extra[label][1],
                    }
                    rows.append(row)
                    raw[f"{label}:{name}@{connections}"] = {"corvane": a, "nginx": b}
                    print(f"{label:10} {name:11} c={connections:<4} {row['rps']:>9.0f} req/s p99 {row['p99_ms']:6.2f} ms "
                          f"{row['cpu_us']:6.2f} us/req | nginx {row['nginx_rps']:>9.0f} req/s p99 "
                          f"{row['nginx_p99_ms']:6.2f} ms {row['nginx_cpu_us']:6.2f} us/req | ratio rps "
                          f"{row['rps_ratio']:.2f} cpu {row['cpu_ratio']:.2f} | {row['writes_per_req']:.3f} writes/req | "
                          f"log {row['log_mb']:.0f} MB, "
                          f"{row['threads']} threads" + (f" | non-2xx {row['non2xx']}" if row["non2xx"] and want == 200 else ""),
                          flush=True)
    finally:
        nginx.stop()

    print()
    print("| build | scenario | conns | req/s | nginx req/s | ratio | p99 | nginx p99 | CPU/req | nginx CPU/req | ratio | writes/req |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['variant']} | {r['scenario']} | {r['connections']} | {r['rps']:,.0f} | {r['nginx_rps']:,.0f} | "
              f"{r['rps_ratio']:.2f}x | {r['p99_ms']:.2f} ms | {r['nginx_p99_ms']:.2f} ms | "
              f"{r['cpu_us']:.1f} us | {r['nginx_cpu_us']:.1f} us | {r['cpu_ratio']:.2f}x | {r['writes_per_req']:.3f} |")
    if args.json:
        Path(args.json).write_text(json.dumps({"rows": rows, "raw": raw}, indent=2))


if __name__ == "__main__":
    main()
