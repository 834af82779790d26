"""Cameras, their properties, single frames and live runs."""

from __future__ import annotations

import atexit
import json
import math
import numbers
import os
import time
import warnings
import weakref
from dataclasses import dataclass
from typing import (TYPE_CHECKING, Any, Dict, Iterator, List, Mapping, NamedTuple, Optional,
                    Tuple, Union)

import numpy as np

from . import _brcam, _paths
from ._errors import DeviceError, FramesLostError, FramesLostWarning, UnknownPropertyError

if TYPE_CHECKING:
    from ._timelapse import Timelapse

__all__ = ["MODELS", "Camera", "Frame", "Live", "LiveSummary", "PropertyInfo", "Snapshot",
           "open", "default_module"]

#: The simulated cameras ``open(model=...)`` can choose.
MODELS: Tuple[str, ...] = ("mono", "color", "color-roi")

# The property type codes as the host interface defines them (host/HostProtocol.h).
_TYPES = {_brcam.STRING_TYPE: str, _brcam.FLOAT_TYPE: float, _brcam.INTEGER_TYPE: int}

Value = Union[int, float, str]

# The longest wait a live run takes as a number; longer ones (float("inf")) mean no limit.
_LONGEST_WAIT_S = 1e9


def _typed(kind: type, text: str) -> Value:
    """A value the device gave as text, as the property's type (text when it does not parse)."""
    if kind is str:
        return text
    try:
        return kind(text)
    except ValueError:
        return text


def _whole(limit: float) -> Union[int, float]:
    """A limit of an integer property as an int (a limit beyond any int stays a float)."""
    return int(limit) if math.isfinite(limit) and limit == int(limit) else limit


def _check_name(name: object) -> str:
    """A property name as the device takes it: text without NUL, which would cut it short."""
    if not isinstance(name, str):
        raise TypeError(f"a property name is a str, not {type(name).__name__}")
    if "\0" in name:
        raise UnknownPropertyError(f"no property {name!r}: a property name holds no NUL character")
    return name


def _check_region(region: object) -> Tuple[int, int, int, int]:
    """A region as four whole numbers, ``(x, y, width, height)``, of at least one pixel."""
    try:
        parts = tuple(region)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"a region is (x, y, width, height), not {region!r}") from None
    if len(parts) != 4 or not all(isinstance(p, numbers.Integral) and not isinstance(p, bool)
                                  for p in parts):
        raise TypeError(f"a region is four whole numbers (x, y, width, height), not {region!r}")
    x, y, width, height = (int(p) for p in parts)
    if min(x, y) < 0 or max(x, y, width, height) > 2**32 - 1:
        raise ValueError(f"a region lies within 0 .. {2**32 - 1} pixels, not {region!r}")
    if width < 1 or height < 1:
        raise ValueError(f"a region is at least 1 x 1 pixels, not {width} x {height}; "
                         f"reset_region() reads out the whole sensor")
    return x, y, width, height


def _check_label(label: object) -> str:
    """The device's label: one line of text, as every frame's tags carry it."""
    text = str(label)
    if any(c in text for c in "\r\n"):
        raise ValueError(f"the label {text!r} must be one line: line feeds would break the image "
                         f"tags that carry it")
    if "\0" in text:
        raise ValueError(f"the label {text!r} holds a NUL character, which would cut it short")
    return text


def default_module() -> str:
    """The camera module ``open()`` loads when given none: the one of the build the package
    comes from, or once installed the one in the install's library folder."""
    if _paths.BUILD_MODULE:
        return _paths.BUILD_MODULE
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _paths.INSTALLED_MODULE_DIR, _paths.MODULE_FILE))


def _to_text(value: Any) -> str:
    """A property value as the text the device takes: integers in decimal, floats in their
    shortest exact form, True/False as 1/0, text as it is."""
    if isinstance(value, str):
        if "\0" in value:
            raise ValueError(f"a property value holds no NUL character, which would cut it short: "
                             f"{value!r}")
        return value
    if isinstance(value, (bool, np.bool_)):
        return "1" if value else "0"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        number = float(value)
        if not math.isfinite(number):
            raise ValueError(f"a property value must be finite, not {number!r}")
        return repr(number)
    raise TypeError(f"a property value is an int, float or str, not {type(value).__name__}")


