"""`brcam serve` against hostile and careless clients, on loopback only.

Each case sends what a buggy client, a hostile local user or a page in the same browser would,
then checks that the server still answers and that a recording running meanwhile is whole.
Every loop is bounded in count and in time.

Run: BRCAM=path/to/brcam /usr/bin/python3 -m pytest tests/serve/test_hostile.py
"""

import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

import pytest
import tifffile

import polling

BRCAM = os.environ.get("BRCAM", "")
EXPOSURE = "Exposure (msec)"


class Server:
    """One `brcam serve` of the simulated camera, on loopback, with its own output folder."""

    def __init__(self, model="mono", listen=None, extra=(), open_files=None):
        self.work = tempfile.mkdtemp(prefix="brcam-hostile-")
        self.output_dir = os.path.join(self.work, "out")
        command = [BRCAM, "--model", model, "serve", "--port", "0", "--output-dir", self.output_dir]
        if listen:
            command += ["--listen", listen]
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))) \
            if open_files else None
        self.process = subprocess.Popen(command + list(extra), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, cwd=self.work,
                                        preexec_fn=limit)
        line = self.process.stdout.readline().strip()
        match = re.fullmatch(r"serving (http://(\[[0-9a-f:.]+\]|[^:/]+):(\d+)/\?token=([0-9a-f]+))", line)
        if not match:
            self.process.kill()
            raise RuntimeError("unexpected first line: %r (%s)" % (line, self.process.stderr.read()))
        self.url, self.host, self.port, self.token = match.group(1), match.group(2), int(match.group(3)), match.group(4)
        self.connect_host = self.host.strip("[]")
        self.host_header = "%s:%d" % (self.host, self.port)
        self.stderr = ""

    def request(self, method, path, body=None, token=True, headers=None, timeout=10):
        connection = http.client.HTTPConnection(self.connect_host, self.port, timeout=timeout)
        sent = dict(headers or {})
        if token:
            sent["Authorization"] = "Bearer " + self.token
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            sent.setdefault("Content-Type", "application/json")
        try:
            connection.request(method, path, body=data, headers=sent)
            response = connection.getresponse()
            return response, response.read()
        finally:
            connection.close()

    def json(self, method, path, body=None, **kwargs):
        response, payload = self.request(method, path, body, **kwargs)
        return response.status, json.loads(payload.decode("utf-8")) if payload else None

    def status(self, timeout=10):
        status, answer = self.json("GET", "/api/status", timeout=timeout)
        assert status == 200, answer
        return answer

    def raw(self, data, timeout=5.0, read=True):
        """Sends bytes on a fresh socket; returns what came back before the server closed or
        the time ran out."""
        with socket.create_connection((self.connect_host, self.port), timeout=timeout) as sock:
            sock.sendall(data)
            if not read:
                return b""
            got = b""
            end = time.monotonic() + timeout
            while time.monotonic() < end and len(got) < 1 << 20:
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                got += chunk
            return got

    def stop(self, signal_number=signal.SIGINT, timeout=20):
        """Sends the signal; returns (exit status, seconds until brcam ended)."""
        start = time.monotonic()
        self.process.send_signal(signal_number)
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            seconds = time.monotonic() - start
            self.stderr = self.process.stderr.read()
            self.process.stdout.close()
            self.process.stderr.close()
        return code, seconds

    def rss_mib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def cleanup(self):
        if self.process.poll() is None:
            self.stop()
        shutil.rmtree(self.work, ignore_errors=True)


def trickle(sockets, rounds=20):
    """Sends one header byte a second on each socket, as a slow or hostile client does, for at
    most `rounds` seconds; returns (event that stops it, its thread)."""
    stop = threading.Event()

    def send():
        for _ in range(rounds):
            if stop.wait(1.0):
                return
            for sock in sockets:
                try:
                    sock.send(b"x")
                except OSError:
                    pass

    thread = threading.Thread(target=send)
    thread.start()
    return stop, thread


def wait_until(condition, timeout=15.0, what="condition"):
    return polling.wait_until(condition, timeout, what)


def finished_recording(server):
    # A recording of a few hundred frames takes minutes under the thread sanitizer on a busy
    # machine; the wait ends as soon as it does.
    return wait_until(lambda: (lambda r: r if not r["active"] else None)(server.status()["recording"]),
                      timeout=180.0, what="the recording to end")


