"""What scripts use every day: the version, frames as arrays, live() options by name, input the
device cannot take refused before it, and runs whose end and losses are reported once."""

import os
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np
import pytest

import brcam
from conftest import build_dir


def test_version_is_the_projects(open_camera):
    brcam_binary = os.path.join(build_dir(), "tools", "brcam", "brcam")
    if not os.path.exists(brcam_binary):
        pytest.skip("no brcam binary in this build")
    first_line = subprocess.run([brcam_binary, "--version"], capture_output=True, text=True,
                                check=True).stdout.splitlines()[0]
    assert first_line == f"brcam {brcam.__version__}"


def test_frames_are_arrays_for_numpy(open_camera, unpaced):
    cam = open_camera(model="mono")
    frames = list(cam.live(count=3))
    assert np.asarray(frames[0]) is frames[0].pixels
    assert np.stack(frames).shape == (3, 1024, 1280)
    as_float = np.asarray(frames[1], dtype=np.float32)
    assert as_float.dtype == np.float32 and np.array_equal(as_float, frames[1].pixels)
    copied = np.array(frames[2], copy=True)
    assert copied is not frames[2].pixels and np.array_equal(copied, frames[2].pixels)


def test_live_options_after_count_are_given_by_name(open_camera, sim):
    cam = open_camera(model="mono")
    with pytest.raises(TypeError):
        cam.live(5, 1.0)
    assert not sim.transferring()


@pytest.mark.parametrize("name", ["Exposure (msec)\x00junk", "\x00", "Binning\x00"])
def test_a_name_with_nul_is_no_property(open_camera, name):
    cam = open_camera(model="mono")
    assert name not in cam
    with pytest.raises(KeyError, match="NUL"):
        cam[name]
    with pytest.raises(KeyError, match="NUL"):
        cam[name] = 1
    with pytest.raises(KeyError, match="NUL"):
        cam.describe(name)
    assert cam.get(name, "absent") == "absent"
    assert cam["Binning"] == 1


def test_a_value_with_nul_is_refused_and_the_property_kept(open_camera):
    cam = open_camera(model="mono")
    with pytest.raises(ValueError, match="NUL"):
        cam["ALC_Mode"] = "Fixed Shutter/AGC\x00junk"
    with pytest.raises(ValueError, match="NUL"):
        cam["Exposure (msec)"] = "5\x00"
    assert cam["ALC_Mode"] == "Fixed Shutter/Manual Gain"
    assert cam["Exposure (msec)"] == 10.0


@pytest.mark.parametrize("label", ["Left\nRight", "Left\r", "Left\x00junk"])
def test_a_label_that_would_break_the_frame_tags_is_refused(label):
    with pytest.raises(ValueError, match="one line|NUL"):
        brcam.open(model="mono", label=label)


def test_an_endless_stall_timeout_waits_for_every_frame(open_camera):
    cam = open_camera(model="mono")
    run = cam.live(count=4, stall_timeout=float("inf"))
    assert [frame.number for frame in run] == [0, 1, 2, 3]
    assert not run.summary.stalled


def test_running_ends_with_the_last_counted_frame(open_camera):
    cam = open_camera(model="mono")
    run = cam.live(count=3)
    for _ in range(2):
        next(run)
        assert run.running
    next(run)
    assert not run.running
    assert list(run) == []
    assert not run.running and run.summary.consumed == 3


@pytest.mark.parametrize("leave", ["end", "break"])
def test_lost_frames_warn_once_per_run_with_the_total(open_camera, unpaced, leave):
    cam = open_camera(model="mono")
    cam["Exposure (msec)"] = 1
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        # A fast camera into a two-frame queue, taken slowly.
        # (The loop is kept slow enough to lose frames on a busy machine too.)
        run = cam.live(count=200 if leave == "end" else None, queue_frames=2)
        for taken, _ in enumerate(run):
            time.sleep(0.03)
            if leave == "break" and (taken >= 20 and run.summary.lost or taken == 300):
                break
    losses = [w for w in caught if issubclass(w.category, brcam.FramesLostWarning)]
    summary = run.summary
    assert summary.lost > 0
    assert len(losses) == 1, [str(w.message) for w in losses]
    total = max(summary.lost, summary.missing_numbers)
    assert str(losses[0].message).startswith(f"{total} frame(s) lost")


_FORK_SCRIPT = textwrap.dedent("""
    import os, sys, time
    import brcam

    cam = brcam.open(model="mono")
    run = cam.live()
    next(run)
    pid = os.fork()
    if pid == 0:
        try:
            cam["Binning"]
        except brcam.DeviceError as error:
            print("child:", error, flush=True)
        print("child closed:", cam.closed, flush=True)
        sys.exit(0)  # an ordinary exit: atexit, then the objects are let go
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            print("child status:", os.waitstatus_to_exitcode(status), flush=True)
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            print("child hung", flush=True)
            break
        time.sleep(0.05)
    frames = [next(run) for _ in range(3)]
    run.close()
    print("parent frames:", len(frames), cam["Binning"], flush=True)
    cam.close()
""")


def test_after_fork_the_childs_cameras_refuse_and_its_exit_does_not_wait():
    result = subprocess.run([sys.executable, "-c", _FORK_SCRIPT], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("child: this camera belongs to process")
    assert "after os.fork()" in lines[0]
    assert "child closed: True" in lines
    assert "child status: 0" in lines
    assert "parent frames: 3 1" in lines
