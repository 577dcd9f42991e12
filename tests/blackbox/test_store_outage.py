"""While the store cannot be reached, answers say so: a sign-in's begin and finish and the
administrator's approval answer 503 "Service temporarily unavailable" with a line naming the
failure, never 404 "User not found"; once the store is back, they answer as before. The store
is a PostgreSQL server of this module's own, stopped and started again."""

import json

import pytest

from authenticator import Browser, assert_error, assert_success, unique_email
from conftest import ADMIN, log_mark, structured_since
from postgres import postgres_server  # noqa: F401 (a fixture)

UNAVAILABLE = (503, "Service temporarily unavailable")


@pytest.fixture
def service(corvane, postgres_server):
    url = postgres_server.create_database(f"outage_{unique_email('db').split('@')[0].replace('-', '_')}")
    inst = corvane().start(env={"ADMIN_EMAIL": ADMIN, "DATABASE_URL": url})
    admin = Browser(inst.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    member = Browser(inst.url)
    address = unique_email("member")
    assert_success(member.register(address, "Member")[1])
    (waiting,) = [u for u in admin.users().json() if u["email"] == address]
    return inst, admin, member, address, waiting["id"]


def errors_since(inst, mark):
    return [line["msg"] for line in structured_since(inst, mark) if line["level"] == "error"]


def test_an_outage_is_no_missing_account(service, postgres_server):
    inst, admin, member, address, waiting = service
    # Begun while the store answers, finished while it does not.
    begin = admin.begin_login(ADMIN)
    assert begin.status_code == 200, begin.content
    assertion = admin.authenticator.get(begin.json())
    postgres_server.stop()
    try:
        mark = log_mark(inst)
        cases = [
            ("sign-in begin", lambda: Browser(inst.url).begin_login(address)),
            ("sign-in finish", lambda: admin.finish_login(assertion)),
            ("approval", lambda: admin.approve(waiting)),
        ]
        for name, call in cases:
            r = call()
            assert (r.status_code, r.json()) == (UNAVAILABLE[0], {"error": UNAVAILABLE[1]}), (name, r.content)
        errors = errors_since(inst, mark)
        assert any(m.startswith("Failed to begin login: ") for m in errors), errors
        assert any(m.startswith("Failed to read user: ") for m in errors), errors
        assert any(m.startswith("Failed to approve user: ") for m in errors), errors
    finally:
        postgres_server.start()
    # Back: a missing row is a missing account again, and the rest works.
    assert_error(Browser(inst.url).begin_login(unique_email("nobody")), 404, "User not found")
    assert admin.approve(waiting).status_code == 200
    assert admin.login(ADMIN)[1].status_code == 200
