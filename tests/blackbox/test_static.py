"""The front end's files as a browser fetches them through the real server."""

import email.utils
import hashlib
import os
import random
import socket
import threading
import time

import pytest
import requests

from conftest import holds_socket, proc_status_kib, server_socket


def test_index_listing_and_redirects(corvane):
    inst = corvane().start(web={"index.html": "<!doctype html><title>x</title>", "app.js": "export {};\n",
                                "sub/a.txt": "a", "sub/b/c.txt": "c"})
    r = requests.get(inst.url + "/", timeout=5)
    assert r.status_code == 200
    assert r.text == "<!doctype html><title>x</title>"
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"

    r = requests.get(inst.url + "/index.html?x=1", allow_redirects=False, timeout=5)
    assert r.status_code == 301 and r.headers["Location"] == "./?x=1"

    r = requests.get(inst.url + "/sub", allow_redirects=False, timeout=5)
    assert r.status_code == 301 and r.headers["Location"] == "sub/"

    r = requests.get(inst.url + "/app.js/", allow_redirects=False, timeout=5)
    assert r.status_code == 301 and r.headers["Location"] == "../app.js"

    r = requests.get(inst.url + "/sub/", timeout=5)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    assert r.text.index('href="a.txt"') < r.text.index('href="b/"')

    r = requests.get(inst.url + "/app.js", timeout=5)
    assert r.headers["Content-Type"] == "text/javascript; charset=utf-8"


def test_listing_without_index(corvane):
    inst = corvane().start(web={"only.txt": "x"})
    r = requests.get(inst.url + "/", timeout=5)
    assert r.status_code == 200
    assert 'href="only.txt"' in r.text


def test_range_and_conditional_requests(corvane):
    body = bytes(range(256)) * 4
    inst = corvane().start(web={"blob.bin": body})
    path = inst.workdir / "web" / "blob.bin"
    mtime = 1_700_000_000
    os.utime(path, (mtime, mtime))
    url = inst.url + "/blob.bin"

    r = requests.get(url, timeout=5)
    assert r.status_code == 200 and r.content == body
    assert r.headers["Accept-Ranges"] == "bytes"
    assert r.headers["Last-Modified"] == email.utils.formatdate(mtime, usegmt=True)

    r = requests.get(url, headers={"Range": "bytes=10-19"}, timeout=5)
    assert r.status_code == 206
    assert r.content == body[10:20]
    assert r.headers["Content-Range"] == f"bytes 10-19/{len(body)}"

    r = requests.get(url, headers={"Range": "bytes=-5"}, timeout=5)
    assert r.status_code == 206 and r.content == body[-5:]

    r = requests.get(url, headers={"Range": "bytes=5000-"}, timeout=5)
    assert r.status_code == 416

    r = requests.get(url, headers={"Range": "bytes=0-1,4-5"}, timeout=5)
    assert r.status_code == 206
    assert r.headers["Content-Type"].startswith("multipart/byteranges; boundary=")

    r = requests.get(url, headers={"If-Modified-Since": email.utils.formatdate(mtime, usegmt=True)}, timeout=5)
    assert r.status_code == 304 and r.content == b""

    r = requests.get(url, headers={"If-Modified-Since": email.utils.formatdate(mtime - 60, usegmt=True)}, timeout=5)
    assert r.status_code == 200

    r = requests.get(url, headers={"If-Unmodified-Since": email.utils.formatdate(mtime - 60, usegmt=True)}, timeout=5)
    assert r.status_code == 412


