"""brcam timelapse as a researcher runs it: frames on the schedule with their times and
exposures, a snap slower than the interval reported late, and files that tifffile and zarr read
whole while the run goes on, after a kill -9 and after Ctrl-C."""

import json
import re
import signal
import subprocess
import time

import numpy as np
import pytest
import tifffile
import zarr

from conftest import BRCAM, brcam, zarr_planes

# How late a time point may be taken on a loaded machine in these checks; the figures of an
# idle machine are in the README and come from the benchmark.
GENEROUS_MS = 250.0


def ome_planes(tif):
    """(TheT, DeltaT, ExposureTime) of every Plane element of an OME-TIFF."""
    return [
        (int(t), float(d), float(e))
        for t, d, e in re.findall(
            r'<Plane [^>]*TheT="(\d+)"[^>]*DeltaT="([0-9.]+)"[^>]*ExposureTime="([0-9.]+)"',
            tif.ome_metadata,
        )
    ]


def test_every_plane_is_dated_on_the_schedule_with_its_exposure(tmp_path):
    path = tmp_path / "t.ome.zarr"
    run = brcam(
        ["--json", "--model", "mono", "timelapse", "--interval", "0.5s", "--count", "6",
         "--exposure", "4", "-o", str(path)]
    )
    assert run.status == 0, run.out + run.err
    summary = json.loads(run.out)
    assert summary["timePoints"]["taken"] == 6
    assert summary["timePoints"]["skipped"] == 0
    assert summary["output"] == {"path": str(path), "frames": 6}
    assert 0 <= summary["scheduleErrorMs"]["median"] <= summary["scheduleErrorMs"]["worst"]
    group = zarr.open_group(str(path), mode="r")
    assert group["0"].shape == (6, 1024, 1280)
    planes = zarr_planes(group)
    assert [p["TheT"] for p in planes] == list(range(6))
    for k, plane in enumerate(planes):
        assert 500.0 * k <= plane["DeltaT-ms"] < 500.0 * k + GENEROUS_MS, plane
        assert plane["ExposureTime-ms"] == 4.0
        assert plane["tags"]["TimePoint"] == str(k)
        assert float(plane["tags"]["ScheduledTime-ms"]) == 500.0 * k


@pytest.mark.parametrize("late, taken", [("take", 3), ("skip", None)])
def test_a_snap_longer_than_the_interval_is_late_or_skipped(tmp_path, late, taken):
    path = tmp_path / "slow.ome.tif"
    run = brcam(
        ["--json", "--model", "mono", "--set", "SnapDelay (msec)=1500", "timelapse",
         "--interval", "1s", "--count", "3", "--late", late, "-o", str(path)]
    )
    assert run.status == 0, run.out + run.err
    points = json.loads(run.out)["timePoints"]
    if taken is not None:
        assert points == {"scheduled": 3, "passed": 3, "taken": 3, "late": 3, "skipped": 0}
    else:
        # 0 is taken at 1.5 s, so 1 is skipped; 2 is waited for and taken at 3.5 s.
        assert points["taken"] + points["skipped"] == 3 and points["skipped"] >= 1
        assert points["late"] == points["taken"]
    with tifffile.TiffFile(path) as tif:
        planes = ome_planes(tif)
        assert len(tif.pages) == len(planes) == points["taken"]
        assert all(delta >= 1500.0 for _, delta, _ in planes[:1])
        tags = dict(line.split("=", 1) for line in tif.pages[0].tags["PageName"].value.splitlines())
        assert tags["Late"] == "1"


def started(path, frames):
    """Starts a timelapse of 100 points 0.2 s apart into `path` and waits until the file
    describes `frames` of them."""
    process = subprocess.Popen(
        [BRCAM, "--model", "mono", "-q", "timelapse", "--interval", "0.2s", "--count", "100",
         "-o", str(path)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if described(path) >= frames:
            return process
        time.sleep(0.02)
    process.kill()
    pytest.fail(f"the file never described {frames} frames")


def described(path):
    """Frames the file's metadata describes now, read as a notebook would half-way."""
    try:
        if str(path).endswith(".zarr"):
            return zarr.open_group(str(path), mode="r")["0"].shape[0]
        with tifffile.TiffFile(path) as tif:
            return int(re.search(r'SizeT="(\d+)"', tif.ome_metadata).group(1))
    except Exception:
        return 0


@pytest.mark.parametrize("name", ["run.ome.tif", "run.ome.zarr"])
def test_a_kill_loses_no_frame_the_file_described(tmp_path, name):
    path = tmp_path / name
    process = started(path, 4)
    seen = described(path)
    process.send_signal(signal.SIGKILL)
    process.wait(timeout=30)
    if name.endswith(".zarr"):
        group = zarr.open_group(str(path), mode="r")
        frames = group["0"].shape[0]
        data = group["0"][:]
        planes = zarr_planes(group)
        # The image's shape is renamed in first, then that of "planes", then the attributes:
        # a kill between them leaves the last point's frame not yet counted by the later ones.
        assert frames - 1 <= group.attrs["acquisition"]["frames"] <= len(planes) <= frames
    else:
        with tifffile.TiffFile(path) as tif:
            planes = ome_planes(tif)
            frames = len(planes)
            data = tif.series[0].asarray()
            # A kill between a page and its description leaves one page more, never fewer.
            assert frames <= len(tif.pages) <= frames + 1
    assert frames >= seen >= 4
    assert data.shape[0] == frames
    assert data[frames - 1].any()


def test_ctrl_c_completes_the_file(tmp_path):
    path = tmp_path / "stopped.ome.tif"
    process = started(path, 3)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    assert process.returncode == 130, out + err
    assert "interrupted; the timelapse was stopped after" in err
    written = int(re.search(r"wrote \S+ \((\d+) frames?\)", out).group(1))
    with tifffile.TiffFile(path) as tif:
        assert len(tif.pages) == len(ome_planes(tif)) == written >= 3
        assert tif.series[0].shape[0] == written