class PropertyInfo(NamedTuple):
    """What the camera says about one property."""

    type: type
    """``int``, ``float`` or ``str``: the type reads return."""
    value: Value
    """The current value."""
    read_only: bool
    limits: Optional[Tuple[Value, Value]]
    """``(low, high)`` for a property with limits, as the property's type, else ``None``."""
    allowed: List[Value]
    """The values the property takes, as the property's type; empty when any value (within
    limits) goes."""


class Snapshot(np.ndarray):
    """The image :meth:`Camera.snap` returns: a ``uint8`` numpy array, ``(height, width)`` grey
    or ``(height, width, 3)`` RGB, that also knows when and how it was taken: ``taken`` (epoch
    seconds, when the camera gave it), ``exposure_ms`` and ``tags`` (the camera's label and the
    settings of the snap). :func:`brcam.writer` and :func:`brcam.save` date and tag the plane
    with them. Views of it (slices) keep them; ``np.asarray(snap)`` is the plain array.
    """

    tags: Dict[str, str]
    exposure_ms: Optional[float]
    taken: Optional[float]

    def __new__(cls, pixels: np.ndarray, tags: Optional[Dict[str, str]] = None,
                exposure_ms: Optional[float] = None,
                taken: Optional[float] = None) -> "Snapshot":
        snap = np.asarray(pixels).view(cls)
        snap.tags = dict(tags or {})
        snap.exposure_ms = exposure_ms
        snap.taken = taken
        return snap

    def __array_finalize__(self, obj: Any) -> None:
        self.tags = getattr(obj, "tags", {})
        self.exposure_ms = getattr(obj, "exposure_ms", None)
        self.taken = getattr(obj, "taken", None)

    def __reduce__(self) -> Any:
        # Pickled as the plain array it is, without the snap's details.
        return np.asarray(self).__reduce__()


class Frame:
    """One live frame.

    ``pixels`` is a ``uint8`` array, ``(height, width)`` grey or ``(height, width, 3)`` RGB,
    owned by the frame; ``number`` is the camera's ``ImageNumber`` (0 for the first frame of a
    run), ``tags`` the frame's tags by name, ``elapsed_ms`` the time since the run started as
    the camera tagged it, ``exposure_ms`` the exposure it was taken with, ``taken`` when the
    camera gave it (epoch seconds), ``properties`` the camera's properties when the run started
    and ``run_start`` when it started (epoch seconds): what :func:`brcam.writer` records with
    it. ``np.asarray(frame)`` gives the pixels.
    """

    __slots__ = ("pixels", "number", "tags", "elapsed_ms", "exposure_ms", "properties",
                 "run_start", "taken")

    def __init__(self, pixels: np.ndarray, number: int, tags: Dict[str, str], elapsed_ms: float,
                 exposure_ms: Optional[float] = None,
                 properties: Optional[Mapping[str, str]] = None,
                 run_start: Optional[float] = None, taken: Optional[float] = None):
        self.pixels = pixels
        self.number = number
        self.tags = tags
        self.elapsed_ms = elapsed_ms
        self.exposure_ms = exposure_ms
        self.properties = properties
        self.run_start = run_start
        self.taken = taken

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> np.ndarray:
        """The pixels, so that ``np.asarray(frame)`` and ``np.stack(frames)`` take frames."""
        if copy:
            return np.array(self.pixels, dtype=dtype, copy=True)
        if dtype is None or np.dtype(dtype) == self.pixels.dtype:
            return self.pixels
        if copy is False:
            raise ValueError(f"the pixels are uint8; a {np.dtype(dtype)} array needs a copy")
        return self.pixels.astype(dtype)

    def __repr__(self) -> str:
        return (f"Frame(number={self.number}, shape={self.pixels.shape}, "
                f"elapsed_ms={self.elapsed_ms:.3f})")


@dataclass(frozen=True)
class LiveSummary:
    """What happened during a live run, in the names brcam's JSON and the live view use."""

    taken: int
    """Frames the camera handed to the host."""
    received: int
    """Frames the loop took."""
    lost: int
    """Frames discarded at a full queue (or refused by it for good)."""
    queue_full_events: int
    """Times the camera found the queue full."""
    missing_numbers: int
    """Gaps in the frame numbers the loop saw."""
    seconds: float
    stopped_early: bool
    """The run was stopped before its count: ``seconds`` ran out first, the loop was left or
    closed, or it stalled. A run of ``seconds`` without a count that ran its time was not."""
    ended_early: bool
    """The camera ended the run on its own before its count (a failure or a full queue with
    ``end_on_overflow``)."""
    stalled: bool
    """No frame came for ``stall_timeout`` seconds, so the run was stopped."""

    @property
    def fps(self) -> float:
        """Frames taken per second."""
        return self.taken / self.seconds if self.seconds > 0 else 0.0

    @property
    def consumed(self) -> int:
        """The old name of :attr:`received`, kept for scripts that read it."""
        return self.received


