"""Live runs through the iterator: numbers, tags, stopping, interrupts and lost frames."""

import _thread
import threading
import time
import warnings

import numpy as np
import pytest

import brcam


@pytest.fixture
def no_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


def test_a_counted_run_delivers_every_number_without_gaps(open_camera, unpaced, no_warnings):
    cam = open_camera(model="mono")
    run = cam.live(count=50)
    frames = list(run)
    assert [f.number for f in frames] == list(range(50))
    assert all(f.pixels.shape == (1024, 1280) and f.pixels.dtype == np.uint8 for f in frames)
    summary = run.summary
    assert (summary.taken, summary.received, summary.lost, summary.queue_full_events,
            summary.missing_numbers) == (50, 50, 0, 0, 0)
    assert summary.consumed == summary.received  # the old name, kept for scripts
    assert not (summary.stopped_early or summary.ended_early or summary.stalled)
    assert summary.fps > 0 and not run.running


def test_frames_carry_the_cameras_tags(open_camera, unpaced):
    cam = open_camera(model="color", label="Left")
    frames = list(cam.live(count=5))
    for frame in frames:
        assert set(frame.tags) == {"Camera", "StartTime-ms", "ElapsedTime-ms", "ImageNumber"}
        assert frame.tags["Camera"] == "Left"
        assert int(frame.tags["ImageNumber"]) == frame.number
        assert frame.elapsed_ms == float(frame.tags["ElapsedTime-ms"])
        assert frame.pixels.shape == (1200, 1600, 3)
    assert len({f.tags["StartTime-ms"] for f in frames}) == 1
    elapsed = [f.elapsed_ms for f in frames]
    assert elapsed == sorted(elapsed)


def test_an_exposure_written_during_the_run_is_on_the_frames_after_it(open_camera, unpaced):
    cam = open_camera(model="mono")
    cam["Exposure (msec)"] = 2
    exposures = []
    with cam.live() as run:
        for frame in run:
            exposures.append(frame.exposure_ms)
            if len(exposures) == 3:
                cam["Exposure (msec)"] = 4
            if len(exposures) > 3 and exposures[-1] == 4.0 or len(exposures) == 300:
                break
    assert exposures[:3] == [2.0, 2.0, 2.0]
    # Once a frame carries the new exposure every later one does.
    changed = exposures.index(4.0)
    assert set(exposures[changed:]) == {4.0} and set(exposures[:changed]) == {2.0}


def test_a_timed_run_stops_after_its_seconds(open_camera, no_warnings):
    cam = open_camera(model="mono")
    started = time.monotonic()
    run = cam.live(seconds=0.3)
    frames = list(run)
    assert 0.3 <= time.monotonic() - started < 5
    # The run ended as asked: at its time, with no count to fall short of.
    assert frames and not run.summary.stopped_early and not run.summary.ended_early
    assert [f.number for f in frames] == list(range(frames[0].number, frames[-1].number + 1))
    # With a count it cannot reach in that time, the same end is early.
    short = cam.live(count=1_000_000, seconds=0.3)
    assert list(short) and short.summary.stopped_early


def _assert_stopped(cam, sim):
    assert not sim.transferring()
    delivered = sim.frames_delivered()
    time.sleep(0.1)
    assert sim.frames_delivered() == delivered
    assert cam.snap().shape  # the camera is free again


@pytest.mark.parametrize("leave", ["break", "exception", "with", "close"])
def test_leaving_early_stops_the_run(open_camera, sim, unpaced, leave, no_warnings):
    cam = open_camera(model="mono")
    run = cam.live()  # no count: runs until left
    taken = []
    if leave == "break":
        for frame in run:
            taken.append(frame)
            if len(taken) == 5:
                break
    elif leave == "exception":
        with pytest.raises(ZeroDivisionError):
            for frame in run:
                taken.append(frame)
                if len(taken) == 5:
                    1 / 0
    elif leave == "with":
        with run:
            taken = [next(run) for _ in range(5)]
    else:
        taken = [next(run) for _ in range(5)]
        run.close()
    assert not run.running
    assert run.summary.consumed == 5 and run.summary.stopped_early
    assert run.summary.lost == 0
    _assert_stopped(cam, sim)


