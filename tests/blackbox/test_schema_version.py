"""The database file's schema version at start: an unversioned file of the first release is
migrated with its accounts, a file of a newer release stops the service."""

import sqlite3
from contextlib import closing

from authenticator import Browser, Credential, assert_success
from conftest import PLAIN, db_rows

CURRENT = 7

# The first release's statements, as it ran them at every start; it recorded no version.
FIRST_RELEASE_SCHEMA = [
    "CREATE TABLE IF NOT EXISTS users (\n"
    "\t\t\tid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "\t\t\temail TEXT UNIQUE NOT NULL,\n"
    "\t\t\tdisplay_name TEXT NOT NULL,\n"
    "\t\t\tapproved BOOLEAN DEFAULT FALSE,\n"
    "\t\t\tcreated_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    "\t\t)",
    "CREATE TABLE IF NOT EXISTS credentials (\n"
    "\t\t\tid BLOB PRIMARY KEY,\n"
    "\t\t\tuser_id INTEGER NOT NULL,\n"
    "\t\t\tpublic_key BLOB NOT NULL,\n"
    "\t\t\tattestation_type TEXT NOT NULL,\n"
    "\t\t\taaguid BLOB,\n"
    "\t\t\tsign_count INTEGER DEFAULT 0,\n"
    "\t\t\tclone_warning BOOLEAN DEFAULT FALSE,\n"
    "\t\t\tcreated_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
    "\t\t\tFOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE\n"
    "\t\t)",
    "CREATE INDEX IF NOT EXISTS idx_users_email ON users(email)",
    "CREATE INDEX IF NOT EXISTS idx_credentials_user_id ON credentials(user_id)",
]

USER_COLUMNS = "SELECT id, email, display_name, approved, created_at FROM users ORDER BY id"


def write_file(path, statements, rows=(), user_version=None):
    with closing(sqlite3.connect(str(path), isolation_level=None)) as conn:
        for statement in statements:
            conn.execute(statement)
        for sql, params in rows:
            conn.execute(sql, params)
        if user_version is not None:
            conn.execute(f"PRAGMA user_version = {user_version}")


def test_an_unversioned_file_of_the_first_release_is_migrated_and_keeps_its_accounts(corvane):
    inst = corvane()
    key = Credential(b"first-release-key", b"ada@example.test")
    write_file(inst.workdir / "corvane.db", FIRST_RELEASE_SCHEMA, [
        ("INSERT INTO users (email, display_name, approved, created_at)"
         " VALUES (?, ?, TRUE, '2025-03-04 05:06:07')", ("ada@example.test", "Ada")),
        ("INSERT INTO users (email, display_name) VALUES (?, ?)", ("bob@example.test", "Bob")),
        ("INSERT INTO credentials (id, user_id, public_key, attestation_type, aaguid, sign_count)"
         " VALUES (?, 1, ?, 'none', ?, 3)", (key.id, key.cose_key(), bytes(16))),
    ])
    users = db_rows(inst, USER_COLUMNS)

    inst.start(env={"ADMIN_EMAIL": "ada@example.test"})
    info = [l["msg"] for l in inst.structured() if l["level"] == "info"]
    assert info[:2] == [f"Database schema migrated from version 0 to {CURRENT}",
                        f"Starting server on port {inst.port}"]
    assert db_rows(inst, "PRAGMA user_version") == [(CURRENT,)]
    assert db_rows(inst, USER_COLUMNS) == users

    # The passkey stored by the old release still signs its owner in, who administers the
    # old accounts and can give them what the new tables hold.
    ada = Browser(inst.url)
    key.counter = 3
    ada.authenticator.credentials[key.id] = key
    assert ada.login("ada@example.test")[1].status_code == 200
    assert ada.status().json()["user"]["email"] == "ada@example.test"
    listed = ada.users()
    assert listed.status_code == 200
    assert sorted(u["email"] for u in listed.json()) == ["ada@example.test", "bob@example.test"]
    assert_success(ada.delete_user(2))
    assert db_rows(inst, "SELECT user_id FROM session_revocations") == [(2,)]

    # A restart finds the file current and says nothing about it.
    inst.stop()
    inst.start()
    assert not [l for l in inst.structured() if "schema" in l["msg"]]


def test_a_file_of_a_newer_release_stops_the_start(corvane):
    inst = corvane()
    write_file(inst.workdir / "corvane.db", FIRST_RELEASE_SCHEMA,
               [("INSERT INTO users (email, display_name) VALUES (?, ?)", ("a@example.test", "A"))],
               user_version=CURRENT + 2)
    before = (inst.workdir / "corvane.db").read_bytes()

    inst.start(wait=False)
    assert inst.wait_exit() == 1
    lines = inst.stderr_lines()
    assert len(lines) == 1 and PLAIN.match(lines[0])
    assert lines[0].endswith(
        f" Failed to initialize database: corvane.db has schema version {CURRENT + 2}, but this"
        f" build knows only up to {CURRENT}: upgrade Corvane or restore a backup")
    assert (inst.workdir / "corvane.db").read_bytes() == before
