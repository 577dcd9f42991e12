"""Slow, idle, numerous, oversized and ambiguous clients against a real server: each is cut off
or refused at its limit, and the clients that behave are served all the while."""

import json
import resource
import select
import socket
import sys
import threading
import time
from contextlib import contextmanager
from pathlib import Path

import pytest
import requests

from conftest import open_descriptors, proc_limit, proc_status_kib

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "load"))
import load_test  # noqa: E402

READ_DEADLINE = 15
IDLE_DEADLINE = 60


@contextmanager
def inherited_open_file_limit(soft):
    """Lowers this process's soft descriptor limit while a server is started, so the server
    inherits the usual low default and has to raise it itself."""
    old = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(soft, old[1]), old[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, old)


def statuses(answer: bytes):
    """Status codes of every response in what a connection received."""
    return [int(line[9:12]) for line in answer.split(b"\r\n") if line.startswith(b"HTTP/1.1 ")]


# ---------------------------------------------------------------- deadlines

def wait_for_close(sock, started, limit, feed=None, pace=0.2):
    """Seconds from `started` until the server closes the connection, sending the next byte of
    `feed` every `pace` seconds meanwhile; (None, bytes) when it is still open after `limit`."""
    received = b""
    sent = 0
    while time.monotonic() - started < limit:
        readable, _, _ = select.select([sock], [], [], pace)
        if readable:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return time.monotonic() - started, received
            received += chunk
            continue
        if feed is not None:
            try:
                sock.send(feed(sent))
            except (BrokenPipeError, ConnectionResetError):
                return time.monotonic() - started, received
            sent += 1
    return None, received


def endless_header(i):
    head = b"GET /health HTTP/1.1\r\nHost: t\r\nX-Slow: "
    return head[i:i + 1] if i < len(head) else b"a"


def endless_body(i):
    return b"x"


def read_response(sock):
    data = b""
    while b'{"status":"healthy"}\n' not in data:
        chunk = sock.recv(65536)
        assert chunk, data
        data += chunk
    return data


def trickled_headers(port):
    sock = socket.create_connection(("127.0.0.1", port))
    with sock:
        return wait_for_close(sock, time.monotonic(), 40, endless_header)


