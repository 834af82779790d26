"""Writing frames to image files through the project's image-file writers."""

from __future__ import annotations

import os
from typing import Iterable, List, Mapping, Optional, Tuple, Union

import numpy as np

from . import _brcam
from ._camera import Frame

__all__ = ["save"]

Image = Union[np.ndarray, Frame]


def _entry(item: Image) -> Tuple[np.ndarray, Optional[dict], float]:
    if isinstance(item, Frame):
        return _image(item.pixels), item.tags, item.elapsed_ms
    return _image(item), None, -1.0


def _image(array: object) -> np.ndarray:
    image = np.asarray(array)
    if image.dtype != np.uint8:
        raise TypeError(f"images are uint8, not {image.dtype}")
    if not (image.ndim == 2 or (image.ndim == 3 and image.shape[2] == 3)):
        raise ValueError("an image is (height, width) grey or (height, width, 3) RGB, "
                         f"not shape {image.shape}")
    return np.ascontiguousarray(image)


def save(path: Union[str, os.PathLike], frames_or_array: Union[Image, Iterable[Image]],
         tags: Optional[Mapping[str, object]] = None) -> int:
    """Writes one image or a stack to ``path``; the format follows the file name
    (.png, .pgm, .ppm, .tif/.tiff, .ome.tif, .ome.zarr). Returns the number of frames written.

    ``frames_or_array`` is a :class:`Frame`, an array, or an iterable of either (the frames of
    a live run: each keeps its tags and time). A 2-D array is one grey image and a 3-D array
    whose last axis has length 3 one RGB image; any other 3-D array is a stack of grey images
    and a 4-D array ``(n, height, width, 3)`` a stack of RGB images. ``tags`` (name -> value)
    are written as the stack's properties. Raises OSError when the file cannot be written or
    its format cannot hold the images.
    """
    if not getattr(_brcam, "has_save", False):
        raise RuntimeError("this build of brcam was made without the image-file library")
    target = os.fspath(path)
    entries: List[Tuple[np.ndarray, Optional[dict], float]]
    if isinstance(frames_or_array, Frame):
        entries = [_entry(frames_or_array)]
    elif isinstance(frames_or_array, np.ndarray):
        array = frames_or_array
        single = array.ndim == 2 or (array.ndim == 3 and array.shape[2] == 3)
        entries = [_entry(array)] if single else [_entry(image) for image in array]
    else:
        entries = [_entry(item) for item in frames_or_array]
    if not entries:
        raise ValueError("nothing to save: no frames")
    properties = None if tags is None else {str(k): str(v) for k, v in tags.items()}
    return _brcam.save(target, entries, properties, len(entries) > 1)
