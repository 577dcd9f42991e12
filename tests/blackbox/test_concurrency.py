"""Ceremonies racing each other on one server: the store, not luck, keeps addresses unique."""

import json
import threading

import pytest

from authenticator import Browser, assert_error, assert_success, cookie_names, unique_email
from conftest import db_rows

pytestmark = pytest.mark.both_engines


def _release_together(calls):
    """Runs every call on its own thread, all let go at one barrier; returns their results."""
    barrier = threading.Barrier(len(calls))
    results = [None] * len(calls)

    def run(i, call):
        barrier.wait(timeout=30)
        try:
            results[i] = call()
        except Exception as e:  # surfaced by the caller's assertions
            results[i] = e

    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    return results


@pytest.fixture
def open_server(corvane):
    return corvane().start(config="auth:\n  require_approval: false\n")


def test_two_finishes_for_one_address(open_server):
    inst = open_server
    for _ in range(8):
        address = unique_email("twin")
        browsers = [Browser(inst.url) for _ in range(2)]
        bodies = []
        for b in browsers:
            begin = b.begin_registration(address, "Twin")
            assert begin.status_code == 200
            bodies.append(json.dumps(b.authenticator.create(begin.json())).encode())
        results = _release_together([
            (lambda b=b, body=body: b.post_raw("/api/register/finish", body))
            for b, body in zip(browsers, bodies)])
        assert all(not isinstance(r, Exception) for r in results), results
        winners = [i for i, r in enumerate(results) if r.status_code == 200]
        assert len(winners) == 1, [(r.status_code, r.content) for r in results]
        (win,) = winners
        lose = 1 - win
        assert_success(results[win])
        assert_error(results[lose], 409, "User already exists")
        assert cookie_names(results[win]) == ["auth-session", "webauthn-session"]
        assert cookie_names(results[lose]) == []

        users = db_rows(inst, "SELECT id FROM users WHERE email = ?", (address,))
        assert len(users) == 1
        creds = db_rows(inst, "SELECT id FROM credentials WHERE user_id = ?", (users[0][0],))
        assert creds == [(browsers[win].authenticator.last_created.id,)]
        assert browsers[win].auth().headers["X-Auth-User"] == address
        assert browsers[lose].auth().status_code == 401
    assert db_rows(inst, "SELECT count(*) FROM credentials") == db_rows(inst, "SELECT count(*) FROM users")


def test_many_distinct_registrations_at_once(open_server):
    inst = open_server
    browsers = [Browser(inst.url) for _ in range(12)]
    bodies = []
    for b in browsers:
        begin = b.begin_registration(unique_email("crowd"), "Crowd")
        bodies.append(json.dumps(b.authenticator.create(begin.json())).encode())
    results = _release_together([
        (lambda b=b, body=body: b.post_raw("/api/register/finish", body))
        for b, body in zip(browsers, bodies)])
    for r in results:
        assert not isinstance(r, Exception), r
        assert_success(r)
    assert db_rows(inst, "SELECT count(*) FROM users") == [(12,)]
    assert db_rows(inst, "SELECT count(*) FROM credentials") == [(12,)]
    assert db_rows(inst, "SELECT count(DISTINCT user_id) FROM credentials") == [(12,)]


def test_simultaneous_logins_all_sign_in(open_server):
    inst = open_server
    people = []
    for _ in range(8):
        address = unique_email("busy")
        b = Browser(inst.url)
        assert_success(b.register(address, "Busy")[1])
        people.append((Browser(inst.url, authenticator=b.authenticator), address))
    bodies = [b.authenticator.get(b.begin_login(a).json()) for b, a in people]
    results = _release_together([
        (lambda b=b, body=body: b.finish_login(body)) for (b, _), body in zip(people, bodies)])
    for (b, address), r in zip(people, results):
        assert not isinstance(r, Exception), r
        assert r.status_code == 200, r.content
        assert r.json()["user"]["email"] == address
        assert b.auth().headers["X-Auth-User"] == address
    assert db_rows(inst, "SELECT min(sign_count) FROM credentials") == [(1,)]
