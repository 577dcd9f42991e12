"""Groups and access rules: the administrator's groups endpoints, /auth's answers under the
rules, group changes reaching every process sharing the store within a second, and the
configuration errors that stop start-up."""

import time

import pytest
import requests

from authenticator import Browser, assert_error, assert_success, unique_email
from conftest import ADMIN, db_rows

pytestmark = pytest.mark.both_engines


RULES = """access:
  default: deny
  rules:
    - hosts: ["wiki.example.test"]
      allow: {groups: ["team"]}
    - hosts: ["*.admin.example.test"]
      paths: ["/api/*"]
      methods: ["POST", "PUT", "DELETE"]
      allow: {emails: ["admin@example.test"]}
    - hosts: ["public.example.test"]
      paths: ["/health", "/static/*"]
      policy: bypass
    - hosts: ["photos.example.test"]
      policy: allow
"""


def user_id(inst, address):
    (row,) = db_rows(inst, "SELECT id FROM users WHERE email = ?", (address,))
    return row[0]


@pytest.fixture
def gate(corvane, tmp_path):
    """Two processes with the rules on one store, the administrator, and a signed-in member."""
    env = {"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(tmp_path / "shared.db")}
    first = corvane().start(config=RULES, env=env)
    second = corvane().start(config=RULES, env=env)
    admin = Browser(first.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    address = unique_email("member")
    member = Browser(first.url)
    assert_success(member.register(address, "Member")[1])
    uid = user_id(first, address)
    assert admin.approve(uid).status_code == 200
    assert member.login(address)[1].status_code == 200
    return first, second, admin, member, uid


def forward(inst, cookie=None, host="wiki.example.test", uri="/", method="GET", **headers):
    sent = {"X-Forwarded-Host": host, "X-Forwarded-Uri": uri, "X-Forwarded-Method": method, **headers}
    cookies = {"auth-session": cookie} if cookie else {}
    return requests.get(inst.url + "/auth", headers=sent, cookies=cookies, timeout=10)


def set_groups(admin, uid, groups):
    return admin.request("PUT", f"/api/users/{uid}/groups", json={"groups": groups})


def test_groups_endpoints_refuse_what_they_must(gate):
    first, _, admin, member, uid = gate
    outsider = Browser(first.url)
    cases = [
        ("not signed in", outsider, "PUT", f"/api/users/{uid}/groups", {"groups": ["a"]}, 403, "Admin access required"),
        ("a member", member, "GET", f"/api/users/{uid}/groups", None, 403, "Admin access required"),
        ("a member writing", member, "PUT", f"/api/users/{uid}/groups", {"groups": ["a"]}, 403, "Admin access required"),
        ("unknown user read", admin, "GET", f"/api/users/{uid + 100}/groups", None, 404, "User not found"),
        ("unknown user write", admin, "PUT", f"/api/users/{uid + 100}/groups", {"groups": ["a"]}, 404, "User not found"),
        ("id not a number", admin, "GET", "/api/users/x/groups", None, 400, "Invalid user ID"),
        ("no groups member", admin, "PUT", f"/api/users/{uid}/groups", {}, 400, "Invalid request body"),
        ("groups not a list", admin, "PUT", f"/api/users/{uid}/groups", {"groups": "team"}, 400, "Invalid request body"),
        ("a number in the list", admin, "PUT", f"/api/users/{uid}/groups", {"groups": [1]}, 400, "Invalid request body"),
        ("upper case", admin, "PUT", f"/api/users/{uid}/groups", {"groups": ["ok", "Team"]}, 400,
         "Invalid group name \"Team\": want 1 to 64 of a-z, 0-9, '_', '.' and '-'"),
        ("a comma", admin, "PUT", f"/api/users/{uid}/groups", {"groups": ["a,b"]}, 400,
         "Invalid group name \"a,b\": want 1 to 64 of a-z, 0-9, '_', '.' and '-'"),
        ("empty", admin, "PUT", f"/api/users/{uid}/groups", {"groups": [""]}, 400,
         "Invalid group name \"\": want 1 to 64 of a-z, 0-9, '_', '.' and '-'"),
        ("65 characters", admin, "PUT", f"/api/users/{uid}/groups", {"groups": ["a" * 65]}, 400,
         f"Invalid group name \"{'a' * 65}\": want 1 to 64 of a-z, 0-9, '_', '.' and '-'"),
    ]
    for name, who, method, path, body, status, message in cases:
        r = who.request(method, path, json=body) if body is not None else who.request(method, path)
        assert r.status_code == status, name
        assert_error(r, status, message)
    # nothing refused was written
    assert admin.get(f"/api/users/{uid}/groups").json() == []


def test_groups_are_set_whole_and_the_user_json_keeps_five_members(gate):
    _, _, admin, _, uid = gate
    r = admin.get(f"/api/users/{uid}/groups")
    assert (r.status_code, r.content) == (200, b"[]\n")
    r = set_groups(admin, uid, ["team", "a.b-c_9", "team", "x" * 64])
    assert (r.status_code, r.json()) == (200, ["a.b-c_9", "team", "x" * 64])
    assert admin.get(f"/api/users/{uid}/groups").json() == ["a.b-c_9", "team", "x" * 64]
    assert set_groups(admin, uid, ["family"]).json() == ["family"]
    assert admin.get(f"/api/users/{uid}/groups").json() == ["family"]
    for user in admin.users().json():
        assert sorted(user) == ["approved", "created_at", "display_name", "email", "id"]


def test_auth_answers_by_the_rules(gate):
    first, _, admin, member, uid = gate
    cookie = member.cookie("auth-session")
    admin_cookie = admin.cookie("auth-session")
    assert set_groups(admin, uid, ["team", "family"]).status_code == 200
    cases = [
        ("team member on the wiki", cookie, {}, 200, "family,team"),
        ("not signed in on the wiki", None, {}, 401, None),
        ("admin not in team", admin_cookie, {}, 403, None),
        ("admin writes the admin api", admin_cookie, {"host": "a.admin.example.test", "uri": "/api/x?y=1", "method": "POST"}, 200, None),
        ("member writes the admin api", cookie, {"host": "a.admin.example.test", "uri": "/api/x", "method": "POST"}, 403, None),
        ("wildcard is one level", admin_cookie, {"host": "a.b.admin.example.test", "uri": "/api/x", "method": "POST"}, 403, None),
        ("bypass unsigned", None, {"host": "public.example.test", "uri": "/static/app.css"}, 200, None),
        ("bypass signed in", cookie, {"host": "public.example.test", "uri": "/health"}, 200, None),
        ("query is not the path", None, {"host": "public.example.test", "uri": "/private?x=/static/"}, 401, None),
        ("dot segments out of the bypass", None, {"host": "public.example.test", "uri": "/static/../private"}, 401, None),
        ("everyone signed in", admin_cookie, {"host": "photos.example.test"}, 200, None),
        ("port stripped, case folded", cookie, {"host": "WIKI.example.test:8443"}, 200, "family,team"),
        ("default deny", cookie, {"host": "other.example.test"}, 403, None),
    ]
    for name, who, target, status, groups in cases:
        r = forward(first, who, **target)
        assert (name, r.status_code) == (name, status)
        identity = {k for k in r.headers if k.lower().startswith("x-auth-")}
        if status == 200 and who is not None and target.get("host") != "public.example.test":
            assert "X-Auth-User" in r.headers, name
            assert r.headers.get("X-Auth-User-Groups") == groups, name
        else:
            assert identity == set(), name
        assert r.content == b"", name


def test_a_group_change_reaches_every_process_within_a_second(gate):
    first, second, admin, member, uid = gate
    cookie = member.cookie("auth-session")
    assert [forward(inst, cookie).status_code for inst in (first, second)] == [403, 403]
    assert set_groups(admin, uid, ["team"]).status_code == 200
    # the writing process at once
    r = forward(first, cookie)
    assert (r.status_code, r.headers["X-Auth-User-Groups"]) == (200, "team")
    deadline = time.monotonic() + 1.0
    while forward(second, cookie).status_code != 200:
        assert time.monotonic() < deadline, "the other process did not follow within a second"
        time.sleep(0.02)
    assert set_groups(admin, uid, []).status_code == 200
    assert forward(first, cookie).status_code == 403


def test_without_rules_auth_answers_as_before_even_with_groups(corvane):
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    (me,) = admin.users().json()
    assert set_groups(admin, me["id"], ["team"]).status_code == 200
    r = forward(inst, admin.cookie("auth-session"), host="anything.example.test")
    assert r.status_code == 200
    assert sorted(k for k in r.headers if k.lower().startswith("x-auth-")) == ["X-Auth-User", "X-Auth-User-Id"]


@pytest.mark.parametrize("config, line", [
    ("access:\n  defualt: deny\n",
     "Failed to load config: yaml: line 2: unknown key \"defualt\" in access: want default or rules"),
    ("access:\n  default: block\n",
     "Failed to load config: invalid access.default \"block\": want allow or deny"),
    ("access:\n  rules:\n    - hosts: [\"*.*.example.test\"]\n      policy: deny\n",
     "Failed to load config: invalid access.rules[0].hosts \"*.*.example.test\": want a host name, "
     "or *. and a host name for one level of sub-domain"),
    ("access:\n  rules:\n    - paths: [\"/a\"]\n      policy: open\n",
     "Failed to load config: invalid access.rules[0].policy \"open\": want allow, deny or bypass"),
])
def test_a_bad_access_section_stops_start_up(corvane, config, line):
    inst = corvane().start(config=config, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert lines[0].endswith(line)
