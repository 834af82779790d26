"""Single frames as numpy arrays."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import brcam

SHAPES = [("mono", (1024, 1280)), ("color", (1200, 1600, 3)), ("color-roi", (1200, 1920, 3))]


@pytest.mark.parametrize("model,shape", SHAPES, ids=[s[0] for s in SHAPES])
def test_snap_shape_and_type(open_camera, model, shape):
    image = open_camera(model=model).snap()
    assert image.shape == shape
    assert image.dtype == np.uint8
    assert image.flags.c_contiguous and image.flags.owndata is False  # owned by its capsule
    assert image.flags.writeable


@pytest.mark.parametrize("how", ["snap", "live"])
@pytest.mark.parametrize("model", ["mono", "color", "color-roi"])
def test_pixels_equal_the_simulators_frame_for_the_same_seed(open_camera, sim, model, how):
    expected = sim.driver_frame(model, seed=7)
    sim.set_paced(False)
    sim.set_seed(7)
    cam = open_camera(model=model)
    image = cam.snap() if how == "snap" else next(iter(cam.live(count=1))).pixels
    if expected.ndim == 3:
        expected = expected[:, :, [2, 1, 0]]  # blue, green, red, unused -> red, green, blue
    np.testing.assert_array_equal(image, expected)
    assert image.std() > 0  # a real picture with noise, not a blank


def test_each_array_owns_its_pixels(open_camera, sim):
    sim.set_paced(False)
    cam = open_camera(model="mono")
    first = cam.snap()
    kept = first.copy()
    second = cam.snap()  # the module's buffer now holds another frame
    np.testing.assert_array_equal(first, kept)
    assert not np.shares_memory(first, second)
    assert not np.array_equal(first, second)  # fresh noise
    second[:] = 0
    assert cam.snap().any()


def test_snap_releases_the_gil_while_it_waits(open_camera, sim):
    cam = open_camera(model="mono")
    sim.set_call_delay("TakeRawSnapshot", 0.5)
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    started = time.monotonic()
    thread.start()
    try:
        cam.snap()
    finally:
        stop.set()
        thread.join()
    during = [t for t in ticks if started + 0.1 < t < started + 0.45]
    assert len(during) >= 5  # about 35 if the snap holds nothing up; none if it holds the GIL


def test_a_region_sets_the_frame_size_reads_back_and_resets(open_camera):
    cam = open_camera(model="mono")
    assert cam.region == (0, 0, 1280, 1024)
    cam.region = (100, 50, 320, 240)
    assert cam.region == (100, 50, 320, 240)
    assert cam.snap().shape == (240, 320)
    assert next(iter(cam.live(count=1))).pixels.shape == (240, 320)
    cam.reset_region()
    assert cam.region == (0, 0, 1280, 1024) and cam.snap().shape == (1024, 1280)
    cam.region = (0, 0, 64, 32)
    del cam.region
    assert cam.snap().shape == (1024, 1280)


@pytest.mark.parametrize("region,error", [
    ((0, 0, 0, 0), ValueError), ((0, 0, 64, 0), ValueError), ((-1, 0, 8, 8), ValueError),
    ((0, 0, 8), TypeError), ((0, 0, 8.0, 8), TypeError), ("0,0,8,8", TypeError),
    ((0, 0, True, 8), TypeError),
])
def test_a_region_of_no_pixels_or_not_four_whole_numbers_is_refused(open_camera, region, error):
    cam = open_camera(model="mono")
    with pytest.raises(error):
        cam.region = region
    assert cam.region == (0, 0, 1280, 1024)


def test_a_region_the_camera_refuses_raises_its_text(open_camera):
    color = open_camera(model="color")
    with pytest.raises(brcam.DeviceError, match="Unsupported device command") as caught:
        color.region = (0, 0, 64, 64)
    assert caught.value.code == 11
    mono = open_camera(model="mono")
    run = mono.live()
    next(run)
    with pytest.raises(brcam.DeviceError) as busy:
        mono.region = (0, 0, 64, 64)
    assert busy.value.code == 30
    run.close()


@pytest.mark.parametrize("slow", ["snap delay", "driver call"])
def test_ctrl_c_ends_a_long_snap_at_once(open_camera, sim, slow):
    cam = open_camera(model="mono")
    if slow == "snap delay":
        cam["SnapDelay (msec)"] = 3000
    else:
        sim.set_call_delay("TakeRawSnapshot", 3.0)
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        cam.snap()
    assert time.monotonic() - started < 1.5
    timer.join()
    # The interrupted snap ends in the background; the camera then snaps again.
    cam["SnapDelay (msec)"] = 0
    sim.set_call_delay("TakeRawSnapshot", 0)
    assert cam.snap().shape == (1024, 1280)
