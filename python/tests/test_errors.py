"""Every way the camera or the module can refuse, as the exception a Python user expects."""

import os
import time

import pytest

import brcam


def test_an_unknown_property_is_a_key_error_with_the_devices_text(open_camera):
    cam = open_camera(model="mono")
    with pytest.raises(KeyError) as read:
        cam["Gain"]
    with pytest.raises(KeyError) as write:
        cam["Gain"] = 1
    with pytest.raises(KeyError):
        cam.describe("Gain")
    for caught in (read, write):
        assert isinstance(caught.value, brcam.DeviceError)
        assert caught.value.code == 2
        assert caught.value.text == "Invalid property name encountered: Gain"


@pytest.mark.parametrize("name,value,allowed", [
    ("Binning", 3, "allowed values: 1, 2"),  # not an allowed value
    ("ALC_Mode", "Auto", "allowed values: "),  # not one of the mode texts
])
def test_a_refused_value_is_a_value_error_with_the_devices_text(open_camera, name, value, allowed):
    cam = open_camera(model="mono")
    before = cam[name]
    with pytest.raises(ValueError) as caught:
        cam[name] = value
    assert isinstance(caught.value, brcam.DeviceError)
    assert caught.value.code == 3
    assert caught.value.text == f"Invalid property value: {name}"
    assert f'cannot set "{name}"' in str(caught.value) and "(code 3)" in str(caught.value)
    assert allowed in str(caught.value)
    assert cam[name] == before


# A number property takes numbers within its limits; anything else is refused before the camera
# is asked (the camera would read "abc" as 0), with the allowed range.
@pytest.mark.parametrize("name,value,problem", [
    ("Exposure (msec)", "abc", "not a number; allowed range: 0.032 .. 200"),
    ("Exposure (msec)", 500.0, "out of range; allowed range: 0.032 .. 200"),
    ("ShutterGain", 10, "out of range; allowed range: 128 .. 640"),
    ("ShutterGain", "2.5", "not a whole number; allowed range: 128 .. 640"),
])
def test_a_number_out_of_place_is_refused_with_the_allowed_range(open_camera, name, value, problem):
    cam = open_camera(model="mono")
    before = cam[name]
    with pytest.raises(brcam.InvalidValueError) as caught:
        cam[name] = value
    assert str(caught.value).startswith(f'cannot set "{name}" to ')
    assert str(caught.value).endswith(problem)
    assert caught.value.code is None  # the camera was not asked
    assert cam[name] == before


def test_a_read_only_property_refuses_writes(open_camera):
    cam = open_camera(model="mono")
    with pytest.raises(brcam.ReadOnlyError, match="read-only"):
        cam["ProductName"] = "other"
    assert cam["ProductName"] == "BRC-M1310 Monochrome"


# (driver operation made to fail, action, device code, device text)
DRIVER_FAILURES = [
    ("SetExposureClock", lambda cam: cam.__setitem__("Exposure (msec)", 5.0), 10411,
     "Failed to set the exposure time."),
    ("GetExposureClock", lambda cam: cam["Exposure (msec)"], 10410, "Failed to get the exposure time."),
    ("SetBinningScanMode", lambda cam: cam.__setitem__("Binning", 2), 10420,
     "Failed to set binning scan mode."),
    ("TakeRawSnapshot", lambda cam: cam.snap(), 10417, "Failed to snapshot."),
    ("StartTransfer", lambda cam: cam.live(count=3), 10415, "Failed to transfer the start of the image data."),
]


@pytest.mark.parametrize("operation,action,code,text", DRIVER_FAILURES,
                         ids=[f[0] for f in DRIVER_FAILURES])
def test_a_driver_failure_is_a_device_error_with_code_and_text(open_camera, sim, operation,
                                                                action, code, text):
    cam = open_camera(model="mono")
    sim.fail_next(operation)
    with pytest.raises(brcam.DeviceError) as caught:
        action(cam)
    error = caught.value
    assert isinstance(error, RuntimeError)
    assert error.code == code
    assert error.text == text
    assert f"(code {code})" in str(error) and error.text in str(error)
    action(cam)  # the fault was for one call only


