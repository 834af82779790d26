"""The conformance run: ``brcam.check()``, the same checks as ``brcam check``."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Mapping, Optional, Union

from . import _brcam
from ._camera import MODELS, _check_label, _to_text, default_module

__all__ = ["Check", "CheckReport", "check"]


@dataclass(frozen=True)
class Check:
    """What one check found."""

    name: str
    """Its name, as ``brcam check`` prints it: ``"snap binning 2 region"``."""
    description: str
    """What it does, in one line."""
    result: str
    """``"ok"``, ``"failed"`` or ``"skipped"``."""
    message: str
    """What it saw; for a failure what went wrong, with the camera's text and code; for a
    skipped check why it did not run."""
    timing: bool
    """It failed on a time it measured (a frame interval, a stop, its bound): a busy machine
    can slow the camera's driver (and a simulated camera most, since it renders in software), so
    run again on an idle machine to tell the camera from the load."""
    code: Optional[int]
    """The camera's status when it refused, else None."""
    text: Optional[str]
    """The camera's own text for ``code``, else None."""
    bound_seconds: float
    """The longest the check may take."""
    seconds: float
    """How long it took."""
    figures: Dict[str, float] = field(default_factory=dict)
    """Its measured figures: ``snapMs``, ``framesPerSecond``, ``firstFrameMs``, ``stopMs``, ..."""

    @property
    def ok(self) -> bool:
        return self.result == "ok"

    @property
    def failed(self) -> bool:
        return self.result == "failed"

    def __str__(self) -> str:
        mark = {"ok": "ok", "failed": "FAIL", "skipped": "skip"}[self.result]
        return f"{mark:<6}{self.name:<34}  {self.message}"


@dataclass(frozen=True)
class CheckReport:
    """What a conformance run found: every check in the order it ran, and the camera's values
    before and after the run (equal after a good run)."""

    checks: List[Check]
    module: str
    device: str
    interrupted: bool
    seconds: float
    values_before: Dict[str, str]
    values_after: Dict[str, str]
    region_before: str
    """The region read out before the run, ``"X,Y,W,H"``; empty when the camera cannot say."""
    region_after: str

    @property
    def passed(self) -> bool:
        """No check failed and the run was not interrupted."""
        return not self.failed and not self.interrupted

    @property
    def failed(self) -> List[Check]:
        return [c for c in self.checks if c.result == "failed"]

    @property
    def skipped(self) -> List[Check]:
        return [c for c in self.checks if c.result == "skipped"]

    def __getitem__(self, name: str) -> Check:
        for c in self.checks:
            if c.name == name:
                return c
        raise KeyError(f"no check {name!r}")

    def __iter__(self) -> Iterator[Check]:
        return iter(self.checks)

    def __len__(self) -> int:
        return len(self.checks)

    @property
    def summary(self) -> str:
        """``"37 checks: 37 ok, 0 failed, 0 skipped in 8.2 s"``."""
        ok = sum(1 for c in self.checks if c.ok)
        text = (f"{len(self.checks)} checks: {ok} ok, {len(self.failed)} failed, "
                f"{len(self.skipped)} skipped in {self.seconds:.1f} s")
        return text + (" (interrupted)" if self.interrupted else "")

    def __str__(self) -> str:
        return "\n".join([str(c) for c in self.checks] + [self.summary])


def _check_of(found: Mapping[str, Any]) -> Check:
    return Check(name=found["name"], description=found["description"], result=found["result"],
                 message=found["message"], timing=found["timing"], code=found["code"],
                 text=found["text"], bound_seconds=found["bound_seconds"],
                 seconds=found["seconds"], figures=dict(found["figures"]))


def check(model: Optional[str] = None, module: Optional[Union[str, os.PathLike]] = None, *,
          device: Optional[str] = None, label: str = "Camera", quick: bool = False,
          settings: Optional[Mapping[str, Any]] = None) -> CheckReport:
    """Runs the conformance checks of ``brcam check`` and returns what they found.

    ``model`` and ``module`` choose the camera as :func:`brcam.open` does (the simulated model
    holds for the whole run); ``device`` is the catalogue name (default: the first camera).
    ``quick`` runs the short subset. ``settings`` (name to value) are written once the camera
    is initialised and count as the values before the run: every value a check changes is put
    back, after each check and at the end, also after a failure or Ctrl-C (which is raised
    once they are back). The camera is created, shut down, created again and deleted by the
    run itself, so it must not be open elsewhere meanwhile; other cameras of the package wait to
    open until the run ends. Raises :class:`ModuleError` for a file that is not a camera
    module.
    """
    if model is not None and model not in MODELS:
        raise ValueError(f"model is one of {', '.join(MODELS)}, not {model!r}")
    path = os.fspath(module) if module is not None else default_module()
    if not os.path.exists(path):
        raise FileNotFoundError(f"no camera module at {path}")
    written = [(str(name), _to_text(value)) for name, value in (settings or {}).items()]
    found = _brcam.check(path, model or "", device or "", _check_label(label), bool(quick),
                         written)
    return CheckReport(checks=[_check_of(c) for c in found["checks"]], module=found["module"],
                       device=found["device"], interrupted=found["interrupted"],
                       seconds=found["seconds"], values_before=dict(found["values_before"]),
                       values_after=dict(found["values_after"]),
                       region_before=found["region_before"], region_after=found["region_after"])
