"""A run killed with SIGKILL (an out-of-memory kill, a crash) at a random moment leaves a file
that tifffile and zarr read with every frame written up to about a second before the kill, and
metadata that agrees with the frames they read."""

import json
import os
import random
import re
import signal
import subprocess
import time

import numpy as np
import pytest
import tifffile
import zarr

from conftest import BRCAM


def first_frame_written(path):
    if str(path).endswith(".zarr"):
        return (path / "0" / ".zarray").exists()
    return path.exists() and path.stat().st_size > 64 * 1024


def killed_run(path, model, after):
    """Starts a paced run into `path`, kills it `after` seconds after its first frame was
    written (a file killed before it has no frame to read)."""
    process = subprocess.Popen(
        [BRCAM, "--model", model, "-q", "live", "--seconds", "60", "-o", str(path)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    deadline = time.monotonic() + 30
    while not first_frame_written(path) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(after)
    process.send_signal(signal.SIGKILL)
    process.wait(timeout=30)
    assert process.returncode == -signal.SIGKILL


def frames_per_second(deltas_ms):
    return (len(deltas_ms) - 1) / (deltas_ms[-1] - deltas_ms[0]) * 1000.0


MOMENTS = [random.Random(seed).uniform(0.3, 4.0) for seed in (1, 2, 3)]


@pytest.mark.parametrize("model", ["mono", "color-roi"])
@pytest.mark.parametrize("after", MOMENTS, ids=lambda s: f"{s:.2f}s")
def test_killed_ome_tiff_reads_back_in_tifffile(tmp_path, model, after):
    path = tmp_path / "run.ome.tif"
    killed_run(path, model, after)
    with tifffile.TiffFile(path) as tif:
        assert tif.is_ome
        size_t = int(re.search(r'SizeT="(\d+)"', tif.ome_metadata).group(1))
        planes = re.findall(r'<Plane [^>]*TheT="(\d+)"[^>]*DeltaT="([0-9.]+)"', tif.ome_metadata)
        assert [int(t) for t, _ in planes] == list(range(size_t))
        series = tif.series[0]
        assert series.shape[0] == size_t, "the series and SizeT disagree"
        data = series.asarray()
        assert data.shape[0] == size_t
        # Every page the file holds whole; the last one may have been cut by the kill.
        pages = len(tif.pages)
        assert size_t <= pages
        for t in (0, size_t - 1):
            tags = dict(
                line.split("=", 1)
                for line in tif.pages.get(t, aspage=True).tags["PageName"].value.splitlines()
            )
            assert tags["ImageNumber"] == str(t)
            assert np.array_equal(tif.pages.get(t, aspage=True).asarray(), data[t])
    deltas = [float(d) for _, d in planes]
    rate = frames_per_second(deltas) if size_t > 1 else 60.0
    assert pages - size_t <= rate * 1.0 + 2, f"{pages - size_t} pages beyond SizeT={size_t}"


@pytest.mark.parametrize("model", ["mono", "color-roi"])
@pytest.mark.parametrize("after", MOMENTS, ids=lambda s: f"{s:.2f}s")
def test_killed_ome_zarr_reads_back_in_zarr(tmp_path, model, after):
    path = tmp_path / "run.ome.zarr"
    killed_run(path, model, after)
    group = zarr.open_group(str(path), mode="r")
    array = group["0"]
    frames = array.shape[0]
    assert frames >= 1
    data = array[:]
    assert data.shape[0] == frames
    assert not np.all(data[-1] == 0), "the last frame of the shape reads as fill values"
    planes = [json.loads(text) for text in group["planes"][:]]
    # The frames' JSON is written before the shape: it covers every frame the shape holds.
    assert len(planes) >= frames
    assert [p["TheT"] for p in planes[:frames]] == list(range(frames))
    assert [p["tags"]["ImageNumber"] for p in planes[:frames]] == [str(t) for t in range(frames)]
    assert group.attrs["acquisition"]["frames"] <= frames
    chunks = sum(1 for name in os.listdir(path / "0") if name.isdigit())
    deltas = [p["DeltaT-ms"] for p in planes[:frames]]
    rate = frames_per_second(deltas) if frames > 1 else 60.0
    assert chunks - frames <= rate * 1.0 + 2, f"{chunks - frames} chunks beyond the shape {frames}"