def read_back(path):
    """(pages, SizeT, number of Plane elements) of an OME-TIFF; every page is read whole."""
    with tifffile.TiffFile(path) as tiff:
        pages = len(tiff.pages)
        for page in tiff.pages:
            page.asarray()
        xml = tiff.ome_metadata
    size_t = int(re.search(r'SizeT="(\d+)"', xml).group(1))
    planes = len(re.findall(r"<Plane ", xml))
    return pages, size_t, planes


def assert_whole(path, written):
    pages, size_t, planes = read_back(path)
    assert (pages, size_t, planes) == (written, written, written)


@pytest.fixture(scope="module")
def server():
    if not BRCAM:
        pytest.skip("BRCAM names no brcam binary")
    s = Server()
    yield s
    code, _ = s.stop()
    s.cleanup()
    assert code == 0, s.stderr


@pytest.fixture
def recording(server):
    """A recording that runs while the test's requests arrive; checked whole afterwards."""
    status, answer = server.json("POST", "/api/record", {"name": "during.ome.tif", "seconds": 120})
    assert status == 202, answer
    wait_until(lambda: server.status()["recording"]["framesWritten"] >= 3, what="recorded frames")
    yield answer
    wait_until(lambda: server.status()["recording"]["framesWritten"] >= 6, what="recorded frames")
    assert server.status()["recording"]["active"], "the recording ended early"
    status, done = server.json("POST", "/api/record/stop")
    assert status == 200
    assert done["framesWritten"] > 0
    assert_whole(done["file"], done["framesWritten"])
    os.remove(done["file"])


def assert_json_error(response, payload, statuses=range(400, 600)):
    """A refusal: a 4xx/5xx status (which `curl --fail` fails on) and valid JSON with a text."""
    assert response.status in statuses, (response.status, payload[:200])
    answer = json.loads(payload.decode("utf-8"))  # strict: the reply is valid UTF-8 JSON
    assert isinstance(answer["error"], str) and len(answer["error"]) > 8, answer
    assert answer["error"] != "error"
    return answer


BAD_BYTES = [
    ("GET", "/api/properties/%ff", True),
    ("GET", "/api/properties/%c3%28", True),
    ("GET", "/api/frame?after=%ff", True),
    ("GET", "/api/frame.raw?frame=%ff", True),
    ("GET", "/api/histogram?frame=%ff", True),
    ("GET", "/api/pixel?frame=1&x=%ff&y=0", True),
    ("GET", "/%ff", True),
    ("PUT", "/api/properties/%ff", True),
    ("POST", "/api/snap?format=%ff", True),
    ("POST", "/api/snap?format=%ff%fe", True),
]


class TestNothingEndsTheServer:
    @pytest.mark.parametrize("method,path,token", BAD_BYTES)
    def test_bytes_that_are_not_utf8(self, server, recording, method, path, token):
        body = {"value": "1"} if method == "PUT" else None
        response, payload = server.request(method, path, body=body, token=token)
        assert_json_error(response, payload)
        assert server.status()["live"]

    def test_an_image_tag_on_another_origin(self, server, recording):
        # What an <img src="http://127.0.0.1:PORT/api/frame?after=%ff"> on any page sends.
        response, payload = server.request("GET", "/api/frame?after=%ff", token=False, headers={
            "Origin": "http://elsewhere.example", "Sec-Fetch-Site": "cross-site",
            "Sec-Fetch-Mode": "no-cors", "Referer": "http://elsewhere.example/"})
        assert_json_error(response, payload)
        assert server.status()["live"]

    def test_a_bad_body_or_name(self, server, recording):
        cases = [
            ("PUT", "/api/properties/Binning", b"\xff\xfe{", 400),
            ("PUT", "/api/properties/Binning", {"value": [1, 2]}, 400),
            ("POST", "/api/record", {"name": 7, "frames": 1}, 400),
            ("POST", "/api/record", {"name": ["a"], "frames": 1}, 400),
            ("POST", "/api/record", {"name": "x" * 300, "frames": 1}, 400),
            ("POST", "/api/record", {"name": "\udcff.tif".encode("utf-8", "surrogatepass").decode("latin-1"), "frames": 1}, range(400, 500)),
            ("PUT", "/api/region", {"x": "0", "y": 0, "width": 10, "height": 10}, 400),
            ("PUT", "/api/region", {"x": -1, "y": 0, "width": 10, "height": 10}, 400),
        ]
        for method, path, body, expected in cases:
            response, payload = server.request(method, path, body=body)
            expected = [expected] if isinstance(expected, int) else expected
            answer = assert_json_error(response, payload, expected)
            assert "exception" not in answer["error"] and "filesystem" not in answer["error"], answer
        assert server.status()["live"]


