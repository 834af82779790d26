"""The live view's HTTP API against a running `brcam serve` of the simulated mono camera.

Run: /usr/bin/python3 test_serve_api.py BRCAM_BINARY [unittest arguments]
"""

import http.client
import io
import json
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import numpy
import tifffile
from PIL import Image

import polling

BRCAM = None
SERVER = None
EXPOSURE = "Exposure (msec)"


class Server:
    """One `brcam serve` for the whole module: starting the camera takes a moment."""

    def __init__(self, binary, model="mono", environment=None, settings=(), preexec=None):
        self.work = tempfile.mkdtemp(prefix="brcam-serve-test-")
        self.output_dir = os.path.join(self.work, "out")
        options = [word for setting in settings for word in ("--set", setting)]
        self.process = subprocess.Popen(
            [binary, "--model", model] + options +
            ["serve", "--port", "0", "--output-dir", self.output_dir],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=self.work,
            env=dict(os.environ, **(environment or {})), preexec_fn=preexec)
        line = self.process.stdout.readline().strip()
        match = re.fullmatch(r"serving (http://([\d.]+):(\d+)/\?token=([0-9a-f]+))", line)
        if not match:
            self.process.kill()
            raise RuntimeError("unexpected first line: %r" % line)
        self.url, self.host, self.port, self.token = match.group(1), match.group(2), int(match.group(3)), match.group(4)
        self.origin = "http://%s:%d" % (self.host, self.port)

    def request(self, method, path, body=None, token=True, headers=None, timeout=10):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        sent = dict(headers or {})
        if token is True:
            sent["Authorization"] = "Bearer " + self.token
        elif token:
            sent["Authorization"] = "Bearer " + token
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            sent["Content-Type"] = "application/json"
        connection.request(method, path, body=data, headers=sent)
        response = connection.getresponse()
        payload = response.read()
        connection.close()
        return response, payload

    def json(self, method, path, body=None, **kwargs):
        response, payload = self.request(method, path, body, **kwargs)
        return response.status, json.loads(payload) if payload else None

    def status(self):
        return self.json("GET", "/api/status")[1]

    def stop(self, signal_number=2):
        self.process.send_signal(signal_number)  # SIGINT, as Ctrl-C sends it, or SIGTERM
        try:
            return self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            self.process.stdout.close()
            shutil.rmtree(self.work, ignore_errors=True)


def property_path(name):
    return "/api/properties/" + urllib.parse.quote(name)


def exposure():
    return SERVER.json("GET", property_path(EXPOSURE))[1]["value"]


def wait_until(condition, timeout=10.0, what="condition"):
    return polling.wait_until(condition, timeout, what)


def read_stream_parts(sock_file, count):
    """Reads `count` JPEG parts of the MJPEG stream; returns (frame number, jpeg bytes) pairs."""
    parts = []
    while len(parts) < count:
        line = sock_file.readline()
        if not line:
            raise AssertionError("the stream ended")
        if not line.startswith(b"--brcamframe"):
            continue
        headers = {}
        while True:
            line = sock_file.readline().strip()
            if not line:
                break
            key, _, value = line.decode().partition(":")
            headers[key.strip().lower()] = value.strip()
        jpeg = sock_file.read(int(headers["content-length"]))
        parts.append((int(headers["x-frame-number"]), jpeg))
    return parts


def open_stream():
    connection = http.client.HTTPConnection(SERVER.host, SERVER.port, timeout=10)
    connection.request("GET", "/api/stream", headers={"Authorization": "Bearer " + SERVER.token})
    response = connection.getresponse()
    return connection, response


