"""Saving snaps and live frames through the project's image-file writers, read back with the
readers people use."""

import datetime
import json
import os
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import brcam
from brcam import _brcam

pytestmark = pytest.mark.skipif(not _brcam.has_save, reason="built without the image files")


@pytest.mark.parametrize("model", ["mono", "color"])
def test_a_snap_saved_as_png_reads_back_unchanged(open_camera, tmp_path, model):
    PIL = pytest.importorskip("PIL.Image")
    image = open_camera(model=model).snap()
    path = tmp_path / "snap.png"
    assert brcam.save(path, image) == 1
    np.testing.assert_array_equal(np.asarray(PIL.open(path)), image)


@pytest.mark.parametrize("model", ["mono", "color"])
def test_live_frames_saved_as_ome_tiff_keep_pixels_times_and_tags(open_camera, tmp_path,
                                                                  unpaced, model):
    tifffile = pytest.importorskip("tifffile")
    cam = open_camera(model=model)
    frames = list(cam.live(count=4))
    path = tmp_path / "run.ome.tif"
    assert brcam.save(path, frames, tags={"Exposure (msec)": cam["Exposure (msec)"]}) == 4
    with tifffile.TiffFile(path) as tiff:
        assert tiff.is_ome
        stack = tiff.asarray()
        xml = tiff.ome_metadata
    np.testing.assert_array_equal(stack, np.stack([f.pixels for f in frames]))
    assert '<M K="Exposure (msec)">10.0</M>' in xml
    delta_t = [float(t) for t in re.findall(r'DeltaT="([0-9.]+)"', xml)]
    assert delta_t == pytest.approx([f.elapsed_ms for f in frames], abs=0.01)


def test_a_stack_saved_as_ome_zarr(open_camera, tmp_path, unpaced):
    zarr = pytest.importorskip("zarr")
    frames = list(open_camera(model="mono").live(count=3))
    path = tmp_path / "run.ome.zarr"
    assert brcam.save(path, frames) == 3
    stored = np.asarray(zarr.open(str(path), mode="r")["0"])
    np.testing.assert_array_equal(stored.reshape(3, 1024, 1280),
                                  np.stack([f.pixels for f in frames]))


def test_arrays_of_every_layout(tmp_path):
    tifffile = pytest.importorskip("tifffile")
    rng = np.random.default_rng(1)
    cases = {
        "grey.tif": rng.integers(0, 256, (5, 7), dtype=np.uint8),
        "rgb.tif": rng.integers(0, 256, (5, 7, 3), dtype=np.uint8),
        "greystack.tif": rng.integers(0, 256, (4, 5, 7), dtype=np.uint8),
        "rgbstack.tif": rng.integers(0, 256, (2, 5, 7, 3), dtype=np.uint8),
    }
    for name, array in cases.items():
        brcam.save(tmp_path / name, array)
        np.testing.assert_array_equal(tifffile.imread(tmp_path / name), array)
    # a list of arrays is a stack too
    brcam.save(tmp_path / "list.tif", list(cases["greystack.tif"]))
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "list.tif"), cases["greystack.tif"])


def test_what_cannot_be_saved(tmp_path):
    grey = np.zeros((4, 4), np.uint8)
    with pytest.raises(OSError, match="png"):
        brcam.save(tmp_path / "stack.png", [grey, grey])  # PNG holds one image
    with pytest.raises(OSError):
        brcam.save(tmp_path / "snap.bmp", grey)
    with pytest.raises(OSError):
        brcam.save(tmp_path / "missing-folder" / "snap.png", grey)
    with pytest.raises(TypeError, match="uint8"):
        brcam.save(tmp_path / "snap.png", grey.astype(np.float32))
    with pytest.raises(ValueError, match="shape"):
        brcam.save(tmp_path / "snap.tif", np.zeros((2, 4, 4, 2), np.uint8))
    with pytest.raises(ValueError, match="no frames"):
        brcam.save(tmp_path / "snap.tif", [])


def _ome(path):
    tifffile = pytest.importorskip("tifffile")
    with tifffile.TiffFile(path) as tiff:
        return tiff.asarray(), tiff.ome_metadata