class TestStopSignals:
    """A stop signal ends the recording and live at once, then the connections within a bound."""

    # SIGHUP: the terminal or the ssh session that started the server closed.
    @pytest.mark.parametrize("signal_number,slow_clients",
                             [(signal.SIGINT, 1), (signal.SIGTERM, 64), (signal.SIGHUP, 1)])
    def test_stop_with_slow_clients_connected(self, signal_number, slow_clients):
        s = Server()
        try:
            status, answer = s.json("POST", "/api/record", {"name": "run.ome.tif", "seconds": 120})
            assert status == 202
            wait_until(lambda: s.status()["recording"]["framesWritten"] >= 5, what="frames")
            sockets = []
            for _ in range(slow_clients):
                sock = socket.create_connection((s.connect_host, s.port), timeout=5)
                sock.sendall(b"GET /api/status HTTP/1.1\r\nHost: ")
                sockets.append(sock)
            stop_trickle, trickler = trickle(sockets)
            time.sleep(0.3)
            size_at_signal = os.path.getsize(answer["file"])
            try:
                code, seconds = s.stop(signal_number)
            finally:
                stop_trickle.set()
                trickler.join(30)
                for sock in sockets:
                    sock.close()
            assert code == 0, s.stderr
            # A bound on a hang, not a speed goal (scripts/bench-serve measures it).
            assert seconds < 10, seconds
            pages, size_t, planes = read_back(answer["file"])
            assert pages == size_t == planes > 0
            # The recording ended at the signal: it did not go on while clients lingered.
            assert os.path.getsize(answer["file"]) < size_at_signal + 20 * 1024 * 1024
        finally:
            s.cleanup()


class TestNoWedge:
    def test_streams_that_leave_while_live_is_stopped(self, server):
        assert server.json("POST", "/api/stop")[0] == 200
        try:
            for _ in range(2):
                socks = []
                for _ in range(64):
                    sock = socket.create_connection((server.connect_host, server.port), timeout=5)
                    sock.sendall(b"GET /api/stream HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n\r\n"
                                 % (server.host_header.encode(), server.token.encode()))
                    socks.append(sock)
                time.sleep(0.3)
                for sock in socks:
                    sock.close()
            # Every stream noticed its client leaving: status and control are answered.
            assert not server.status(timeout=5)["live"]
        finally:
            status, _ = server.json("POST", "/api/start", timeout=5)
        assert status == 200
        wait_until(lambda: server.status()["live"], what="live")

    def test_page_status_and_control_with_100_streams_and_slow_clients_open(self, server):
        socks = []
        refused = 0
        try:
            for i in range(100):
                sock = socket.create_connection((server.connect_host, server.port), timeout=5)
                if i % 2:
                    sock.sendall(b"GET /api/stream HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n\r\n"
                                 % (server.host_header.encode(), server.token.encode()))
                else:
                    sock.sendall(b"GET / HTTP/1.1\r\nHost: ")  # never finished
                socks.append(sock)
            time.sleep(0.5)
            for path in ("/", "/app.js", "/style.css", "/api/status", "/api/properties"):
                response, _ = server.request("GET", path, token=path.startswith("/api/"), timeout=5)
                assert response.status == 200, path
            status, _ = server.json("POST", "/api/start", timeout=5)
            assert status == 200
            # Streams beyond their share are answered 503 at once, not left hanging.
            for sock in socks[1::2]:
                sock.settimeout(5)
                head = sock.recv(64)
                refused += head.startswith(b"HTTP/1.1 503")
            assert refused > 0
        finally:
            for sock in socks:
                sock.close()
        assert server.status()["live"]


def whole_answer(server, path, token=True):
    """The status and bytes of `path` asked for without a Range header."""
    response, payload = server.request("GET", path, token=token)
    assert response.status == 200, (path, response.status)
    return payload


