"""Type stubs of brcam: drive the Brenlo camera from Python, frames as numpy arrays."""

import os
from typing import (Any, Dict, Iterable, Iterator, List, Mapping, NamedTuple, Optional, Tuple,
                    Union)

import numpy as np
import numpy.typing as npt

Value = Union[int, float, str]
Pixels = npt.NDArray[np.uint8]
PathLike = Union[str, os.PathLike]

MODELS: Tuple[str, ...]
__version__: str

class DeviceError(RuntimeError):
    """The camera refused or failed; ``code`` and ``text`` come from the device."""

    code: Optional[int]
    text: Optional[str]
    def __init__(self, message: str, code: Optional[int] = ..., text: Optional[str] = ...) -> None: ...

class InvalidValueError(DeviceError, ValueError):
    """The camera did not take a property value."""

class UnknownPropertyError(DeviceError, KeyError):
    """The camera has no property of that name."""

class ReadOnlyError(DeviceError):
    """The property is read-only."""

class ModuleError(OSError):
    """The file could not be loaded as a camera module."""

class SettingsError(InvalidValueError):
    """A settings document the camera did not take; nothing of it was applied."""

    refusals: List[Dict[str, Any]]
    not_restored: List[str]
    def __init__(self, message: str, refusals: Optional[list] = ...,
                 not_restored: Optional[list] = ...) -> None: ...

class FramesLostError(DeviceError):
    """A live run with ``on_loss="raise"`` lost frames."""

    summary: Optional[LiveSummary]
    def __init__(self, message: str, summary: Optional[LiveSummary] = ...) -> None: ...

class FramesLostWarning(UserWarning):
    """A live run lost frames."""

class PropertyInfo(NamedTuple):
    """What the camera says about one property."""

    type: type
    value: Value
    read_only: bool
    limits: Optional[Tuple[Value, Value]]
    """As the property's type."""
    allowed: List[Value]
    """As the property's type."""

class Snapshot(npt.NDArray[np.uint8]):
    """What Camera.snap() returns: the image as a uint8 array that also knows when it was taken
    (epoch seconds), its exposure and its tags."""

    tags: Dict[str, str]
    exposure_ms: Optional[float]
    taken: Optional[float]

class Frame:
    """One live frame: pixels, the camera's frame number, its tags, its time and exposure, when
    it was taken and the camera's properties when its run started. ``np.asarray(frame)`` gives
    the pixels."""

    pixels: Pixels
    number: int
    tags: Dict[str, str]
    elapsed_ms: float
    exposure_ms: Optional[float]
    properties: Optional[Mapping[str, str]]
    run_start: Optional[float]
    taken: Optional[float]
    def __init__(self, pixels: Pixels, number: int, tags: Dict[str, str], elapsed_ms: float,
                 exposure_ms: Optional[float] = ..., properties: Optional[Mapping[str, str]] = ...,
                 run_start: Optional[float] = ..., taken: Optional[float] = ...) -> None: ...
    def __array__(self, dtype: Any = ..., copy: Optional[bool] = ...) -> npt.NDArray[Any]: ...

class LiveSummary:
    """What happened during a live run."""

    taken: int
    received: int
    lost: int
    queue_full_events: int
    missing_numbers: int
    seconds: float
    stopped_early: bool
    ended_early: bool
    stalled: bool
    @property
    def fps(self) -> float: ...
    @property
    def consumed(self) -> int:
        """The old name of ``received``."""

class Live(Iterator[Frame]):
    """A live run: iterate it for frames; leaving the loop stops the camera."""

    def __iter__(self) -> Iterator[Frame]: ...
    def __next__(self) -> Frame: ...
    def __enter__(self) -> Live: ...
    def __exit__(self, *exc: object) -> None: ...
    def close(self) -> None:
        """Stops the run if it still goes."""
    @property
    def running(self) -> bool:
        """False once the run ended or the loop took the last frame of a counted run."""
    @property
    def summary(self) -> LiveSummary: ...