class PropertiesTest(unittest.TestCase):
    def test_list_describes_each_property_with_its_constraints(self):
        status, listing = SERVER.json("GET", "/api/properties")
        self.assertEqual(status, 200)
        by_name = {p["name"]: p for p in listing}
        self.assertEqual(by_name[EXPOSURE]["type"], "Float")
        self.assertEqual(by_name[EXPOSURE]["limits"], {"low": 0.032, "high": 200.0})
        self.assertEqual(by_name["Binning"]["allowed"], ["1", "2"])
        self.assertEqual(by_name["Binning"]["type"], "Integer")
        self.assertTrue(by_name["PixelType"]["readOnly"])
        self.assertEqual(by_name["PixelType"]["value"], "8bit_MONO")
        self.assertFalse(by_name[EXPOSURE]["readOnly"])
        # brcam's vocabulary: the value as the camera's text and as a number.
        self.assertEqual(set(by_name[EXPOSURE]),
                         {"name", "type", "value", "number", "readOnly", "limits", "allowed"})
        self.assertEqual(by_name["Binning"]["number"], 1)
        self.assertEqual(by_name[EXPOSURE]["number"], float(by_name[EXPOSURE]["value"]))
        self.assertIsNone(by_name["PixelType"]["number"])

    def test_accepted_write_answers_the_value_read_back(self):
        status, answer = SERVER.json("PUT", property_path(EXPOSURE), {"value": "12.5"})
        self.assertEqual((status, answer["value"]), (200, "12.5000"))
        self.assertEqual(exposure(), "12.5000")
        # A number in the JSON is taken as well as text.
        status, answer = SERVER.json("PUT", property_path(EXPOSURE), {"value": 10})
        self.assertEqual((status, answer["value"]), (200, "10.0000"))

    def test_refused_writes_answer_4xx_with_the_devices_code_and_text(self):
        cases = [
            # name, body, status, device code, text in the error
            # A number the camera does not allow, or text for a number: refused before the
            # camera is asked, with the allowed range.
            (EXPOSURE, {"value": "5000"}, 422, None, "out of range; allowed range: 0.032 .. 200"),
            (EXPOSURE, {"value": "abc"}, 422, None, "not a number; allowed range: 0.032 .. 200"),
            ("Binning", {"value": "3"}, 422, 3, "Invalid property value: Binning"),
            ("NoSuchProperty", {"value": "1"}, 404, 2, "no property"),
            ("PixelType", {"value": "32bit_BGR"}, 409, None, "read-only"),
            (EXPOSURE, {"wrong": "1"}, 400, None, "value"),
            (EXPOSURE, "not json", 400, None, "JSON"),
        ]
        for name, body, want_status, want_code, text in cases:
            with self.subTest(name=name, body=body):
                before = exposure()
                status, answer = SERVER.json("PUT", property_path(name), body)
                self.assertEqual(status, want_status)
                self.assertEqual(answer["code"], want_code)
                self.assertIn(text, answer["error"])
                self.assertEqual(exposure(), before)
        # The refused value comes back with the value the device still holds.
        status, answer = SERVER.json("PUT", property_path(EXPOSURE), {"value": "5000"})
        self.assertEqual(answer["property"]["value"], exposure())

    def test_binning_change_pauses_live_and_resumes_it(self):
        try:
            status, answer = SERVER.json("PUT", property_path("Binning"), {"value": "2"})
            self.assertEqual((status, answer["value"]), (200, "2"))
            wait_until(lambda: SERVER.status()["width"] == 640, what="binned frames")
            self.assertTrue(SERVER.status()["live"])
        finally:
            SERVER.json("PUT", property_path("Binning"), {"value": "1"})
        wait_until(lambda: SERVER.status()["width"] == 1280, what="unbinned frames")


