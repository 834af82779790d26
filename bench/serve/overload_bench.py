"""How the live view answers while it is crowded, and how fast it stops.

1. With 50 MJPEG streams and 50 slow clients (a request head that is never finished) open, the
   page's three files and /api/status are fetched again and again: the time to load the page and
   the status' answer time, median and worst.
2. Ctrl-C while a recording runs and one client sends a header byte a second: the time until
   brcam has ended, and whether the file reads back whole (pages = SizeT = Plane elements).

Run: /usr/bin/python3 overload_bench.py BRCAM_BINARY [ROUNDS]
"""

import os
import signal
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "serve"))
import test_hostile  # noqa: E402  (the suite's Server and read-back helpers)


def crowd(server, streams, slow):
    socks = []
    for i in range(streams + slow):
        sock = socket.create_connection((server.connect_host, server.port), timeout=5)
        if i < streams:
            sock.sendall(b"GET /api/stream HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n\r\n"
                         % (server.host_header.encode(), server.token.encode()))
        else:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: ")
        socks.append(sock)
    return socks


def crowded(rounds):
    server = test_hostile.Server()
    page_times, status_times = [], []
    try:
        socks = crowd(server, 50, 50)
        time.sleep(1.0)
        streaming = 0
        for sock in socks[:50]:
            sock.settimeout(5)
            streaming += sock.recv(16).startswith(b"HTTP/1.1 200")
        for _ in range(rounds):
            start = time.monotonic()
            for path in ("/", "/app.js", "/style.css"):
                response, _ = server.request("GET", path, token=False, timeout=10)
                assert response.status == 200, path
            page_times.append(time.monotonic() - start)
            start = time.monotonic()
            server.status(timeout=10)
            status_times.append(time.monotonic() - start)
            time.sleep(0.1)
        open_count = len(socks)
        for sock in socks:
            sock.close()
    finally:
        server.cleanup()
    print("crowded: %d connections open (50 streams, %d of them served, 50 slow heads), %d rounds"
          % (open_count, streaming, rounds))
    print("  page (3 files): median %.1f ms, worst %.1f ms" % (1000 * statistics.median(page_times), 1000 * max(page_times)))
    print("  /api/status:    median %.1f ms, worst %.1f ms" % (1000 * statistics.median(status_times), 1000 * max(status_times)))


def interrupted(rounds):
    times = []
    for _ in range(rounds):
        server = test_hostile.Server()
        try:
            status, answer = server.json("POST", "/api/record", {"name": "run.ome.tif", "seconds": 120})
            assert status == 202, answer
            test_hostile.wait_until(lambda: server.status()["recording"]["framesWritten"] >= 10, what="frames")
            slow = socket.create_connection((server.connect_host, server.port), timeout=5)
            slow.sendall(b"GET /api/status HTTP/1.1\r\nHost: ")
            stop, trickler = test_hostile.trickle([slow], rounds=30)
            time.sleep(0.5)
            code, seconds = server.stop(signal.SIGINT)
            stop.set()
            trickler.join(40)
            slow.close()
            pages, size_t, planes = test_hostile.read_back(answer["file"])
            assert code == 0 and pages == size_t == planes > 0, (code, pages, size_t, planes)
            times.append(seconds)
        finally:
            server.cleanup()
    print("Ctrl-C with a slow client and a recording: brcam ended after median %.2f s, worst %.2f s"
          " (%d runs, every file whole)" % (statistics.median(times), max(times), len(times)))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    test_hostile.BRCAM = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    crowded(rounds)
    interrupted(max(3, rounds // 4))


if __name__ == "__main__":
    main()
