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
    limits: Optional[Tuple[float, float]]
    allowed: List[str]

class Frame:
    """One live frame: pixels, the camera's frame number, its tags and its time."""

    pixels: Pixels
    number: int
    tags: Dict[str, str]
    elapsed_ms: float
    def __init__(self, pixels: Pixels, number: int, tags: Dict[str, str],
                 elapsed_ms: float) -> None: ...

class LiveSummary:
    """What happened during a live run."""

    taken: int
    consumed: int
    lost: int
    queue_full_events: int
    missing_numbers: int
    seconds: float
    stopped_early: bool
    ended_early: bool
    stalled: bool
    @property
    def fps(self) -> float: ...

class Live(Iterator[Frame]):
    """A live run: iterate it for frames; leaving the loop stops the camera."""

    def __iter__(self) -> Iterator[Frame]: ...
    def __next__(self) -> Frame: ...
    def __enter__(self) -> Live: ...
    def __exit__(self, *exc: object) -> None: ...
    def close(self) -> None:
        """Stops the run if it still goes."""
    @property
    def running(self) -> bool: ...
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
    def snap(self) -> Pixels:
        """One frame: uint8, (height, width) grey or (height, width, 3) RGB."""
    def live(self, count: Optional[int] = ..., seconds: Optional[float] = ...,
             queue_frames: int = ..., queue_mib: float = ..., end_on_overflow: bool = ..., *,
             on_loss: str = ..., stall_timeout: float = ...) -> Live:
        """Starts a live run and returns it for iterating."""

def default_module() -> str:
    """The camera module open() loads when given none."""

def open(model: Optional[str] = ..., module: Optional[PathLike] = ...,
         label: str = ...) -> Camera:
    """Loads a camera module, creates its camera and initialises it."""

def save(path: PathLike, frames_or_array: Union[Pixels, Frame, Iterable[Union[Pixels, Frame]]],
         tags: Optional[Mapping[str, object]] = ...) -> int:
    """Writes one image or a stack; the format follows the file name."""