class SafetyTest(unittest.TestCase):
    def test_changes_without_the_right_token_get_403_and_change_nothing(self):
        before = exposure()
        for token in (None, "0" * len(SERVER.token), SERVER.token[:-1]):
            with self.subTest(token=token):
                status, answer = SERVER.json("PUT", property_path(EXPOSURE), {"value": "3"}, token=token)
                self.assertEqual(status, 403)
                self.assertIn("token", answer["error"])
                self.assertEqual(exposure(), before)
        for method, path in (("POST", "/api/stop"), ("POST", "/api/snap"), ("DELETE", "/api/region"),
                             ("POST", "/api/record")):
            with self.subTest(path=path):
                response, _ = SERVER.request(method, path, {"frames": 1}, token=None)
                self.assertEqual(response.status, 403)
        self.assertTrue(SERVER.status()["live"])

    def test_cross_origin_writes_are_refused_and_same_origin_ones_pass(self):
        before = exposure()
        for origin in ("http://evil.example", "null", "http://localhost.evil.example:%d" % SERVER.port,
                       "https://" + SERVER.origin[len("http://"):]):
            with self.subTest(origin=origin):
                status, answer = SERVER.json("PUT", property_path(EXPOSURE), {"value": "3"},
                                             headers={"Origin": origin})
                self.assertEqual(status, 403)
                self.assertEqual(exposure(), before)
        status, answer = SERVER.json("PUT", property_path(EXPOSURE), {"value": before},
                                     headers={"Origin": SERVER.origin})
        self.assertEqual(status, 200)

    def test_foreign_host_names_are_refused_even_for_reads(self):
        for host in ("evil.example:%d" % SERVER.port, "127.0.0.1:1", "localhost.evil.example:%d" % SERVER.port):
            with self.subTest(host=host):
                response, _ = SERVER.request("GET", "/api/status", headers={"Host": host}, token=None)
                self.assertEqual(response.status, 403)
        for host in ("localhost:%d" % SERVER.port, "127.0.0.1:%d" % SERVER.port):
            with self.subTest(host=host):
                response, _ = SERVER.request("GET", "/api/status", headers={"Host": host})
                self.assertEqual(response.status, 200)


