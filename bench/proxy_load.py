#!/usr/bin/python3
"""Forward-auth end to end: wrk -> nginx `auth_request` -> a tiny application (an nginx
`return 200`), the check answered by corvane or, as the free check, by an nginx `return 200`
on the same CPUs. Front nginx, auth server and wrk each on CPUs of their own; nginx keeps a
pool of keep-alive connections to the auth server. Each corvane run is followed by a free-check
run (A B A B); reported per variant: checks per second and its ratio to the free check, the
auth server's CPU per check and its ratio, and the auth server's write(2) calls per check.

  bench/proxy_load.py --binary build-bench/src/corvane --auth-cpus 0-3 --load-cpus 4-9 --front-cpus 10-14
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

from benchlib import Corvane, Nginx, auth_cookie, free_port, http_get, parse_cpus
from http_load import measured, parse_variant

# The proxy's servers: the application in its own workers, and the front whose every request
# passes auth_request to the auth server over a keep-alive pool.
FRONT_SERVERS = """\
  upstream auth {{
    server 127.0.0.1:{auth_port};
    keepalive {pool};
    keepalive_requests 100000000;
  }}
  upstream app {{
    server 127.0.0.1:{app_port};
    keepalive 64;
    keepalive_requests 100000000;
  }}
  server {{
    listen 127.0.0.1:{app_port};
    location / {{ return 200 "app\\n"; }}
  }}
  server {{
    listen 127.0.0.1:{port};
    location = /_auth {{
      internal;
      proxy_pass http://auth/auth;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      proxy_set_header X-Original-URI $request_uri;
      proxy_set_header X-Forwarded-Host $host;
    }}
    location / {{
      auth_request /_auth;
      proxy_pass http://app;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }}
  }}"""


def front(cpus, auth_port, pool):
    return Nginx(cpus, FRONT_SERVERS, auth_port=auth_port, pool=pool, app_port=free_port())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default="build-bench/src/corvane")
    p.add_argument("--variant", action="append", default=[],
                   help="label=path[,KEY=VALUE...]: compare several builds or settings in one run")
    p.add_argument("--auth-cpus", default="0-3")
    p.add_argument("--load-cpus", default="4-9")
    p.add_argument("--front-cpus", default="10-14")
    p.add_argument("--connections", type=int, default=64)
    p.add_argument("--pool", type=int, default=128, help="nginx keep-alive connections to the auth server")
    p.add_argument("--seconds", type=int, default=5)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--json", help="write the raw figures here")
    args = p.parse_args()
    auth_cpus, load_cpus, front_cpus = (parse_cpus(args.auth_cpus), parse_cpus(args.load_cpus),
                                        parse_cpus(args.front_cpus))
    if len(set(auth_cpus) | set(load_cpus) | set(front_cpus)) != len(auth_cpus) + len(load_cpus) + len(front_cpus):
        sys.exit("CPU sets overlap")
    variants = [parse_variant(v) for v in args.variant] or [("corvane", Path(args.binary).resolve(), {})]
    headers = ["Cookie: " + auth_cookie()]

    free = Nginx(auth_cpus).start()
    fronts, servers = [], []
    rows, raw = [], {}
    try:
        free_front = front(front_cpus, free.port, args.pool).start()
        fronts.append(free_front)
        for _, binary, env in variants:
            servers.append(Corvane(binary, auth_cpus, env=env).start())
            fronts.append(front(front_cpus, servers[-1].port, args.pool).start())
        for proxy in fronts[1:]:
            status = http_get(proxy.port, "/app/page", headers)[0]
            if status != 200:
                sys.exit(f"through the proxy: expected 200, got {status}")
        runs = {label: [] for label, _, _ in variants}
        base = []
        for _ in range(args.rounds):
            # The auth server's CPU and writes per request that went through the proxy.
            for (label, _, _), server, proxy in zip(variants, servers, fronts[1:]):
                runs[label].append(measured(server, proxy.port, "/app/page", args.connections, args.seconds,
                                            load_cpus, headers))
                base.append(measured(free, free_front.port, "/app/page", args.connections, args.seconds,
                                     load_cpus, headers))
    finally:
        for proxy in fronts:
            proxy.stop()
        for server in servers:
            server.stop()
        free.stop()

    med = lambda rs, k: statistics.median(r[k] for r in rs)
    for i, (label, _, _) in enumerate(variants):
        a, b = runs[label], base[i::len(variants)]
        row = {"variant": label, "connections": args.connections, "pool": args.pool,
               "rps": med(a, "rps"), "free_rps": med(b, "rps"),
               "cpu_us": med(a, "cpu_us"), "free_cpu_us": med(b, "cpu_us"),
               "rps_ratio": statistics.median(x["rps"] / y["rps"] for x, y in zip(a, b)),
               "cpu_ratio": statistics.median(x["cpu_us"] / y["cpu_us"] for x, y in zip(a, b)),
               "writes_per_req": med(a, "writes_per_req"),
               "non2xx": sum(r["non2xx"] for r in a)}
        rows.append(row)
        raw[label] = {"corvane": a, "free": b}
    print("| build | conns | checks/s | free checks/s | ratio | auth CPU/check | free CPU/check | ratio | writes/check |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['variant']} | {r['connections']} | {r['rps']:,.0f} | {r['free_rps']:,.0f} | {r['rps_ratio']:.2f}x | "
              f"{r['cpu_us']:.1f} us | {r['free_cpu_us']:.1f} us | {r['cpu_ratio']:.2f}x | {r['writes_per_req']:.3f} |"
              + (f" non-2xx {r['non2xx']}" if r["non2xx"] else ""), flush=True)
    if args.json:
        Path(args.json).write_text(json.dumps({"rows": rows, "raw": raw}, indent=2))


if __name__ == "__main__":
    main()
