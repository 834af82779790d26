"""A timelapse: one frame per time point, the camera idle between."""

from __future__ import annotations

import math
import numbers
import time
from dataclasses import dataclass
from typing import TYPE_CHECKING, Iterator, Optional

from . import _brcam
from ._camera import Frame

if TYPE_CHECKING:
    from ._camera import Camera


@dataclass(frozen=True)
class TimelapseSummary:
    """How the schedule was kept."""

    points: int
    """Time points passed: taken or skipped."""
    taken: int
    late: int
    """Frames taken later than the tolerance (a tenth of the interval, at most 50 ms)."""
    skipped: int
    """Time points not taken (``late="skip"``)."""
    median_error_ms: float
    """How long after its time a frame was taken: the median..."""
    worst_error_ms: float
    """...and the worst."""


class Timelapse:
    """Iterate it for one :class:`Frame` per time point, taken at start + k x interval on a
    steady clock (the first at once). A frame's ``elapsed_ms`` is when it was taken, from the
    start; its tags hold ``TimePoint``, ``ScheduledTime-ms`` and ``Late``. Written with
    :func:`brcam.writer`, each frame is in the file, metadata included, before the next time
    point is awaited. Leaving the loop, :meth:`close` or a ``with`` block end it.
    """

    def __init__(self, camera: "Camera", interval: float, count: Optional[int],
                 duration: Optional[float], late: str):
        if not (isinstance(interval, numbers.Real) and interval > 0 and math.isfinite(interval)):
            raise ValueError(f"interval must be a positive number of seconds, not {interval!r}")
        if (count is None) == (duration is None):
            raise ValueError("give either count or duration")
        if count is not None and (not isinstance(count, numbers.Integral) or count < 1):
            raise ValueError(f"count must be a positive int, not {count!r}")
        if duration is not None:
            if not (isinstance(duration, numbers.Real) and duration > 0
                    and math.isfinite(duration)):
                raise ValueError(f"duration must be a positive number of seconds, not "
                                 f"{duration!r}")
            # The time points that fall before the end.
            count = max(1, math.ceil(duration / interval - 1e-9))
        if late not in ("take", "skip"):
            raise ValueError(f'late is "take" or "skip", not {late!r}')
        self._camera = camera
        self._properties = dict(camera._recorded_properties())
        self._run_start = time.time()
        self._core = _brcam.Timelapse(camera._core, float(interval), int(count), late == "skip")
        self._iterated = False

    def __iter__(self) -> Iterator[Frame]:
        if self._iterated:
            raise RuntimeError("a timelapse can be iterated only once; start another")
        self._iterated = True
        return self._frames()

    def _frames(self) -> Iterator[Frame]:
        self._camera._check_owned()
        try:
            while True:
                raw = self._core.next()
                if raw is None:
                    return
                pixels, number, tags, elapsed_ms, exposure_ms, taken = raw
                yield Frame(pixels, number, tags, elapsed_ms, exposure_ms, self._properties,
                            self._run_start, taken)
        finally:
            self._core.stop()

    def __enter__(self) -> "Timelapse":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Ends the timelapse; no more time points are taken."""
        self._core.stop()

    @property
    def running(self) -> bool:
        return not self._core.done

    @property
    def summary(self) -> TimelapseSummary:
        """The counts so far; final once the timelapse ended."""
        return TimelapseSummary(**self._core.counts())

    def __repr__(self) -> str:
        summary = self.summary
        return (f"<brcam.Timelapse {'running' if self.running else 'ended'}: "
                f"{summary.taken} taken, {summary.late} late, {summary.skipped} skipped>")
