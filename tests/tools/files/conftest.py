"""Helpers for the image-file checks: run the built brcam, read its summary, make reference
frames. The files are read with tifffile, zarr, numpy and libtiff's tools, never by this code."""

import os
import re
import signal
import subprocess
import time

import numpy as np
import pytest

BRCAM = os.environ["BRCAM"]


class Run:
    def __init__(self, completed, out, err):
        self.status = completed
        self.out = out
        self.err = err

    def figure(self, name):
        """A count from the summary line "frames: T taken, W written, L lost, X not written"."""
        match = re.search(
            r"frames: (\d+) taken, (\d+) written, (\d+) lost, (\d+) not written", self.out
        )
        assert match, self.out + self.err
        taken, written, lost, not_written = (int(g) for g in match.groups())
        return {"taken": taken, "written": written, "lost": lost, "not_written": not_written}[
            name
        ]

    def check_accounting(self):
        taken = self.figure("taken")
        parts = self.figure("written") + self.figure("lost") + self.figure("not_written")
        assert taken == parts, self.out + self.err
        if self.figure("not_written") or self.figure("lost"):
            assert self.status != 0, "frames missing from the file reported as success"


def brcam(args, env=None, cwd=None, preexec=None):
    environment = dict(os.environ)
    environment.update(env or {})
    completed = subprocess.run(
        [BRCAM] + args,
        capture_output=True,
        text=True,
        errors="backslashreplace",  # a label's bytes reach the log lines as they are
        env=environment,
        cwd=cwd,
        timeout=600,
        preexec_fn=preexec,
    )
    return Run(completed.returncode, completed.stdout, completed.stderr)


def brcam_signalled(args, sig, after_frames_in, env=None):
    """Starts a run, sends `sig` once the file `after_frames_in` exists, waits for the end."""
    environment = dict(os.environ)
    environment.update(env or {})
    process = subprocess.Popen(
        [BRCAM] + args,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=environment,
    )
    deadline = time.monotonic() + 30
    while not os.path.exists(after_frames_in) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)  # some frames into the file
    process.send_signal(sig)
    out, err = process.communicate(timeout=60)
    return Run(process.returncode, out, err)


def read_pnm_stack(path):
    """The images of a PGM/PPM stack as one array: (T, Y, X) or (T, Y, X, 3)."""
    data = open(path, "rb").read()
    images = []
    at = 0
    while at < len(data):
        magic = data[at : at + 2]
        assert magic in (b"P5", b"P6"), f"no PNM image at byte {at}"
        at += 2
        fields = []
        while len(fields) < 3:
            while data[at : at + 1].isspace():
                at += 1
            if data[at : at + 1] == b"#":
                at = data.index(b"\n", at) + 1
                continue
            end = at
            while not data[end : end + 1].isspace():
                end += 1
            fields.append(int(data[at:end]))
            at = end
        at += 1  # the single whitespace after the maximum value
        width, height, _ = fields
        samples = 3 if magic == b"P6" else 1
        size = width * height * samples
        image = np.frombuffer(data, dtype=np.uint8, count=size, offset=at)
        images.append(image.reshape((height, width, 3) if samples == 3 else (height, width)))
        at += size
    return np.stack(images)


@pytest.fixture
def reference(tmp_path):
    """The frames an unpaced live run of `model` delivers, as the plain PNM writer keeps them."""

    def frames(model, count, extra=()):
        path = tmp_path / ("reference." + ("ppm" if model != "mono" else "pgm"))
        run = brcam(
            ["--model", model, "live", "-n", str(count), *extra, "-o", str(path)],
            env={"BRCAMD_UNPACED": "1"},
        )
        assert run.status == 0, run.out + run.err
        return read_pnm_stack(path)

    return frames


UNPACED = {"BRCAMD_UNPACED": "1"}


def png_texts(path):
    """The tEXt chunks of a PNG file, as a dictionary."""
    return {key: text for kind, key, text in png_chunks(path) if kind == "tEXt"}


def zarr_planes(group):
    """Each frame's JSON (TheT, DeltaT-ms, ExposureTime-ms, tags) from the store's planes array."""
    import json

    assert group.attrs["acquisition"]["planes"] == "planes"
    return [json.loads(text) for text in group["planes"][:]]


def png_chunks(path):
    """Every text chunk of a PNG file as (kind, keyword, text), tEXt read as Latin-1 and iTXt
    as UTF-8, as the format defines them."""
    import struct

    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks = []
    at = 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind = data[at + 4 : at + 8]
        body = data[at + 8 : at + 8 + length]
        if kind == b"tEXt":
            key, value = body.split(b"\0", 1)
            chunks.append(("tEXt", key.decode("latin-1"), value.decode("latin-1")))
        elif kind == b"iTXt":
            key, rest = body.split(b"\0", 1)
            assert rest[:2] == b"\0\0", "uncompressed iTXt expected"
            _language, rest = rest[2:].split(b"\0", 1)
            _translated, value = rest.split(b"\0", 1)
            chunks.append(("iTXt", key.decode("latin-1"), value.decode("utf-8")))
        at += 12 + length
    return chunks


def tiffinfo_ok(path):
    result = subprocess.run(["tiffinfo", "-D", str(path)], capture_output=True, text=True)
    return result.returncode == 0 and "Error" not in result.stderr, result.stderr


def xml_well_formed(text, tmp_path):
    path = tmp_path / "ome.xml"
    path.write_text(text, encoding="utf-8")
    result = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
    return result.returncode == 0, result.stderr
