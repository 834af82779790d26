"""cam.settings(), cam.apply_settings() and brcam.read_settings(), and cam.timelapse() written
with brcam.writer: the same documents and schedule as brcam's, as a notebook uses them."""

import json

import numpy as np
import pytest
import tifffile
import zarr

import brcam

# How late a time point may be taken on a loaded machine in these checks.
GENEROUS_MS = 250.0


@pytest.mark.parametrize("model, values", [
    ("mono", {"Binning": 2, "Exposure (msec)": 33.25, "TransposeMirrorX": 1}),
    ("color", {"ClockSpeed": "1/2 clock", "WhiteBalance_GainR": 500}),
])
def test_settings_applied_to_a_fresh_camera_give_the_same_values(open_camera, tmp_path, model,
                                                                 values):
    first = open_camera(model)
    first.set(values)
    document = first.settings()
    assert document["format"] == "brcam-settings" and document["version"] == 1
    expected = {name: first[name] for name in first}
    region = first.region
    first.close()
    saved = tmp_path / "s.json"
    saved.write_text(json.dumps(document))
    for source in (document, saved, str(saved)):
        second = open_camera(model)
        assert second.apply_settings(source) == []
        assert {name: second[name] for name in second} == expected
        assert second.region == region
        second.close()


def test_a_refused_value_changes_nothing_and_each_is_named(open_camera):
    cam = open_camera("color")
    cam["TransposeXY"] = 1
    before = {name: cam[name] for name in cam}
    document = cam.settings()
    document["properties"].update({"TransposeXY": "0", "ShutterGain": "9999", "Binning": "3"})
    with pytest.raises(brcam.SettingsError) as raised:
        cam.apply_settings(document)
    assert [r["name"] for r in raised.value.refusals] == ["ShutterGain"]
    assert "allowed range: 128 .. 512" in raised.value.refusals[0]["message"]
    assert "put back" in str(raised.value)
    assert isinstance(raised.value, ValueError)
    assert {name: cam[name] for name in cam} == before


def test_a_recordings_settings_give_its_values(open_camera, tmp_path):
    cam = open_camera("color-roi")
    cam.set({"Binning": 2, "Exposure (msec)": 12.5})
    cam.region = (10, 20, 300, 200)
    path = tmp_path / "run.ome.tif"
    with brcam.writer(path, camera=cam) as w:
        w.write(cam.snap())
    recorded = brcam.read_settings(path)
    assert recorded["properties"]["Exposure (msec)"] == "12.5000"
    assert recorded["region"] == {"x": 10, "y": 20, "width": 300, "height": 200}
    fresh = open_camera("color-roi", label="Other")
    fresh.apply_settings(path)
    assert (fresh["Binning"], fresh["Exposure (msec)"], fresh.region) == (2, 12.5,
                                                                          (10, 20, 300, 200))
    with pytest.raises(FileNotFoundError):
        brcam.read_settings(tmp_path / "none.json")
    (tmp_path / "bad.json").write_text("{}")
    with pytest.raises(ValueError, match="not a brcam settings document"):
        brcam.read_settings(tmp_path / "bad.json")


@pytest.mark.parametrize("name", ["tl.ome.zarr", "tl.ome.tif"])
def test_a_timelapse_into_a_writer_is_described_after_every_point(open_camera, tmp_path, name):
    cam = open_camera("mono")
    cam["Exposure (msec)"] = 4.0
    path = tmp_path / name
    timelapse = cam.timelapse(interval=0.3, count=4)
    with brcam.writer(path) as w:
        for k, frame in enumerate(timelapse):
            w.write(frame)
            assert frame.number == k and frame.tags["TimePoint"] == str(k)
            assert 300.0 * k <= frame.elapsed_ms < 300.0 * k + GENEROUS_MS
            assert frame.exposure_ms == 4.0
            # A notebook opening the file now sees every frame so far.
            if name.endswith(".zarr"):
                assert zarr.open_group(str(path), mode="r")["0"].shape[0] == k + 1
            else:
                with tifffile.TiffFile(path) as tif:
                    assert f'SizeT="{k + 1}"' in tif.ome_metadata
    summary = timelapse.summary
    assert (summary.points, summary.taken, summary.skipped) == (4, 4, 0)
    assert 0 <= summary.median_error_ms <= summary.worst_error_ms < GENEROUS_MS
    assert not timelapse.running


def test_a_slow_snap_is_late_or_skipped(open_camera):
    cam = open_camera("mono")
    cam["SnapDelay (msec)"] = 450
    taken = list(cam.timelapse(0.2, count=3))
    assert len(taken) == 3 and all(f.tags["Late"] == "1" for f in taken)
    skipping = cam.timelapse(0.2, count=6, late="skip")
    frames = list(skipping)
    summary = skipping.summary
    assert summary.taken == len(frames) and summary.taken + summary.skipped == 6
    assert summary.skipped >= 2 and summary.late == summary.taken


def test_a_timelapse_stops_when_the_loop_is_left_and_checks_its_arguments(open_camera):
    cam = open_camera("mono")
    timelapse = cam.timelapse(3600, count=5)
    for frame in timelapse:
        assert isinstance(np.asarray(frame), np.ndarray)
        break
    assert not timelapse.running
    assert timelapse.summary.taken == 1
    for bad in ({"interval": 0, "count": 1}, {"interval": 1}, {"interval": 1, "count": 0},
                {"interval": 1, "count": 2, "duration": 3}, {"interval": 1, "count": 2,
                                                             "late": "wait"}):
        with pytest.raises(ValueError):
            cam.timelapse(**bad)
    assert cam.timelapse(30, duration=6 * 3600)._core.counts()["points"] == 0