def test_a_writer_records_the_runs_date_properties_and_each_planes_exposure(open_camera,
                                                                            tmp_path):
    cam = open_camera(model="mono")
    cam["Exposure (msec)"] = 4.5
    cam.region = (0, 0, 64, 48)
    started = time.time()
    frames = list(cam.live(count=3))
    time.sleep(2.2)  # the file is made well after the run
    path = tmp_path / "run.ome.tif"
    with brcam.writer(path) as w:
        for frame in frames:
            w.write(frame)
        assert w.frames_written == 3
    stack, xml = _ome(path)
    assert stack.shape == (3, 48, 64)
    date = re.search(r"<AcquisitionDate>([^<]+)</AcquisitionDate>", xml).group(1)
    dated = datetime.datetime.strptime(date, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    assert started - 1 <= dated <= started + 1.5, (date, started)
    assert re.findall(r'ExposureTime="([0-9.]+)"', xml) == ["4.5"] * 3
    assert '<M K="Exposure (msec)">4.5000</M>' in xml
    assert '<M K="Region">0,0,64,48</M>' in xml
    # Properties given, or a camera's, take the place of the run's.
    with brcam.writer(tmp_path / "given.ome.tif", properties={"Note": "calibration"}) as w:
        w.write(frames[0])
    assert '<M K="Note">calibration</M>' in _ome(tmp_path / "given.ome.tif")[1]
    cam["Binning"] = 2
    with brcam.writer(tmp_path / "camera.ome.tif", camera=cam) as w:
        w.write(np.zeros((8, 8), np.uint8))
    assert '<M K="Binning">2</M>' in _ome(tmp_path / "camera.ome.tif")[1]


def test_a_writer_refuses_what_its_file_cannot_hold(tmp_path):
    grey = np.zeros((4, 4), np.uint8)
    with brcam.writer(tmp_path / "one.png") as w:
        w.write(grey)
        with pytest.raises(OSError):
            w.write(np.zeros((5, 5), np.uint8))  # another size than the first
    with pytest.raises(OSError, match="ppm"):
        brcam.writer(tmp_path / "grey.ppm").write(grey)
    w = brcam.writer(tmp_path / "closed.tif")
    w.close()
    with pytest.raises(ValueError, match="closed"):
        w.write(grey)
    assert not (tmp_path / "closed.tif").exists()  # no frame, no file


_STREAM_SCRIPT = textwrap.dedent("""
    import dataclasses, json, resource, sys, warnings
    import brcam, _simcontrol

    frames, queue, path, how = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    _simcontrol.set_paced(False)
    warnings.simplefilter("ignore", brcam.FramesLostWarning)
    with brcam.open(model="color") as cam:
        cam.snap()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        run = cam.live(count=frames, queue_frames=queue)
        if how == "writer":
            with brcam.writer(path) as w:
                for frame in run:
                    w.write(frame)
            written = w.frames_written
        else:
            written = brcam.save(path, run)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print(json.dumps({"before": before, "peak": peak, "frame_bytes": 1600 * 1200 * 4,
                          "written": written, "summary": dataclasses.asdict(run.summary)}))
""")


@pytest.mark.parametrize("how", ["writer", "save"])
def test_a_long_colour_run_streams_into_its_file_in_bounded_memory(tmp_path, how):
    """The frames go to the file as they come: the peak stays within a few frames of the
    run's queue, however long the run (BRCAM_STREAM_FRAMES frames; the default keeps the file
    near half a GiB, removed at the end)."""
    frames = int(os.environ.get("BRCAM_STREAM_FRAMES", "100"))
    queue = 16
    path = tmp_path / "run.ome.tif"
    result = subprocess.run([sys.executable, "-c", _STREAM_SCRIPT, str(frames), str(queue),
                             str(path), how], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    figures = json.loads(result.stdout)
    growth = figures["peak"] - figures["before"]
    frame_bytes = figures["frame_bytes"]
    # The queue holds camera-layout frames; the loop holds one RGB frame and its conversion.
    assert growth <= (queue + 8) * frame_bytes, (growth / frame_bytes, figures)
    tifffile = pytest.importorskip("tifffile")
    with tifffile.TiffFile(path) as tiff:
        pages = len(tiff.pages)
        xml = tiff.ome_metadata
    path.unlink()
    assert pages == figures["written"] > 0
    assert len(re.findall(r'ExposureTime="10"', xml)) == pages


def test_each_plane_keeps_the_exposure_it_was_taken_with(open_camera, tmp_path):
    cam = open_camera(model="mono")
    cam.region = (0, 0, 32, 32)
    path = tmp_path / "changing.ome.tif"
    with brcam.writer(path) as w:
        for frame in cam.live(count=12):
            w.write(frame)
            if frame.number == 2:
                cam["Exposure (msec)"] = 5  # the frames handed over after this carry it
    exposures = [float(t) for t in re.findall(r'ExposureTime="([0-9.]+)"', _ome(path)[1])]
    assert len(exposures) == 12
    assert exposures[:3] == [10.0] * 3 and exposures[-1] == 5.0
    assert exposures == sorted(exposures, reverse=True)


def _read_stack(path):
    """The frames of a file as one array, read by the readers people use (PGM: by its headers)."""
    if path.suffix == ".zarr":
        zarr = pytest.importorskip("zarr")
        return np.asarray(zarr.open(str(path), mode="r")["0"])
    if path.suffix == ".tif":
        tifffile = pytest.importorskip("tifffile")
        return tifffile.imread(path)
    data, frames, at = path.read_bytes(), [], 0
    while at < len(data):
        assert data[at:at + 3] == b"P5\n", f"no image header at byte {at}"
        at += 3
        while data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
        end = data.index(b"\n", data.index(b"\n", at) + 1) + 1
        width, height = (int(v) for v in data[at:end].split()[:2])
        frames.append(np.frombuffer(data, np.uint8, width * height, end).reshape(height, width))
        at = end + width * height
    return np.stack(frames)


@pytest.mark.parametrize("name", ["shared.ome.tif", "shared.ome.zarr", "shared.pgm"])
def test_a_writer_shared_by_threads_writes_every_frame_whole(tmp_path, name):
    import threading
    threads, per_thread = 4, 40
    # Every frame is filled with its own value, so that each one is found whole in the file.
    frames = [np.full((48, 64), t * per_thread + i, np.uint8)
              for t in range(threads) for i in range(per_thread)]
    path = tmp_path / name
    failures = []
    start = threading.Barrier(threads)
    with brcam.writer(path) as shared:
        def write(mine):
            try:
                start.wait()
                for frame in mine:
                    shared.write(frame)
            except Exception as error:  # noqa: BLE001 - reported by the test
                failures.append(error)
        workers = [threading.Thread(target=write, args=(frames[t::threads],))
                   for t in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    assert failures == []
    assert shared.frames_written == len(frames)
    stored = _read_stack(path).reshape(-1, 48, 64)
    assert len(stored) == len(frames)
    values = sorted(int(frame[0, 0]) for frame in stored)
    assert values == list(range(len(frames)))
    for frame in stored:
        assert (frame == frame[0, 0]).all(), "a frame mixed with another"


def _planes(xml):
    """(DeltaT, ExposureTime) of every plane, as numbers (None where a plane has none)."""
    planes = re.findall(r"<Plane [^>]*>", xml)
    field = lambda plane, name: (float(re.search(f'{name}="([-0-9.e]+)"', plane).group(1))
                                 if f'{name}="' in plane else None)
    return [(field(p, "DeltaT"), field(p, "ExposureTime")) for p in planes]


def test_a_writer_dates_each_plane_when_its_frame_was_taken_whatever_it_came_from(
        open_camera, tmp_path):
    cam = open_camera(model="mono")
    cam.region = (0, 0, 32, 32)
    # Snaps a second apart, each with its own exposure, then two runs of one frame.
    snaps = []
    for exposure in (2.0, 3.0):
        cam["Exposure (msec)"] = exposure
        snaps.append(cam.snap())
        time.sleep(1.0)
    runs = [next(iter(cam.live(count=1)))]
    time.sleep(0.5)
    runs.append(next(iter(cam.live(count=1))))
    assert isinstance(snaps[0], np.ndarray) and snaps[0].shape == (32, 32)
    assert snaps[0].exposure_ms == 2.0 and snaps[0].tags["Camera"] == "Camera"
    path = tmp_path / "mixed.ome.tif"
    with brcam.writer(path) as w:
        for item in snaps + runs:
            w.write(item)
    planes = _planes(_ome(path)[1])
    assert [exposure for _, exposure in planes] == [2.0, 3.0, 3.0, 3.0]
    times = [delta for delta, _ in planes]
    assert times[0] == 0.0  # the file starts with its first snap
    assert times[1] == pytest.approx((snaps[1].taken - snaps[0].taken) * 1000, abs=0.01)
    assert times[1] >= 1000
    # Each run's frame is placed where its run started; both runs' frames are number 0.
    assert times[3] - times[2] >= 500 and times[2] > times[1]


def test_a_png_saved_from_a_snap_carries_the_snaps_date(open_camera, tmp_path):
    PIL = pytest.importorskip("PIL.Image")
    snap = open_camera(model="mono").snap()
    time.sleep(1.5)  # saved well after it was taken
    path = tmp_path / "snap.png"
    brcam.save(path, snap)
    with PIL.open(path) as image:
        text = dict(image.text)
    stamp = datetime.datetime.strptime(text["AcquisitionDate"], "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    assert int(snap.taken) == int(stamp)
    np.testing.assert_array_equal(np.asarray(PIL.open(path)), snap)


def test_save_takes_properties_by_the_name_writer_uses_and_by_its_old_name(open_camera,
                                                                          tmp_path):
    image = np.zeros((4, 4), np.uint8)
    for keyword in ("properties", "tags"):
        path = tmp_path / f"{keyword}.ome.tif"
        brcam.save(path, image, **{keyword: {"Note": keyword}})
        assert f'<M K="Note">{keyword}</M>' in _ome(path)[1]
    with pytest.raises(TypeError):
        brcam.save(tmp_path / "both.ome.tif", image, properties={}, tags={})


@pytest.mark.parametrize("name", ["busy.ome.tif", "busy.ome.zarr", "busy.pgm"])
def test_a_second_writer_on_a_name_being_written_is_refused(tmp_path, name):
    frame = np.full((48, 64), 7, np.uint8)
    path = tmp_path / name
    with brcam.writer(path) as first:
        first.write(frame)
        second = brcam.writer(path)
        with pytest.raises(OSError, match="another run is writing it"):
            second.write(frame)
        second.close()
        first.write(frame)
    assert first.frames_written == 2
    assert _read_stack(path).reshape(-1, 48, 64).shape[0] == 2
