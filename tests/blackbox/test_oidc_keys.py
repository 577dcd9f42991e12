"""The provider's signing keys: made at the first start with the provider on (RS256 always,
ES256 when a client signs with it), kept in the store so that a restart or a second replica
signs with the same keys, never written to the log; and without clients, no key at all."""

import pytest

from test_oidc_config import APP, WIKI, section, write_secrets

pytestmark = pytest.mark.both_engines

SIGNER = """\
client_id: signer
public: true
redirect_uris: ["http://127.0.0.1/cb"]
signing_alg: ES256
"""


def stored_keys(inst):
    from conftest import db_rows
    return sorted(db_rows(inst, "SELECT alg, kid, private_pem FROM oidc_signing_keys"))


def test_keys_are_made_once_and_shared_by_every_start(corvane):
    first = corvane()
    write_secrets(first.workdir)
    config = section(WIKI, APP, SIGNER)
    first.start(config=config)
    keys = stored_keys(first)
    assert [alg for alg, _, _ in keys] == ["ES256", "RS256"]
    assert all(pem.startswith("-----BEGIN PRIVATE KEY-----") for _, _, pem in keys)
    said = [line["msg"] for line in first.structured()]
    assert "OpenID Connect provider for 3 clients, issuer http://localhost:8080" in said
    first.stop()

    # A restart, and a second process on the same store, read the keys rather than make new ones.
    again = corvane()
    write_secrets(again.workdir)
    again.start(config=config, env={"DATABASE_PATH": str(first.db_path)})
    assert stored_keys(again) == keys
    for inst in (first, again):
        assert "PRIVATE KEY" not in inst.stderr()
        for _, _, pem in keys:
            assert pem.splitlines()[1] not in inst.stderr()
    again.stop()


def test_without_clients_no_key_is_made(corvane):
    inst = corvane()
    inst.start()
    assert stored_keys(inst) == []
    assert not any("OpenID Connect" in line for line in inst.stderr_lines())