def test_requests_cannot_leave_the_web_directory(corvane):
    inst = corvane().start(web={"a.txt": "a"})
    (inst.workdir / "secret.txt").write_text("do not serve")
    from conftest import raw_request
    for target in (b"/../secret.txt", b"/%2e%2e/secret.txt", b"/a/%2e%2e/%2e%2e/secret.txt", b"/..%2fsecret.txt"):
        answer = raw_request(inst.port, b"GET " + target + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        assert b"do not serve" not in answer, target
        assert answer.startswith((b"HTTP/1.1 301", b"HTTP/1.1 404")), answer


# ---------------------------------------------------------------- large files, slow readers

LARGE = 48 << 20
READERS = 8


def slow_download(port, path, headers, rate, out):
    """One reader with a small receive buffer that takes the answer at `rate` bytes a second,
    so the server has to hold on to what it has not sent. Stores the status, the head's fields,
    the body's length and its SHA-256."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        s.settimeout(30)
        s.connect(("127.0.0.1", port))
        request = f"GET {path} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
        request += "".join(f"{name}: {value}\r\n" for name, value in headers.items())
        s.sendall((request + "\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            assert chunk, "closed before the head was complete"
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        fields = dict(line.split(": ", 1) for line in lines[1:])
        digest = hashlib.sha256(body)
        received = len(body)
        started = time.monotonic()
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            digest.update(chunk)
            received += len(chunk)
            ahead = received / rate - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)
        out.update(status=int(lines[0][9:12]), fields=fields, length=received,
                   sha256=digest.hexdigest())


def multipart(content, boundary, ranges, content_type):
    body = b""
    for i, (first, last) in enumerate(ranges):
        if i:
            body += b"\r\n"
        body += (f"--{boundary}\r\nContent-Type: {content_type}\r\n"
                 f"Content-Range: bytes {first}-{last}/{len(content)}\r\n\r\n").encode()
        body += content[first:last + 1]
    return body + f"\r\n--{boundary}--\r\n".encode()


@pytest.mark.parametrize("range_header, status", [
    pytest.param(None, 200, id="whole file"),
    pytest.param("bytes=1000-41943039", 206, id="one range"),
    pytest.param("bytes=0-9,1048576-20971519,-16777216", 206, id="three ranges"),
])
def test_slow_downloads_of_a_large_file_do_not_hold_it_in_memory(corvane, range_header, status):
    """Eight readers take a 48 MiB file slowly at the same time: each gets its exact bytes, and
    the server's peak resident size grows by far less than the eight copies a buffered answer
    would hold."""
    content = random.Random(48).randbytes(LARGE)
    # The sanitizer's quarantine keeps freed blocks resident, which would read as growth.
    inst = corvane().start(web={"large.bin": content},
                           env={"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1:quarantine_size_mb=0"})
    pid = inst.proc.pid
    headers = {"Range": range_header} if range_header else {}
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200
    peak_before = proc_status_kib(pid, "VmHWM")

    # About four seconds each, well inside the 15 s the server gives itself to write an answer.
    rate = 12 << 20
    results = [{} for _ in range(READERS)]
    threads = [threading.Thread(target=slow_download,
                                args=(inst.port, "/large.bin", headers, rate, results[i]))
               for i in range(READERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    peak_after = proc_status_kib(pid, "VmHWM")

    for result in results:
        assert result, "a reader failed"
        assert result["status"] == status
        if range_header is None:
            want = content
        elif "," not in range_header:
            first, last = (int(n) for n in range_header[len("bytes="):].split("-"))
            want = content[first:last + 1]
            assert result["fields"]["Content-Range"] == f"bytes {first}-{last}/{LARGE}"
        else:
            content_type = result["fields"]["Content-Type"]
            prefix = "multipart/byteranges; boundary="
            assert content_type.startswith(prefix)
            want = multipart(content, content_type[len(prefix):],
                             [(0, 9), (1048576, 20971519), (LARGE - 16777216, LARGE - 1)],
                             "application/octet-stream")
        assert int(result["fields"]["Content-Length"]) == len(want)
        assert result["length"] == len(want)
        assert result["sha256"] == hashlib.sha256(want).hexdigest()
    print(f"VmHWM {peak_before} -> {peak_after} KiB over {READERS} downloads")
    assert peak_after - peak_before < 64 * 1024, "the server held the file in memory per download"


@pytest.mark.slow
def test_the_write_deadline_covers_the_whole_streamed_answer(corvane):
    """A reader that keeps taking a little, never stalling long, is still cut off once the 15 s
    to write the answer are up: the deadline is the answer's, not each chunk's. Watched from
    the server's side, since the reader still drains what the kernels buffered after the cut.
    The bounds are a safety net around the deadline."""
    size = 32 << 20
    inst = corvane().start(web={"big.bin": b"\0" * size})
    pid = inst.proc.pid
    done = threading.Event()
    received = [0]

    def trickle(s):
        while not done.is_set():
            try:
                chunk = s.recv(64 * 1024)
            except (ConnectionResetError, socket.timeout):
                return
            if not chunk:
                return
            received[0] += len(chunk)
            time.sleep(0.1)  # about 640 KiB a second: the whole file would take some 50 s

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        s.connect(("127.0.0.1", inst.port))
        s.settimeout(10)
        s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n")
        started = time.monotonic()
        reader = threading.Thread(target=trickle, args=(s,))
        reader.start()
        accepted = server_socket(pid, s)
        assert accepted, "the server never accepted the connection"
        while holds_socket(pid, accepted) and time.monotonic() - started < 40:
            time.sleep(0.1)
        cut_after = time.monotonic() - started
        done.set()
        reader.join(15)
    print(f"the server let go after {cut_after:.1f} s; {received[0]} of {size} bytes read by then")
    assert 14 <= cut_after <= 20, f"the server let go after {cut_after:.1f} s"
    assert received[0] < size