def trickled_body(port):
    sock = socket.create_connection(("127.0.0.1", port))
    with sock:
        started = time.monotonic()
        sock.sendall(b"POST /api/register/begin HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                     b"Content-Length: 100000\r\n\r\n")
        return wait_for_close(sock, started, 40, endless_body)


def silent_after_connect(port):
    sock = socket.create_connection(("127.0.0.1", port))
    with sock:
        return wait_for_close(sock, time.monotonic(), 40)


def trickled_after_an_idle_pause(port):
    """The deadline of a later request on a kept-alive connection counts from its first byte,
    not from the end of the one before."""
    sock = socket.create_connection(("127.0.0.1", port))
    with sock:
        sock.sendall(b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n")
        read_response(sock)
        time.sleep(10)
        sock.send(b"G")
        return wait_for_close(sock, time.monotonic(), 40, lambda i: endless_header(i + 1))


def idle_kept_alive(port):
    sock = socket.create_connection(("127.0.0.1", port))
    with sock:
        sock.sendall(b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n")
        read_response(sock)
        return wait_for_close(sock, time.monotonic(), IDLE_DEADLINE + 30)


def stalled_reader(port, size):
    """Asks for a large file and reads nothing for longer than the write deadline; returns how
    much arrived once it does read, which is all of it only if the server waited forever."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    with sock:
        sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n")
        time.sleep(READ_DEADLINE + 10)
        sock.settimeout(10)
        received = 0
        try:
            while True:
                chunk = sock.recv(1 << 20)
                if not chunk:
                    break
                received += len(chunk)
        except (ConnectionResetError, socket.timeout):
            pass
        return received


@pytest.mark.slow
def test_slow_silent_and_idle_clients_are_cut_at_their_deadlines(corvane):
    """All cases run at once, so the suite waits out the longest deadline only once. The bounds
    are a safety net around the read deadline (15 s) and the idle deadline (60 s)."""
    size = 32 << 20
    inst = corvane().start(web={"big.bin": b"\0" * size})
    port = inst.port
    cases = {
        "headers trickled": (trickled_headers, (14, 20)),
        "body trickled": (trickled_body, (14, 20)),
        "nothing sent": (silent_after_connect, (14, 20)),
        "next request trickled after 10 s idle": (trickled_after_an_idle_pause, (14, 20)),
        "kept alive and idle": (idle_kept_alive, (IDLE_DEADLINE - 5, IDLE_DEADLINE + 15)),
    }
    results = {}
    threads = [threading.Thread(target=lambda k=k, f=f: results.__setitem__(k, f(port)))
               for k, (f, _) in cases.items()]
    threads.append(threading.Thread(target=lambda: results.__setitem__("stalled", stalled_reader(port, size))))
    for t in threads:
        t.start()
    # Meanwhile a well-behaved client is served at once, again and again.
    started = time.monotonic()
    served = 0
    while any(t.is_alive() for t in threads) and time.monotonic() - started < IDLE_DEADLINE + 40:
        assert requests.get(inst.url + "/health", timeout=5).status_code == 200
        served += 1
        time.sleep(1)
    for t in threads:
        t.join(60)

    for name, (_, (low, high)) in cases.items():
        closed_after, received = results[name]
        assert closed_after is not None, f"{name}: still open; received {received[:200]!r}"
        assert low <= closed_after <= high, f"{name}: closed after {closed_after:.1f} s"
        print(f"{name}: closed after {closed_after:.1f} s")
    assert results["stalled"] < size, "a reader that stalled past the write deadline got the whole file"
    print(f"stalled reader: {results['stalled']} of {size} bytes before the cut; /health served {served} times")


# ---------------------------------------------------------------- descriptors and many connections

def test_start_up_raises_the_soft_open_file_limit_to_the_hard_limit(corvane):
    with inherited_open_file_limit(256):
        inst = corvane().start()
    soft, hard = proc_limit(inst.proc.pid, "Max open files")
    assert soft == hard, (soft, hard)


def test_five_thousand_idle_connections_do_not_shut_out_a_new_client(corvane):
    idle = 5000
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < idle + 500:
        pytest.skip(f"the hard open-file limit ({hard}) leaves no room for {idle} connections")
    with inherited_open_file_limit(1024):  # the server must raise its own limit to take them all
        inst = corvane().start()
    pid = inst.proc.pid
    baseline = settled_sockets(pid)  # the listener, once the start-up health check has gone
    rss_before = proc_status_kib(pid, "VmRSS")
    old = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    socks = []
    try:
        for _ in range(idle):
            socks.append(socket.create_connection(("127.0.0.1", inst.port), timeout=10))
        deadline = time.monotonic() + 10
        while open_descriptors(pid, "socket") < baseline + idle and time.monotonic() < deadline:
            time.sleep(0.1)
        accepted = open_descriptors(pid, "socket") - baseline
        assert accepted >= idle, f"the server accepted {accepted} of {idle}"
        rss_idle = proc_status_kib(pid, "VmRSS")

        r = requests.get(inst.url + "/health", timeout=5)
        assert (r.status_code, r.content) == (200, b'{"status":"healthy"}\n')
        # The idle ones are open connections, not refused ones: a sample of them is served too.
        for s in socks[::250]:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        for s in socks[::250]:
            assert statuses(recv_all(s)) == [200]
    finally:
        for s in socks:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, old)
    deadline = time.monotonic() + 5  # well before their read deadline would end them anyway
    while open_descriptors(pid, "socket") > baseline and time.monotonic() < deadline:
        time.sleep(0.1)
    assert open_descriptors(pid, "socket") == baseline, "sockets stay open after their peers left"
    print(f"VmRSS {rss_before} KiB before, {rss_idle} KiB with {idle} idle connections")


def settled_sockets(pid, timeout=5):
    """The server's socket count once it stops changing for a moment."""
    last = open_descriptors(pid, "socket")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = open_descriptors(pid, "socket")
        if now == last:
            return now
        last = now
    return last


def recv_all(sock, timeout=10):
    """Everything until the server closes; what arrived before a reset or a time-out counts."""
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            return data
        if not chunk:
            return data
        data += chunk


# ---------------------------------------------------------------- oversized requests

BIG = 32 << 20


def send_oversized(port, data):
    """Sends as much of `data` as the server takes and returns what it answered."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return recv_all(s, 20)


@pytest.mark.parametrize("data, status", [
    pytest.param(b"GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + b"a" * BIG + b"\r\n\r\n", 431,
                 id="one 32 MiB header line"),
    pytest.param(b"GET /health HTTP/1.1\r\nHost: t\r\n" + b"X-Many: many\r\n" * (BIG // 14) + b"\r\n", 431,
                 id="two million small header lines"),
    pytest.param(b"GET /" + b"a" * BIG + b" HTTP/1.1\r\nHost: t\r\n\r\n", 431, id="32 MiB request target"),
    pytest.param(b"POST /api/register/begin HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % BIG
                 + b"{" * BIG, 413, id="32 MiB body with its length"),
    pytest.param(b"POST /api/register/begin HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                 + (b"100000\r\n" + b"{" * 0x100000 + b"\r\n") * 32 + b"0\r\n\r\n", 413,
                 id="32 MiB chunked body"),
])
def test_oversized_requests_are_refused_without_the_server_growing(corvane, data, status):
    """Eight at a time, warmed and then three rounds: each is refused with its status, and the
    server's memory neither follows the size sent (peak) nor creeps up round after round."""
    # The sanitizer's quarantine keeps freed blocks resident, which would read as growth.
    inst = corvane().start(env={"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1:quarantine_size_mb=0"})
    pid = inst.proc.pid

    sockets_idle = settled_sockets(pid)

    def round_of(n=8):
        answers = [None] * n
        threads = [threading.Thread(target=lambda i=i: answers.__setitem__(i, send_oversized(inst.port, data)))
                   for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        return answers

    def settled_rss():
        """Resident size once the server has let go of every connection. A client reads the
        end of its answer while the server still drains and closes, and buffers are freed just
        after the close: read any sooner and a round's last buffers count as growth."""
        deadline = time.monotonic() + 5
        while open_descriptors(pid, "socket") > sockets_idle and time.monotonic() < deadline:
            time.sleep(0.005)
        last = proc_status_kib(pid, "VmRSS")
        while time.monotonic() < deadline:
            time.sleep(0.02)
            now = proc_status_kib(pid, "VmRSS")
            if abs(now - last) < 256:
                return now
            last = now
        return last

    peak_before = proc_status_kib(pid, "VmHWM")
    # Warm until the high-water mark settles: the first rounds grow buffers and, with glibc's
    # allocator, one arena per thread that served a connection, each kept at its working size
    # and trimmed back whenever the allocator decides. The resident size after a round depends
    # on that timing; the most it ever reached does not, once every thread has served.
    # Growth beyond that mark is what the refused requests themselves leave behind.
    marks = []
    for _ in range(16):
        round_of()
        settled_rss()
        marks.append(proc_status_kib(pid, "VmHWM"))
        if len(marks) >= 4 and marks[-1] - marks[-3] < 1024:
            break
    mark_warm = marks[-1]
    for _ in range(3):
        for answer in round_of():
            assert statuses(answer) == [status], answer[:200]
            assert b"\r\nConnection: close\r\n" in answer
    rss_after = settled_rss()
    peak_after = proc_status_kib(pid, "VmHWM")
    assert requests.get(inst.url + "/health", timeout=5).status_code == 200
    print(f"VmHWM {peak_before} -> {mark_warm} KiB warm -> {peak_after} KiB after 24 requests "
          f"(VmRSS {rss_after} KiB) in {len(marks)} warming rounds")
    assert rss_after - mark_warm < 8 * 1024, "resident memory creeps up with every refused request"
    assert peak_after - mark_warm < 8 * 1024, "resident memory creeps up with every refused request"
    assert peak_after - peak_before < 64 * 1024, "the server buffered what it should have refused"
    assert peak_after - peak_before < 64 * 1024, "the server buffered what it should have refused"


# ---------------------------------------------------------------- ambiguous framing

SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n"


@pytest.mark.parametrize("head", [
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
                 id="length after chunked"),
    pytest.param(b"POST /health HTTP/1.1\r\ncontent-length: 5\r\nHost: t\r\ntransfer-encoding: chunked\r\n\r\n",
                 id="both in lower case, apart"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nTransfer-Encoding: identity\r\n\r\n",
                 id="length with identity"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
                 id="two different lengths"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 5,5\r\n\r\n", id="length list without blank"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: +5\r\n\r\n", id="signed length"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 0x5\r\n\r\n", id="hexadecimal length"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999999999999\r\n\r\n",
                 id="length beyond 64 bits"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\t6\r\n\r\n", id="length folded"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding : chunked\r\n\r\n",
                 id="blank before the colon"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                 id="chunked twice in two fields"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n",
                 id="chunk size with a leading blank"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n" + SMUGGLED,
                 id="chunk lines ended by bare LF"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nContent-Length: 40\r\n\r\n",
                 id="length in the trailer"),
    pytest.param(b"GET /health HTTP/1.1\r\nHost: t\r\n\n", id="header block ended by CR LF LF"),
    pytest.param(b"GET /health HTTP/1.1\rHost: t\r\n\r\n", id="bare CR"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", id="gzip only"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: xchunked\r\n\r\n", id="unknown coding"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", id="chunked not last"),
    pytest.param(b"POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", id="chunked twice in a list"),
])
def test_ambiguous_framing_is_refused_and_nothing_after_it_is_answered(gate, head):
    """One 400 with Connection: close, then the connection ends; the request smuggled behind
    the ambiguous one is never answered."""
    answer, closed = answers_until_quiet(gate.port, head + SMUGGLED)
    assert statuses(answer) == [400], answer[:300]
    assert b"\r\nConnection: close\r\n" in answer
    assert closed, "the connection stayed open after the refusal"
    assert requests.get(gate.url + "/health", timeout=5).status_code == 200


@pytest.fixture(scope="module")
def gate(corvane_shared):
    return corvane_shared().start()


def answers_until_quiet(port, data, first=READ_DEADLINE + 5, quiet=2):
    """What the server sends back, and whether it closed: waits up to `first` seconds for the
    answer to begin, then as long as more keeps coming within `quiet` seconds."""
    with socket.create_connection(("127.0.0.1", port), timeout=first) as s:
        s.sendall(data)
        received = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                return received, True
            except socket.timeout:
                return received, False
            if not chunk:
                return received, True
            received += chunk
            s.settimeout(quiet)


# ---------------------------------------------------------------- load

def test_bounded_load_on_the_gate_while_users_sign_up_and_in(corvane):
    """A shortened pass of tests/load/load_test.py: 500 kept-alive connections ask /auth while
    20 clients register, get approved and sign in users; every answer is the success answer and
    every registered user is stored with its credential."""
    with inherited_open_file_limit(1024):
        inst = corvane().start(config="auth:\n  require_approval: false\n",
                               env={"ADMIN_EMAIL": load_test.ADMIN})
    report = load_test.run_load(inst.url, inst.port, inst.proc.pid, inst.workdir / "corvane.db",
                                duration=15, connections=500, registrants=20)
    print(json.dumps({k: report[k] for k in ("seconds", "auth", "memory_kib")}, default=str))
    print(json.dumps({k: v for k, v in report["api"].items() if k != "answers"}, default=str))
    assert load_test.problems(report) == []
    assert report["auth"]["requests"] > 0 and report["api"]["logins"] > 0
    assert report["store"]["users"] == report["api"]["registered"] + 1  # and the administrator
