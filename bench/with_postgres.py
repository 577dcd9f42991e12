#!/usr/bin/python3
"""Runs a benchmark command beside a throwaway PostgreSQL: every `{url}` in its arguments
becomes the URL of a fresh database there, so a variant can select the PostgreSQL store.

  bench/with_postgres.py --cpus 0-4 -- bench/http_load.py --only auth-valid \\
      --variant sqlite=build-bench/src/corvane --variant postgres=build-bench/src/corvane,DATABASE_URL={url}
"""

import argparse
import subprocess
import sys

from benchlib import parse_cpus, start_postgres


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cpus", default="0-4", help="where the PostgreSQL server runs")
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        p.error("no command given")
    store = start_postgres(parse_cpus(args.cpus))
    try:
        url = store.create_database("bench")
        return subprocess.run([a.replace("{url}", url) for a in command]).returncode
    finally:
        store.remove()


if __name__ == "__main__":
    sys.exit(main())
