"""The command line: --version and --help answer and exit; anything else is refused with the
usage, and none of them opens a database or a port."""

import re
import subprocess

import pytest

from conftest import BINARY


def run(tmp_path, *arguments):
    return subprocess.run([str(BINARY), *arguments], cwd=tmp_path, capture_output=True,
                          timeout=20, env={"PATH": "/usr/bin:/bin", "PORT": "1"})


@pytest.mark.parametrize("arguments, status, out, err", [
    (["--version"], 0, r"corvane \d+\.\d+\.\d+\n", r""),
    (["--help"], 0, r"Usage: corvane \[--version \| --help\]\n(.|\n)*--help +print this text", r""),
    (["-h"], 0, r"Usage: corvane ", r""),
    (["--bogus"], 2, r"", r"Usage: corvane \[--version \| --help\]\n"),
    (["serve"], 2, r"", r"Usage: corvane "),
    (["--version", "--help"], 2, r"", r"Usage: corvane "),
    ([""], 2, r"", r"Usage: corvane "),
])
def test_arguments_answer_without_starting(tmp_path, arguments, status, out, err):
    done = run(tmp_path, *arguments)
    assert done.returncode == status, done
    assert re.match(out, done.stdout.decode()) if out else done.stdout == b""
    assert re.match(err, done.stderr.decode()) if err else done.stderr == b""
    # Nothing of the service's own: no database file, no log line, in the working directory.
    assert list(tmp_path.iterdir()) == []
