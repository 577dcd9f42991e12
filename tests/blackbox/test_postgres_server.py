"""The PostgreSQL the store's tests run against: unprivileged, reachable only through its
socket, restartable under a test, and gone once the test is done."""

import os

import pytest

from postgres import PostgresServer, installed, postgres_server  # noqa: F401 (a fixture)


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def test_runs_unprivileged_on_its_socket_only(postgres_server):
    pid = postgres_server.postmaster_pid()
    uid = next(int(line.split()[1]) for line in open(f"/proc/{pid}/status")
               if line.startswith("Uid:"))
    assert uid != 0
    assert postgres_server.psql("postgres", "SHOW listen_addresses").strip() == ""
    assert postgres_server.psql("postgres", "SHOW fsync").strip() == "off"


def test_a_restart_keeps_the_data_and_ends_the_old_postmaster(postgres_server):
    postgres_server.create_database("restart_check")
    postgres_server.psql("restart_check", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')")
    before = postgres_server.postmaster_pid()
    postgres_server.restart()
    assert not process_alive(before)
    assert postgres_server.postmaster_pid() != before
    assert postgres_server.psql("restart_check", "SELECT v FROM t").strip() == "kept"


def test_removing_leaves_no_server_and_no_directory():
    if not installed():
        pytest.skip("PostgreSQL 15 is not installed")
    server = PostgresServer()
    server.start()
    pid = server.postmaster_pid()
    server.remove()
    assert not process_alive(pid)
    assert not server.dir.exists()