class Live:
    """A live run: iterate it for :class:`Frame` objects.

    The camera starts when ``Camera.live()`` returns. Leaving the ``for`` loop early (break,
    an exception, KeyboardInterrupt) stops the run; so do :meth:`close` and leaving a ``with``
    block. Afterwards :attr:`summary` holds the counts. A lost frame is never silent: a
    :class:`FramesLostWarning` by default, :class:`FramesLostError` with ``on_loss="raise"``.
    """

    def __init__(self, camera: "Camera", count: Optional[int], seconds: Optional[float],
                 queue_frames: int, queue_mib: float, end_on_overflow: bool, on_loss: str,
                 stall_timeout: float):
        if count is not None and (not isinstance(count, numbers.Integral) or count < 1
                                  or count > 2**31 - 1):
            raise ValueError(f"count must be a positive int or None, not {count!r}")
        if seconds is not None and not (seconds > 0 and math.isfinite(seconds)):
            raise ValueError(f"seconds must be positive or None, not {seconds!r}")
        if not isinstance(queue_frames, numbers.Integral) or queue_frames < 1:
            raise ValueError(f"queue_frames must be at least 1, not {queue_frames!r}")
        if not queue_mib > 0:
            raise ValueError(f"queue_mib must be positive, not {queue_mib!r}")
        if on_loss not in ("warn", "raise"):
            raise ValueError(f'on_loss is "warn" or "raise", not {on_loss!r}')
        if not stall_timeout > 0:
            raise ValueError(f"stall_timeout must be positive, not {stall_timeout!r}")
        self._camera = camera
        self._count = count
        self._stall_timeout = stall_timeout
        self._on_loss = on_loss
        self._end_on_overflow = bool(end_on_overflow)
        self._expected = 0
        self._lost_reported = False
        self._iterated = False
        self._own: Optional[Iterator[Frame]] = None
        self._summary: Optional[LiveSummary] = None
        # What files record with every frame of the run: the camera's properties at the start
        # and the wall-clock time of the start; each frame carries the exposure in force when
        # the camera took it (the start's when the camera does not say).
        self._properties = dict(camera._recorded_properties())
        try:
            self._exposure_ms: Optional[float] = float(self._properties["Exposure (msec)"])
        except (KeyError, ValueError):
            self._exposure_ms = None
        self._run_start = time.time()
        self._core = _brcam.Live(camera._core, int(count or 0), float(seconds or 0.0),
                                 self._end_on_overflow, int(queue_frames),
                                 int(queue_mib * 1024 * 1024),
                                 min(float(stall_timeout), _LONGEST_WAIT_S))

    def __iter__(self) -> Iterator[Frame]:
        # The for loop gets the only reference to the generator, so leaving the loop closes
        # it at once, and closing it stops the camera.
        if self._own is not None:
            frames, self._own = self._own, None
            return frames
        if self._iterated:
            raise RuntimeError("a live run can be iterated only once; start another with live()")
        self._iterated = True
        return self._frames()

    def __next__(self) -> Frame:
        if self._own is None:
            self._own = iter(self)
        return next(self._own)

    def __enter__(self) -> "Live":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Stops the run if it still goes; frames not taken yet are dropped."""
        if not self._camera._owned():
            return
        if self._own is not None:
            self._own.close()
        self._stop()
        if self._on_loss == "warn":
            self._report_loss()

    @property
    def running(self) -> bool:
        """True until the run ended and every frame was handed out (or the run was closed):
        False once the loop has taken the last frame of a counted run."""
        if self._summary is not None or self._core.done:
            return False
        if self._count:
            counts = self._core.counts()
            taken = counts["taken"]
            if taken >= self._count and counts["received"] + counts["lost"] >= taken:
                return False
        return True

    @property
    def summary(self) -> LiveSummary:
        """Frames taken, consumed and lost and queue-full events: final once the run ended,
        the counts so far while it goes."""
        if self._summary is not None:
            return self._summary
        return LiveSummary(**self._core.counts())

    def __repr__(self) -> str:
        state = "running" if self.running else "ended"
        return f"<brcam.Live {state}: {self.summary.received} frames taken by the loop>"

    def _frames(self) -> Iterator[Frame]:
        self._camera._check_owned()
        core_next = self._core.next
        try:
            while True:
                raw = core_next()
                if raw is None:
                    break
                pixels, number, tags, elapsed_ms, exposure_ms, taken = raw
                frame = Frame(pixels, number, tags, elapsed_ms,
                              self._exposure_ms if exposure_ms is None else exposure_ms,
                              self._properties, self._run_start, taken)
                if frame.number != self._expected:
                    if frame.number > self._expected:
                        self._loss_seen()
                    self._expected = frame.number
                self._expected += 1
                yield frame
                # Let the frame go as soon as the loop does: its pixels' memory is then free
                # for the next frame the camera pushes.
                del raw, frame, pixels
        finally:
            self._stop()
            if self._on_loss == "warn":
                self._report_loss(stacklevel=3)
        self._check_end()

    def _stop(self) -> None:
        if self._summary is None and self._camera._owned():
            try:
                self._core.stop()
            finally:
                self._summary = LiveSummary(**self._core.counts())

    def _loss_seen(self) -> None:
        # A warning waits for the end of the run, when the total is known; an error is raised
        # at once, and stops the run.
        if self._on_loss != "raise":
            return
        counts = LiveSummary(**self._core.counts())
        lost = max(counts.lost, counts.missing_numbers, 1)
        self._stop()
        self._lost_reported = True
        raise FramesLostError(self._loss_message(lost, self._summary or counts),
                              self._summary or counts)

    @staticmethod
    def _loss_message(lost: int, summary: LiveSummary) -> str:
        return (f"{lost} frame(s) lost: the image queue was full "
                f"{summary.queue_full_events} time(s); take frames faster, or give live() "
                f"a larger queue_frames/queue_mib")

    def _report_loss(self, stacklevel: int = 3) -> None:
        """Once a run has ended: its frames lost, in one warning (or FramesLostError) with the
        run's total."""
        summary = self._summary
        if summary is None or self._lost_reported:
            return
        lost = max(summary.lost, summary.missing_numbers)
        if not lost:
            return
        self._lost_reported = True
        message = self._loss_message(lost, summary)
        if self._on_loss == "raise":
            raise FramesLostError(message, summary)
        warnings.warn(message, FramesLostWarning, stacklevel=stacklevel)

    def _check_end(self) -> None:
        summary = self.summary
        end = self._core.end()
        if summary.stalled:
            # "no frame arrived for 10.03 s (the stall timeout of 10 s plus three exposures);
            # the run was stopped", after how many frames.
            raise TimeoutError(f"{end['message']} after {summary.taken} frames")
        self._report_loss(stacklevel=4)
        if summary.ended_early and not (self._end_on_overflow and summary.lost):
            # The camera's own reason, with its code and text when it gave them.
            raise DeviceError(end["message"], end["code"], end["text"])


