"""The log's writer thread: lines linger briefly off the request path, yet a lone line still
goes out on its own, and SIGTERM writes every line handed on before it ends the process."""

import signal
import threading
import time

import requests

from conftest import PLAIN


def probes_logged(inst):
    """The X-Probe values of every AuthCheck headers line, in file order."""
    found = []
    for line in inst.structured():
        msg = line["msg"]
        if msg.startswith("AuthCheck headers: ") and "X-Probe:[" in msg:
            found.append(msg.split("X-Probe:[", 1)[1].split("]", 1)[0])
    return found


def test_a_lone_line_is_written_without_more_traffic(corvane):
    inst = corvane().start(env={"LOG_LINGER": None})  # the default linger
    requests.get(inst.url + "/auth", headers={"X-Probe": "lone"}, timeout=5)
    deadline = time.monotonic() + 20
    while "lone" not in probes_logged(inst) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert probes_logged(inst) == ["lone"]


def test_sigterm_writes_every_line_handed_on(corvane):
    # A linger longer than the test takes: the lines are still waiting when SIGTERM comes.
    inst = corvane().start(env={"LOG_LINGER": "1000ms"})
    clients, per_client = 8, 40

    def client(c):
        with requests.Session() as s:
            for n in range(per_client):
                r = s.get(inst.url + "/auth", headers={"X-Probe": f"{c}-{n}"}, timeout=5)
                assert r.status_code == 401

    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    inst.proc.send_signal(signal.SIGTERM)
    # Ended by the signal as before, so a supervisor sees the same status.
    assert inst.wait_exit() == -signal.SIGTERM
    logged = probes_logged(inst)
    assert sorted(logged) == sorted(f"{c}-{n}" for c in range(clients) for n in range(per_client))
    for c in range(clients):
        own = [int(p.split("-")[1]) for p in logged if p.startswith(f"{c}-")]
        assert own == sorted(own), f"client {c} out of order"
    assert any("Starting server on port" in line["msg"] for line in inst.structured())
    assert inst.structured()[-1]["msg"] == "Shutting down on SIGTERM"
    assert all(PLAIN.match(l) or l.startswith("{") for l in inst.stderr_lines())