class Camera:
    """A camera created by its module and driven as the host drives it."""

    def __init__(self, model: Optional[str] = ..., module: Optional[PathLike] = ...,
                 label: str = ...) -> None: ...
    def close(self) -> None:
        """Stops a live run, shuts the device down and deletes it."""
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> Camera: ...
    def __exit__(self, *exc: object) -> None: ...
    @property
    def label(self) -> str: ...
    @property
    def device_name(self) -> str: ...
    @property
    def module_path(self) -> str: ...
    @property
    def model(self) -> Optional[str]: ...
    @property
    def log(self) -> List[str]: ...
    def __getitem__(self, name: str) -> Value: ...
    def __setitem__(self, name: str, value: Union[Value, bool]) -> None: ...
    def __contains__(self, name: object) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def keys(self) -> List[str]: ...
    def get(self, name: str, default: Any = ...) -> Any: ...
    def describe(self, name: str) -> PropertyInfo: ...
    def properties(self) -> Dict[str, PropertyInfo]: ...
    def set(self, values: Mapping[str, Union[Value, bool]]) -> None: ...
    @property
    def region(self) -> Tuple[int, int, int, int]:
        """(x, y, width, height) read out; set to change it, delete to reset it."""
    @region.setter
    def region(self, region: Tuple[int, int, int, int]) -> None: ...
    @region.deleter
    def region(self) -> None: ...
    def reset_region(self) -> None:
        """Reads out the whole sensor again."""
    def snap(self) -> Snapshot:
        """One frame: uint8, (height, width) grey or (height, width, 3) RGB, dated and tagged.
        Ctrl-C answers at once."""
    def live(self, count: Optional[int] = ..., *, seconds: Optional[float] = ...,
             queue_frames: int = ..., queue_mib: float = ..., end_on_overflow: bool = ...,
             on_loss: str = ..., stall_timeout: float = ...) -> Live:
        """Starts a live run and returns it for iterating; every option after ``count`` by
        name."""
    def timelapse(self, interval: float, count: Optional[int] = ..., *,
                  duration: Optional[float] = ..., late: str = ...) -> Timelapse:
        """One frame every ``interval`` seconds, ``count`` of them or within ``duration``."""
    def settings(self) -> Dict[str, Any]:
        """The camera's settings as one document."""
    def apply_settings(self, settings: Union[Mapping[str, Any], PathLike]) -> List[str]:
        """Applies a settings document or file in full or not at all; returns remarks."""

class TimelapseSummary:
    """How the schedule was kept."""

    points: int
    taken: int
    late: int
    skipped: int
    median_error_ms: float
    worst_error_ms: float

class Timelapse(Iterable[Frame]):
    """A timelapse: iterate it for one frame per time point."""

    def __iter__(self) -> Iterator[Frame]: ...
    def __enter__(self) -> Timelapse: ...
    def __exit__(self, *exc: object) -> None: ...
    def close(self) -> None:
        """Ends the timelapse."""
    @property
    def running(self) -> bool: ...
    @property
    def summary(self) -> TimelapseSummary: ...

def read_settings(path: PathLike) -> Dict[str, Any]:
    """The settings document a settings file or recording holds."""

def default_module() -> str:
    """The camera module open() loads when given none."""

def open(model: Optional[str] = ..., module: Optional[PathLike] = ...,
         label: str = ...) -> Camera:
    """Loads a camera module, creates its camera and initialises it."""

class Writer:
    """An image file taking frames as they come, each written completely before write()
    returns."""

    def __init__(self, path: PathLike, *, properties: Optional[Mapping[str, object]] = ...,
                 camera: Optional[Camera] = ..., stack: Optional[bool] = ...,
                 expected_frames: int = ...) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def frames_written(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    def write(self, frame: Union[Pixels, Frame, Snapshot]) -> None:
        """Writes one frame (with its tags, time and exposure) or one array."""
    def flush(self) -> None:
        """Brings the file's metadata up to date with every frame written."""
    def close(self) -> None:
        """Completes the file."""
    def __enter__(self) -> Writer: ...
    def __exit__(self, *exc: object) -> None: ...

def writer(path: PathLike, *, properties: Optional[Mapping[str, object]] = ...,
           camera: Optional[Camera] = ...) -> Writer:
    """Opens an image file for frames as they come; the format follows the file name."""

def save(path: PathLike, frames_or_array: Union[Pixels, Frame, Snapshot,
                                                Iterable[Union[Pixels, Frame, Snapshot]]],
         properties: Optional[Mapping[str, object]] = ..., *,
         tags: Optional[Mapping[str, object]] = ...) -> int:
    """Writes one image or a stack, frame by frame as the iterable gives them; the format
    follows the file name."""

class Check:
    """What one check of :func:`check` found."""

    name: str
    description: str
    result: str
    """``"ok"``, ``"failed"`` or ``"skipped"``."""
    message: str
    timing: bool
    """It failed on a time it measured, which a busy machine may explain."""
    code: Optional[int]
    text: Optional[str]
    bound_seconds: float
    seconds: float
    figures: Dict[str, float]
    @property
    def ok(self) -> bool: ...
    @property
    def failed(self) -> bool: ...

class CheckReport:
    """What a conformance run found, check by check, and the values before and after it."""

    checks: List[Check]
    module: str
    device: str
    interrupted: bool
    seconds: float
    values_before: Dict[str, str]
    values_after: Dict[str, str]
    region_before: str
    region_after: str
    @property
    def passed(self) -> bool: ...
    @property
    def failed(self) -> List[Check]: ...
    @property
    def skipped(self) -> List[Check]: ...
    @property
    def summary(self) -> str: ...
    def __getitem__(self, name: str) -> Check: ...
    def __iter__(self) -> Iterator[Check]: ...
    def __len__(self) -> int: ...

def check(model: Optional[str] = ..., module: Optional[PathLike] = ..., *,
          device: Optional[str] = ..., label: str = ..., quick: bool = ...,
          settings: Optional[Mapping[str, object]] = ...) -> CheckReport:
    """The conformance run of ``brcam check``: every check, its result and figures; every value
    it changed put back, also after Ctrl-C."""
