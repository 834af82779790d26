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


def check_store_counts(group):
    """The image's shape is the store's frame count; "planes" and the attributes never count
    more, and "planes" lags it by at most one metadata update. Returns the frames' JSON."""
    frames = group["0"].shape[0]
    planes = [json.loads(text) for text in group["planes"][:]]
    assert len(planes) <= frames, f"{len(planes)} frames' JSON for {frames} frames"
    assert [p["TheT"] for p in planes] == list(range(len(planes)))
    numbers = [int(p["tags"]["ImageNumber"]) for p in planes]
    assert numbers == sorted(set(numbers)), "the frames' JSON is out of order"
    assert group.attrs["acquisition"]["frames"] <= len(planes)
    return planes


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
        numbers = []
        for t in (0, size_t - 1):
            tags = dict(
                line.split("=", 1)
                for line in tif.pages.get(t, aspage=True).tags["PageName"].value.splitlines()
            )
            numbers.append(int(tags["ImageNumber"]))  # frames the queue dropped are skipped
            assert np.array_equal(tif.pages.get(t, aspage=True).asarray(), data[t])
        assert numbers[0] == 0 and numbers[-1] >= size_t - 1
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
    planes = check_store_counts(group)
    chunks = sum(1 for name in os.listdir(path / "0") if name.isdigit())
    deltas = [p["DeltaT-ms"] for p in planes]
    rate = frames_per_second(deltas) if frames > 1 else 60.0
    assert chunks - frames <= rate * 1.0 + 2, f"{chunks - frames} chunks beyond the shape {frames}"


# A kill right after a chosen write, by a library preloaded into brcam (RUN_PROBE).
def run_killed_after(path, model, write):
    process = subprocess.run(
        [BRCAM, "--model", model, "-q", "live", "--seconds", "60", "-o", str(path)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        env=dict(os.environ, LD_PRELOAD=os.environ["RUN_PROBE"], KILL_AFTER_WRITE=write),
        timeout=120,
    )
    assert process.returncode == -signal.SIGKILL


def tiffinfo_pages(path):
    done = subprocess.run(["tiffinfo", str(path)], capture_output=True, text=True)
    assert done.returncode == 0 and not done.stderr, done.stderr
    return done.stdout.count("TIFF Directory at offset")


# Each page's directory is linked into the chain (an 8-byte offset in the header or the previous
# directory) only once it is written whole: a kill right after a link leaves no empty directory.
@pytest.mark.parametrize("model", ["mono", "color-roi"])
@pytest.mark.parametrize("link", [1, 2, 40])
def test_killed_after_a_page_link_reads_back_everywhere_alike(tmp_path, model, link):
    path = tmp_path / "run.ome.tif"
    run_killed_after(path, model, f"pwrite:8:{link}")
    pages = tiffinfo_pages(path)
    assert pages == link
    with tifffile.TiffFile(path) as tif:
        assert len(tif.pages) == pages
        size_t = int(re.search(r'SizeT="(\d+)"', tif.ome_metadata).group(1))
        assert 1 <= size_t <= pages
        page_shape = tif.pages[0].shape
        assert tif.series[0].asarray().reshape((-1,) + page_shape).shape[0] == size_t
        last = tif.pages.get(pages - 1, aspage=True).asarray()
        assert last.shape == page_shape and last.any(), "the last page reads as zeros"
    # The space held ahead that the killed run could not give back stays small beside the file.
    size = path.stat().st_size
    held = path.stat().st_blocks * 512 - size
    assert held <= max(32 << 20, size // 16) + (1 << 20), f"{held} bytes held beyond {size}"


# The metadata's documents are renamed in one order (image shape, shape of "planes",
# attributes): a kill right after either shape leaves a store whose counts agree as documented.
@pytest.mark.parametrize("model", ["mono", "color-roi"])
@pytest.mark.parametrize("shape", ["0/.zarray", "planes/.zarray"])
@pytest.mark.parametrize("update", [2, 5])
def test_killed_between_shape_renames_reads_back_consistently(tmp_path, model, shape, update):
    path = tmp_path / "run.ome.zarr"
    run_killed_after(path, model, f"rename:/{shape}:{update}")
    group = zarr.open_group(str(path), mode="r")
    frames = group["0"].shape[0]
    assert frames >= 1
    data = group["0"][:]
    assert data.shape[0] == frames and data[-1].any(), "the last frame reads as fill values"
    planes = check_store_counts(group)
    if shape == "planes/.zarray":
        assert len(planes) == frames
