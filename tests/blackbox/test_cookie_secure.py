"""The Secure attribute of both cookies: auth.cookie_secure / COOKIE_SECURE and the https rule."""

import re

import pytest

from authenticator import Authenticator, Browser, cookie_value, set_cookie_headers, unique_email
from conftest import PLAIN

# Every other attribute and its place stays; Secure sits between HttpOnly and SameSite.
SAVED = re.compile(
    r"^(?P<name>[a-z-]+)=[A-Za-z0-9_=-]+; Path=/; Expires=[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} "
    r"\d{4} \d{2}:\d{2}:\d{2} GMT; Max-Age=604800; HttpOnly(?P<secure>; Secure)?; SameSite=Lax$")
DELETED = re.compile(
    r"^(?P<name>[a-z-]+)=[A-Za-z0-9_=-]*; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; "
    r"Max-Age=0; HttpOnly(?P<secure>; Secure)?; SameSite=Lax$")

HTTPS = "https://localhost:8443"
HTTP = "http://localhost:8080"


def config(origins, mode=None):
    text = "webauthn:\n  rp_id: localhost\n  rp_origins: [" + ", ".join(origins) + "]\n"
    text += "auth:\n  require_approval: false\n"
    if mode is not None:
        text += f"  cookie_secure: {mode}\n"
    return text


def carry(browser, response):
    """Keeps what the service set, Secure or not: the test client talks plain http."""
    for header in set_cookie_headers(response):
        name = header.split("=", 1)[0]
        browser.set_cookie(name, cookie_value(header))


def cookies_of_a_visit(server, origin):
    """Every Set-Cookie a sign-up, a sign-in and a sign-out write, in order."""
    browser = Browser(server.url, Authenticator(origin=origin))
    address = unique_email("secure")
    seen = []
    for step in (lambda: browser.begin_registration(address, "Secure"),
                 lambda: browser.finish_registration(
                     browser.authenticator.create(browser.last_options)),
                 lambda: browser.begin_login(address),
                 lambda: browser.finish_login(browser.authenticator.get(browser.last_options)),
                 browser.logout):
        response = step()
        assert response.status_code == 200, response.content
        carry(browser, response)
        seen += set_cookie_headers(response)
    return seen


@pytest.mark.parametrize("origins, mode, env, secure", [
    ([HTTP], None, None, False),
    ([HTTPS], None, None, True),
    ([HTTPS, "https://auth.localhost"], "auto", None, True),
    ([HTTPS, HTTP], None, None, False),
    ([HTTPS], "false", None, False),
    ([HTTPS], "off", None, False),
    ([HTTP], "true", None, True),
    ([HTTP], "yes", None, True),
    ([HTTP], None, "On", True),
    ([HTTPS], None, "no", False),
    ([HTTPS], "false", "auto", True),
    ([HTTP], "true", "auto", False),
], ids=["http default", "https default", "every origin https", "one origin http",
        "false with https", "off with https", "true with http", "yes with http",
        "environment On with http", "environment no with https",
        "environment auto over a file false", "environment auto over a file true"])
def test_secure_attribute_on_every_cookie(corvane, origins, mode, env, secure):
    origin = origins[-1]
    inst = corvane().start(config=config(origins, mode),
                           env={"COOKIE_SECURE": env} if env is not None else None)
    headers = cookies_of_a_visit(inst, origin)
    names = set()
    for header in headers:
        shape = SAVED.match(header) or DELETED.match(header)
        assert shape, header
        assert bool(shape["secure"]) == secure, header
        names.add(shape["name"])
    assert names == {"auth-session", "webauthn-session"}
    assert any(DELETED.match(h) and h.startswith("auth-session=") for h in headers)


@pytest.mark.parametrize("file_value, env, want", [
    ("maybe", None, "yaml: unmarshal errors:\n"
                    "  line 6: cannot unmarshal !!str `maybe` into auto or bool"),
    ('"true"', None, "yaml: unmarshal errors:\n"
                     "  line 6: cannot unmarshal !!str `true` into auto or bool"),
    (None, "sometimes", "invalid COOKIE_SECURE: cannot unmarshal `sometimes` into auto or bool"),
], ids=["unknown word in the file", "quoted true in the file", "unknown word in the environment"])
def test_a_wrong_value_stops_start_up(corvane, file_value, env, want):
    inst = corvane().start(config=config([HTTP], file_value),
                           env={"COOKIE_SECURE": env} if env else None, wait=False)
    assert inst.wait_exit() == 1
    text = inst.stderr()
    assert PLAIN.match(text.splitlines()[0])
    assert text.rstrip("\n").endswith("Failed to load config: " + want)
