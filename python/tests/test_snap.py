"""Single frames as numpy arrays."""

import threading
import time

import numpy as np
import pytest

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
