"""Shared fixtures: cameras opened for a test and closed after it, and the simulator reset."""

import os

import pytest

import brcam
import _simcontrol


@pytest.fixture(autouse=True)
def fresh_simulator():
    """Every test starts and ends with the simulator reset: no faults, delays or seeds."""
    _simcontrol.reset()
    yield
    _simcontrol.reset()


@pytest.fixture
def sim():
    """Control of the simulated driver the camera module talks to."""
    return _simcontrol


@pytest.fixture
def open_camera():
    """Opens cameras with brcam.open(...) and closes them when the test ends."""
    cameras = []

    def opener(*args, **kwargs):
        camera = brcam.open(*args, **kwargs)
        cameras.append(camera)
        return camera

    yield opener
    for camera in cameras:
        camera.close()


@pytest.fixture
def unpaced(sim):
    """Frames back to back instead of at the camera's frame rate."""
    sim.set_paced(False)


@pytest.fixture
def work_dir(tmp_path):
    return tmp_path


def build_dir():
    return os.environ.get("BRCAM_TEST_BUILD", "")
