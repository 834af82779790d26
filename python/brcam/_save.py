"""Writing frames to image files through the project's image-file writers, as they come."""

from __future__ import annotations

import datetime
import itertools
import os
import threading
from typing import Any, Iterable, Iterator, Mapping, Optional, Union

import numpy as np

from . import _brcam
from ._camera import Camera, Frame

__all__ = ["Writer", "save", "writer"]

Image = Union[np.ndarray, Frame]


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

    The file is dated by the start of the run the first frame came from (or by the first write
    for arrays), records the camera's properties (those given, else the camera's, else those
    the first frame's run started with) and each plane's exposure and time. Closing completes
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
            pixels, tags = _image(frame.pixels), frame.tags
            elapsed, exposure = frame.elapsed_ms, frame.exposure_ms
        else:
            pixels, tags, elapsed, exposure = _image(frame), None, -1.0, None
        with self._lock:
            if self._closed:
                raise ValueError(f"the file {self._path} is closed")
            if self._core is None:
                self._core = self._open(frame)
            core = self._core
        # A close by another thread meanwhile makes this write raise OSError, never lose it.
        core.add(pixels, tags, float(elapsed), -1.0 if exposure is None else float(exposure))

    def _open(self, first: Image) -> Any:
        properties = self._properties
        date = ""
        if isinstance(first, Frame):
            if properties is None and first.properties is not None:
                properties = list(first.properties.items())
            if first.run_start is not None:
                date = _iso_date(first.run_start)
        return _brcam.FileWriter(self._path, self._stack, properties, date, self._expected)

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
         tags: Optional[Mapping[str, object]] = None) -> int:
    """Writes one image or a stack to ``path``, frame by frame as the iterable gives them (a
    live run is written as it runs, never held in memory); the format follows the file name
    (.png, .pgm, .ppm, .tif/.tiff, .ome.tif, .ome.zarr). Returns the number of frames written.

    ``frames_or_array`` is a :class:`Frame`, an array, or an iterable of either (the frames of
    a live run: each keeps its tags, time and exposure). A 2-D array is one grey image and a 3-D
    array whose last axis has length 3 one RGB image; any other 3-D array is a stack of grey
    images and a 4-D array ``(n, height, width, 3)`` a stack of RGB images. ``tags``
    (name -> value) are written as the camera's properties (default: those the run started
    with). Raises OSError when the file cannot be written or its format cannot hold the images.
    """
    if isinstance(frames_or_array, Frame):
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

    with Writer(path, properties=tags, stack=stack) as file:
        for item in in_order():
            file.write(item)
            del item  # the frame goes as soon as it is written
    # Counted once closed: an OME-Zarr store finishes its last frames at close.
    return file.frames_written
