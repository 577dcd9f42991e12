#!/usr/bin/python3
"""What the access-rules figures run against: ten rules (the last one for the hosts wrk and the
readiness check send, so every check walks all ten) and a database of 10,000 users in two or three
groups each, the cookie's user 7 among them.

  bench/access_fixture.py --binary build-bench/src/corvane --out /tmp/access
  bench/http_load.py --variant rules=build-bench/src/corvane,CONFIG=/tmp/access/rules.yaml,DATABASE_PATH=/tmp/access/groups.db \\
      --variant none=build-bench/src/corvane,DATABASE_PATH=/tmp/access/groups.db --only auth-valid
"""

import argparse
import sqlite3
from contextlib import closing
from pathlib import Path

from benchlib import Corvane, parse_cpus

USERS = 10_000


def rules_yaml():
    lines = ["access:", "  default: deny", "  rules:"]
    for i in range(9):
        lines += [f'    - hosts: ["app{i}.example.org", "*.app{i}.example.org"]',
                  '      paths: ["/api/*", "/admin"]',
                  '      methods: ["GET", "POST"]',
                  f'      allow: {{groups: ["g{i}", "staff"], emails: ["owner{i}@example.org"]}}']
    lines += ['    - hosts: ["127.0.0.1", "localhost"]', '      allow: {groups: ["team", "family"]}', ""]
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default="build-bench/src/corvane")
    p.add_argument("--out", required=True)
    p.add_argument("--cpus", default="0-4")
    args = p.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "rules.yaml").write_text(rules_yaml())
    db = out / "groups.db"
    db.unlink(missing_ok=True)
    # The binary makes the schema, so the file is exactly what it expects.
    server = Corvane(args.binary, parse_cpus(args.cpus), env={"DATABASE_PATH": str(db)})
    server.start()
    server.stop()
    with closing(sqlite3.connect(db)) as conn:
        conn.executemany("INSERT INTO users (id, email, display_name, approved) VALUES (?, ?, ?, TRUE)",
                         [(i, "bench@example.org" if i == 7 else f"user{i}@example.org", f"User {i}")
                          for i in range(1, USERS + 1)])
        rows = [(i, "users") for i in range(1, USERS + 1)]
        rows += [(i, f"g{i % 9}") for i in range(1, USERS + 1)]
        rows += [(i, "team") for i in range(1, USERS + 1) if i % 3 == 1]
        conn.executemany("INSERT INTO user_groups (user_id, name) VALUES (?, ?)", rows)
        conn.commit()
    print(f"{out / 'rules.yaml'}, {db}: {USERS} users, {len(rows)} memberships")


if __name__ == "__main__":
    main()