class Camera:
    """A camera created by its module, initialised and driven as the host drives it.

    Properties read and write like a dict: ``cam["Exposure (msec)"]`` gives an int, float or
    str as the property's type is; ``cam["Binning"] = 2`` writes one. A camera is a context
    manager; :meth:`close` shuts the device down and deletes it.
    """

    def __init__(self, model: Optional[str] = None, module: Optional[Union[str, os.PathLike]] = None,
                 label: str = "Camera"):
        if model is not None and model not in MODELS:
            raise ValueError(f"model is one of {', '.join(MODELS)}, not {model!r}")
        path = os.fspath(module) if module is not None else default_module()
        if not os.path.exists(path):
            raise FileNotFoundError(f"no camera module at {path}")
        label = _check_label(label)
        self._model = model
        self._pid = os.getpid()
        self._core = _brcam.Camera(path, model or "", label)
        self._live: Optional[weakref.ref] = None
        _open_cameras.add(self)

    # -- life

    def _owned(self) -> bool:
        """False in a child process made by os.fork(): the camera, its module's threads and its
        locks belong to the process that opened it."""
        return os.getpid() == self._pid

    def _check_owned(self) -> None:
        if not self._owned():
            raise DeviceError(f"this camera belongs to process {self._pid}, which opened it; "
                              f"after os.fork() a child process opens a camera of its own")

    def close(self) -> None:
        """Stops a live run, shuts the device down and deletes it. Safe to call twice. In a
        child process made by os.fork() it does nothing: the camera is its parent's."""
        if not self._owned():
            return
        live = self._live() if self._live else None
        if live is not None:
            live.close()
        self._core.close()

    @property
    def closed(self) -> bool:
        """True once closed, and in a child process made by os.fork()."""
        return not self._owned() or self._core.closed

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.closed:
            return f"<brcam.Camera {self._core.device_name} (closed)>"
        return f"<brcam.Camera {self.label!r}: {self._core.device_name} from {self.module_path}>"

    # -- identity

    @property
    def label(self) -> str:
        """The label the host gave the device; frames carry it in their "Camera" tag."""
        self._check_owned()
        return self._core.label

    @property
    def device_name(self) -> str:
        """The device's name in its module's catalogue."""
        return self._core.device_name

    @property
    def module_path(self) -> str:
        return self._core.module_path

    @property
    def model(self) -> Optional[str]:
        """The simulated camera asked for, or None for the simulator's default."""
        return self._model

    @property
    def log(self) -> List[str]:
        """The latest lines the device logged, oldest first, as "[label] text"."""
        self._check_owned()
        return self._core.log_lines()

    # -- properties

    def __getitem__(self, name: str) -> Value:
        self._check_owned()
        return self._core.read(_check_name(name))

    def __setitem__(self, name: str, value: Value) -> None:
        self._check_owned()
        self._core.write(_check_name(name), _to_text(value))

    def __contains__(self, name: object) -> bool:
        self._check_owned()
        return isinstance(name, str) and "\0" not in name and self._core.has(name)

    def __iter__(self) -> Iterator[str]:
        self._check_owned()
        return iter(self._core.names())

    def keys(self) -> List[str]:
        """Property names in the device's order."""
        self._check_owned()
        return self._core.names()

    def get(self, name: str, default: Any = None) -> Any:
        """A property's value, or ``default`` when the camera has no such property."""
        return self[name] if name in self else default

    def _recorded_properties(self) -> List[Tuple[str, str]]:
        """Every property value as text, and "Region", as image files record them."""
        self._check_owned()
        return self._core.recorded_properties()

    def describe(self, name: str) -> PropertyInfo:
        """Type, value, read-only flag, limits and allowed values of one property."""
        self._check_owned()
        type_code, value, read_only, limits, allowed = self._core.describe(_check_name(name))
        kind = _TYPES.get(type_code, str)
        if limits is not None and kind is int:
            limits = (_whole(limits[0]), _whole(limits[1]))
        return PropertyInfo(kind, value, read_only, limits,
                            [_typed(kind, text) for text in allowed])

    def properties(self) -> Dict[str, PropertyInfo]:
        """Every property by name, in the device's order."""
        self._check_owned()
        return {name: self.describe(name) for name in self._core.names()}

    def set(self, values: Mapping[str, Value]) -> None:
        """Writes several properties in the order given."""
        for name, value in values.items():
            self[name] = value

    # -- region

    @property
    def region(self) -> Tuple[int, int, int, int]:
        """The region read out, ``(x, y, width, height)`` in sensor pixels; the whole sensor
        unless set. ``cam.region = (x, y, w, h)`` sets one (the next frames have that size);
        :meth:`reset_region` (or ``del cam.region``) goes back to the whole sensor. A camera
        without region support, a region beyond the sensor or a live run going raise
        :class:`DeviceError` with the device's text."""
        self._check_owned()
        return tuple(self._core.region())

    @region.setter
    def region(self, region: Tuple[int, int, int, int]) -> None:
        self._check_owned()
        self._core.set_region(*_check_region(region))

    @region.deleter
    def region(self) -> None:
        self.reset_region()

    def reset_region(self) -> None:
        """Reads out the whole sensor again."""
        self._check_owned()
        self._core.reset_region()

    # -- frames

    def snap(self) -> Snapshot:
        """Takes one frame: a :class:`Snapshot`, a ``uint8`` array ``(height, width)`` grey or
        ``(height, width, 3)`` RGB that owns its pixels and knows when it was taken, with which
        exposure and settings."""
        self._check_owned()
        pixels, _, tags, _, exposure_ms, taken = self._core.snap()
        return Snapshot(pixels, tags, exposure_ms, taken)

    def live(self, count: Optional[int] = None, *, seconds: Optional[float] = None,
             queue_frames: int = 64, queue_mib: float = 512, end_on_overflow: bool = False,
             on_loss: str = "warn", stall_timeout: float = 10.0) -> Live:
        """Starts a live run and returns it for iterating.

        ``count`` frames, or for ``seconds``, whichever ends first; with neither, until the loop
        is left. ``queue_frames`` and ``queue_mib`` size the host's image queue; when it is full
        the camera clears it (those frames are lost) unless ``end_on_overflow`` makes it end the
        run. Lost frames warn once, when the run ends, with the run's total
        (``on_loss="warn"``), or raise :class:`FramesLostError` as soon as they are seen
        (``on_loss="raise"``). A run with no frame for ``stall_timeout`` seconds is stopped
        with TimeoutError (``float("inf")``: no limit). Every option after ``count`` is given
        by name.
        """
        self._check_owned()
        previous = self._live() if self._live else None
        if previous is not None and previous.running:
            raise RuntimeError("a live run of this camera is still going; close it first")
        run = Live(self, count, seconds, queue_frames, queue_mib, end_on_overflow, on_loss,
                   stall_timeout)
        self._live = weakref.ref(run)
        return run

    def timelapse(self, interval: float, count: Optional[int] = None, *,
                  duration: Optional[float] = None, late: str = "take") -> "Timelapse":
        """Starts a timelapse: one frame every ``interval`` seconds, ``count`` of them or those
        that fall within ``duration`` seconds, the camera idle between. A time point that
        cannot be taken on time is taken late (``late="take"``, counted in the summary) or
        skipped (``late="skip"``). Iterate it for frames; see :class:`Timelapse`."""
        from ._timelapse import Timelapse

        self._check_owned()
        previous = self._live() if self._live else None
        if previous is not None and previous.running:
            raise RuntimeError("a live run of this camera is still going; close it first")
        return Timelapse(self, interval, count, duration, late)

    # -- settings

    def settings(self) -> Dict[str, Any]:
        """The camera's settings as one document (the form ``brcam settings save`` writes):
        ``camera`` (name, product), ``properties`` (every value that may be written, as the
        camera's text), ``readOnly`` (values the camera sets itself) and ``region``."""
        self._check_owned()
        return json.loads(self._core.settings())

    def apply_settings(self, settings: Union[Mapping[str, Any], str, os.PathLike]) -> List[str]:
        """Applies a settings document (a dict as :meth:`settings` gives, or the path of a
        settings file or recording, read with :func:`brcam.read_settings`) in the order the
        camera needs, in full or not at all: when the camera refuses any value, it is put back
        to what it had and :class:`SettingsError` names every refused value. Returns remarks:
        what does not apply to this camera, values left to the camera in the recorded mode,
        read-only values that differ."""
        from ._settings import read_settings

        self._check_owned()
        source = "the dict given"
        if isinstance(settings, (str, os.PathLike)):
            source = os.fspath(settings)
            settings = read_settings(settings)
        if not isinstance(settings, Mapping):
            raise TypeError(f"settings are a dict or a path, not {type(settings).__name__}")
        return list(self._core.apply_settings(json.dumps(dict(settings)), source))


# Cameras still open when the interpreter exits are closed first, while every thread still runs:
# a camera's acquisition thread must not outlive the libraries it runs in.
_open_cameras: "weakref.WeakSet[Camera]" = weakref.WeakSet()


@atexit.register
def _close_open_cameras() -> None:
    # In a child process made by os.fork() close() leaves its parent's cameras alone.
    for camera in list(_open_cameras):
        try:
            camera.close()
        except Exception:  # nothing can be reported any more; the next camera still closes
            pass


def open(model: Optional[str] = None, module: Optional[Union[str, os.PathLike]] = None,
         label: str = "Camera") -> Camera:
    """Loads a camera module, creates its camera and initialises it.

    ``model`` picks a simulated camera ("mono", "color", "color-roi"; None: the simulator's
    default, "color-roi" unless BRCAMD_MODEL says otherwise). ``module`` is the module file
    (default: the module built beside the package). ``label`` is the device's label.
    Raises :class:`ModuleError` for a file that is not a camera module and
    :class:`DeviceError` when the camera fails to initialise.
    """
    return Camera(model=model, module=module, label=label)
