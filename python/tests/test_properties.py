"""Properties of each simulated camera as Python values."""

import pytest

import brcam

# (model, product, sensor width x height, binnings, white balance, clock speed, exposure floor)
CAMERAS = [
    ("mono", "BRC-M1310 Monochrome", (1280, 1024), [1, 2], False, False, 0.032),
    ("color", "BRC-C2010 Color", (1600, 1200), [1], True, True, 0.0),
    ("color-roi", "BRC-C1920R Color ROI", (1920, 1200), [1, 2], True, False, 0.032),
]


@pytest.mark.parametrize("model,product,sensor,binnings,white_balance,clock,floor", CAMERAS,
                         ids=[c[0] for c in CAMERAS])
def test_each_camera_publishes_its_properties(open_camera, model, product, sensor, binnings,
                                              white_balance, clock, floor):
    cam = open_camera(model=model)
    props = cam.properties()
    assert list(props) == cam.keys() == list(cam)
    assert cam["ProductName"] == product
    assert (cam["ImageDeviceSize_H(pixel)"], cam["ImageDeviceSize_V(pixel)"]) == sensor
    assert props["Binning"].allowed == binnings
    assert ("WhiteBalance_Mode" in cam) == white_balance
    assert ("ClockSpeed" in cam) == clock
    assert props["Exposure (msec)"].limits == (floor, 200.0)
    assert cam["PixelType"] == ("8bit_MONO" if model == "mono" else "32bit_BGR")
    # Every value reads as its property's type, and properties() agrees with reads.
    for name, info in props.items():
        assert info.type in (int, float, str)
        assert type(cam[name]) is info.type, name
        assert info.value == cam[name], name
        # Allowed values and limits come as the property's type too (numbers checked as
        # numbers, as the device compares them).
        assert all(type(value) is info.type for value in info.allowed), name
        if info.limits is not None:
            assert all(type(limit) is info.type for limit in info.limits), name
    assert props["Name"].read_only and not props["Binning"].read_only


def test_writes_convert_values_to_text_as_the_host_does(open_camera):
    cam = open_camera(model="mono")
    cam["Exposure (msec)"] = 12.5
    assert cam["Exposure (msec)"] == 12.5
    cam["Exposure (msec)"] = 3  # an int for a float property
    assert cam["Exposure (msec)"] == 3.0
    cam["Exposure (msec)"] = "7.25"
    assert cam["Exposure (msec)"] == 7.25
    cam["Binning"] = 2
    assert cam["Binning"] == 2 and isinstance(cam["Binning"], int)
    cam["TransposeMirrorX"] = True
    assert cam["TransposeMirrorX"] == 1
    cam.set({"ShutterGain": 200, "SnapDelay (msec)": 0})
    assert cam["ShutterGain"] == 200
    cam["ALC_Mode"] = "Fixed Shutter/AGC"
    assert cam["ALC_Mode"] == "Fixed Shutter/AGC"


def test_values_python_cannot_pass_as_text_are_refused_before_the_device(open_camera):
    cam = open_camera(model="mono")
    with pytest.raises(TypeError):
        cam["Exposure (msec)"] = [1.0]
    with pytest.raises(ValueError, match="finite"):
        cam["Exposure (msec)"] = float("nan")
    assert cam["Exposure (msec)"] == 10.0


def test_describe_and_get(open_camera):
    cam = open_camera(model="color")
    info = cam.describe("WhiteBalance_Mode")
    assert info == brcam.PropertyInfo(str, "Manual", False, None,
                                      ["Auto", "Manual", "Off", "OneShot"])
    assert cam.get("Nope", 5) == 5
    assert cam.get("Binning") == 1
    assert "Nope" not in cam and 3 not in cam


def test_binning_changes_the_frame(open_camera):
    cam = open_camera(model="mono")
    cam["Binning"] = 2
    assert cam.snap().shape == (512, 640)
