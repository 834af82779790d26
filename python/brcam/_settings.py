"""Settings documents: the camera's values as one JSON document, read from a settings file or
from a recording written by brcam (.ome.tif, .ome.zarr, .png)."""

from __future__ import annotations

import json
import os
from typing import Any, Dict, Union

from . import _brcam


def read_settings(path: Union[str, os.PathLike]) -> Dict[str, Any]:
    """The settings document in ``path`` as a dict: a file written by ``brcam settings save``
    or :meth:`Camera.settings`, or a recording whose stored properties and region are read as
    the same document. Raises FileNotFoundError, or ValueError for a file that holds none."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(f"no settings file at {path}")
    return json.loads(_brcam.read_settings(path))