class TestRanges:
    """Answers are whole: no Range header selects, repeats or reaches past an answer's bytes."""

    def test_no_range_returns_a_byte_that_is_not_the_answers(self, server, recording):
        jpeg_size = len(whole_answer(server, "/api/frame"))
        many = "bytes=" + ",".join(["0-"] * 200)
        cases = [
            ("/api/frame", "bytes=0-%d" % (4 * jpeg_size), True),
            ("/api/frame", "bytes=%d-" % (3 * jpeg_size), True),
            ("/api/frame", "bytes=-%d" % (16 << 20), True),
            ("/api/frame", "bytes=%d-%d" % (1 << 24, (1 << 25) - 1), True),
            ("/api/frame.raw", many, True),
            ("/api/frame.raw", "bytes=0-0,2-2,4-4,6-6", True),
            ("/api/status", "bytes=0-9", True),
            ("/api/properties", "bytes=5-", True),
            ("/", "bytes=0-999999", False),
            ("/app.js", "bytes=0-1", False),
        ]
        for path, ranges, token in cases:
            headers = {"Range": ranges}
            if token:
                headers["Authorization"] = "Bearer " + server.token
            connection = http.client.HTTPConnection(server.connect_host, server.port, timeout=10)
            try:
                connection.request("GET", path, headers=headers)
                response = connection.getresponse()
                payload = response.read()
            finally:
                connection.close()
            assert response.status == 200, (path, ranges, response.status)
            assert response.getheader("Content-Range") is None, (path, ranges)
            assert response.getheader("Accept-Ranges") == "none", (path, ranges)
            assert int(response.getheader("Content-Length")) == len(payload), (path, ranges)
            if path == "/api/frame":
                assert payload[:2] == b"\xff\xd8" and payload[-2:] == b"\xff\xd9", (path, ranges)
                assert server.token.encode() not in payload
            elif path == "/api/frame.raw":
                frame = int(response.getheader("X-Frame-Width")) * int(response.getheader("X-Frame-Height"))
                assert len(payload) == frame * int(response.getheader("X-Frame-Bytes-Per-Pixel"))
            else:
                assert payload == whole_answer(server, path, token) or path.startswith("/api/"), path
        assert server.status()["live"]

    def test_many_parts_do_not_grow_the_server(self, server):
        # Each part once answered a copy of the whole frame; 20 requests of 1000 parts each.
        many = "bytes=" + ",".join(["0-"] * 1000)
        rss_before = server.rss_mib()
        for _ in range(20):
            response, payload = server.request("GET", "/api/frame.raw", headers={"Range": many})
            assert response.status == 200
            assert len(payload) == 1280 * 1024
        assert server.rss_mib() < rss_before + 64


class TestToken:
    """Everything but the page's own files needs the token: pictures and settings are the user's."""

    READS = ["/api/status", "/api/properties", "/api/properties/Binning", "/api/frame",
             "/api/frame?after=0&wait=100", "/api/frame.raw", "/api/histogram", "/api/pixel?x=0&y=0",
             "/api/region", "/api/stream", "/nowhere"]

    def test_reads_need_the_token(self, server):
        for token in (False, "0" * len(server.token), server.token[:-1], server.token + "0"):
            for path in self.READS:
                headers = {"Authorization": "Bearer " + token} if token else {}
                response, payload = server.request("GET", path, token=False, headers=headers)
                answer = assert_json_error(response, payload, [403])
                assert "token" in answer["error"], (path, answer)
        for path in self.READS[:-1]:
            headers = {"Authorization": "Bearer " + server.token}
            if path == "/api/stream":
                continue  # endless; its refusal without the token is checked above
            response, _ = server.request("GET", path, token=False, headers=headers)
            assert response.status == 200, path

    def test_the_page_itself_needs_none(self, server):
        for path in ("/", "/app.js", "/style.css"):
            response, payload = server.request("GET", path, token=False)
            assert response.status == 200 and payload, path
            assert server.token.encode() not in payload
        response, _ = server.request("HEAD", "/", token=False)
        assert response.status == 200


def answers(reply):
    """The status codes of the answers in `reply`, in order (100 Continue included)."""
    return [int(code) for code in re.findall(rb"HTTP/1\.1 (\d{3}) ", reply)]


