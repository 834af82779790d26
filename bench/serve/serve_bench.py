"""What the live view's server costs per shown frame, and the rate a client gets.

For each camera case a `brcam serve` runs live; first with no client (the camera's own cost),
then with one client that pulls frames one after another as the page does (/api/frame?after=N),
then with the MJPEG stream. The server's processor time comes from /proc; the cost per shown
frame is the processor time above the no-client run, divided by the frames the client got.

Run: /usr/bin/python3 serve_bench.py BRCAM_BINARY [SECONDS]
"""

import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

CASES = [
    # label, model, region (x, y, width, height) or None
    ("mono 1280x1024", "mono", None),
    ("mono 640x480 region", "mono", (320, 272, 640, 480)),
    ("color-roi 1920x1200", "color-roi", None),
    ("color-roi 640x480 region", "color-roi", (640, 360, 640, 480)),
]


def processor_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Served:
    def __init__(self, binary, model):
        self.work = tempfile.mkdtemp(prefix="brcam-serve-bench-")
        self.process = subprocess.Popen([binary, "--model", model, "serve", "--port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, cwd=self.work)
        line = self.process.stdout.readline()
        match = re.match(r"serving http://([\d.]+):(\d+)/\?token=(\w+)", line)
        self.host, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)

    def call(self, method, path, body=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        headers = {"Authorization": "Bearer " + self.token, "Content-Type": "application/json"}
        connection.request(method, path, body=json.dumps(body) if body else None, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return json.loads(data)

    def stop(self):
        self.process.send_signal(2)
        self.process.wait(timeout=20)
        self.process.stdout.close()


def measure(served, seconds, client):
    start_status = served.call("GET", "/api/status")
    start_cpu = processor_seconds(served.process.pid)
    start = time.monotonic()
    encode_samples = []

    def sample_encoding():
        while time.monotonic() < start + seconds:
            value = served.call("GET", "/api/status")["jpegMs"]
            if value is not None:
                encode_samples.append(value)
            time.sleep(0.25)

    sampler = threading.Thread(target=sample_encoding)
    sampler.start()
    frames, size = client(served, start + seconds)
    sampler.join()
    elapsed = time.monotonic() - start
    cpu = processor_seconds(served.process.pid) - start_cpu
    end_status = served.call("GET", "/api/status")
    return {
        "frames": frames,
        "fps": frames / elapsed,
        "cpu_per_s": cpu / elapsed,
        "camera_fps": (end_status["frames"]["taken"] - start_status["frames"]["taken"]) / elapsed,
        "lost": end_status["framesLost"],
        "jpeg_kib": size / max(frames, 1) / 1024,
        "encode_ms": sum(encode_samples) / len(encode_samples) if encode_samples else 0.0,
    }


def idle(served, until):
    time.sleep(max(0.0, until - time.monotonic()))
    return 0, 0


def pull(served, until):
    connection = http.client.HTTPConnection(served.host, served.port, timeout=10)
    after, frames, size = 0, 0, 0
    while time.monotonic() < until:
        connection.request("GET", "/api/frame?after=%d" % after,
                           headers={"Authorization": "Bearer " + served.token})
        response = connection.getresponse()
        body = response.read()
        if response.status == 200:
            after = int(response.getheader("X-Frame-Number"))
            frames += 1
            size += len(body)
    connection.close()
    return frames, size


def stream(served, until):
    connection = http.client.HTTPConnection(served.host, served.port, timeout=10)
    connection.request("GET", "/api/stream", headers={"Authorization": "Bearer " + served.token})
    response = connection.getresponse()
    frames, size = 0, 0
    while time.monotonic() < until:
        line = response.readline()
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
            response.readline()  # X-Frame-Number
            response.readline()  # X-Image-Number
            response.readline()  # blank line
            size += len(response.read(length))
            frames += 1
    connection.close()
    return frames, size


def main():
    binary = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
    print("| case | client | shown frames/s | camera frames/s | frames lost | JPEG KiB | JPEG encoding, ms | server processor, ms per shown frame |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for label, model, region in CASES:
        served = Served(binary, model)
        try:
            if region:
                x, y, w, h = region
                served.call("PUT", "/api/region", {"x": x, "y": y, "width": w, "height": h})
            time.sleep(1.0)
            base = measure(served, seconds / 2, idle)
            for name, client in (("pull", pull), ("stream", stream)):
                m = measure(served, seconds, client)
                cost = (m["cpu_per_s"] - base["cpu_per_s"]) / m["fps"] * 1000 if m["fps"] else 0
                print("| %s | %s | %.1f | %.1f | %d | %.0f | %.2f | %.2f |" % (
                    label, name, m["fps"], m["camera_fps"], m["lost"], m["jpeg_kib"], m["encode_ms"], cost))
            sys.stdout.flush()
        finally:
            served.stop()


if __name__ == "__main__":
    main()
