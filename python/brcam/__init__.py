"""brcam: drive the Brenlo camera from Python, frames as numpy arrays.

The camera module is loaded through its exports and hosted by the stand-in host, exactly as
the ``brcam`` command line does::

    import brcam

    with brcam.open(model="mono") as cam:
        cam["Exposure (msec)"] = 5.0
        image = cam.snap()                   # uint8 (1024, 1280), dated and tagged
        run = cam.live(count=100)
        for frame in run:                    # Frame: pixels, number, tags, elapsed_ms
            print(frame.number, frame.pixels.mean())
        print(run.summary)                   # taken, received, lost, queue-full events
        brcam.save("snap.png", image)

Errors: :class:`DeviceError` (a RuntimeError with ``code`` and ``text`` from the device);
an unknown property name raises KeyError and a refused value ValueError, both DeviceErrors
too. Every wait (snap, live frames) releases the GIL, so other threads and Ctrl-C work.
"""

from ._paths import VERSION as __version__
from ._camera import (MODELS, Camera, Frame, Live, LiveSummary, PropertyInfo, Snapshot,
                      default_module, open)
from ._check import Check, CheckReport, check
from ._errors import (DeviceError, FramesLostError, FramesLostWarning, InvalidValueError,
                      ModuleError, ReadOnlyError, SettingsError, UnknownPropertyError)
from ._save import Writer, save, writer
from ._settings import read_settings
from ._timelapse import Timelapse, TimelapseSummary

__all__ = [
    "MODELS",
    "Camera",
    "Check",
    "CheckReport",
    "DeviceError",
    "Frame",
    "FramesLostError",
    "FramesLostWarning",
    "InvalidValueError",
    "Live",
    "LiveSummary",
    "ModuleError",
    "PropertyInfo",
    "ReadOnlyError",
    "SettingsError",
    "Snapshot",
    "Timelapse",
    "TimelapseSummary",
    "UnknownPropertyError",
    "Writer",
    "check",
    "default_module",
    "open",
    "read_settings",
    "save",
    "writer",
]

# Shown as brcam.Camera, brcam.DeviceError, ... in reprs, tracebacks and help().
for _name in __all__:
    _item = globals()[_name]
    if isinstance(_item, type) or callable(_item):
        _item.__module__ = __name__
del _name, _item