def test_the_camera_failing_to_initialise_is_a_device_error(sim):
    sim.fail_always("OpenCamera")
    with pytest.raises(brcam.DeviceError) as caught:
        brcam.open(model="mono")
    assert caught.value.code == 10401 and caught.value.text == "Failed to open."
    assert "failed to initialise" in str(caught.value)
    assert caught.value.text in str(caught.value)


def test_a_frame_failing_during_a_live_run_ends_it_with_a_device_error(open_camera, sim,
                                                                       unpaced):
    cam = open_camera(model="mono")
    run = cam.live(count=20)
    frames = [next(run) for _ in range(2)]
    sim.fail_always("TakeRawSnapshot")
    with pytest.raises(brcam.DeviceError, match="ended the run by itself") as caught:
        for frame in run:
            frames.append(frame)
    assert run.summary.ended_early and len(frames) < 20
    assert caught.value.code is None  # the host interface carries no cause
    assert not sim.transferring()


def test_a_run_the_camera_ends_is_reported_with_what_the_host_knows_and_no_snap(
        open_camera, monkeypatch, sim, unpaced):
    monkeypatch.setenv("BRCAMD_FAIL", "TakeRawSnapshot@5")
    cam = open_camera(model="mono")
    # A snap to learn why would wait this out, over the last image, and expose once more.
    cam["SnapDelay (msec)"] = 8000
    frames = []
    started = time.monotonic()
    with pytest.raises(brcam.DeviceError) as caught:
        for frame in cam.live(count=50):
            frames.append(frame)
    assert time.monotonic() - started < 6
    assert [frame.number for frame in frames] == [0, 1, 2, 3, 4]
    assert str(caught.value) == ("the camera ended the run by itself after 5 of 50 frames; it "
                                 "gave no reason")
    # Five frames and the one that failed: nothing asked of the driver after the failure.
    assert sim.journal_count("TakeRawSnapshot") == 6


def test_files_that_are_not_camera_modules(tmp_path):
    text_file = tmp_path / "notes.txt"
    text_file.write_text("not a module\n")
    with pytest.raises(brcam.ModuleError, match="notes.txt"):
        brcam.open(module=text_file)
    driver = os.environ.get("BRCAM_TEST_DRIVER")
    if driver:  # a shared library, but without the module's exports
        with pytest.raises(brcam.ModuleError, match="libBrCamD"):
            brcam.open(module=driver)
    with pytest.raises(FileNotFoundError):
        brcam.open(module=tmp_path / "missing.so")
    assert issubclass(brcam.ModuleError, OSError)
    # A cut-off copy of the real module: refused with the reason, not a crash in the loader.
    whole = open(brcam.default_module(), "rb").read()
    cut = tmp_path / "libcut.so"
    cut.write_bytes(whole[:len(whole) // 3])
    with pytest.raises(brcam.ModuleError, match="libcut.so: the file is truncated"):
        brcam.open(module=cut)


@pytest.mark.parametrize("kwargs", [
    {"count": 0}, {"count": -3}, {"count": 2.5}, {"seconds": 0}, {"queue_frames": 0},
    {"queue_mib": 0}, {"on_loss": "ignore"}, {"stall_timeout": 0},
])
def test_bad_live_arguments_are_value_errors(open_camera, sim, kwargs):
    cam = open_camera(model="mono")
    with pytest.raises(ValueError):
        cam.live(**kwargs)
    assert not sim.transferring()


def test_an_unknown_model_is_a_value_error():
    with pytest.raises(ValueError, match="mono, color, color-roi"):
        brcam.open(model="infrared")


def test_a_camera_that_stops_sending_frames_times_out(open_camera, sim):
    cam = open_camera(model="mono")
    sim.set_call_delay("TakeRawSnapshot", 1.5)
    with pytest.raises(TimeoutError, match="no frame"):
        for _ in cam.live(stall_timeout=0.3):
            pass
