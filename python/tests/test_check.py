"""brcam.check(): the conformance run of `brcam check`, its results as objects."""

import os
import signal
import threading

import pytest

import brcam


def failed_not_on_timing(report):
    """The checks that failed on a refusal or a wrong value: a machine busy with other tests
    slows the simulated camera, and a test must not fail by timing alone."""
    return {c.name for c in report.failed if not c.timing}


def test_a_quick_run_passes_and_leaves_the_values_set_before_it():
    report = brcam.check(model="mono", quick=True,
                         settings={"Exposure (msec)": 12.5, "Binning": 2})
    assert failed_not_on_timing(report) == set(), str(report)
    assert not report.interrupted
    assert report.device == "BRCam"
    assert [c.name for c in report][:2] == ["catalogue", "initialize"]
    assert report["values put back"].ok
    assert report.values_before["Exposure (msec)"] == "12.5000"
    assert report.values_before["Binning"] == "2"
    assert report.values_after == report.values_before
    assert report.region_after == report.region_before
    # The figures a person asks for, as numbers.
    assert report["snap binning 2"].figures["snapMs"] > 0
    live = report["live binning 2"]
    assert live.figures["framesPerSecond"] > 0 and live.figures["lost"] == 0
    assert report["stop and restart"].figures["stopMs"] >= 0
    assert report["live other binnings"].result == "skipped"
    assert "not run with --quick" in report["live other binnings"].message
    assert report.summary.startswith(f"{len(report)} checks: ")
    assert str(report).splitlines()[-1] == report.summary
    with pytest.raises(KeyError):
        report["nothing"]


def test_a_failing_driver_fails_the_checks_that_use_it_with_the_cameras_text(monkeypatch):
    monkeypatch.setenv("BRCAMD_FAIL", "SetRoi")
    report = brcam.check(model="mono", quick=True)
    assert failed_not_on_timing(report) == {"snap binning 1 region", "region"}, str(report)
    region = report["region"]
    assert region.failed and not report.passed
    assert region.code == 10427
    assert region.text == "Failed to set ROI."
    assert "Failed to set ROI. (code 10427)" in region.message
    assert report["snap binning 1"].ok or report["snap binning 1"].timing


def test_ctrl_c_ends_the_run_and_is_raised_once_the_camera_is_deleted(sim):
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            brcam.check(model="mono")
    finally:
        timer.cancel()
    assert sim.open_handle_count() == 0
    # Nothing is left running: the next run opens the camera again.
    assert brcam.check(model="mono", quick=True)["initialize"].ok


def test_a_file_that_is_no_camera_module_is_a_module_error(tmp_path):
    path = tmp_path / "libnothing.so"
    path.write_bytes(b"not a library")
    with pytest.raises(brcam.ModuleError):
        brcam.check(module=path)
    with pytest.raises(ValueError):
        brcam.check(model="infrared")
