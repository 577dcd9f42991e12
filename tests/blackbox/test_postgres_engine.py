"""Choosing the store's engine: a database URL selects PostgreSQL, whose password and other
secrets never reach a log line; a bad URL stops start-up before anything is opened."""

import os
import shutil
import urllib.parse

import pytest

from authenticator import Browser, assert_success, unique_email
from postgres import PostgresServer, installed, postgres_server  # noqa: F401 (a fixture)

PASSWORD = "s3cret-Pa55"  # the test server trusts its socket, so any password connects
KEY_PASSPHRASE = "k3y-Phrase"


def url_with_password(server, database):
    server.create_database(database)
    return server.url(database, password=PASSWORD)


def test_a_url_selects_postgresql_and_the_log_hides_its_password(corvane, postgres_server):
    # sslpassword is a key's passphrase; the socket connection never uses it, libpq accepts it.
    url = url_with_password(postgres_server, "engine_choice") + "&sslpassword=" + KEY_PASSPHRASE
    inst = corvane().start(env={"DATABASE_URL": url})
    email = unique_email()
    assert_success(Browser(inst.url).register(email, "On Postgres")[1])

    rows = postgres_server.psql(
        "engine_choice",
        "SELECT u.email, count(c.id) FROM users u JOIN credentials c ON c.user_id = u.id"
        " GROUP BY u.email")
    assert rows.strip() == f"{email}|1"
    assert not (inst.workdir / "corvane.db").exists()

    inst.stop()
    text = inst.stderr()
    assert PASSWORD not in text and urllib.parse.quote(PASSWORD) not in text
    assert KEY_PASSPHRASE not in text
    shown = [line["msg"] for line in inst.structured()
             if line["msg"].startswith("Using PostgreSQL at ")]
    assert shown == ["Using PostgreSQL at "
                     + url.replace(PASSWORD, "***").replace(KEY_PASSPHRASE, "***")]


def test_the_yaml_key_selects_it_too_and_the_environment_wins(corvane, postgres_server):
    from_file = url_with_password(postgres_server, "engine_from_file")
    from_env = url_with_password(postgres_server, "engine_from_env")
    config = f'database:\n  path: "unused.db"\n  url: "{from_file}"\n'
    inst = corvane().start(config=config)
    assert_success(Browser(inst.url).register(unique_email(), "From File")[1])
    inst.stop()
    assert postgres_server.psql("engine_from_file", "SELECT count(*) FROM users").strip() == "1"
    assert not (inst.workdir / "unused.db").exists()

    inst = corvane().start(config=config, env={"DATABASE_URL": from_env})
    assert_success(Browser(inst.url).register(unique_email(), "From Env")[1])
    inst.stop()
    assert postgres_server.psql("engine_from_env", "SELECT count(*) FROM users").strip() == "1"


@pytest.mark.parametrize("url,reason", [
    ("mysql://app:hunter2@db/corvane", "want a postgres:// or postgresql:// URL"),
    ("corvane.db", "want a postgres:// or postgresql:// URL"),
    ("postgres://app:hunter2@db:70000/corvane", "port"),
    ("postgres://app:hunter2@db/corvane?sslmode=sometimes", "sslmode"),
    ("postgres://app:hunter2@db/corvane?sslmode=require&sslmode=disable", "sslmode"),
    ("postgres://app:hunt er2@db/corvane", "blank"),
])
def test_a_bad_url_stops_start_up_without_quoting_it(corvane, url, reason):
    inst = corvane().start(env={"DATABASE_URL": url}, wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1, lines
    assert "Failed to load config: invalid database.url: " in lines[0]
    assert reason in lines[0]
    assert "hunter2" not in lines[0] and "hunt er2" not in lines[0]
    assert not (inst.workdir / "corvane.db").exists()


def test_an_unreachable_server_stops_start_up_naming_the_cause_not_the_password(corvane, tmp_path):
    missing = urllib.parse.quote(str(tmp_path / "no-server-here"), safe="")
    url = f"postgresql://app:{PASSWORD}@/corvane?host={missing}&connect_timeout=2"
    inst = corvane().start(env={"DATABASE_URL": url}, wait=False)
    assert inst.wait_exit() == 1
    text = inst.stderr()
    assert "Failed to initialize database: the database is unreachable: " in text
    assert PASSWORD not in text
    assert "Using PostgreSQL at postgresql://app:***@/corvane" in text


@pytest.fixture(scope="module")
def tls_postgres():
    if not installed():
        (pytest.fail if os.environ.get("CI") else pytest.skip)("PostgreSQL 15 is not installed")
    server = PostgresServer(tls=True)
    try:
        server.start()
        yield server
    finally:
        server.remove()


def test_tls_is_used_when_the_url_asks_for_it_and_the_certificate_checked(corvane, tls_postgres,
                                                                           tmp_path):
    tls_postgres.create_database("over_tls")
    inst = corvane().start(env={"DATABASE_URL": tls_postgres.tcp_url("over_tls", "require")})
    assert_success(Browser(inst.url).register(unique_email(), "Over TLS")[1])
    sessions = tls_postgres.psql(
        "postgres",
        "SELECT s.ssl FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid)"
        " WHERE a.datname = 'over_tls'").split()
    assert sessions and set(sessions) == {"t"}
    inst.stop()

    # The certificate names localhost, so checking it against the address must fail the start.
    root = tmp_path / "root.crt"
    shutil.copy(tls_postgres.data / "server.crt", root)
    url = tls_postgres.tcp_url("over_tls", "verify-full") + "&sslrootcert=" + str(root)
    inst = corvane().start(env={"DATABASE_URL": url}, wait=False)
    assert inst.wait_exit() == 1
    text = inst.stderr()
    assert "Failed to initialize database: the database is unreachable: " in text
    assert "certificate" in text
