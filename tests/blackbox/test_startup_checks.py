"""Start-up warnings: settings that load but cannot work together are named once at start, and
the service still serves."""

import pytest
import requests

RP_ID = ('webauthn.rp_id (WEBAUTHN_RP_ID) "{rp_id}" does not cover the origin {origin} in '
         "webauthn.rp_origins: browsers will refuse every passkey ceremony there; rp_id must be "
         "the origin's host or a parent domain of it")
COOKIE = ('auth.cookie_domain (COOKIE_DOMAIN) "{domain}" does not cover the origin {origin} in '
          "webauthn.rp_origins: browsers will drop the sign-in cookies there; cookie_domain must "
          "be the origin's host or a parent domain of it")
INSECURE = ("webauthn.rp_origins entry {origin} is neither https nor localhost: browsers offer "
            "passkeys only on secure origins")
CORS = ('cors.allowed_origins holds "*" while auth.cookie_domain (COOKIE_DOMAIN) is "{domain}": '
        "every site is allowed cross-origin requests while the sign-in cookies are shared across "
        "that domain; list the sites that need access instead")

MISMATCHED = """\
webauthn:
  rp_id: example.com
  rp_origins: ["https://auth.example.com", "https://auth.other.org", "http://intranet.example.com"]
auth:
  cookie_domain: example.com
"""

CASES = {
    "defaults": (None, {}, []),
    "a deployment that fits together": (
        "webauthn:\n  rp_id: example.com\n  rp_origins: [\"https://auth.example.com\"]\n"
        "auth:\n  cookie_domain: .example.com\n"
        "cors:\n  allowed_origins: [\"https://app.example.com\"]\n", {}, []),
    "every mistake": (MISMATCHED, {}, [
        RP_ID.format(rp_id="example.com", origin="https://auth.other.org"),
        COOKIE.format(domain="example.com", origin="https://auth.other.org"),
        INSECURE.format(origin="http://intranet.example.com"),
        CORS.format(domain="example.com"),
    ]),
    "environment overrides are what is checked": (
        "webauthn:\n  rp_id: example.com\n  rp_origins: [\"https://auth.example.com\"]\n",
        {"WEBAUTHN_RP_ID": "example.org", "COOKIE_DOMAIN": "auth.example.com"}, [
            RP_ID.format(rp_id="example.org", origin="https://auth.example.com"),
            CORS.format(domain="auth.example.com"),
        ]),
}


@pytest.mark.parametrize("config, env, expected", CASES.values(), ids=CASES.keys())
def test_start_up_warnings(corvane, config, env, expected):
    inst = corvane().start(config=config, env=env)
    warnings = [l["msg"] for l in inst.structured() if l["level"] == "warning"]
    assert warnings == expected
    # Written once, before the server says it is listening, and the service serves anyway.
    messages = [l["msg"] for l in inst.structured()]
    starting = next(i for i, m in enumerate(messages) if m.startswith("Starting server on port"))
    assert all(messages.index(w) < starting for w in expected)
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200
    assert requests.get(inst.url + "/api/config", timeout=5).status_code == 200
