"""The exceptions and warnings brcam raises."""

from __future__ import annotations

from typing import Optional

__all__ = [
    "DeviceError",
    "InvalidValueError",
    "UnknownPropertyError",
    "ReadOnlyError",
    "ModuleError",
    "FramesLostError",
    "FramesLostWarning",
    "SettingsError",
]


class DeviceError(RuntimeError):
    """The camera refused or failed.

    ``code`` is the device's status code and ``text`` the device's own text for it
    (both ``None`` when the failure did not come with a status, such as a closed camera).
    ``str(error)`` says what was attempted, then the text and the code.
    """

    def __init__(self, message: str, code: Optional[int] = None, text: Optional[str] = None):
        super().__init__(message)
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class InvalidValueError(DeviceError, ValueError):
    """The camera did not take a property value (not allowed, or beyond its limits)."""


class UnknownPropertyError(DeviceError, KeyError):
    """The camera has no property of that name."""


class ReadOnlyError(DeviceError):
    """The property is read-only; the camera would ignore the write."""


class ModuleError(OSError):
    """The module file could not be loaded as a camera module (not a module, wrong interface
    version, a missing export, or no camera in its catalogue)."""


class SettingsError(InvalidValueError):
    """A settings document that the camera did not take: nothing of it was applied.

    ``refusals`` lists every value refused, each a dict with ``name``, ``value``, ``message``
    and the camera's ``code`` and ``text`` (``None`` when the value was refused before it was
    sent); ``not_restored`` the values that could not be put back (empty: the camera is as it
    was).
    """

    def __init__(self, message: str, refusals: Optional[list] = None,
                 not_restored: Optional[list] = None):
        first = (refusals or [{}])[0]
        super().__init__(message, first.get("code"), first.get("text"))
        self.refusals = list(refusals or [])
        self.not_restored = list(not_restored or [])


class FramesLostError(DeviceError):
    """A live run lost frames and was started with ``on_loss="raise"``.

    ``summary`` holds the run's counts at the moment the loss was seen.
    """

    def __init__(self, message: str, summary: object = None):
        super().__init__(message)
        self.summary = summary


class FramesLostWarning(UserWarning):
    """A live run lost frames: the image queue overflowed faster than the loop took them."""