class LifecycleTest(unittest.TestCase):
    def test_a_signal_right_after_the_start_stops_the_server_cleanly(self):
        tokens = {SERVER.token}
        for signal_number in (2, 15, 2):  # SIGINT, SIGTERM
            with self.subTest(signal=signal_number):
                other = Server(BRCAM)
                tokens.add(other.token)
                self.assertGreaterEqual(len(other.token), 32)
                self.assertEqual(other.stop(signal_number), 0)
        # Every start has a token of its own.
        self.assertEqual(len(tokens), 4)

    def test_a_port_in_use_is_refused(self):
        process = subprocess.run([BRCAM, "--model", "mono", "serve", "--port", str(SERVER.port)],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(process.stdout, "")
        self.assertIn("cannot listen on 127.0.0.1 port %d" % SERVER.port, process.stderr)
        self.assertTrue(SERVER.status()["live"])


class FramesTest(unittest.TestCase):
    def test_stream_delivers_jpeg_frames_in_order(self):
        connection, response = open_stream()
        try:
            self.assertEqual(response.status, 200)
            self.assertIn("multipart/x-mixed-replace", response.getheader("Content-Type"))
            parts = read_stream_parts(response, 5)
        finally:
            connection.close()
        numbers = [n for n, _ in parts]
        self.assertEqual(numbers, sorted(set(numbers)))
        for _, jpeg in parts:
            self.assertEqual(jpeg[:2], b"\xff\xd8")
            self.assertEqual(jpeg[-2:], b"\xff\xd9")
        self.assertEqual(Image.open(io.BytesIO(parts[-1][1])).size, (1280, 1024))

    def test_single_frames_wait_for_a_newer_one(self):
        response, jpeg = SERVER.request("GET", "/api/frame")
        self.assertEqual(response.status, 200)
        number = int(response.getheader("X-Frame-Number"))
        response, jpeg = SERVER.request("GET", "/api/frame?after=%d" % number)
        self.assertGreater(int(response.getheader("X-Frame-Number")), number)
        self.assertEqual(Image.open(io.BytesIO(jpeg)).mode, "L")

    def test_histogram_and_pixel_match_the_raw_frame(self):
        # The server keeps the last few frames; a frame that is gone before the histogram or the
        # pixel is asked for is answered with the newest one, which says so by its number. A
        # slow machine may see that; then the three are asked for again, a few times at most.
        for _ in range(5):
            response, raw = SERVER.request("GET", "/api/frame.raw")
            number = int(response.getheader("X-Frame-Number"))
            pixels = numpy.frombuffer(raw, numpy.uint8).reshape(1024, 1280)
            _, histogram = SERVER.json("GET", "/api/histogram?frame=%d" % number)
            _, pixel = SERVER.json("GET", "/api/pixel?frame=%d&x=700&y=300" % number)
            if histogram["frame"] == number and pixel["frame"] == number:
                break
        self.assertEqual(histogram["frame"], number)
        self.assertEqual(pixel["frame"], number)
        self.assertEqual(histogram["bins"][0], numpy.bincount(pixels.ravel(), minlength=256).tolist())
        self.assertEqual(histogram["saturated"], int((pixels == 255).sum()))
        self.assertEqual(pixel["value"], [int(pixels[300, 700])])
        status, _ = SERVER.json("GET", "/api/pixel?frame=%d&x=1280&y=0" % number)
        self.assertEqual(status, 400)

    def test_several_clients_at_once(self):
        results = {}

        def puller(index):
            after, numbers = 0, []
            for _ in range(8):
                response, _ = SERVER.request("GET", "/api/frame?after=%d" % after)
                after = int(response.getheader("X-Frame-Number"))
                numbers.append(after)
            results["pull%d" % index] = numbers

        def streamer(index):
            connection, response = open_stream()
            try:
                results["stream%d" % index] = [n for n, _ in read_stream_parts(response, 8)]
            finally:
                connection.close()

        threads = [threading.Thread(target=puller, args=(i,)) for i in range(4)]
        threads += [threading.Thread(target=streamer, args=(i,)) for i in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(30)
        self.assertEqual(len(results), 7)
        for name, numbers in results.items():
            self.assertEqual(len(numbers), 8, name)
            self.assertEqual(numbers, sorted(set(numbers)), name)
        self.assertEqual(SERVER.status()["framesLost"], 0)

    def test_a_client_that_stops_reading_stalls_neither_camera_nor_others(self):
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect((SERVER.host, SERVER.port))
        stalled.sendall(b"GET /api/stream HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\n\r\n"
                        % (SERVER.host.encode(), SERVER.port, SERVER.token.encode()))
        try:
            start = SERVER.status()
            time.sleep(2.5)  # the stalled reader's buffers are full long before this
            connection, response = open_stream()
            try:
                parts = read_stream_parts(response, 5)
            finally:
                connection.close()
            self.assertEqual(len(parts), 5)
            # The camera goes on with the stalled reader connected: 60 more frames come, however
            # slowly a loaded machine or a sanitizer build delivers them; a camera held up by the
            # reader would not give them within the bound.
            wait_until(lambda: SERVER.status()["framesOffered"] >= start["framesOffered"] + 60,
                       timeout=60.0, what="60 frames with a stalled reader connected")
            end = SERVER.status()
            self.assertEqual(end["framesLost"], 0)
            self.assertEqual(end["queueFullEvents"], 0)
        finally:
            stalled.close()


class SnapRecordTest(unittest.TestCase):
    def setUp(self):
        response, _ = SERVER.request("POST", "/api/snap?format=png")
        if response.status == 501:
            self.skipTest("this build has no image-file library")

    def test_snap_bytes_equal_the_frame(self):
        status, _ = SERVER.json("POST", "/api/stop")
        self.assertEqual(status, 200)
        try:
            for form in ("ome.tif", "png"):
                with self.subTest(form=form):
                    response, payload = SERVER.request("POST", "/api/snap?format=" + form)
                    self.assertEqual(response.status, 200)
                    self.assertIn("attachment", response.getheader("Content-Disposition"))
                    number = int(response.getheader("X-Frame-Number"))
                    raw_response, raw = SERVER.request("GET", "/api/frame.raw?frame=%d" % number)
                    self.assertEqual(int(raw_response.getheader("X-Frame-Number")), number)
                    frame = numpy.frombuffer(raw, numpy.uint8).reshape(1024, 1280)
                    if form == "png":
                        image = numpy.asarray(Image.open(io.BytesIO(payload)))
                    else:
                        image = tifffile.imread(io.BytesIO(payload))
                    self.assertEqual(image.shape, (1024, 1280))
                    self.assertTrue(numpy.array_equal(image, frame))
        finally:
            SERVER.json("POST", "/api/start")
        # While live runs a snap is the frame on show. The server keeps the last few frames only,
        # so a loaded machine may need another try before raw frame and snap name the same one.
        wait_until(lambda: SERVER.status()["live"], what="live")

        def snap_of_shown_frame():
            raw_response, raw = SERVER.request("GET", "/api/frame.raw")
            shown = int(raw_response.getheader("X-Frame-Number"))
            response, payload = SERVER.request("POST", "/api/snap?format=ome.tif&frame=%d" % shown)
            if int(response.getheader("X-Frame-Number")) != shown:
                return None
            return raw, payload

        raw, payload = wait_until(snap_of_shown_frame, what="a snap of the frame on show")
        self.assertEqual(tifffile.imread(io.BytesIO(payload)).tobytes(), raw)
        status, answer = SERVER.json("GET", "/api/frame.raw?frame=1")
        self.assertEqual(status, 404)
        self.assertIn("no longer kept", answer["error"])

    def test_record_writes_a_readable_file_inside_the_output_folder(self):
        # Live has run a while: a recording's planes are dated from its own start, not live's.
        wait_until(lambda: SERVER.status()["frames"]["taken"] >= 60, what="a second of live")
        cases = [
            ("../../escape/run.ome.tif", {"frames": 12}, "run.ome.tif", 12),
            ("..\\..\\windows\\run2", {"frames": 5}, "run2.ome.tif", 5),
            ("timed.ome.tif", {"seconds": 0.5}, "timed.ome.tif", None),
        ]
        for name, amount, file_name, frames in cases:
            with self.subTest(name=name):
                status, answer = SERVER.json("POST", "/api/record", dict(name=name, **amount))
                self.assertEqual(status, 202)
                self.assertEqual(answer["file"], os.path.join(SERVER.output_dir, file_name))
                done = wait_until(lambda: (lambda r: r if not r["active"] else None)(SERVER.status()["recording"]),
                                  what="the recording")
                self.assertEqual(done["error"], "")
                stack = tifffile.imread(answer["file"])
                with tifffile.TiffFile(answer["file"]) as tiff:
                    first = float(re.search(r'DeltaT="([0-9.]+)"', tiff.ome_metadata).group(1))
                self.assertLess(first, 500.0)
                # Counted as brcam counts a run's file: every frame taken is in it.
                self.assertEqual(done["frames"]["written"], done["framesWritten"])
                self.assertEqual((done["frames"]["lost"], done["frames"]["notWritten"]), (0, 0))
                if frames is None:
                    frames = done["framesWritten"]
                    # Half a second of the camera's frames, timed by the camera's own clock: the
                    # frames span less than 500 ms (and, even on a loaded machine, most of it).
                    with tifffile.TiffFile(answer["file"]) as tiff:
                        times = [float(t) for t in re.findall(r'DeltaT="([0-9.]+)"', tiff.ome_metadata)]
                    self.assertEqual(len(times), frames)
                    self.assertLess(times[-1] - times[0], 500.0, times)
                    self.assertGreater(times[-1] - times[0], 250.0, times)
                self.assertEqual(done["framesWritten"], frames)
                self.assertEqual(stack.shape, (frames, 1024, 1280))
        self.assertEqual(sorted(os.listdir(SERVER.output_dir)), ["run.ome.tif", "run2.ome.tif", "timed.ome.tif"])
        self.assertFalse(os.path.exists(os.path.join(SERVER.work, "escape")))
        self.assertEqual(SERVER.status()["framesLost"], 0)


class SettingsTimelapseTest(unittest.TestCase):
    """The settings document and a timelapse recording, on a server of their own: the camera's
    values change and the output folder gets files."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(BRCAM)

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    def values(self):
        return {p["name"]: p["value"] for p in self.server.json("GET", "/api/properties")[1]}

    def test_settings_round_trip_and_a_refused_document_changes_nothing(self):
        server = self.server
        self.assertEqual(server.json("POST", "/api/start")[0], 200)
        status, document = server.json("GET", "/api/settings")
        self.assertEqual(status, 200)
        self.assertEqual(document["format"], "brcam-settings")
        self.assertEqual(document["camera"]["product"], "BRC-M1310 Monochrome")
        changed = json.loads(json.dumps(document))
        changed["properties"].update({"Binning": "2", EXPOSURE: "21.5000", "TransposeXY": "1"})
        changed["region"] = None
        status, answer = server.json("PUT", "/api/settings", changed)
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["notes"], [])
        values = self.values()
        self.assertEqual((values["Binning"], values[EXPOSURE], values["TransposeXY"]),
                         ("2", "21.5000", "1"))
        # Binning is taken only while the camera is idle: live was paused for it and goes on.
        wait_until(lambda: server.status()["live"], what="live again")

        before = self.values()
        refused = json.loads(json.dumps(document))
        refused["properties"].update({"ShutterGain": "9999", "TransposeXY": "0"})
        status, answer = server.json("PUT", "/api/settings", refused)
        self.assertEqual(status, 422)
        self.assertEqual([r["name"] for r in answer["refusals"]], ["ShutterGain"])
        self.assertIn('cannot set "ShutterGain" to "9999"', answer["error"])
        self.assertIn("put back", answer["error"])
        self.assertEqual(self.values(), before)
        status, answer = server.json("PUT", "/api/settings", {"properties": {}})
        self.assertEqual(status, 400)
        self.assertIn("not a brcam settings document", answer["error"])
        status, _ = server.json("PUT", "/api/settings", document)
        self.assertEqual(status, 200)

    def test_a_timelapse_recording_writes_its_points_with_the_camera_idle(self):
        server = self.server
        status, answer = server.json("POST", "/api/timelapse",
                                     {"name": "tl.ome.tif", "interval": 0.4, "count": 3})
        self.assertEqual(status, 202, answer)
        self.assertEqual(answer["file"], os.path.join(server.output_dir, "tl.ome.tif"))
        self.assertFalse(server.status()["live"])
        status, busy = server.json("POST", "/api/start")
        self.assertEqual(status, 409)
        self.assertIn("timelapse", busy["error"])
        done = wait_until(lambda: (lambda t: t if not t["active"] else None)(
            server.status()["timelapse"]), what="the timelapse")
        self.assertEqual(done["error"], "")
        self.assertEqual(done["framesWritten"], 3)
        self.assertEqual(done["timePoints"]["taken"] + done["timePoints"]["skipped"], 3)
        with tifffile.TiffFile(answer["file"]) as tiff:
            times = [float(t) for t in re.findall(r'DeltaT="([0-9.]+)"', tiff.ome_metadata)]
            self.assertEqual(len(tiff.pages), 3)
        self.assertEqual(len(times), 3)
        # Each point is taken at its time or after it, never before.
        self.assertEqual(times, sorted(times))
        self.assertGreaterEqual(times[2], 800.0)
        for body in ({"interval": 0, "count": 2}, {"interval": 1}, {"interval": 1, "count": 2,
                                                                   "late": "wait"}):
            status, _ = server.json("POST", "/api/timelapse", body)
            self.assertEqual(status, 400, body)
        # A value past the upper bound is refused with that bound, not with "above 0".
        for body, bound in (({"interval": 1e308, "count": 2}, "at most 10000000 seconds"),
                            ({"interval": 1, "seconds": 1e308}, "at most 1e9")):
            status, answer = server.json("POST", "/api/timelapse", body)
            self.assertEqual(status, 400, body)
            self.assertIn(bound, answer["error"])
        self.assertEqual(server.json("POST", "/api/start")[0], 200)

class LongSnapTest(unittest.TestCase):
    def test_ctrl_c_during_a_long_snap_ends_the_server_at_once_its_recording_whole(self):
        server = Server(BRCAM, settings=["SnapDelay (msec)=8000"])
        path = None
        try:
            status, answer = server.json("POST", "/api/record", {"name": "kept", "frames": 5})
            self.assertEqual(status, 202)
            path = answer["file"]
            wait_until(lambda: not server.status()["recording"]["active"], what="the recording")
            self.assertEqual(server.json("POST", "/api/stop")[0], 200)
            snapping = threading.Thread(
                target=lambda: server.request("POST", "/api/snap", timeout=30), daemon=True)
            snapping.start()
            time.sleep(0.5)  # the snap now waits out its delay
            started = time.monotonic()
            server.process.send_signal(2)
            self.assertEqual(server.process.wait(timeout=20), 0)
            # Not after the snap's 8 s: the camera call is left to finish on its own.
            self.assertLess(time.monotonic() - started, 5.0)
            self.assertEqual(tifffile.imread(path).shape, (5, 1024, 1280))
        finally:
            if server.process.poll() is None:
                server.process.kill()
                server.process.wait()
            server.process.stdout.close()
            shutil.rmtree(server.work, ignore_errors=True)


class FullDiskTest(unittest.TestCase):
    @staticmethod
    def limited(limit):
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    def record(self, server, name):
        status, answer = server.json("POST", "/api/record", {"name": name, "frames": 30})
        self.assertEqual(status, 202)
        return answer["file"], wait_until(
            lambda: (lambda r: r if not r["active"] else None)(server.status()["recording"]),
            what="the recording to fail")

    def test_a_recording_that_fails_counts_the_frames_in_its_file(self):
        # Room for a few frames of 1.3 MB in a file, never for 30.
        server = Server(BRCAM, preexec=self.limited(6 << 20))
        try:
            for name in ("first.ome.tif", "second.ome.tif"):
                path, done = self.record(server, name)
                self.assertIn("File too large", done["error"])
                with tifffile.TiffFile(path) as tiff:
                    pages = len(tiff.pages)
                self.assertGreater(pages, 0)
                self.assertEqual(done["frames"]["written"], pages)
                self.assertEqual(done["framesWritten"], pages)
                self.assertGreater(done["frames"]["notWritten"], 0)
            self.assertTrue(server.status()["live"])  # the run goes on without the file
        finally:
            self.assertEqual(server.stop(), 0)

    def test_a_recording_without_room_for_a_frame_says_so_and_leaves_no_file(self):
        server = Server(BRCAM, preexec=self.limited(200 << 10))
        try:
            path, done = self.record(server, "none.ome.tif")
            self.assertIn("File too large", done["error"])
            self.assertEqual(done["frames"]["written"], 0)
            self.assertFalse(os.path.exists(path))
        finally:
            self.assertEqual(server.stop(), 0)


class FailingCameraTest(unittest.TestCase):
    def test_a_camera_that_fails_mid_run_says_why_in_the_status(self):
        # The simulated driver fails every frame after the 20th. A snap to learn why would
        # first wait out the long snap delay, over the last image.
        server = Server(BRCAM, environment={"BRCAMD_FAIL": "TakeRawSnapshot@20"},
                        settings=["SnapDelay (msec)=8000"])
        try:
            status = wait_until(lambda: (lambda s: s if s["endedByCamera"] else None)(server.status()),
                                timeout=6, what="the camera's end of the run, without a snap")
            self.assertFalse(status["live"])
            self.assertEqual(status["frames"]["taken"], 20)
            self.assertEqual(status["framesOffered"], 20)  # the old name, kept
            self.assertEqual(status["endReason"], "the camera ended the run by itself after 20 "
                             "frames; it gave no reason")
            code, properties = server.json("GET", "/api/properties", timeout=3)
            self.assertEqual(code, 200)
        finally:
            self.assertEqual(server.stop(), 0)


def setUpModule():
    global SERVER
    SERVER = Server(BRCAM)


def tearDownModule():
    code = SERVER.stop()
    assert code == 0, "brcam serve ended with status %s" % code


if __name__ == "__main__":
    BRCAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