class TestFraming:
    """Every framing a client controls is checked from the bytes that show a fault, before the
    body is waited for; a refused request closes its connection, so that none of its bytes are
    read as a next request."""

    def head(self, server, method="POST", path="/api/record", fields=(), token=True):
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: " + server.host_header]
        if token:
            lines.append("Authorization: Bearer " + server.token)
        return ("\r\n".join(lines + list(fields)) + "\r\n\r\n").encode()

    def test_refused_framings(self, server, recording):
        smuggled = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
        h = lambda *fields, **kw: self.head(server, fields=fields, **kw)
        cases = [
            ("two Content-Lengths", h("Content-Length: 5", "Content-Length: 40") + b"hello" + smuggled, 400),
            ("Content-Length and chunked",
             h("Content-Length: 5", "Transfer-Encoding: chunked") + b"0\r\n\r\n" + smuggled, 400),
            ("chunk data followed by junk", h("Transfer-Encoding: chunked") + b"3\r\nabcJUNK\r\n0\r\n\r\n", 400),
            ("a huge chunk size", h("Transfer-Encoding: chunked") + b"fffffffffffffffe\r\nabc", 413),
            ("a negative chunk size", h("Transfer-Encoding: chunked") + b"-2\r\nabc", 400),
            ("gzip, chunked", h("Transfer-Encoding: gzip, chunked") + b"3\r\nabc\r\n0\r\n\r\n", 501),
            ("identity", h("Transfer-Encoding: identity") + b"abc", 501),
            ("a declared gigabyte", h("Content-Length: 1000000000") + b"abc", 413),
            ("a signed length", h("Content-Length: +5") + b"hello", 400),
            ("a compressed body", h("Content-Length: 3", "Content-Encoding: br") + b"\x0b\x01\x80", 415),
            ("an unknown expectation", h("Expect: 200-ok", "Content-Length: 2") + b"{}", 417),
            ("two Host headers", h("Host: evil.example", "Content-Length: 2") + b"{}", 400),
            ("no Host", b"GET /api/status HTTP/1.1\r\nAuthorization: Bearer %s\r\n\r\n" % server.token.encode(), 400),
            ("a folded header", h("X-A: 1", " folded", "Content-Length: 2") + b"{}", 400),
            ("a space before the colon", h("Content-Length : 2") + b"{}", 400),
            ("HTTP/2.0", b"GET /api/status HTTP/2.0\r\nHost: %s\r\n\r\n" % server.host_header.encode(), 505),
            ("not HTTP", b"GET /api/status SPDY\r\nHost: %s\r\n\r\n" % server.host_header.encode(), 400),
        ]
        for method in ("OPTIONS", "PATCH", "TRACE", "CONNECT", "BREW"):
            target = "127.0.0.1:22" if method == "CONNECT" else "/api/status"
            cases.append((method, self.head(server, method, target), 501))
        for what, data, expected in cases:
            reply = server.raw(data, timeout=8.0)
            assert answers(reply) == [expected], (what, reply[:300])
            body = json.loads(reply.split(b"\r\n\r\n", 1)[1].decode("utf-8"))
            assert len(body["error"]) > 8, (what, body)
        assert server.status()["recording"]["active"]

    def test_a_large_body_is_refused_in_every_framing(self, server, recording):
        chunk = b"%x\r\n%s\r\n" % (1 << 20, b"a" * (1 << 20))
        for framing, fields in (("chunked", ["Transfer-Encoding: chunked"]),
                                ("length", ["Content-Length: %d" % (48 << 20)])):
            sent = 0
            with socket.create_connection((server.connect_host, server.port), timeout=5) as sock:
                sock.sendall(self.head(server, "PUT", "/api/properties/Binning", fields))
                try:
                    while sent < 48 << 20:
                        sock.sendall(chunk)
                        sent += len(chunk)
                except OSError:
                    pass
                reply = b""
                try:
                    while len(reply) < 1 << 16:
                        got = sock.recv(4096)
                        if not got:
                            break
                        reply += got
                except OSError:
                    pass
            assert sent < 32 << 20, (framing, sent)
            assert answers(reply) in ([413], []), (framing, reply[:200])
        assert server.status()["live"]

    def test_bodies_are_read_whole_or_not_at_all(self, server, recording):
        status = b"GET /api/status HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n" % (
            server.host_header.encode(), server.token.encode())
        smuggled = b"GET /nowhere HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n\r\n" % (
            server.host_header.encode(), server.token.encode())
        # A GET's body is read and dropped; the next request on the connection is the next one.
        reply = server.raw(status + b"Content-Length: %d\r\n\r\n" % len(smuggled) + smuggled
                           + status + b"Connection: close\r\n\r\n")
        assert answers(reply) == [200, 200], reply[:400]
        # A chunked body, with extensions and a trailer, is taken whole.
        body = json.dumps({"value": "10"}).encode()
        chunked = b"".join(b"%x;x=y\r\n%s\r\n" % (1, body[i:i + 1]) for i in range(len(body)))
        put = self.head(server, "PUT", "/api/properties/Exposure%20(msec)",
                        ["Transfer-Encoding: chunked", "Connection: close"])
        reply = server.raw(put + chunked + b"0\r\nX-Trailer: 1\r\n\r\n")
        assert answers(reply) == [200], reply[:400]
        # Asked to, the server says when to send the body.
        with socket.create_connection((server.connect_host, server.port), timeout=8) as sock:
            sock.sendall(self.head(server, "PUT", "/api/properties/Exposure%20(msec)",
                                   ["Expect: 100-continue", "Content-Length: %d" % len(body),
                                    "Connection: close"]))
            reply = sock.recv(4096)
            assert answers(reply) == [100], reply
            sock.sendall(body)
            reply = sock.recv(4096)
        assert answers(reply) == [200], reply[:400]
        # A request without a length has no body: what follows is a next request, here a bad one.
        reply = server.raw(self.head(server, "POST", "/api/record") + b"x" * (1 << 20), timeout=8.0)
        assert answers(reply) == [400, 431], reply[:400]  # no JSON body; no head ends
        assert server.status()["recording"]["file"] == recording["file"]

    def test_targets_and_methods(self, server):
        cases = [
            ("GET", "http://%s/api/status" % server.host_header, [], 200, None),
            ("GET", "HTTP://%s/api/status?x=1" % server.host_header, [], 200, None),
            ("GET", "http://evil.example:%d/api/status" % server.port, [], 403, None),
            ("GET", "*", [], 400, None),
            ("GET", "/api/start", [], 405, "POST"),
            ("PUT", "/api/status", ["Content-Length: 2"], 405, "GET, HEAD"),
            ("DELETE", "/api/properties/Binning", [], 405, "GET, HEAD, PUT"),
        ]
        for method, target, fields, expected, allow in cases:
            data = self.head(server, method, target, fields + ["Connection: close"])
            reply = server.raw(data + (b"{}" if fields else b""))
            assert answers(reply) == [expected], (method, target, reply[:300])
            if allow:
                assert re.search(rb"\r\nAllow: %s\r\n" % allow.encode(), reply), (method, target, reply[:300])


