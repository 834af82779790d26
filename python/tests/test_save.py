"""Saving snaps and live frames through the project's image-file writers, read back with the
readers people use."""

import re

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
