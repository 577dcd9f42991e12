"""The black-box tests' PostgreSQL: a module-wide fixture over the throwaway server in
throwaway_postgres.py.

    from postgres import postgres_server  # the fixture, module-wide
    def test_x(postgres_server):
        url = postgres_server.create_database("x")
"""

import os

import pytest

from throwaway_postgres import BIN, PostgresServer, installed  # noqa: F401 (used by importers)


@pytest.fixture(scope="module")
def postgres_server():
    if not installed():
        if os.environ.get("CI"):
            pytest.fail(f"PostgreSQL 15 is not installed ({BIN}/initdb); "
                        "scripts/install-deps --test installs it")
        pytest.skip(f"PostgreSQL 15 is not installed ({BIN}/initdb); "
                    "scripts/install-deps --test installs it")
    server = PostgresServer()
    try:
        server.start()
        yield server
    finally:
        server.remove()