class TestHeadsAndBodies:
    def test_a_huge_request_head_is_refused_early(self, server, recording):
        rss_before = server.rss_mib()
        sent = 0
        refused = False
        with socket.create_connection((server.connect_host, server.port), timeout=5) as sock:
            sock.sendall(b"GET /api/status HTTP/1.1\r\nHost: %s\r\n" % server.host_header.encode())
            line = b"X-Filler: " + b"a" * 4000 + b"\r\n"
            try:
                while sent < 200 * 1024 * 1024:
                    sock.sendall(line)
                    sent += len(line)
            except OSError:
                refused = True
        assert refused and sent < 32 * 1024 * 1024, sent
        assert server.rss_mib() < rss_before + 64
        assert server.status()["live"]

    def test_many_small_headers(self, server):
        head = b"GET /api/status HTTP/1.1\r\nHost: %s\r\n" % server.host_header.encode()
        head += b"".join(b"X-%d: y\r\n" % i for i in range(1000)) + b"\r\n"
        answer = server.raw(head)
        assert answer.startswith(b"HTTP/1.1 431"), answer[:100]
        assert server.status()["live"]

    def test_changes_without_a_body_are_answered_at_once(self, server):
        for path in ("/api/start", "/api/record/stop"):
            head = ("POST %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n\r\n"
                    % (path, server.host_header, server.token)).encode()
            # The answer comes before the 5 s a wait for a body would take (the connection then
            # stays open for the next request).
            with socket.create_connection((server.connect_host, server.port), timeout=4.0) as sock:
                sock.sendall(head)
                answer = sock.recv(64)
            assert answer.startswith(b"HTTP/1.1 200"), answer[:100]
        # A snap without a body is a snap; a bad one fails with a status curl --fail sees.
        head = ("POST /api/snap?format=png HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                "Connection: close\r\n\r\n" % (server.host_header, server.token)).encode()
        assert server.raw(head, timeout=5.0).startswith(b"HTTP/1.1 200")
        result = subprocess.run(["curl", "-s", "--fail", "-X", "POST", "-H", "Authorization: Bearer " + server.token,
                                 "-o", os.devnull, "http://%s/api/snap?format=gif" % server.host_header],
                                timeout=10)
        assert result.returncode != 0

    def test_errors_name_their_cause(self, server):
        cases = [("GET", "/nowhere", None, 404), ("GET", "/api/start", None, 405),
                 ("POST", "/api/record", b"", 400), ("PUT", "/api/properties/Binning", {"v": 1}, 400),
                 ("PUT", "/api/properties/Binning", b"x" * 70000, 413)]
        texts = set()
        for method, path, body, expected in cases:
            response, payload = server.request(method, path, body=body)
            texts.add(assert_json_error(response, payload, [expected])["error"])
        assert len(texts) == len(cases)


class TestNumbersAndNames:
    def test_numbers_that_do_not_fit_are_refused_unchanged(self, server):
        name = "/api/properties/" + urllib.parse.quote("SnapDelay (msec)")
        before = server.json("GET", name)[1]["value"]
        for value in (18446744073709551000, 9223372036854775808, -9223372036854775809, 1e300, 2.5):
            status, answer = server.json("PUT", name, {"value": value})
            assert 400 <= status < 500, (value, answer)
            assert server.json("GET", name)[1]["value"] == before, value

    def test_a_fraction_is_sent_as_written(self, server):
        name = "/api/properties/" + urllib.parse.quote(EXPOSURE)
        before = server.json("GET", name)[1]
        status, answer = server.json("PUT", name, {"value": 1e-7})
        if status == 200:
            assert float(answer["value"]) == pytest.approx(1e-7, rel=1e-3)
        else:
            assert 400 <= status < 500 and "1e-07" in answer["error"], answer
            assert server.json("GET", name)[1]["value"] == before["value"]
        status, answer = server.json("PUT", name, {"value": 12.5})
        assert status == 200 and float(answer["value"]) == 12.5, answer
        server.json("PUT", name, {"value": before["value"]})

    def test_a_nul_in_a_property_name(self, server):
        before = server.json("GET", "/api/properties/Binning")[1]["value"]
        other = "2" if before == "1" else "1"
        status, answer = server.json("PUT", "/api/properties/Binning%00anything", {"value": other})
        assert 400 <= status < 500, answer
        assert server.json("GET", "/api/properties/Binning")[1]["value"] == before


class TestFilesTellTheTruth:
    def test_an_exposure_changed_during_a_recording_and_the_region(self, server):
        name = "/api/properties/" + urllib.parse.quote(EXPOSURE)
        before = server.json("GET", name)[1]["value"]
        assert server.json("PUT", "/api/region", {"x": 100, "y": 50, "width": 400, "height": 300})[0] == 200
        try:
            status, answer = server.json("POST", "/api/record", {"name": "truth.ome.tif", "seconds": 60})
            assert status == 202, answer
            wait_until(lambda: server.status()["recording"]["framesWritten"] >= 5, what="frames at the first exposure")
            assert server.json("PUT", name, {"value": "20"})[0] == 200
            written = server.status()["recording"]["framesWritten"]
            wait_until(lambda: server.status()["recording"]["framesWritten"] >= written + 5, what="frames at 20 ms")
            done = server.json("POST", "/api/record/stop")[1]
            assert_whole(done["file"], done["framesWritten"])
            with tifffile.TiffFile(done["file"]) as tiff:
                xml = tiff.ome_metadata
            exposures = [float(e) for e in re.findall(r'<Plane [^>]*ExposureTime="([0-9.]+)"', xml)]
            assert len(exposures) == done["framesWritten"]
            # The planes say the exposure each was taken with: the first ones the old, the last
            # ones the new, and never back.
            assert exposures[0] == pytest.approx(float(before)) and exposures[-1] == pytest.approx(20.0), exposures
            assert exposures == sorted(exposures, reverse=float(before) > 20.0), exposures
            # The region set in the page is among the recording's properties.
            assert re.search(r'<M K="Region">100,50,400,300</M>', xml), xml[:2000]
            os.remove(done["file"])
        finally:
            server.json("PUT", name, {"value": before})
            server.json("DELETE", "/api/region")


class TestFiles:
    def test_a_link_in_the_output_folder_is_not_followed(self, server):
        os.makedirs(server.output_dir, exist_ok=True)
        outside = os.path.join(server.work, "outside.ome.tif")
        existing = os.path.join(server.work, "precious.ome.tif")
        with open(existing, "wb") as f:
            f.write(b"keep me")
        os.symlink(outside, os.path.join(server.output_dir, "link.ome.tif"))
        os.symlink(existing, os.path.join(server.output_dir, "over.ome.tif"))
        try:
            for name in ("link.ome.tif", "over.ome.tif"):
                status, answer = server.json("POST", "/api/record", {"name": name, "frames": 3})
                assert status == 202, answer
                done = finished_recording(server)
                assert os.path.dirname(done["file"]) == server.output_dir
                assert not os.path.islink(done["file"]), done
                assert_whole(done["file"], 3)
                os.remove(done["file"])
            assert not os.path.exists(outside)
            with open(existing, "rb") as f:
                assert f.read() == b"keep me"
        finally:
            for name in ("link.ome.tif", "over.ome.tif"):
                os.remove(os.path.join(server.output_dir, name))

    def test_names_keep_their_tiff_ending_in_any_case(self, server):
        for name, expected in (("RUN.TIF", "RUN.TIF"), ("Run.Tiff", "Run.Tiff"), ("run.OME.TIF", "run.OME.TIF")):
            status, answer = server.json("POST", "/api/record", {"name": name, "frames": 2})
            assert status == 202, answer
            assert os.path.basename(answer["file"]) == expected
            done = finished_recording(server)
            assert_whole(done["file"], 2)
            os.remove(done["file"])


class TestListening:
    def test_localhost_prints_an_address_that_was_bound(self):
        s = Server(listen="localhost")
        try:
            # The printed host is what was bound; every address it names answers.
            assert re.fullmatch(r"127\.0\.0\.1|\[::1\]", s.host), s.host
            assert s.status()["live"]
        finally:
            s.cleanup()

    def test_every_loopback_address_counts_as_loopback(self):
        s = Server(listen="127.0.0.2")
        try:
            assert s.host == "127.0.0.2"
            assert s.status()["camera"]
            code, _ = s.stop()
            assert code == 0
            assert "whoever reaches" not in s.stderr, s.stderr
        finally:
            s.cleanup()


class TestFrameHeaders:
    def test_frames_may_not_be_read_by_other_origins(self, server):
        for path in ("/api/frame", "/api/frame.raw", "/api/histogram", "/api/status"):
            response, _ = server.request("GET", path)
            assert response.getheader("Cross-Origin-Resource-Policy") == "same-origin", path


def sanitized(binary):
    """True for a build with a sanitizer, whose allocator keeps freed memory on purpose."""
    linked = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return "libtsan" in linked or "libasan" in linked


def race(server, seconds, clients=50):
    """`clients` threads that start, stop, snap, record, change the exposure and read frames in
    random order for `seconds`, as many careless pages at once would."""
    end = time.monotonic() + seconds
    exposure = "/api/properties/" + urllib.parse.quote(EXPOSURE)

    def client(seed):
        choose = __import__("random").Random(seed).choice
        while time.monotonic() < end:
            method, path, body = choose([
                ("POST", "/api/start", None), ("POST", "/api/stop", None),
                ("POST", "/api/snap?format=png", None), ("POST", "/api/snap?format=ome.tif", None),
                ("POST", "/api/record", {"name": "race%d.ome.tif" % seed, "frames": 3}),
                ("POST", "/api/record/stop", None), ("PUT", exposure, {"value": choose(["5", "10", "20"])}),
                ("GET", "/api/frame", None), ("GET", "/api/frame.raw", None), ("GET", "/api/status", None)])
            try:
                server.request(method, path, body, timeout=30)
            except OSError:
                pass  # a connection refused while the server is full is part of the race

    threads = [threading.Thread(target=client, args=(seed,)) for seed in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


class TestResources:
    def test_memory_is_returned_after_a_race_of_50_clients(self):
        # The colour camera's frames are 9 MB each; every connection has a thread of its own.
        s = Server(model="color")
        try:
            rss = []
            for _ in range(2):
                race(s, 8)
                s.json("POST", "/api/record/stop")
                wait_until(lambda: not s.status()["recording"]["active"], timeout=60,
                           what="the recording to end")
                rss.append(s.rss_mib())
            assert s.status()["camera"]
            if not sanitized(BRCAM):
                assert rss[1] <= rss[0] * 1.10, rss
        finally:
            code, _ = s.stop()
            s.cleanup()
        assert code == 0, s.stderr

    def test_a_recording_keeps_its_files_with_few_descriptors_and_many_connections(self):
        s = Server(open_files=64)
        socks = []
        try:
            status, answer = s.json("POST", "/api/record", {"name": "held.ome.zarr", "seconds": 3})
            assert status == 202, answer
            for _ in range(100):
                sock = socket.create_connection((s.connect_host, s.port), timeout=5)
                sock.sendall(b"GET /api/status HTTP/1.1\r\nHost: ")  # held, never finished
                socks.append(sock)
            assert s.status()["recording"]["active"]
            done = wait_until(lambda: (lambda r: r if not r["active"] else None)(s.status()["recording"]),
                              timeout=60, what="the recording to end")
            assert done["error"] == "" and done["framesWritten"] > 0, done
            assert s.status()["live"]
        finally:
            for sock in socks:
                sock.close()
            code, _ = s.stop()
            s.cleanup()
        assert code == 0, s.stderr
        assert "at most 32 connections" in s.stderr, s.stderr
