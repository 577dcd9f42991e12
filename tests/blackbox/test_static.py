"""The front end's files as a browser fetches them through the real server."""

import email.utils
import os

import requests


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