def test_ctrl_c_while_waiting_for_a_frame_stops_the_run(open_camera, sim):
    cam = open_camera(model="mono")
    sim.set_call_delay("TakeRawSnapshot", 0.3)  # the loop spends its time waiting
    timer = threading.Timer(0.5, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in cam.live():
            pass
    assert time.monotonic() - started < 3
    sim.set_call_delay("TakeRawSnapshot", 0)
    _assert_stopped(cam, sim)
    assert len(list(cam.live(count=2))) == 2


def test_a_tiny_queue_and_a_slow_loop_lose_frames_and_say_so(open_camera, unpaced):
    cam = open_camera(model="mono")
    run = cam.live(count=40, queue_frames=2)
    with pytest.warns(brcam.FramesLostWarning, match="lost"):
        numbers = []
        for frame in run:
            numbers.append(frame.number)
            time.sleep(0.06)
    summary = run.summary
    assert summary.taken == 40
    assert summary.lost > 0 and summary.queue_full_events > 0
    assert summary.consumed + summary.lost == summary.taken
    assert summary.missing_numbers == 40 - len(numbers) - (39 - numbers[-1])
    assert numbers == sorted(numbers) and len(numbers) < 40


def test_on_loss_raise_stops_at_the_first_lost_frame(open_camera, sim, unpaced):
    cam = open_camera(model="mono")
    run = cam.live(count=200, queue_frames=1, on_loss="raise")
    with pytest.raises(brcam.FramesLostError) as caught:
        for _ in run:
            time.sleep(0.06)
    assert caught.value.summary.lost > 0
    assert isinstance(caught.value, brcam.DeviceError)
    _assert_stopped(cam, sim)


def test_end_on_overflow_ends_the_run_and_reports_the_loss(open_camera, unpaced):
    cam = open_camera(model="mono")
    run = cam.live(count=1000, queue_frames=2, end_on_overflow=True)
    with pytest.warns(brcam.FramesLostWarning):
        for _ in run:
            time.sleep(0.06)
    summary = run.summary
    assert summary.ended_early and summary.taken < 1000 and summary.lost >= 1


def test_two_cameras_at_once(open_camera, unpaced, no_warnings):
    mono = open_camera(model="mono", label="A")
    color = open_camera(model="color", label="B")
    assert mono.snap().shape == (1024, 1280) and color.snap().shape == (1200, 1600, 3)
    runs = [mono.live(count=10), color.live(count=10)]
    pairs = list(zip(*runs))
    assert [(a.number, b.number) for a, b in pairs] == [(i, i) for i in range(10)]
    assert {a.tags["Camera"] for a, _ in pairs} == {"A"}
    assert {b.tags["Camera"] for _, b in pairs} == {"B"}
    # zip stopped at the shorter run: both had their ten frames, none was lost.
    assert [r.summary.lost for r in runs] == [0, 0]


def test_a_run_is_iterated_once_and_one_runs_at_a_time(open_camera, unpaced):
    cam = open_camera(model="mono")
    run = cam.live(count=3)
    with pytest.raises(RuntimeError, match="still going"):
        cam.live(count=3)
    assert len(list(run)) == 3
    with pytest.raises(RuntimeError, match="once"):
        iter(run)
    assert len(list(cam.live(count=3))) == 3


def test_closing_the_camera_ends_its_run(open_camera, sim, unpaced):
    cam = open_camera(model="mono")
    run = cam.live()
    next(run)
    cam.close()
    assert not run.running and not sim.transferring()
    assert cam.closed
    with pytest.raises(brcam.DeviceError, match="closed"):
        cam.snap()
