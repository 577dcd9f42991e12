"""Several Corvane processes behind one proxy: one store (a database file on one host, or one
PostgreSQL database), one session secret. A passkey registered through one process signs in
through another, and every process accepts every process's cookie."""

from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from authenticator import Browser, assert_success, unique_email
from conftest import ADMIN

pytestmark = pytest.mark.both_engines


@pytest.fixture
def pair(corvane, tmp_path):
    """Two processes, each in its own working directory, on one store and one secret."""
    shared = {"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(tmp_path / "shared.db")}
    return corvane().start(env=shared), corvane().start(env=shared)


def auth_check(inst, cookie):
    return requests.get(inst.url + "/auth", cookies={"auth-session": cookie}, timeout=10)


def test_a_passkey_registered_through_one_signs_in_through_the_other(pair):
    first, second = pair
    admin = Browser(first.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])

    newcomer = Browser(first.url)
    address = unique_email("scale")
    assert_success(newcomer.register(address, "Newcomer")[1])
    # The administrator's cookie from the first process is good for the second's admin API.
    via_second = Browser(second.url)
    via_second.set_cookie("auth-session", admin.cookie("auth-session"))
    (user,) = [u for u in via_second.users().json() if u["email"] == address]
    assert via_second.approve(user["id"]).status_code == 200

    elsewhere = Browser(second.url, authenticator=newcomer.authenticator)
    _, finish = elsewhere.login(address)
    assert finish.status_code == 200, finish.content
    cookie = elsewhere.cookie("auth-session")
    for inst in pair:
        r = auth_check(inst, cookie)
        assert r.status_code == 200
        assert (r.headers["X-Auth-User"], r.headers["X-Auth-User-Id"]) == (address, str(user["id"]))
        status = requests.get(inst.url + "/api/auth/status", cookies={"auth-session": cookie}, timeout=10)
        assert status.json()["user"]["email"] == address


def test_a_process_with_another_secret_refuses_the_cookie(pair, corvane, tmp_path):
    first, _ = pair
    browser = Browser(first.url)
    assert_success(browser.register(ADMIN, "The Admin")[1])
    stranger = corvane().start(env={"ADMIN_EMAIL": ADMIN, "DATABASE_PATH": str(tmp_path / "shared.db"),
                                    "SESSION_SECRET": "a-different-secret-0000000000000000"})
    assert auth_check(first, browser.cookie("auth-session")).status_code == 200
    assert auth_check(stranger, browser.cookie("auth-session")).status_code == 401


def test_sign_ups_through_both_at_once_all_land_in_the_one_file(pair):
    first, second = pair
    admin = Browser(first.url)
    assert_success(admin.register(ADMIN, "The Admin")[1])
    addresses = [unique_email("burst") for _ in range(24)]

    def sign_up(index):
        browser = Browser(pair[index % 2].url)
        return browser.register(addresses[index], f"Person {index}")[1]

    with ThreadPoolExecutor(max_workers=8) as pool:
        for finish in pool.map(sign_up, range(len(addresses))):
            assert_success(finish)
    for inst in pair:
        viewer = Browser(inst.url)
        viewer.set_cookie("auth-session", admin.cookie("auth-session"))
        listed = {u["email"] for u in viewer.users().json()}
        assert listed == set(addresses) | {ADMIN}
