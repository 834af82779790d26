"""Writing frames to image files through the project's image-file writers, as they come."""

from __future__ import annotations

import datetime
import itertools
import os
import threading
import time
from typing import Any, Iterable, Iterator, Mapping, Optional, Union

import numpy as np

from . import _brcam
from ._camera import Camera, Frame, Snapshot

__all__ = ["Writer", "save", "writer"]

Image = Union[np.ndarray, Frame, Snapshot]


def _image(array: object) -> np.ndarray:
    image = np.asarray(array)
    if image.dtype != np.uint8:
        raise TypeError(f"images are uint8, not {image.dtype}")
    if not (image.ndim == 2 or (image.ndim == 3 and image.shape[2] == 3)):
        raise ValueError("an image is (height, width) grey or (height, width, 3) RGB, "
                         f"not shape {image.shape}")
    return image


def _iso_date(seconds: float) -> str:
    moment = datetime.datetime.fromtimestamp(seconds, tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def _single_image_file(path: str) -> bool:
    return path.lower().endswith(".png")


class Writer:
    """An image file that takes frames one at a time, each written completely before
    :meth:`write` returns; so memory holds only the frame in hand, and a script that ends early
    leaves a file that opens with every frame written. Use :func:`writer` to make one.

    The file is dated by the start of its recording: the start of the run the first frame came
    from, the moment the first snap was taken, or the first write of an array. Every plane is
    dated by when its frame was taken, counted from that start, whatever run or snap it came
    from. The file records the camera's properties (those given, else the camera's, else those
    the first frame's run started with) and each plane's exposure and tags. Closing completes
    it; leaving a ``with`` block closes it.

    A writer may be shared by threads: their frames are written one after another, in the order
    the writes reach the file.
    """

    def __init__(self, path: Union[str, os.PathLike], *,
                 properties: Optional[Mapping[str, object]] = None,
                 camera: Optional[Camera] = None, stack: Optional[bool] = None,
                 expected_frames: int = 0):
        if not getattr(_brcam, "has_save", False):
            raise RuntimeError("this build of brcam was made without the image-file library")
        self._path = os.fspath(path)
        self._stack = not _single_image_file(self._path) if stack is None else bool(stack)
        if properties is not None:
            self._properties: Optional[list] = [(str(k), str(v)) for k, v in properties.items()]
        elif camera is not None:
            self._properties = [tuple(pair) for pair in camera._recorded_properties()]
        else:
            self._properties = None
        self._expected = int(expected_frames)
        self._start: Optional[float] = None  # epoch seconds the planes are dated from
        self._core: Optional[Any] = None
        self._closed = False
        # Guards the opening of the file at the first frame and the closing; the frames
        # themselves are written one at a time by the file's own lock.
        self._lock = threading.Lock()

    @property
    def path(self) -> str:
        return self._path

    @property
    def frames_written(self) -> int:
        """Frames complete in the file, in order from the first. An OME-Zarr store writes its
        frames on threads of its own: its count may trail the frames written until close."""
        return self._core.frames_written if self._core is not None else 0

    @property
    def closed(self) -> bool:
        return self._closed

    def write(self, frame: Image) -> None:
        """Writes a :class:`Frame` (with its tags, time and exposure) or a uint8 array
        ``(height, width)`` grey or ``(height, width, 3)`` RGB. Raises OSError when the file
        cannot be written or its format cannot hold the frame."""
        if isinstance(frame, Frame):
            pixels, tags, exposure = _image(frame.pixels), frame.tags, frame.exposure_ms
        elif isinstance(frame, Snapshot):
            pixels, tags, exposure = _image(frame.view(np.ndarray)), frame.tags, frame.exposure_ms
        else:
            pixels, tags, exposure = _image(frame), None, None
        with self._lock:
            if self._closed:
                raise ValueError(f"the file {self._path} is closed")
            if self._core is None:
                self._core = self._open(frame)
            core = self._core
        # A close by another thread meanwhile makes this write raise OSError, never lose it.
        core.add(pixels, tags, self._plane_ms(frame), -1.0 if exposure is None else float(exposure))
        if tags and "TimePoint" in tags:
            # A timelapse frame: the file describes it before the next time point comes.
            core.flush()

    def flush(self) -> None:
        """Brings the file's metadata up to date with every frame written, so that a reader
        (or a crash) finds them all; a stack otherwise updates it a few times a second. Raises
        OSError."""
        with self._lock:
            core = self._core
        if core is not None:
            core.flush()

    def _plane_ms(self, frame: Image) -> float:
        """When the frame was taken, in ms from the file's start (-1.0: unknown). A live frame
        is timed by the camera's own clock from its run's start, placed where that run started;
        a snap by when the camera gave it."""
        start = self._start
        if isinstance(frame, Frame):
            if frame.run_start is not None and frame.elapsed_ms >= 0 and start is not None:
                return (frame.run_start - start) * 1000.0 + frame.elapsed_ms
            if frame.taken is not None and start is not None:
                return (frame.taken - start) * 1000.0
            return float(frame.elapsed_ms)  # a frame made by hand: the time it says
        if isinstance(frame, Snapshot) and frame.taken is not None and start is not None:
            return (frame.taken - start) * 1000.0
        return -1.0

    def _open(self, first: Image) -> Any:
        properties = self._properties
        if isinstance(first, Frame):
            if properties is None and first.properties is not None:
                properties = list(first.properties.items())
            self._start = first.run_start if first.run_start is not None else first.taken
        elif isinstance(first, Snapshot):
            self._start = first.taken
        if self._start is None:
            self._start = time.time()
        return _brcam.FileWriter(self._path, self._stack, properties, _iso_date(self._start),
                                 self._expected)

    def close(self) -> None:
        """Completes the file (a file that got no frame is not kept). Safe to call twice."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            core = self._core
        if core is not None:
            core.close()

    def __enter__(self) -> "Writer":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<brcam.Writer {self._path!r} {state}: {self.frames_written} frames>"


def writer(path: Union[str, os.PathLike], *, properties: Optional[Mapping[str, object]] = None,
           camera: Optional[Camera] = None) -> Writer:
    """Opens an image file for frames as they come::

        with brcam.writer("run.ome.tif") as w:
            for frame in cam.live(count=600):
                w.write(frame)

    The name picks the format (.png for one image, .pgm, .ppm, .tif/.tiff, .ome.tif,
    .ome.zarr). ``properties`` (name -> value) are recorded as the camera's properties;
    without them those of ``camera`` now, or those the first frame's run started with.
    """
    return Writer(path, properties=properties, camera=camera)


def save(path: Union[str, os.PathLike], frames_or_array: Union[Image, Iterable[Image]],
         properties: Optional[Mapping[str, object]] = None, *,
         tags: Optional[Mapping[str, object]] = None) -> int:
    """Writes one image or a stack to ``path``, frame by frame as the iterable gives them (a
    live run is written as it runs, never held in memory); the format follows the file name
    (.png, .pgm, .ppm, .tif/.tiff, .ome.tif, .ome.zarr). Returns the number of frames written.

    ``frames_or_array`` is a :class:`Frame`, an array, or an iterable of either (the frames of
    a live run: each keeps its tags, time and exposure). A 2-D array is one grey image and a 3-D
    array whose last axis has length 3 one RGB image; any other 3-D array is a stack of grey
    images and a 4-D array ``(n, height, width, 3)`` a stack of RGB images; a
    :class:`Snapshot` is one image with its date, exposure and tags. ``properties``
    (name -> value) are written as the camera's properties (default: those the run started
    with), as :func:`writer` takes them; ``tags=`` is their old name, kept for scripts that use
    it. Raises OSError when the file cannot be written or its format cannot hold the images.
    """
    if tags is not None:
        if properties is not None:
            raise TypeError("save() takes properties= or its old name tags=, not both")
        properties = tags
    if isinstance(frames_or_array, (Frame, Snapshot)):
        items: Iterable[Image] = [frames_or_array]
    elif isinstance(frames_or_array, np.ndarray):
        array = frames_or_array
        single = array.ndim == 2 or (array.ndim == 3 and array.shape[2] == 3)
        items = [array] if single else iter(array)
    else:
        items = frames_or_array
    # A single image is a snap (classic TIFF); more make a stack. One frame is looked at ahead.
    iterator = iter(items)
    first = list(itertools.islice(iterator, 2))
    if not first:
        raise ValueError("nothing to save: no frames")
    stack = len(first) > 1

    def in_order() -> Iterator[Image]:
        while first:
            yield first.pop(0)  # let go of the frames looked at ahead as they are written
        yield from iterator

    with Writer(path, properties=properties, stack=stack) as file:
        for item in in_order():
            file.write(item)
            del item  # the frame goes as soon as it is written
    # Counted once closed: an OME-Zarr store finishes its last frames at close.
    return file.frames_written
